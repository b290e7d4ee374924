// The backup utility from its image entry down, as a shell starts it: the
// simulated firmware, the HII double, the SPI flash part, a volume fs0: and
// one shell or the other. Each test compares the whole console transcript,
// the status the shell receives and what is left on the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "app/update_sequence.h"
#include "dump/dump_entry.h"
#include "dump/dump_sequence.h"
#include "dump/flash_compare.h"
#include "flash/flash_access.h"
#include "strings/hii_registration.h"
#include "strings/message.h"
#include "tests/texts/expected_texts.h"
#include "tests/unit/dump_fixture.h"

namespace {

using namespace dump_test;

// ------------------------------------------------------- expected console --

using expected::Text;

const std::u16string BANNER = Text("DUMP_BANNER") + Text("VERSION") + Text("COPYRIGHT");
const std::u16string USAGE = BANNER + u"\r\n" + Text("DUMP_USAGE_BACKUP") +
                             Text("DUMP_USAGE_COMPARE") + Text("DUMP_USAGE_UPDATE") +
                             Text("DUMP_USAGE_STATUS") + u"\r\n";
const std::u16string ZERO_LENGTH = Text("ZERO_LENGTH_ARGUMENT");
const std::u16string SPI_NOT_FOUND = Text("SPI_NOT_FOUND");
const std::u16string PATH_TOO_LONG = Text("PATH_TOO_LONG");
const std::u16string WRONG_SIZE = Text("WRONG_FILE_SIZE");
const std::u16string READING_FLASH = Text("DUMP_READING_FLASH");
const std::u16string COMPARING = Text("DUMP_COMPARING");
const std::u16string NOTHING_DIFFERS = Text("DUMP_NOTHING_DIFFERS");
const std::u16string TOP_DIFFERS = Text("DUMP_TOP_BLOCK_DIFFERS");
const std::u16string TOP_EQUAL = Text("DUMP_TOP_BLOCK_EQUAL");
const std::u16string DIFFERING = Text("DUMP_DIFFERING_BLOCKS");
const std::u16string TIMINGS = Text("DUMP_UPDATE_TIMINGS", {u"1", u"45", u"6"});

std::u16string NotFound(const std::u16string &Path) { return Text("FILE_NOT_FOUND", {Path}); }
std::u16string ReadingFile(const std::u16string &Path) { return Text("READING_FILE", {Path}); }
std::u16string Unreadable(const std::u16string &Path) { return Text("READ_FILE_FAILED", {Path}); }
std::u16string Exists(const std::u16string &Path) { return Text("DUMP_FILE_EXISTS", {Path}); }
std::u16string Writing(const std::u16string &Path) { return Text("DUMP_WRITING_FILE", {Path}); }
std::u16string Verified(const std::u16string &Path) { return Text("DUMP_BACKUP_VERIFIED", {Path}); }
std::u16string Deleted(const std::u16string &Path) { return Text("DUMP_PARTIAL_DELETED", {Path}); }
std::u16string Kept(const std::u16string &Path) { return Text("DUMP_PARTIAL_KEPT", {Path}); }
std::u16string WriteFailed(const std::u16string &Path, const std::u16string &Status) {
  return Text("DUMP_WRITE_FAILED", {Path, Status});
}
std::u16string VerifyFailed(const std::u16string &Path, const std::u16string &Status) {
  return Text("DUMP_VERIFY_FAILED", {Path, Status});
}
std::u16string CreateFailed(const std::u16string &Path, const std::u16string &Status) {
  return Text("DUMP_CREATE_FAILED", {Path, Status});
}
std::u16string ReadFailed(const std::u16string &Address, const std::u16string &Status) {
  return Text("DUMP_FLASH_READ_FAILED", {Address, Status});
}
std::u16string BlockCount(const std::u16string &Count) { return Text("DUMP_BLOCK_COUNT", {Count}); }
// Seconds written as "2.099".
std::u16string UpdateTime(const std::u16string &Seconds) {
  const size_t Point = Seconds.find(u'.');
  return Text("DUMP_UPDATE_TIME", {Seconds.substr(0, Point), Seconds.substr(Point + 1)}) + TIMINGS;
}

// The dots of a read that got through Blocks blocks: one per 16 blocks, a
// line break after every 64 dots, and one more before a message that
// interrupts a line.
std::u16string Dots(size_t Blocks, bool Interrupted = false) {
  std::u16string Text;
  for (size_t Done = 1; Done <= Blocks; ++Done) {
    if (Done % 16 == 0) Text += u".";
    if (Done % 1024 == 0) Text += u"\r\n";
  }
  if (Interrupted && Blocks % 1024 >= 16) Text += u"\r\n";
  return Text;
}
const std::u16string ALL_DOTS = Dots(FLASH_BLOCK_COUNT);

// ------------------------------------------------------------------ runs --

class EitherShell : public ::testing::TestWithParam<ShellKind> {};

INSTANTIATE_TEST_SUITE_P(Shells, EitherShell,
                         ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

template <typename Case>
using ShellAndCase = std::tuple<ShellKind, Case>;

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<ShellAndCase<Case>> &Info) {
  return std::string(KindName(std::get<0>(Info.param))) + "_" + std::get<1>(Info.param).Name;
}

// ------------------------------------------------------------- the backup --

TEST_P(EitherShell, BackupHoldsTheWholePartAndIsVerified) {
  for (const std::u16string &Path :
       {BACKUP, std::u16string(u"fs0:\\backups\\board 7\\flash.bin"), std::u16string(u"fs0:/a/b.bin")}) {
    SCOPED_TRACE(rig::Narrow(Path));
    DumpBoard Board(GetParam(), {Path});
    Board.Start();
    EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(Path) + Verified(Path),
              Board.Firmware.Console);
    EXPECT_EQ(EFI_SUCCESS, Board.Outcome.Status);
    std::u16string Local = DumpBoard::Local(Path);
    std::replace(Local.begin(), Local.end(), u'/', u'\\');
    ASSERT_TRUE(Board.Shell->Fs0.Exists(Local));
    EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(Local) == Board.Part) << "the top block included";
    Board.ExpectBlockReads(FLASH_BLOCK_COUNT);
    EXPECT_EQ(1u, Board.Flash->TopBlockAccesses) << "the top block is read once";
    Board.ExpectCleanReturn();
  }
}

TEST_P(EitherShell, AnExistingNameIsRefusedAndLeftAsItIs) {
  for (const std::u16string &Path : {IMAGE, std::u16string(u"fs0:\\images")}) {
    SCOPED_TRACE(rig::Narrow(Path));
    DumpBoard Board(GetParam(), {Path});
    const bool Folder = Board.Shell->Fs0.IsDirectory(DumpBoard::Local(Path));
    Board.Start();
    EXPECT_EQ(BANNER + Exists(Path), Board.Firmware.Console);
    EXPECT_EQ(EFI_ACCESS_DENIED, Board.Outcome.Status);
    EXPECT_TRUE(Board.Flash->Calls.empty()) << "refused before the flash is read";
    EXPECT_EQ(Folder, Board.Shell->Fs0.IsDirectory(DumpBoard::Local(Path)));
    if (!Folder) {
      EXPECT_TRUE(Board.ContentsOf(Path) == Board.Part);
    }
    Board.ExpectCleanReturn();
  }
}

// A failure once the file exists: the message, the status, and whether the
// incomplete file could be deleted.
struct FileFailureCase {
  const char *Name;
  void (*Arrange)(DumpBoard &);
  std::u16string Messages;  // after "Writing file"
  EFI_STATUS Status;
  bool Left;  // the incomplete file stays
};

const FileFailureCase FILE_FAILURES[] = {
    {"WriteFails",
     [](DumpBoard &B) { B.Shell->Fs0.Inject(rig::FileCall::Write, EFI_DEVICE_ERROR); },
     WriteFailed(BACKUP, u"Device Error") + Deleted(BACKUP), EFI_DEVICE_ERROR, false},
    {"VolumeFull", [](DumpBoard &B) { B.Shell->Fs0.LimitFreeSpace(0x100000); },
     WriteFailed(BACKUP, u"Volume Full") + Deleted(BACKUP), EFI_VOLUME_FULL, false},
    {"ShortWriteReportedAsSuccess",
     [](DumpBoard &B) { B.Shell->Fs0.LimitFreeSpace(0x7FFFFF, EFI_SUCCESS); },
     WriteFailed(BACKUP, u"Volume Full") + Deleted(BACKUP), EFI_VOLUME_FULL, false},
    {"FlushFails",
     [](DumpBoard &B) { B.Shell->Fs0.Inject(rig::FileCall::Flush, EFI_DEVICE_ERROR); },
     WriteFailed(BACKUP, u"Device Error") + Deleted(BACKUP), EFI_DEVICE_ERROR, false},
    {"ReadBackFails",
     [](DumpBoard &B) { B.Shell->Fs0.Inject(rig::FileCall::Read, EFI_DEVICE_ERROR); },
     VerifyFailed(BACKUP, u"Device Error") + Deleted(BACKUP), EFI_DEVICE_ERROR, false},
    {"ReadBackDiffers", [](DumpBoard &B) { B.Shell->Fs0.CorruptWrites = true; },
     VerifyFailed(BACKUP, u"Volume Corrupt") + Deleted(BACKUP), EFI_VOLUME_CORRUPTED, false},
    {"DeleteRefused",
     [](DumpBoard &B) {
       B.Shell->Fs0.Inject(rig::FileCall::Write, EFI_DEVICE_ERROR);
       B.Shell->Fs0.DeleteRefused = true;
     },
     WriteFailed(BACKUP, u"Device Error") + Kept(BACKUP), EFI_DEVICE_ERROR, true},
};

class FileFailure : public ::testing::TestWithParam<ShellAndCase<FileFailureCase>> {};

TEST_P(FileFailure, LeavesNoFileNamedLikeABackup) {
  const auto &[Kind, Case] = GetParam();
  DumpBoard Board(Kind, {BACKUP});
  Case.Arrange(Board);
  Board.Start();
  EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(BACKUP) + Case.Messages,
            Board.Firmware.Console);
  EXPECT_EQ(Case.Status, Board.Outcome.Status);
  EXPECT_EQ(Case.Left, Board.Exists(BACKUP));
  Board.ExpectCleanReturn();
}

INSTANTIATE_TEST_SUITE_P(Table, FileFailure,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::ValuesIn(FILE_FAILURES)),
                         CaseName<FileFailureCase>);

TEST_P(EitherShell, AFileThatCannotBeOpenedAgainIsStillDeleted) {
  // The last open of a good run is the one that reads the file back.
  size_t Opens = 0;
  {
    DumpBoard Good(GetParam(), {BACKUP});
    Good.Start();
    ASSERT_EQ(EFI_SUCCESS, Good.Outcome.Status);
    Opens = Good.Shell->Fs0.Calls(rig::FileCall::Open);
  }
  DumpBoard Board(GetParam(), {BACKUP});
  Board.Shell->Fs0.Inject(rig::FileCall::Open, EFI_NO_MEDIA, Opens);
  Board.Start();
  EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(BACKUP) +
                VerifyFailed(BACKUP, u"No Media") + Deleted(BACKUP),
            Board.Firmware.Console);
  EXPECT_EQ(EFI_NO_MEDIA, Board.Outcome.Status);
  EXPECT_FALSE(Board.Exists(BACKUP));
  Board.ExpectCleanReturn();
}

TEST_P(EitherShell, AFileThatCannotBeCreatedIsReported) {
  // A plain file where a folder would have to be.
  const std::u16string Path = u"fs0:\\image.bin\\backup.bin";
  DumpBoard Board(GetParam(), {Path});
  Board.Start();
  const std::u16string &Console = Board.Firmware.Console;
  const std::u16string Expected = BANNER + READING_FLASH + ALL_DOTS + Writing(Path);
  EXPECT_EQ(Expected, Console.substr(0, Expected.size()));
  // The status is the volume's to choose.
  EXPECT_EQ(CreateFailed(Path, u""), Console.substr(Expected.size(), 24 + Path.size()) + u"\r\n");
  EXPECT_TRUE(EFI_ERROR(Board.Outcome.Status));
  EXPECT_TRUE(Board.ContentsOf(IMAGE) == Board.Part);
  Board.ExpectCleanReturn();
}

struct ReadFailureCase {
  const char *Name;
  size_t FailingRead;  // from 1
  std::u16string Address;
};

const ReadFailureCase READ_FAILURES[] = {
    {"FirstBlock", 1, u"FF800000"},
    {"InTheFirstLine", 17, u"FF810000"},
    {"AtTheStartOfTheSecondLine", 1025, u"FFC00000"},
    {"TopBlock", 2048, u"FFFFF000"},
};

class FlashReadFailure : public ::testing::TestWithParam<ShellAndCase<ReadFailureCase>> {};

TEST_P(FlashReadFailure, BackupStopsNamingTheBlockAndCreatesNoFile) {
  const auto &[Kind, Case] = GetParam();
  DumpBoard Board(Kind, {BACKUP});
  Board.Flash->FailNth(rig::SpiOperation::Read, Case.FailingRead, EFI_DEVICE_ERROR);
  Board.Start();
  EXPECT_EQ(BANNER + READING_FLASH + Dots(Case.FailingRead - 1, true) +
                ReadFailed(Case.Address, u"Device Error"),
            Board.Firmware.Console);
  EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
  EXPECT_FALSE(Board.Exists(BACKUP));
  EXPECT_EQ(Case.FailingRead, Board.Flash->Calls.size());
  Board.ExpectCleanReturn();
}

TEST_P(FlashReadFailure, CompareStopsNamingTheBlock) {
  const auto &[Kind, Case] = GetParam();
  DumpBoard Board(Kind, {u"-c", IMAGE});
  Board.Flash->FailNth(rig::SpiOperation::Read, Case.FailingRead, EFI_DEVICE_ERROR);
  Board.Start();
  EXPECT_EQ(BANNER + ReadingFile(IMAGE) + COMPARING + Dots(Case.FailingRead - 1, true) +
                ReadFailed(Case.Address, u"Device Error"),
            Board.Firmware.Console);
  EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
  Board.ExpectCleanReturn();
}

INSTANTIATE_TEST_SUITE_P(Table, FlashReadFailure,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::ValuesIn(READ_FAILURES)),
                         CaseName<ReadFailureCase>);

// ------------------------------------------------------------ the compare --

struct CompareCase {
  const char *Name;
  std::vector<size_t> Changed;
  std::u16string Report;
  EFI_STATUS Status;
};

const CompareCase COMPARES[] = {
    {"Equal", {}, NOTHING_DIFFERS + TOP_EQUAL, EFI_SUCCESS},
    {"TopBlockOnly", {TOP}, NOTHING_DIFFERS + TOP_DIFFERS, EFI_SUCCESS},
    {"OneBlock",
     {0x123},
     DIFFERING + u"  FF923000-FF923FFF\r\n" + BlockCount(u"1") + UpdateTime(u"2.099") + TOP_EQUAL,
     EFI_WARN_STALE_DATA},
    {"ManyBlocksInRuns",
     {0, 1, 2, 3, 64, 65, 500, 0x2FF, 0x300, 0x37F, 2045, 2046, TOP},
     DIFFERING +
         u"  FF800000-FF803FFF  FF840000-FF841FFF  FF9F4000-FF9F4FFF  FFAFF000-FFB00FFF\r\n"
         u"  FFB7F000-FFB7FFFF  FFFFD000-FFFFEFFF\r\n" +
         BlockCount(u"12") + UpdateTime(u"2.671") + TOP_DIFFERS,
     EFI_WARN_STALE_DATA},
};

class Compare : public ::testing::TestWithParam<ShellAndCase<CompareCase>> {};

TEST_P(Compare, MapsTheBlocksAnUpdateWouldRewrite) {
  const auto &[Kind, Case] = GetParam();
  DumpBoard Board(Kind, {u"-c", u"fs0:\\new.bin"});
  Board.Shell->Fs0.AddFile(u"new.bin", WithChangedBlocks(Board.Part, Case.Changed));
  Board.Start();
  EXPECT_EQ(BANNER + ReadingFile(u"fs0:\\new.bin") + COMPARING + ALL_DOTS + Case.Report,
            Board.Firmware.Console);
  EXPECT_EQ(Case.Status, Board.Outcome.Status);
  Board.ExpectBlockReads(FLASH_BLOCK_COUNT);
  EXPECT_EQ(0u, Board.Shell->Fs0.Calls(rig::FileCall::Write)) << "the compare writes nothing";
  EXPECT_EQ(Board.Firmware.Events.end(),
            std::find_if(Board.Firmware.Events.begin(), Board.Firmware.Events.end(),
                         [](const std::string &Line) { return Line.rfind("File.Created", 0) == 0; }))
      << "the compare creates nothing";
  Board.ExpectCleanReturn();
}

INSTANTIATE_TEST_SUITE_P(Table, Compare,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::ValuesIn(COMPARES)),
                         CaseName<CompareCase>);

TEST(CompareReport, RangesFillWholeLinesOfFour) {
  std::vector<size_t> Changed;
  for (size_t Block = 0; Block < 16; Block += 2) Changed.push_back(Block);
  DumpBoard Board(ShellKind::Uefi, {u"-c", u"fs0:\\new.bin"});
  Board.Shell->Fs0.AddFile(u"new.bin", WithChangedBlocks(Board.Part, Changed));
  Board.Start();
  EXPECT_NE(std::u16string::npos,
            Board.Firmware.Console.find(
                DIFFERING +
                u"  FF800000-FF800FFF  FF802000-FF802FFF  FF804000-FF804FFF  FF806000-FF806FFF\r\n"
                u"  FF808000-FF808FFF  FF80A000-FF80AFFF  FF80C000-FF80CFFF  FF80E000-FF80EFFF\r\n" +
                BlockCount(u"8")));
  Board.ExpectCleanReturn();
}

TEST(CompareReport, ModelledTimeIsTheDemosForTheSameBlocks) {
  // The demo's 18 rewritten blocks: 2,065 reads, 18 erases and 18 writes.
  EXPECT_EQ(2983u, ModelledUpdateMilliseconds(18));
  EXPECT_EQ(2047u, ModelledUpdateMilliseconds(0));
  EXPECT_EQ(2047u * 53, ModelledUpdateMilliseconds(2047));
}

TEST_P(EitherShell, CompareLoadsTheImageAsTheUpdaterDoes) {
  const struct {
    Args Arguments;
    std::u16string Console;
    EFI_STATUS Status;
  } Cases[] = {
      {{u"-c", u"fs0:\\short.bin"}, BANNER + ReadingFile(u"fs0:\\short.bin") + WRONG_SIZE,
       EFI_UNSUPPORTED},
      {{u"-c", u"fs0:\\missing.bin"}, NotFound(u"fs0:\\missing.bin") + USAGE,
       EFI_INVALID_PARAMETER},
      {{u"-c", u"fs0:\\images"}, NotFound(u"fs0:\\images") + USAGE, EFI_INVALID_PARAMETER},
      {{u"-c", u"fs0:\\" + std::u16string(251, u'n')}, PATH_TOO_LONG + USAGE,
       EFI_INVALID_PARAMETER},
      {{u"-c", u"fs0:\\" + std::u16string(250, u'n')},
       BANNER + ReadingFile(u"fs0:\\" + std::u16string(250, u'n')) + WRONG_SIZE, EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(rig::Narrow(Case.Arguments[1]));
    DumpBoard Board(GetParam(), Case.Arguments);
    Board.Shell->Fs0.AddFile(u"short.bin", std::vector<UINT8>(FLASH_SIZE - 1, 0x11));
    Board.Shell->Fs0.AddFile(std::u16string(250, u'n'), {1, 2, 3});
    Board.Shell->Fs0.AddFile(std::u16string(251, u'n'), {1, 2, 3});
    Board.Start();
    EXPECT_EQ(Case.Console, Board.Firmware.Console);
    EXPECT_EQ(Case.Status, Board.Outcome.Status);
    EXPECT_TRUE(Board.Flash->Calls.empty());
    Board.ExpectCleanReturn();
  }
}

TEST_P(EitherShell, AnUnreadableImageReportsTheReadStatus) {
  DumpBoard Board(GetParam(), {u"-c", IMAGE});
  Board.Shell->Fs0.Inject(rig::FileCall::Read, EFI_DEVICE_ERROR);
  Board.Start();
  EXPECT_EQ(BANNER + ReadingFile(IMAGE) + Unreadable(IMAGE), Board.Firmware.Console);
  EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
  Board.ExpectCleanReturn();
}

// ------------------------------------------------------- the command line --

struct CommandLineCase {
  const char *Name;
  Args Arguments;
  std::u16string Console;
};

const CommandLineCase COMMAND_LINES[] = {
    {"NoArgument", {}, USAGE},
    {"HelpShort", {u"-h"}, USAGE},
    {"HelpLong", {u"--help"}, USAGE},
    {"HelpSlashQuestion", {u"/?"}, USAGE},
    {"HelpSlashH", {u"/h"}, USAGE},
    {"UnknownOption", {u"-x"}, USAGE},
    {"CompareWithoutImage", {u"-c"}, USAGE},
    {"TwoFiles", {BACKUP, IMAGE}, USAGE},
    {"CompareAndMore", {u"-c", IMAGE, BACKUP}, USAGE},
    {"UpperCaseCompare", {u"-C", IMAGE}, USAGE},
    {"EmptyFile", {u""}, ZERO_LENGTH + USAGE},
    {"EmptyImage", {u"-c", u""}, ZERO_LENGTH + USAGE},
};

class DumpCommandLine : public ::testing::TestWithParam<ShellAndCase<CommandLineCase>> {};

TEST_P(DumpCommandLine, ShowsTheUsageAndDoesNothing) {
  const auto &[Kind, Case] = GetParam();
  DumpBoard Board(Kind, Case.Arguments);
  Board.Start();
  EXPECT_EQ(Case.Console, Board.Firmware.Console);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Board.Outcome.Status);
  EXPECT_TRUE(Board.Flash->Calls.empty());
  EXPECT_FALSE(Board.Exists(BACKUP));
  Board.ExpectCleanReturn();
}

INSTANTIATE_TEST_SUITE_P(Table, DumpCommandLine,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::ValuesIn(COMMAND_LINES)),
                         CaseName<CommandLineCase>);

TEST_P(EitherShell, WithoutSpiProtocolEveryCommandLineGetsTheUpdatersMessageOnly) {
  for (const Args &Arguments : {Args{u"-h"}, Args{}, Args{BACKUP}, Args{u"-c", IMAGE}}) {
    DumpBoard Board(GetParam(), Arguments, /*WithFlash=*/false);
    Board.Start();
    EXPECT_EQ(SPI_NOT_FOUND, Board.Firmware.Console);
    EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
    EXPECT_FALSE(Board.Exists(BACKUP));
    Board.ExpectCleanReturn();
  }
}

TEST(DumpRegistration, RefusedCatalogueEndsSilently) {
  DumpBoard Board(ShellKind::Uefi, {BACKUP});
  Board.Hii.NewPackageListFailure.Always(EFI_OUT_OF_RESOURCES);
  Board.Start();
  EXPECT_EQ(u"", Board.Firmware.Console);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Board.Outcome.Status);
  EXPECT_TRUE(Board.Flash->Calls.empty());
  Board.ExpectCleanReturn();
}

// ------------------------------------------------------------ catalogue --

TEST(DumpCatalogueTexts, ShareTheUpdatersWordsAndFitEightyColumns) {
  rig::HostFirmware Firmware;
  rig::HiiDouble Hii;
  LocateHiiProtocols();
  EFI_HII_HANDLE Dump =
      RegisterStringPackages(&ROMDUMP_PACKAGE_LIST_GUID, nullptr, DumpCatalogue, nullptr);
  EFI_HII_HANDLE Updater =
      RegisterStringPackages(&ROMWRIGHT_PACKAGE_LIST_GUID, nullptr, MessageCatalogue, nullptr);
  ASSERT_NE(nullptr, Dump);
  ASSERT_NE(nullptr, Updater);
  auto Text = [](EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
    CHAR16 *Found = GetLocalizedString(Handle, Id);
    const std::u16string Copy = Found != nullptr ? Found : u"<none>";
    rig::Current().BootServices()->FreePool(Found);
    return Copy;
  };
  const std::pair<EFI_STRING_ID, EFI_STRING_ID> Shared[] = {
      {STR_DUMP_LANGUAGE_NAME, STR_LANGUAGE_NAME},
      {STR_DUMP_VERSION, STR_VERSION},
      {STR_DUMP_COPYRIGHT, STR_COPYRIGHT},
      {STR_DUMP_ZERO_LENGTH_ARGUMENT, STR_ZERO_LENGTH_ARGUMENT},
      {STR_DUMP_SPI_NOT_FOUND, STR_SPI_NOT_FOUND},
      {STR_DUMP_FILE_NOT_FOUND, STR_FILE_NOT_FOUND},
      {STR_DUMP_PATH_TOO_LONG, STR_PATH_TOO_LONG},
      {STR_DUMP_READING_FILE, STR_READING_FILE},
      {STR_DUMP_READ_FILE_FAILED, STR_READ_FILE_FAILED},
      {STR_DUMP_WRONG_FILE_SIZE, STR_WRONG_FILE_SIZE},
  };
  for (const char *Language : {"en-US", "fr-FR"}) {
    SCOPED_TRACE(Language);
    std::vector<UINT8> Value(Language, Language + 6);
    Firmware.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, Value);
    for (const auto &[Own, Theirs] : Shared)
      EXPECT_EQ(Text(Updater, Theirs), Text(Dump, Own)) << "message " << Own;
    // Each line before its arguments leaves room for them on 80 columns.
    for (EFI_STRING_ID Id = 1; Id <= DUMP_CATALOGUE_LAST_ID; ++Id) {
      const std::u16string Lines = Text(Dump, Id);
      size_t Start = 0;
      for (size_t End; (End = Lines.find(u"\r\n", Start)) != std::u16string::npos; Start = End + 2)
        EXPECT_LT(End - Start, 80u) << "message " << Id;
      EXPECT_LT(Lines.size() - Start, 80u) << "message " << Id;
    }
  }
  HiiDatabase->RemovePackageList(HiiDatabase, Dump);
  HiiDatabase->RemovePackageList(HiiDatabase, Updater);
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

// ---------------------------------------------------------------- French --

TEST(DumpInFrench, BackupAndCompareSpeakFrench) {
  auto InFrench = [](DumpBoard &Board) {
    Board.Firmware.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, {'f', 'r', '-', 'F', 'R', 0});
  };
  using expected::French;
  const std::u16string Banner = French("DUMP_BANNER") + French("VERSION") + French("COPYRIGHT");
  {
    DumpBoard Board(ShellKind::Legacy, {BACKUP});
    InFrench(Board);
    Board.Start();
    EXPECT_EQ(Banner + French("DUMP_READING_FLASH") + ALL_DOTS +
                  French("DUMP_WRITING_FILE", {BACKUP}) + French("DUMP_BACKUP_VERIFIED", {BACKUP}),
              Board.Firmware.Console);
    EXPECT_EQ(EFI_SUCCESS, Board.Outcome.Status);
    Board.ExpectCleanReturn();
  }
  {
    DumpBoard Board(ShellKind::Uefi, {u"-c", u"fs0:\\new.bin"});
    InFrench(Board);
    Board.Shell->Fs0.AddFile(u"new.bin", WithChangedBlocks(Board.Part, {7}));
    Board.Start();
    // The updater's "Reading file" has no French text, so neither has this.
    EXPECT_EQ(Banner + French("READING_FILE", {u"fs0:\\new.bin"}) + French("DUMP_COMPARING") +
                  ALL_DOTS + French("DUMP_DIFFERING_BLOCKS") + u"  FF807000-FF807FFF\r\n" +
                  French("DUMP_BLOCK_COUNT", {u"1"}) + French("DUMP_UPDATE_TIME", {u"2", u"099"}) +
                  French("DUMP_UPDATE_TIMINGS", {u"1", u"45", u"6"}) +
                  French("DUMP_TOP_BLOCK_EQUAL"),
              Board.Firmware.Console);
    EXPECT_EQ(EFI_WARN_STALE_DATA, Board.Outcome.Status);
    Board.ExpectCleanReturn();
  }
}

}  // namespace
