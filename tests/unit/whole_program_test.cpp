// The whole program from its image entry down, as a shell starts it: the
// simulated firmware, the HII double, the SPI flash part, a volume fs0: and
// one shell or the other. Every test compares the whole console transcript
// and the status the shell receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/image_entry.h"
#include "rig/host/argument_vector.h"
#include "rig/host/hii_double.h"
#include "rig/host/shell_setup.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"
#include "tests/unit/board_fixture.h"

namespace {

using namespace board_test;

// Value-parameterised fixture: each TEST_P written on it runs once per ShellKind, so the behaviour
// it pins has to be the same under both shells.
class UnderEitherShell : public ::testing::TestWithParam<ShellKind> {};

INSTANTIATE_TEST_SUITE_P(Shells, UnderEitherShell,
                         ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

// ------------------------------------------------------- the command line --

struct CommandLineCase {
  // Becomes the tail of the generated test name, so it must be unique in the table and hold
  // letters, digits or underscores, as googletest demands.
  const char *Name;
  Args Arguments;
  // The complete expected transcript. It is compared for equality, so a stray extra message fails
  // the case just as a missing one does.
  std::u16string Console;
  EFI_STATUS Status;
};

// The string constructor takes the count first, the reverse of this helper's order. Parentheses
// matter: braces would select the initializer-list constructor and treat the count as a character.
std::u16string Repeat(char16_t Unit, size_t Count) { return std::u16string(Count, Unit); }

// Paths of 255 and 256 code units that name existing files.
const std::u16string NAME_250 = Repeat(u'n', 250);
const std::u16string PATH_255 = u"fs0:\\" + NAME_250;
// 5 + 250 + 1 = 256, one code unit past the limit.
const std::u16string PATH_256 = u"fs0:\\" + NAME_250 + u"x";

// Every refused command line fails the run; help and a lone "-m" value do not.
constexpr EFI_STATUS REFUSED = EFI_INVALID_PARAMETER;

// Neighbouring rows pin which check wins. Arguments are judged left to right: an empty or unknown
// word before -h is refused, while -h after a valid -m pair still gives help. Existence is judged
// before length: the 257-unit path names no file and reports not found, while the existing
// 256-unit one reports too long. The 255-unit path passes both and fails later, on its size. A
// path placed before -m is dropped, leaving just the banner.
const CommandLineCase COMMAND_LINES[] = {
    {"NoArgument", {}, USAGE, REFUSED},
    {"FourArguments", {u"a", u"b", u"c", u"d"}, USAGE, REFUSED},
    {"HelpShort", {u"-h"}, USAGE, EFI_SUCCESS},
    {"HelpLong", {u"--help"}, USAGE, EFI_SUCCESS},
    {"HelpSlashQuestion", {u"/?"}, USAGE, EFI_SUCCESS},
    {"HelpSlashH", {u"/h", IMAGE}, USAGE, EFI_SUCCESS},
    {"HelpAfterMac", {u"-m", u"00112233445A", u"-h"}, USAGE, EFI_SUCCESS},
    {"EmptyBeforeHelp", {u"", u"-h"}, ZERO_LENGTH + USAGE, REFUSED},
    {"UnknownBeforeHelp", {u"-x", u"-h"}, USAGE, REFUSED},
    {"UpperCaseHelpIsUnknown", {u"-H"}, USAGE, REFUSED},
    {"UpperCaseMacIsUnknown", {u"-M", u"001122334455", IMAGE}, USAGE, REFUSED},
    {"PathStartingWithSlash", {u"/image.bin"}, USAGE, REFUSED},
    {"PathStartingWithDash", {u"-image.bin"}, USAGE, REFUSED},
    {"MacWithNonHexDigit", {u"-m", u"00112233445G", IMAGE}, INVALID_MAC + USAGE, REFUSED},
    {"MacWithElevenDigits", {u"-m", u"00112233445", IMAGE}, INVALID_MAC + USAGE, REFUSED},
    {"MacWithSeparators", {u"-m", u"00:11:22:33:44:55"}, INVALID_MAC + USAGE, REFUSED},
    {"MacLast", {IMAGE, u"-m"}, INVALID_MAC + USAGE, REFUSED},
    {"EmptyArgument", {u""}, ZERO_LENGTH + USAGE, REFUSED},
    {"EmptyMacValue", {u"-m", u""}, INVALID_MAC + USAGE, REFUSED},
    {"PathThenMacIsBannerOnly", {IMAGE, u"-m", u"00112233445A"}, BANNER, EFI_SUCCESS},
    {"MacOnlyIsBannerOnly", {u"-m", u"00112233445a"}, BANNER, EFI_SUCCESS},
    {"MissingFile", {u"fs0:\\missing.bin"}, NotFound(u"fs0:\\missing.bin") + USAGE, REFUSED},
    {"Directory", {u"fs0:\\images"}, NotFound(u"fs0:\\images") + USAGE, REFUSED},
    {"MissingAndTooLong", {PATH_256 + u"y"}, NotFound(PATH_256 + u"y") + USAGE, REFUSED},
    {"PathOf256", {PATH_256}, PATH_TOO_LONG + USAGE, REFUSED},
    {"PathOf255", {PATH_255}, BANNER + Reading(PATH_255) + WRONG_SIZE, EFI_UNSUPPORTED},
    {"MacAndImage", {u"-m", u"00112233445A", IMAGE}, BANNER + Reading(IMAGE) + UPDATING + UP_TO_DATE,
     EFI_SUCCESS},
};

// Combine yields a tuple per pairing, shell first and table row second; the test body and the name
// generator both rely on that order.
class CommandLine : public ::testing::TestWithParam<std::tuple<ShellKind, CommandLineCase>> {};

TEST_P(CommandLine, TranscriptAndStatus) {
  const auto &[Kind, Case] = GetParam();
  Board Board(Kind, Case.Arguments);
  // Both long names exist in every case, so the 255 and 256 rows turn on length and not on a
  // missing file. Three bytes is far from the flash size, which gives the 255 row its wrong-size
  // ending.
  Board.Shell->Fs0.AddFile(NAME_250, {1, 2, 3});
  Board.Shell->Fs0.AddFile(NAME_250 + u"x", {1, 2, 3});
  Board.Start();
  EXPECT_EQ(Case.Console, Board.Firmware.Console);
  EXPECT_EQ(Case.Status, Board.Outcome.Status);
  // Holds for the whole table, because even the row that reaches the update finds the flash
  // already equal to the image.
  EXPECT_TRUE(Board.FlashUntouched());
  Board.ExpectCleanReturn();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                       ::testing::ValuesIn(COMMAND_LINES)),
    [](const auto &Info) {
      // Gives names of the form shell_row, which keeps the same row distinct under the two shells.
      return std::string(KindName(std::get<0>(Info.param))) + "_" + std::get<1>(Info.param).Name;
    });

// What ParseCommandLine returns, on its own under the UEFI shell double with
// the image on fs0: (the program's first argument is its own name).
UpdateRequest ParsedCommandLine(const Args &Arguments) {
  rig::HostFirmware Firmware;
  rig::HiiDouble Hii;
  rig::ShellSetup Shell(Firmware, ShellKind::Uefi);
  Shell.Fs0.AddFile(u"image.bin", {1, 2, 3});
  LocateHiiProtocols();
  ShellAccessInit(Firmware.ImageHandle());
  rig::ArgumentVector Vector;
  std::vector<std::u16string> Texts = {u"Romwright.efi"};
  Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
  Vector.Set(Texts);
  UpdateRequest Request = {};
  EXPECT_EQ(EFI_SUCCESS, ParseCommandLine(Vector.Argc(), Vector.Argv(), &Request));
  ShellAccessShutdown(Firmware.ImageHandle());
  EXPECT_EQ(0u, Shell.OpenHandles());
  return Request;
}

TEST(CommandLineResults, MacValueIsRecordedBesideTheImagePath) {
  const UpdateRequest Request = ParsedCommandLine({u"-m", u"00112233445A", IMAGE});
  const UINT8 Expected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x5A};
  EXPECT_EQ(0, std::memcmp(Expected, Request.MacAddress, 6));
  EXPECT_TRUE(Request.MacAddressGiven);
  EXPECT_TRUE(Request.ImageFileGiven);
  EXPECT_EQ(IMAGE, std::u16string(Request.ImageFileName));
}

TEST(CommandLineResults, PathBeforeMacValueIsPassedOver) {
  const UpdateRequest Request = ParsedCommandLine({IMAGE, u"-m", u"00112233445A"});
  EXPECT_FALSE(Request.ImageFileGiven);
  EXPECT_TRUE(Request.MacAddressGiven);
}

// A shell may hand on a count with a null vector, or null entries; the
// arguments end at the first null.
TEST_P(UnderEitherShell, ANullArgumentVectorOrArgumentIsNoArgument) {
  static CHAR16 Program[] = u"fs0:\\Romwright.efi";
  static CHAR16 Image[] = u"fs0:\\image.bin";
  // The path after the null is a trap: a parser that skipped the null would go on to the image
  // instead of printing the usage text.
  static CHAR16 *NullFirst[] = {Program, nullptr, Image, nullptr};
  // The cast gives both list elements the type CHAR16 **; a bare nullptr would leave the element
  // type undeducible.
  for (CHAR16 **Vector : {static_cast<CHAR16 **>(nullptr), NullFirst}) {
    // Two arguments are set here and just the vector is swapped below, so the count still promises
    // entries that the vector does not supply.
    Board Board(GetParam(), {IMAGE, IMAGE});
    if (Board.Shell->Uefi() != nullptr)
      Board.Shell->Uefi()->Parameters()->Argv = Vector;
    else
      Board.Shell->Legacy()->Interface()->Argv = Vector;
    Board.Start();
    EXPECT_EQ(USAGE, Board.Firmware.Console);
    EXPECT_EQ(REFUSED, Board.Outcome.Status);
    EXPECT_TRUE(Board.FlashUntouched());
    Board.ExpectCleanReturn();
  }
}

// ------------------------------------------------------ the update sequence --

TEST_P(UnderEitherShell, UnreadableImageReportsTheReadStatus) {
  Board Board(GetParam(), {IMAGE});
  // The fault is placed on reading, so the file is still found and the banner and reading message
  // appear first. The injected status must reach the shell unchanged.
  Board.Shell->Fs0.Inject(rig::FileCall::Read, EFI_DEVICE_ERROR);
  Board.Start();
  EXPECT_EQ(BANNER + Reading(IMAGE) + Unreadable(IMAGE), Board.Firmware.Console);
  EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
  EXPECT_TRUE(Board.FlashUntouched());
  Board.ExpectCleanReturn();
}

// The first two files have a wrong size outright. The third reports exactly FLASH_SIZE but holds
// an eighth more, so trusting the reported size alone would let it through; the data must be seen
// to run past the end.
TEST_P(UnderEitherShell, ImageOfAnyOtherSizeIsRefusedBeforeTheFlashIsTouched) {
  // claims8.bin holds 9 MiB, of which the volume reports 8.
  for (const char16_t *Path : {u"fs0:\\short.bin", u"fs0:\\long.bin", u"fs0:\\claims8.bin"}) {
    SCOPED_TRACE(rig::Narrow(Path));
    Board Board(GetParam(), {Path});
    Board.Shell->Fs0.AddFile(u"claims8.bin", std::vector<UINT8>(FLASH_SIZE + FLASH_SIZE / 8, 0x33));
    Board.Shell->Fs0.SetReportedSize(u"claims8.bin", FLASH_SIZE);
    Board.Start();
    EXPECT_EQ(BANNER + Reading(Path) + WRONG_SIZE, Board.Firmware.Console);
    EXPECT_EQ(EFI_UNSUPPORTED, Board.Outcome.Status);
    // The size is settled from the file alone, so no call at all may have reached the flash part.
    EXPECT_TRUE(Board.Flash->Calls.empty());
    Board.ExpectCleanReturn();
  }
}

// No dot follows the updating message, since no block differs. Compare the tests below, where dots
// appear for differing blocks.
TEST_P(UnderEitherShell, FlashAlreadyEqual) {
  Board Board(GetParam(), {IMAGE});
  Board.Start();
  EXPECT_EQ(BANNER + Reading(IMAGE) + UPDATING + UP_TO_DATE, Board.Firmware.Console);
  EXPECT_EQ(EFI_SUCCESS, Board.Outcome.Status);
  EXPECT_TRUE(Board.FlashUntouched());
  Board.ExpectCleanReturn();
}

// At the moment the catalogue is removed, at least as many bytes as the image holds must still be
// allocated. Freeing the image first would drop the figure below that.
TEST_P(UnderEitherShell, TheImageIsFreedOnlyAfterTheCatalogueIsRemoved) {
  Board Board(GetParam(), {IMAGE});
  Board.Start();
  EXPECT_GE(Board.Hii.LiveBytesAtRemove, Board.Image.size());
  Board.ExpectCleanReturn();
}

TEST_P(UnderEitherShell, WriteProtectedPartFailsTheUpdate) {
  Board Board(GetParam(), {IMAGE});
  // XOR with 0xFF changes the byte whatever it held, so exactly one block differs. That gives the
  // single dot before the failure message.
  Board.Flash->Contents[0x3000] ^= 0xFF;
  Board.Flash->WriteProtected = true;
  Board.Start();
  EXPECT_EQ(BANNER + Reading(IMAGE) + UPDATING + u"." + FAILED, Board.Firmware.Console);
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, Board.Outcome.Status);
  Board.ExpectCleanReturn();
}

TEST_P(UnderEitherShell, SuccessfulUpdateEndsAtPowerOff) {
  Board Board(GetParam(), {IMAGE});
  // A copy, so Board.Image stays intact as the reference for the final comparison.
  std::vector<UINT8> Old = Board.Image;
  // One changed byte is enough to make a block differ. The three blocks include the first, and
  // each accounts for one of the three dots expected below.
  for (size_t Block : {0u, 700u, 2046u}) Old[Block * FLASH_BLOCK_SIZE + 5] ^= 0x5A;
  // Without this difference, a program that wrongly rewrote the top block would leave the same
  // bytes and go unnoticed. It adds no fourth dot.
  Old[(FLASH_BLOCK_COUNT - 1) * FLASH_BLOCK_SIZE] ^= 0x01;  // the top block differs too
  Board.Flash->Contents = Old;
  const rig::RunOutcome Outcome = Board.Start();

  // The run ends in the reset and does not return to the shell, so there is no clean-return check
  // here.
  EXPECT_TRUE(Outcome.PoweredOff);
  EXPECT_EQ(BANNER + Reading(IMAGE) + UPDATING + u"..." + BREAK + SUCCESSFUL + COUNTDOWN,
            Board.Firmware.Console);
  // An assertion that stops the test, because the next line indexes the first reset.
  ASSERT_EQ(1u, Board.Firmware.Resets.size());
  EXPECT_EQ(EfiResetShutdown, Board.Firmware.Resets[0].Type);
  EXPECT_EQ(0u, Board.Flash->TopBlockAccesses);
  // Byte offset of the top block, and so also the length of the region that must match the image.
  const size_t Top = (FLASH_BLOCK_COUNT - 1) * FLASH_BLOCK_SIZE;
  EXPECT_TRUE(std::equal(Board.Image.begin(), Board.Image.begin() + Top,
                         Board.Flash->Contents.begin()));
  // The top block must keep its old contents, the flipped bit included.
  EXPECT_TRUE(std::equal(Old.begin() + Top, Old.end(), Board.Flash->Contents.begin() + Top));
}

// ---------------------------------------------------- start-up and the entry --

TEST_P(UnderEitherShell, WithoutSpiProtocolEveryCommandLineGetsMessage18Only) {
  // Help, no arguments, a good path and a bad MAC value would each print something different if
  // parsed, so one shared message shows that the protocol check comes before the command line.
  for (const Args &Arguments : {Args{u"-h"}, Args{}, Args{IMAGE}, Args{u"-m", u"zz"}}) {
    Board Board(GetParam(), Arguments, /*WithFlash=*/false);
    Board.Start();
    EXPECT_EQ(SPI_NOT_FOUND, Board.Firmware.Console);
    EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
    // The catalogue is already registered when the protocol is found missing, so this early exit
    // must still remove it, once.
    EXPECT_EQ(1u, Board.Hii.RemoveCalls);
    Board.ExpectCleanReturn();
  }
}

TEST(Registration, RefusedCatalogueEndsSilently) {
  Board Board(ShellKind::Uefi, {IMAGE});
  Board.Hii.NewPackageListFailure.Always(EFI_OUT_OF_RESOURCES);
  Board.Start();
  EXPECT_EQ(u"", Board.Firmware.Console);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Board.Outcome.Status);
  // Registration failed, so there is nothing to remove.
  EXPECT_EQ(0u, Board.Hii.RemoveCalls);
  EXPECT_TRUE(Board.Flash->Calls.empty());
  Board.ExpectCleanReturn();
}

// Both shells' interfaces sit on the same image handle with different arguments: -h from one, an
// image path from the other. The usage text with success therefore identifies whose arguments were
// read.
TEST(ImageEntry, UefiShellArgumentsArePreferredOverTheOlderShells) {
  Board Board(ShellKind::Uefi, {u"-h"});
  rig::LegacyShellDouble Older;
  Older.Mappings.Map(u"fs0", Board.Shell->Fs0);
  Older.SetArguments({u"Romwright.efi", IMAGE});
  Older.InstallOn(Board.Firmware, Board.Firmware.ImageHandle());
  Board.Start();
  EXPECT_EQ(USAGE, Board.Firmware.Console);
  EXPECT_EQ(EFI_SUCCESS, Board.Outcome.Status);
  EXPECT_EQ(nullptr, ShellAccessState.LegacyInterface) << "the older shell was looked up";
  Board.ExpectCleanReturn();
}

TEST(ImageEntry, WithoutShellArgumentsReturnsAllOnesSilently) {
  rig::HostFirmware Firmware;
  rig::HiiDouble Hii;
  // Takes the firmware by reference, so the firmware must be declared first and outlive it.
  rig::SpiFlashDouble Flash(Firmware);
  // An older shell's environment alone: start-up finds no usable shell,
  // and shutdown must still release what it opened.
  rig::LegacyShellDouble Older;
  Older.InstallEnvironmentOn(Firmware, Firmware.ImageHandle());
  const rig::RunOutcome Outcome = Firmware.Run(
      [&] { return UpdateImageEntry(Firmware.ImageHandle(), Firmware.SystemTable()); });
  // The status is compared below as the entry's return value, which makes sense only if the entry
  // did return.
  ASSERT_TRUE(Outcome.Returned);
  EXPECT_EQ(MAX_UINTN, Outcome.Status);
  // The low 32 bits must be all ones too, whatever the width of UINTN.
  EXPECT_EQ(0xFFFFFFFFu, static_cast<UINT32>(Outcome.Status));
  EXPECT_EQ(u"", Firmware.Console);
  // Every open of the environment protocol must be matched by a close, even though start-up gave
  // up.
  EXPECT_EQ(0u, Firmware.OpenCount(Firmware.ImageHandle(), LegacyShellEnvironmentGuid));
  // No package list arrived, so the run ended before registration.
  EXPECT_EQ(0u, Hii.ListsReceived.size());
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST(ImageEntry, ParametersWithoutAnyShellRefuseTheImagePath) {
  // Arguments arrive, but no shell protocol serves files: the path is refused.
  rig::HostFirmware Firmware;
  rig::HiiDouble Hii;
  rig::SpiFlashDouble Flash(Firmware);
  rig::UefiShellDouble Shell;
  Shell.SetArguments({u"Romwright.efi", IMAGE});
  // Installs the parameters alone, without the shell protocol that would open files. The arguments
  // can be read, but the path ends in the same message as a missing file.
  Shell.InstallParametersOn(Firmware, Firmware.ImageHandle());
  const rig::RunOutcome Outcome = Firmware.Run(
      [&] { return UpdateImageEntry(Firmware.ImageHandle(), Firmware.SystemTable()); });
  ASSERT_TRUE(Outcome.Returned);
  EXPECT_EQ(NotFound(IMAGE) + USAGE, Firmware.Console);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Outcome.Status);
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

}  // namespace
