#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "app/flash_engine.h"
#include "app/program_state.h"
#include "app/update_run.h"
#include "app/update_sequence.h"
#include "rig/host/flash_pattern.h"
#include "rig/host/hii_double.h"
#include "rig/host/host_firmware.h"
#include "rig/host/spi_flash_double.h"
#include "strings/hii_registration.h"
#include "tests/texts/expected_texts.h"

namespace {

using rig::SpiFlashDouble;
using rig::SpiLine;
using rig::SpiOperation;

using Lines = std::vector<std::string>;

// The English catalogue texts the run prints.
std::string Catalogued(const std::string &Name, std::initializer_list<std::u16string> Arguments = {}) {
  return rig::Narrow(expected::Text(Name, Arguments));
}
const std::string UPDATING = Catalogued("UPDATING_FIRMWARE");
const std::string SUCCESSFUL = Catalogued("UPDATE_SUCCESSFUL");
const std::string FAILED = Catalogued("UPDATE_FAILED");
const std::string UP_TO_DATE = Catalogued("ALREADY_UP_TO_DATE");
const std::string MANUAL_RESET = Catalogued("MANUAL_RESET");
std::string Countdown(int Seconds) {
  // The number is built as one character, so Seconds must lie in 0 to 9.
  return Catalogued("SHUTDOWN_COUNTDOWN", {std::u16string(1, static_cast<char16_t>(u'0' + Seconds))});
}
const std::string COUNTDOWN = Countdown(5) + Countdown(4) + Countdown(3) + Countdown(2) + Countdown(1);

constexpr size_t BLOCK = FLASH_BLOCK_SIZE;
constexpr size_t TOP_BLOCK = FLASH_BLOCK_COUNT - 1;

UINTN OffsetOfBlock(size_t Block) { return static_cast<UINTN>(Block * BLOCK); }
std::string ReadOf(size_t Block) { return SpiLine(SpiOperation::Read, 5, OffsetOfBlock(Block), BLOCK); }
std::string EraseOf(size_t Block) { return SpiLine(SpiOperation::Erase, 5, OffsetOfBlock(Block), BLOCK); }
std::string WriteOf(size_t Block) { return SpiLine(SpiOperation::Write, 5, OffsetOfBlock(Block), BLOCK); }

// The calls of a run that rewrites the blocks in Rewritten and finds all
// others equal, up to the top block.
Lines PassOver(const std::vector<size_t> &Rewritten) {
  // PassOver({5}) lists reads 0 to 5, then the erase, write and verify read of block 5, then reads
  // 6 to 2046: 2047 compare reads and 3 more calls, 2050 in all. The order of Rewritten does not
  // matter, since the blocks are walked upwards.
  Lines Calls;
  for (size_t Block = 0; Block < TOP_BLOCK; ++Block) {
    Calls.push_back(ReadOf(Block));
    if (std::find(Rewritten.begin(), Rewritten.end(), Block) == Rewritten.end()) continue;
    Calls.push_back(EraseOf(Block));
    Calls.push_back(WriteOf(Block));
    Calls.push_back(ReadOf(Block));
  }
  return Calls;
}

// The firmware, the flash part and the catalogue registered as at start-up;
// no PlatformLang, so the messages come in English.
struct Board {
  Board() {
    SpiFlash = Flash.Protocol();
    UseCatalogue();
  }
  void UseCatalogue();

  // Stays first: Flash is constructed from it, and members are built in the order of their
  // declaration.
  rig::HostFirmware Firmware;
  SpiFlashDouble Flash{Firmware};
  rig::HiiDouble Hii;
};

// Separate from the constructor because an ASSERT macro returns a void expression, which C++
// forbids there. The protocols are located first, as the registration goes through them.
void Board::UseCatalogue() {
  ASSERT_EQ(EFI_SUCCESS, LocateHiiProtocols());
  CatalogueHandle =
      RegisterStringPackages(&ROMWRIGHT_PACKAGE_LIST_GUID, nullptr, MessageCatalogue, nullptr);
  ASSERT_NE(nullptr, CatalogueHandle);
}

// A power-off or an endless wait never comes back to its caller on a real board; here each is
// reported as an outcome, so the test can go on to its checks.
rig::RunOutcome RunOver(Board &Target, const std::vector<UINT8> &Image) {
  return Target.Firmware.Run([&Image] { return RunFlashUpdate(Image.data()); });
}

// Makes the image differ from the flash in one byte of each block.
constexpr size_t DIFFERING_BYTE = 1000;
constexpr UINT8 DIFFERENCE = 0xA5;
void DifferIn(std::vector<UINT8> &Image, const std::vector<size_t> &Blocks) {
  for (size_t Block : Blocks) Image[Block * BLOCK + DIFFERING_BYTE] ^= DIFFERENCE;
}

class UpdateRun : public ::testing::Test {
 protected:
  UpdateRun() {
    Flash.Contents = rig::FlashPattern(7);
    Image = Flash.Contents;
    // The image's top block never matches: a run that looked at it would
    // rewrite it.
    for (size_t Index = TOP_BLOCK * BLOCK; Index < Image.size(); ++Index)
      Image[Index] = static_cast<UINT8>(~Image[Index]);
    Original = Flash.Contents;
  }

  // A block written without its erase holds the old bytes ANDed with the
  // new: the changed byte must gain a bit, so that such a block fails its
  // verify and the tests below see it.
  void Differ(const std::vector<size_t> &Blocks) {
    for (size_t Block : Blocks)
      ASSERT_NE(DIFFERENCE, Flash.Contents[Block * BLOCK + DIFFERING_BYTE] & DIFFERENCE) << Block;
    DifferIn(Image, Blocks);
  }
  rig::RunOutcome Run() { return RunOver(Setup, Image); }
  std::string Console() const { return rig::Narrow(Firmware.Console); }

  bool BlockHolds(size_t Block, const std::vector<UINT8> &Bytes) const {
    return std::memcmp(Flash.Contents.data() + Block * BLOCK, Bytes.data() + Block * BLOCK, BLOCK) == 0;
  }

  // The level is raised once, after the announcement and before the first
  // flash call, and is back before the first outcome text; the flash and
  // the dots see only TPL_NOTIFY.
  void ExpectNotifyExactlyAroundTheLoop(const std::string &FirstOutcomeText) {
    EXPECT_EQ(std::vector<EFI_TPL>({TPL_NOTIFY, TPL_APPLICATION}), Firmware.TplHistory);
    EXPECT_EQ(TPL_APPLICATION, Firmware.CurrentTpl);
    for (const rig::SpiCall &Call : Flash.Calls) ASSERT_EQ(TPL_NOTIFY, Call.Tpl);

    const Lines &Events = Firmware.Events;
    auto At = [&Events](const std::string &Line) -> long {
      // A line that never occurs gives Events.size(), one past the last index; a repeated line
      // gives its first place.
      return std::find(Events.begin(), Events.end(), Line) - Events.begin();
    };
    const long Raise = At("RaiseTPL 16");
    const long Restore = At("RestoreTPL 4");
    // Without this check a missing restore would have the index Events.size(), and every flash
    // call would pass as coming before it.
    ASSERT_LT(Restore, static_cast<long>(Events.size()));
    EXPECT_LT(At("Out " + UPDATING), Raise);
    for (long Index = 0; Index < static_cast<long>(Events.size()); ++Index) {
      const bool FlashCall = Events[Index].rfind("Spi ", 0) == 0;
      if (!FlashCall && Events[Index] != "Out .") continue;
      EXPECT_GT(Index, Raise) << Events[Index];
      EXPECT_LT(Index, Restore) << Events[Index];
    }
    EXPECT_EQ(Restore + 1, At("Out " + FirstOutcomeText)) << "the level is back before the outcome";
  }

  // Stays ahead of the two references, which bind to its members; the constructor body already
  // fills the flash through one of them.
  Board Setup;
  rig::HostFirmware &Firmware = Setup.Firmware;
  SpiFlashDouble &Flash = Setup.Flash;
  std::vector<UINT8> Image;
  std::vector<UINT8> Original;
};

TEST_F(UpdateRun, EqualImageReadsEveryBlockButTheTopOneAndChangesNothing) {
  const rig::RunOutcome Outcome = Run();
  ASSERT_TRUE(Outcome.Returned);
  EXPECT_EQ(EFI_SUCCESS, Outcome.Status);
  EXPECT_EQ(2047u, Flash.Count(SpiOperation::Read));
  EXPECT_EQ(PassOver({}), Flash.CallLines());
  EXPECT_EQ(0u, Flash.TopBlockAccesses);
  // With no block rewritten there are no dots, and so no line end to close them before the outcome
  // text.
  EXPECT_EQ(UPDATING + UP_TO_DATE, Console());
  EXPECT_TRUE(Firmware.Stalls.empty());
  EXPECT_TRUE(Firmware.Resets.empty());
  EXPECT_TRUE(Flash.Contents == Original);
  ExpectNotifyExactlyAroundTheLoop(UP_TO_DATE);
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST_F(UpdateRun, OneDifferingBlockIsRewrittenThenTheBoardPowersOff) {
  Differ({5});
  const rig::RunOutcome Outcome = Run();
  ASSERT_TRUE(Outcome.PoweredOff) << "the run must not return after a rewrite";
  EXPECT_EQ(PassOver({5}), Flash.CallLines());
  EXPECT_EQ(0u, Flash.TopBlockAccesses);
  for (size_t Block = 0; Block < TOP_BLOCK; ++Block) ASSERT_TRUE(BlockHolds(Block, Image)) << Block;
  EXPECT_TRUE(BlockHolds(TOP_BLOCK, Original));

  // 5 down to 1, each followed by its second, never 0.
  EXPECT_EQ(UPDATING + ".\r\n" + SUCCESSFUL + COUNTDOWN, Console());
  ExpectNotifyExactlyAroundTheLoop("\r\n");
  const auto Restore = std::find(Firmware.Events.begin(), Firmware.Events.end(), "RestoreTPL 4");
  // Comparing the whole tail fixes the order: the success text, five pairs of countdown text and
  // one-second stall (stalls count microseconds), then the reset as the last event. Reset 2 is
  // EfiResetShutdown.
  const Lines Tail(Restore + 1, Firmware.Events.end());
  Lines Expected = {"Out \r\n", "Out " + SUCCESSFUL};
  for (int Seconds = 5; Seconds >= 1; --Seconds) {
    Expected.push_back("Out " + Countdown(Seconds));
    Expected.push_back("Stall 1000000");
  }
  Expected.push_back("Reset 2");
  EXPECT_EQ(Expected, Tail);
  ASSERT_EQ(1u, Firmware.Resets.size());
  EXPECT_EQ(EfiResetShutdown, Firmware.Resets[0].Type);
  EXPECT_EQ(EFI_SUCCESS, Firmware.Resets[0].Status);
  EXPECT_EQ(0u, Firmware.Resets[0].DataSize);
  EXPECT_EQ(nullptr, Firmware.Resets[0].Data);
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST_F(UpdateRun, WhenThePowerOffReturnsItAsksForAManualResetAndWaits) {
  Firmware.OnReset = rig::ResetBehaviour::Return;
  // Blocks 0 and 2046 are the two ends of the updatable range, so an off-by-one at either end
  // would change the list of calls.
  Differ({0, TOP_BLOCK - 1});
  const rig::RunOutcome Outcome = Run();
  ASSERT_TRUE(Outcome.WaitedForever);
  EXPECT_FALSE(Outcome.Returned);
  EXPECT_EQ(PassOver({0, TOP_BLOCK - 1}), Flash.CallLines());
  EXPECT_EQ(UPDATING + "..\r\n" + SUCCESSFUL + COUNTDOWN + MANUAL_RESET, Console());
  const Lines Tail(Firmware.Events.end() - 3, Firmware.Events.end());
  EXPECT_EQ(Lines({"Reset 2", "Out " + MANUAL_RESET, "WaitForever"}), Tail);
}

TEST_F(UpdateRun, EraseFailureOnTheThirdDifferingBlockEndsTheUpdate) {
  const std::vector<size_t> Differing = {1, 700, 1500, 2000};
  Differ(Differing);
  Flash.FailNth(SpiOperation::Erase, 3, EFI_DEVICE_ERROR);
  const rig::RunOutcome Outcome = Run();
  ASSERT_TRUE(Outcome.Returned);
  EXPECT_EQ(EFI_DEVICE_ERROR, Outcome.Status);

  Lines Expected = PassOver({1, 700});
  // Cuts the list after the compare read of block 1500. That read has index 1506 (1500 earlier
  // compare reads and 3 extra calls each for blocks 1 and 700), so 1507 calls stay and the failed
  // erase is the 1508th.
  Expected.resize(std::find(Expected.begin(), Expected.end(), ReadOf(1500)) - Expected.begin() + 1);
  Expected.push_back(EraseOf(1500));
  EXPECT_EQ(Expected, Flash.CallLines()) << "nothing after the failed erase";
  EXPECT_TRUE(BlockHolds(1, Image));
  EXPECT_TRUE(BlockHolds(700, Image));
  EXPECT_TRUE(BlockHolds(1500, Original));
  EXPECT_TRUE(BlockHolds(2000, Original));
  EXPECT_EQ(0u, Flash.TopBlockAccesses);

  // The third dot is there although its erase failed: dots count the differing blocks found, not
  // the blocks finished.
  EXPECT_EQ(UPDATING + "..." + FAILED, Console());
  ExpectNotifyExactlyAroundTheLoop(FAILED);
  EXPECT_TRUE(Firmware.Stalls.empty());
  EXPECT_TRUE(Firmware.Resets.empty());
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST(UpdateRunFailure, WriteOrVerifyFailureEndsTheUpdateWithItsStatus) {
  const struct {
    const char *Name;
    bool WriteProtected;
    SpiOperation Failing;
    size_t Nth;  // 0: no planned fault
    EFI_STATUS Status;
  } Cases[] = {
      // The part takes the erase and the write and keeps its old bytes.
      {"write-protected part", true, SpiOperation::Read, 0, EFI_VOLUME_CORRUPTED},
      {"failed write", false, SpiOperation::Write, 1, EFI_ACCESS_DENIED},
      // Reads 1 to 4 compare blocks 0 to 3; the fifth is the verify.
      {"failed verify read", false, SpiOperation::Read, 5, EFI_DEVICE_ERROR},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Board Setup;
    std::vector<UINT8> Image = Setup.Flash.Contents;  // an erased part
    // Byte 1000 of block 3 is 0xFF in the flash and 0xFF ^ 0xA5 = 0x5A in the image. A
    // write-protected part still reads back 0xFF, so the verify finds the mismatch and gives
    // EFI_VOLUME_CORRUPTED with no planned fault.
    DifferIn(Image, {3});
    Setup.Flash.WriteProtected = Case.WriteProtected;
    Setup.Flash.FailNth(Case.Failing, Case.Nth, Case.Status);

    const rig::RunOutcome Outcome = RunOver(Setup, Image);
    ASSERT_TRUE(Outcome.Returned);
    EXPECT_EQ(Case.Status, Outcome.Status);
    Lines Expected = {ReadOf(0), ReadOf(1), ReadOf(2), ReadOf(3), EraseOf(3), WriteOf(3)};
    // A failed write leaves nothing to verify, so that case ends after 6 calls; the other two
    // reach the verify read, the 7th.
    if (Case.Failing != SpiOperation::Write) Expected.push_back(ReadOf(3));
    EXPECT_EQ(Expected, Setup.Flash.CallLines()) << "nothing after the failure";
    EXPECT_EQ(UPDATING + "." + FAILED, rig::Narrow(Setup.Firmware.Console));
    EXPECT_EQ(std::vector<EFI_TPL>({TPL_NOTIFY, TPL_APPLICATION}), Setup.Firmware.TplHistory);
    EXPECT_TRUE(Setup.Firmware.Resets.empty());
    EXPECT_EQ(0u, Setup.Firmware.LiveAllocationCount());
  }
}

TEST_F(UpdateRun, AReadErrorBeforeTheWriteCountsAsADifference) {
  // The third read is the compare of block 2, whose bytes equal the image. A block that cannot be
  // read cannot be found equal, so it is erased, written and verified like a differing one, and
  // the run ends in a power-off.
  Flash.FailNth(SpiOperation::Read, 3, EFI_DEVICE_ERROR);
  const rig::RunOutcome Outcome = Run();
  ASSERT_TRUE(Outcome.PoweredOff);
  EXPECT_EQ(PassOver({2}), Flash.CallLines());
  EXPECT_EQ(UPDATING + ".\r\n" + SUCCESSFUL + COUNTDOWN, Console());
}

}  // namespace
