// `Romdump -s IMAGEFILE` and `Romdump -i` from the image entry down, under
// either shell: the board's identity from SMBIOS, its own backup made once
// and verified before it takes its name, the finding and its status, and
// the log line; nothing ever written to the flash.
#include "dump/board_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dump/board_identity.h"
#include "dump/dump_command_line.h"
#include "dump/run_log.h"
#include "tests/unit/board_check_fixture.h"

namespace {

using namespace check_test;

// Holds no state: each test makes its own CheckBoard, so files, flash contents and injected
// failures do not carry over from one test or shell to the next.
class BoardCheck : public ::testing::TestWithParam<ShellKind> {};

// Every TEST_P of BoardCheck runs once per shell, with the shell's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Shells, BoardCheck, ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

// ------------------------------------------------------------ one board --

TEST_P(BoardCheck, TheFirstMeetingBacksTheBoardUpThenAllowsTheUpdate) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  const std::string Console = Board.Console();
  for (const std::string &Piece :
       {Said("DUMP_BOARD_SERIAL", {u"RWA-0001"}) + Said("DUMP_BOARD_BACKUP", {u"fs0:\\" + BOARD_1}),
        Said("DUMP_FIRST_MEETING"),
        Said("DUMP_BACKUP_VERIFIED", {u"fs0:\\" + BOARD_1_TEMPORARY}) + Said("DUMP_COMPARING_BOTH"),
        // Once the second read of the flash agrees with the copy.
        Said("DUMP_BACKUP_KEPT", {u"fs0:\\" + BOARD_1}) + Said("DUMP_FOUND_NOT_YET", {u"4"})})
    EXPECT_NE(std::string::npos, Console.find(Piece)) << Piece << "\nis missing from\n" << Console;
  ASSERT_TRUE(Board.Shell->Fs0.Exists(BOARD_1));
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware()) << "the top block included";
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  EXPECT_EQ(
      std::vector<std::string>{"2026-12-22 10:51:05; board SN-RWA-0001; image fs0:\\x5cnew.bin; "
                               "found not yet updated; done backed up, update may go on; "
                               "4 blocks differ; image sha256 " +
                               HashOf(NewFirmware(), 16) +
                               "; manifest none; model not checked; firmware unknown; backup sha256 " +
                               HashOf(OldFirmware(), 16)},
      Board.LogLines());
  Board.ExpectCleanReturn(OldFirmware());
}

// Runs on a board whose backup is on the stick already: what the flash
// is then, and the status the script branches on.
struct FindingCase {
  const char *Name;
  Part (*Flash)();  // made when the case runs: every test program holds this table
  EFI_STATUS Status;
  std::string Message;
  const char *Found;
};

const FindingCase FINDINGS[] = {
    {"NotYetUpdated", [] { return OldFirmware(); }, UPDATE_MAY_GO_ON_STATUS,
     Said("DUMP_FOUND_NOT_YET", {u"4"}), "not yet updated"},
    {"CutShort", [] { return CutAtWrite(2, 2048); }, UPDATE_MAY_GO_ON_STATUS,
     Said("DUMP_FOUND_CUT_SHORT", {u"2"}),
     "update cut short"},
    {"AlreadyUpdated", Updated, EFI_SUCCESS,
     Said("DUMP_FOUND_UPDATED"), "already updated"},
    {"AnotherBoardsFlash",
     [] {
       return WithBlocksChanged(OldFirmware(), {1, 2, 3}, 0x11);
     },
     UNKNOWN_FLASH_STATUS,
     Said("DUMP_FOUND_UNKNOWN", {u"7", u"3"}) + Said("DUMP_UNKNOWN_ADVICE"),
     "unknown flash"},
};

// Pairs each shell with each row of FINDINGS, so a new row is run under both shells without
// further code.
class BoardFinding : public ::testing::TestWithParam<std::tuple<ShellKind, FindingCase>> {};

TEST_P(BoardFinding, TheStatusSaysWhatTheFlashIsAndTheBackupStays) {
  const auto &[Kind, Case] = GetParam();
  const Part Flash = Case.Flash();
  CheckBoard Board(Kind, {u"-s", IMAGE}, "RWA-0001", Flash);
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  Board.Shell->Fs0.AddFile(u"romwright.log", {'o', 'l', 'd', '\r', '\n'});
  EXPECT_EQ(Case.Status, Board.StartToStatus());
  const std::string Console = Board.Console();
  EXPECT_NE(std::string::npos,
            Console.find(Said("DUMP_BACKUP_FOUND", {u"fs0:\\" + BOARD_1})));
  EXPECT_NE(std::string::npos, Console.find(Case.Message)) << Console;
  EXPECT_EQ(std::string::npos, Console.find(Said("DUMP_READING_FLASH"))) << "a second backup";
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  const std::vector<std::string> Lines = Board.LogLines();
  ASSERT_EQ(2u, Lines.size()) << "the old line and one more";
  EXPECT_EQ("old", Lines[0]);
  EXPECT_NE(std::string::npos, Lines[1].find(std::string("; found ") + Case.Found + ";"))
      << Lines[1];
  Board.ExpectCleanReturn(Flash);
}

INSTANTIATE_TEST_SUITE_P(Table, BoardFinding,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::ValuesIn(FINDINGS)),
                         [](const auto &Info) {
                           // The suffix joins shell and case name with an underscore. Case names
                           // must therefore be unique and hold only characters allowed in a test
                           // name.
                           return std::string(KindName(std::get<0>(Info.param))) + "_" +
                                  std::get<1>(Info.param).Name;
                         });

// ------------------------------------------------------ several boards --

TEST_P(BoardCheck, EachBoardGetsItsOwnBackupAndTheOthersStay) {
  const Part Second = WithBlocksChanged(OldFirmware(), {7}, 0x77);
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0002", Second);
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_2) == Second);
  Board.ExpectCleanReturn(Second);
}

TEST_P(BoardCheck, ALeftoverTemporaryFileIsReplacedAndNeverTakenForABackup) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.AddFile(BOARD_1_TEMPORARY, Part(1000, 0x55));
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, ABoardWithoutIdentityKeepsTheSingleBackupFile) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "To be filled by O.E.M.", OldFirmware(),
                   rig::SmbiosUuid{});
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  EXPECT_NE(std::string::npos,
            Board.Console().find(Said("DUMP_NO_IDENTITY", {u"fs0:\\backup.bin"})));
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(u"backup.bin") == OldFirmware());
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_NE(std::string::npos, Board.LogLines()[0].find("; board no identity;"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, TheUuidNamesABoardWithoutSerialNumber) {
  CheckBoard Board(GetParam(), {u"-i"}, "");
  EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
  EXPECT_NE(std::string::npos,
            Board.Console().find(
                Said("DUMP_BOARD_UUID", {u"4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6"}) +
                Said("DUMP_BOARD_BACKUP",
                     {u"backups\\UUID-4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6.bin"})));
  EXPECT_EQ(0u, Board.Flash->Calls.size()) << "-i reads no flash";
  EXPECT_FALSE(Board.Shell->Fs0.Exists(u"romwright.log"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, ShowingTheIdentityOfABoardWithoutOneSaysSo) {
  CheckBoard Board(GetParam(), {u"-i"}, "0", OldFirmware(), rig::SmbiosUuid{});
  EXPECT_EQ(EFI_NOT_FOUND, Board.StartToStatus());
  EXPECT_NE(std::string::npos, Board.Console().find(Lead("DUMP_NO_IDENTITY")));
  Board.ExpectCleanReturn(OldFirmware());
}

// ------------------------------------------------------------- failures --

TEST_P(BoardCheck, ABackupThatCannotBeWrittenStopsAndLeavesNoFileNamedLikeOne) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.LimitFreeSpace(0x100000);
  EXPECT_EQ(EFI_VOLUME_FULL, Board.StartToStatus());
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1));
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  EXPECT_EQ(std::string::npos, Board.Console().find(Lead("DUMP_COMPARING_BOTH")))
      << "no finding without a backup";
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, AFailedLogWriteIsReportedAndChangesNothingElse) {
  // Room for the backup and for only a part of the log line, after the lines already there.
  const std::vector<UINT8> Earlier = {'o', 'l', 'd', '\r', '\n'};
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.AddFile(u"romwright.log", Earlier);
  Board.Shell->Fs0.LimitFreeSpace(FLASH_SIZE + 10);
  Board.Firmware.ClockStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  const std::string Console = Board.Console();
  EXPECT_NE(std::string::npos,
            Console.find(Said("DUMP_LOG_FAILED", {u"fs0:\\romwright.log", u"Volume Full"})))
      << Console;
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(u"romwright.log") == Earlier)
      << "no part of a line left for the next run's line to run into";
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, AnUnreadableOrWrongSizedBackupStopsAndIsKept) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.AddFile(BOARD_1, Part(4096, 0x11));
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, Board.StartToStatus());
  EXPECT_NE(std::string::npos,
            Board.Console().find(Said("DUMP_BACKUP_WRONG_SIZE", {u"fs0:\\" + BOARD_1})));
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == Part(4096, 0x11));
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_NE(std::string::npos,
            Board.LogLines()[0].find("found nothing; done stopped, the backup did not load"));
  Board.ExpectCleanReturn(OldFirmware());
}

// Only "not found" means the board has no backup yet: a backup that is there
// but cannot be opened stops the check, and is neither replaced nor
// shadowed by a new one. Each open of a run fails in turn up to the
// backup's (its open, then its read: one, or one per folder, by shell).
TEST_P(BoardCheck, ABackupThatCannotBeOpenedStopsAndIsNeverReplaced) {
  size_t Opens = 0;
  {
    CheckBoard Good(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    Good.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
    ASSERT_EQ(UPDATE_MAY_GO_ON_STATUS, Good.StartToStatus());
    Opens = Good.Shell->Fs0.Calls(rig::FileCall::Open);
  }
  const std::string Refused =
      Said("DUMP_BACKUP_UNREADABLE", {u"fs0:\\" + BOARD_1, u"Device Error"});
  size_t Seen = 0;
  for (size_t Nth = 1; Nth <= Opens; ++Nth) {
    SCOPED_TRACE("open " + std::to_string(Nth));
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
    Board.Shell->Fs0.Inject(rig::FileCall::Open, EFI_DEVICE_ERROR, Nth);
    const EFI_STATUS Status = Board.StartToStatus();
    EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
    EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
    // The opens after the backup's (the log's) are another test's.
    if (Board.Console().find(Refused) == std::string::npos) {
      if (Seen != 0) break;
      continue;
    }
    ++Seen;
    EXPECT_EQ(EFI_DEVICE_ERROR, Status);
    EXPECT_FALSE(SaysTheUpdateMayGoOn(Board.Console()));
    Board.ExpectCleanReturn(OldFirmware());
  }
  EXPECT_GE(Seen, 1u) << "no open reached the backup";
}

TEST_P(BoardCheck, AFlashReadFailureStopsWithoutAFinding) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  Board.Flash->FailNth(rig::SpiOperation::Read, 100, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, Board.StartToStatus());
  EXPECT_NE(std::string::npos, Board.Console().find(
                                   Said("DUMP_FLASH_READ_FAILED", {u"FF863000", u"Device Error"})));
  EXPECT_FALSE(SaysTheUpdateMayGoOn(Board.Console()));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST(BoardCheckLog, TheTimeComesFromTheClockOrIsSaidToBeUnknown) {
  CheckBoard Board(ShellKind::Uefi, {u"-s", IMAGE}, "RWA-0001", Updated());
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  Board.Firmware.ClockStatus = EFI_UNSUPPORTED;
  EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_EQ(
      "time unknown; board SN-RWA-0001; image fs0:\\x5cnew.bin; found already updated; "
      "done nothing to do; 0 blocks differ; image sha256 " +
          HashOf(NewFirmware(), 16) + "; manifest none; model not checked; firmware unknown",
      Board.LogLines()[0]);
}

// ------------------------------------------------------- failing steps --
// Every allocation and every SPI call failing in turn, in each case above,
// is a sweep (tests/sweep/board_check_sweep_test.cpp); here one of each.

// What every run of a first meeting must leave, whatever failed: a clean
// return, a flash only read, and a backup under the board's name only when
// it is the flash as it was; the go only with that backup there.
void ExpectNoFalseBackup(CheckBoard &Board, EFI_STATUS Status) {
  Board.ExpectCleanReturn(OldFirmware());
  // The backup may exist although the run failed, as when a read fails after the rename; only its
  // contents are then checked.
  const bool Kept = Board.Shell->Fs0.Exists(BOARD_1);
  if (Kept) {
    EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  }
  if (Status == UPDATE_MAY_GO_ON_STATUS) {
    EXPECT_TRUE(Kept) << "a go without a backup";
  } else {
    // A first meeting starts from the old firmware, so "already updated" with its EFI_SUCCESS
    // cannot occur: what is not a go must be an error.
    EXPECT_TRUE(EFI_ERROR(Status)) << "status " << Status;
  }
}

TEST_P(BoardCheck, NoMemoryForTheFlashStopsBeforeAnyFileIsMade) {
  size_t Buffer = 0;
  {
    CheckBoard Good(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    ASSERT_EQ(UPDATE_MAY_GO_ON_STATUS, Good.StartToStatus());
    // The image's 8 MiB come first, then the flash's.
    const std::vector<size_t> &Sizes = Good.Firmware.AllocationSizes;
    const auto Image = std::find(Sizes.begin(), Sizes.end(), FLASH_SIZE);
    ASSERT_NE(Sizes.end(), Image);
    Buffer = std::find(Image + 1, Sizes.end(), FLASH_SIZE) - Sizes.begin() + 1;
    ASSERT_LE(Buffer, Sizes.size());
  }
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Firmware.FailAllocation(Buffer);
  const EFI_STATUS Status = Board.StartToStatus();
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Status);
  EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_NO_MEMORY")));
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  ExpectNoFalseBackup(Board, Status);
}

// The verified copy keeps its temporary name, which no run takes for a
// backup (the next one replaces it).
TEST_P(BoardCheck, ARefusedRenameLeavesNoBackupAndNoGo) {
  size_t Renames = 0;
  {
    CheckBoard Good(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    ASSERT_EQ(UPDATE_MAY_GO_ON_STATUS, Good.StartToStatus());
    // The last SetInfo on the temporary file renames it.
    size_t SetInfos = 0;
    for (const std::string &Line : Good.Firmware.Events) {
      if (Line.compare(0, 13, "File.SetInfo ") != 0) continue;
      ++SetInfos;
      if (Line.find("SN-RWA-0001.tmp") != std::string::npos) Renames = SetInfos;
    }
    ASSERT_NE(0u, Renames);
  }
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.Inject(rig::FileCall::SetInfo, EFI_ACCESS_DENIED, Renames);
  const EFI_STATUS Status = Board.StartToStatus();
  EXPECT_EQ(EFI_ACCESS_DENIED, Status);
  EXPECT_NE(std::string::npos,
            Board.Console().find(Said("DUMP_RENAME_FAILED", {u"fs0:\\" + BOARD_1_TEMPORARY,
                                                             u"Access Denied"})))
      << Board.Console();
  EXPECT_FALSE(SaysTheUpdateMayGoOn(Board.Console())) << "no finding without a backup";
  ExpectNoFalseBackup(Board, Status);
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_NE(std::string::npos, Board.LogLines()[0].find("done stopped, the backup failed"));
}

TEST_P(BoardCheck, AFailingFlashReadStopsWithoutAFalseBackup) {
  // The backup's last read, and the finding's first, once the copy is made.
  for (size_t Nth : {FLASH_BLOCK_COUNT, FLASH_BLOCK_COUNT + 1}) {
    SCOPED_TRACE("read " + std::to_string(Nth));
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    Board.Flash->FailNth(rig::SpiOperation::Read, Nth, EFI_DEVICE_ERROR);
    const EFI_STATUS Status = Board.StartToStatus();
    EXPECT_EQ(EFI_DEVICE_ERROR, Status);
    ExpectNoFalseBackup(Board, Status);
    // The backup takes the board's name only once the second read agrees.
    EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1));
    EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  }
}

// ----------------------------------------------- what a first meeting sees --

// One read hands back a wrong byte, saying success or a warning, in the
// backup's reading or in the finding's: the two reads disagree, and no copy
// is kept under any name.
TEST_P(BoardCheck, AFlakyReadOnAFirstMeetingKeepsNoBackupAndGivesNoGo) {
  for (const size_t Nth : {size_t{100}, FLASH_BLOCK_COUNT + 100})
    for (const EFI_STATUS Answer : {EFI_SUCCESS, EFI_WARN_STALE_DATA}) {
      SCOPED_TRACE("read " + std::to_string(Nth) + " answering " + std::to_string(Answer));
      CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
      Board.Flash->MisreadNth(Nth, Answer);
      EXPECT_EQ(FLASH_READS_DISAGREE_STATUS, Board.StartToStatus());
      EXPECT_NE(std::string::npos,
                Board.Console().find(Said("DUMP_READS_DISAGREE", {u"1"})))
          << Board.Console();
      EXPECT_FALSE(SaysTheUpdateMayGoOn(Board.Console()));
      EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1));
      EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
      ASSERT_EQ(1u, Board.LogLines().size());
      EXPECT_NE(std::string::npos,
                Board.LogLines()[0].find("found flash reads disagree; done stopped, no backup kept"));
      Board.ExpectCleanReturn(OldFirmware());
    }
}

// The file calls of a run without faults that name the temporary file: the
// SetInfo that renames it, and the GetInfo whose record that rename hands back.
struct RenameCalls {
  size_t SetInfo = 0;
  size_t GetInfo = 0;
  size_t BackupOpen = 0;     // the first Open after the rename: the look at the backup
  size_t TemporaryOpen = 0;  // the first after it that names the temporary file
};

RenameCalls FindRenameCalls(ShellKind Kind) {
  CheckBoard Good(Kind, {u"-s", IMAGE}, "RWA-0001");
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Good.StartToStatus());
  RenameCalls Found;
  size_t SetInfos = 0;
  size_t GetInfos = 0;
  size_t LastGetInfo = 0;
  for (const std::string &Line : Good.Firmware.Events) {
    const bool OnTemporary = Line.find("SN-RWA-0001.tmp") != std::string::npos;
    if (Line.compare(0, 13, "File.GetInfo ") == 0 && OnTemporary) LastGetInfo = GetInfos + 1;
    GetInfos += Line.compare(0, 13, "File.GetInfo ") == 0;
    if (Line.compare(0, 13, "File.SetInfo ") != 0) continue;
    ++SetInfos;
    if (OnTemporary) Found = {SetInfos, LastGetInfo};
  }
  EXPECT_NE(0u, Found.SetInfo);
  size_t Opens = 0;
  SetInfos = 0;
  for (const std::string &Line : Good.Firmware.Events) {
    SetInfos += Line.compare(0, 13, "File.SetInfo ") == 0;
    if (Line.compare(0, 10, "File.Open ") != 0) continue;
    ++Opens;
    if (SetInfos < Found.SetInfo) continue;
    if (Found.BackupOpen == 0)
      Found.BackupOpen = Opens;
    else if (Found.TemporaryOpen == 0 && Line.find("SN-RWA-0001.tmp") != std::string::npos)
      Found.TemporaryOpen = Opens;
  }
  return Found;
}

// The files a run left on the stick, for the next run on the same board
// (only one board lives at a time).
using StickFiles = std::vector<std::pair<std::u16string, Part>>;

StickFiles FilesOf(const CheckBoard &Run) {
  StickFiles Files;
  for (const std::u16string &File : Run.Shell->Fs0.FilePaths())
    if (File != u"new.bin") Files.emplace_back(File, Run.Shell->Fs0.ContentsOf(File));
  return Files;
}

void PutFiles(const StickFiles &Files, CheckBoard *Run) {
  for (const auto &[Path, Contents] : Files) Run->Shell->Fs0.AddFile(Path, Contents);
}

// A rename that answers success and does nothing stops the check; the
// verified copy under the temporary name is the board's flash, and the next
// run, when the flash is still that, replaces it, and when it is not (the
// board updated meanwhile), keeps it and stops.
TEST_P(BoardCheck, ARenameAnsweredButNotDoneStopsAndItsCopyIsNeverLost) {
  const RenameCalls Rename = FindRenameCalls(GetParam());
  StickFiles Left;
  {
    CheckBoard First(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    First.Shell->Fs0.Inject(rig::FileCall::SetInfo, EFI_SUCCESS, Rename.SetInfo);
    EXPECT_EQ(EFI_VOLUME_CORRUPTED, First.StartToStatus());
    EXPECT_NE(std::string::npos,
              First.Console().find(Said("DUMP_RENAME_NOT_DONE", {u"fs0:\\" + BOARD_1_TEMPORARY})))
        << First.Console();
    EXPECT_FALSE(SaysTheUpdateMayGoOn(First.Console()));
    EXPECT_FALSE(First.Shell->Fs0.Exists(BOARD_1));
    EXPECT_TRUE(First.Shell->Fs0.ContentsOf(BOARD_1_TEMPORARY) == OldFirmware());
    First.ExpectCleanReturn(OldFirmware());
    Left = FilesOf(First);
  }
  {
    CheckBoard Later(GetParam(), {u"-s", IMAGE}, "RWA-0001", Updated());
    PutFiles(Left, &Later);
    EXPECT_EQ(EFI_ACCESS_DENIED, Later.StartToStatus());
    EXPECT_NE(std::string::npos,
              Later.Console().find(Said("DUMP_LEFTOVER_KEPT", {u"fs0:\\" + BOARD_1_TEMPORARY}) +
                                   Said("DUMP_LEFTOVER_ADVICE")))
        << Later.Console();
    EXPECT_TRUE(Later.Shell->Fs0.ContentsOf(BOARD_1_TEMPORARY) == OldFirmware());
    EXPECT_FALSE(Later.Shell->Fs0.Exists(BOARD_1));
    Later.ExpectCleanReturn(Updated());
  }
  CheckBoard Again(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  PutFiles(Left, &Again);
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Again.StartToStatus());
  EXPECT_NE(std::string::npos,
            Again.Console().find(Said("DUMP_LEFTOVER_REPLACED", {u"fs0:\\" + BOARD_1_TEMPORARY})));
  EXPECT_TRUE(Again.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  EXPECT_FALSE(Again.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  Again.ExpectCleanReturn(OldFirmware());
}

// The record the rename starts from says half the size: the rename still
// changes the name alone. Where the size after the rename is wrong, the
// check stops.
TEST_P(BoardCheck, ARenameNeverResizesTheBackup) {
  const RenameCalls Rename = FindRenameCalls(GetParam());
  ASSERT_NE(0u, Rename.GetInfo);
  {
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    Board.Shell->Fs0.MisreportSizeAt(Rename.GetInfo, FLASH_SIZE / 2);
    EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
    EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
    Board.ExpectCleanReturn(OldFirmware());
  }
  // The next GetInfo is the look at the renamed backup.
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.MisreportSizeAt(Rename.GetInfo + 1, FLASH_SIZE / 2);
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, Board.StartToStatus());
  EXPECT_NE(std::string::npos,
            Board.Console().find(Said("DUMP_RENAME_NOT_DONE", {u"fs0:\\" + BOARD_1_TEMPORARY})))
      << Board.Console();
  EXPECT_FALSE(SaysTheUpdateMayGoOn(Board.Console()));
  Board.ExpectCleanReturn(OldFirmware());
}

// The look at the renamed backup that fails, first at the backup's name and
// then at the temporary one: said as a look that failed, with its status,
// never as a rename not done; the backup stands on the stick as the flash,
// and the next run finds it and goes on.
TEST_P(BoardCheck, AFailedLookAfterTheRenameIsSaidAsOne) {
  const RenameCalls Rename = FindRenameCalls(GetParam());
  ASSERT_NE(0u, Rename.BackupOpen);
  ASSERT_NE(0u, Rename.TemporaryOpen);
  struct Case {
    rig::FileCall Call;
    size_t Nth;
    EFI_STATUS Status;
    EFI_STATUS Returned;  // the size's record refused is the size call's Device Error
    std::u16string Looked;
    std::u16string StatusName;
  };
  const Case Cases[] = {
      {rig::FileCall::Open, Rename.BackupOpen, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, BOARD_1,
       u"Device Error"},
      {rig::FileCall::Open, Rename.BackupOpen, EFI_VOLUME_CORRUPTED, EFI_VOLUME_CORRUPTED, BOARD_1,
       u"Volume Corrupt"},
      {rig::FileCall::GetInfo, Rename.GetInfo + 1, EFI_VOLUME_CORRUPTED, EFI_DEVICE_ERROR, BOARD_1,
       u"Device Error"},
      {rig::FileCall::Open, Rename.TemporaryOpen, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED,
       BOARD_1_TEMPORARY, u"Access Denied"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(rig::Narrow(Each.Looked + u" " + Each.StatusName));
    StickFiles Left;
    {
      CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
      Board.Shell->Fs0.Inject(Each.Call, Each.Status, Each.Nth);
      EXPECT_EQ(Each.Returned, Board.StartToStatus());
      EXPECT_NE(std::string::npos,
                Board.Console().find(
                    Said("DUMP_RENAME_LOOK_FAILED", {u"fs0:\\" + Each.Looked, Each.StatusName}) +
                    Said("DUMP_RENAME_LOOK_ADVICE")))
          << Board.Console();
      EXPECT_EQ(std::string::npos, Board.Console().find(Said("DUMP_RENAME_NOT_DONE",
                                                             {u"fs0:\\" + BOARD_1_TEMPORARY})));
      EXPECT_FALSE(SaysTheUpdateMayGoOn(Board.Console()));
      EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
      Board.ExpectCleanReturn(OldFirmware());
      Left = FilesOf(Board);
    }
    CheckBoard Again(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    PutFiles(Left, &Again);
    EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Again.StartToStatus());
    EXPECT_NE(std::string::npos,
              Again.Console().find(Said("DUMP_BACKUP_FOUND", {u"fs0:\\" + BOARD_1})));
  }
}

// ---------------------------------------------- what the check refuses --

// An image under the name of the log, of the backup and temporary file of
// a board without identity, or of the stick's manifest and marker, whatever
// this board's identity: one line, nothing read or written.
TEST_P(BoardCheck, AnImageNamedLikeOneOfTheChecksFilesIsRefused) {
  for (const char16_t *Name : {u"romwright.log", u"BACKUP.BIN", u"backup.tmp", u"Romwright.Log.",
                               u"romwright.sha256", u"Romwright-Stick.ID "})
    for (const char *Serial : {"RWA-0001", "To be filled by O.E.M."}) {
      SCOPED_TRACE(rig::Narrow(Name) + " " + Serial);
      CheckBoard Board(GetParam(), {u"-s", u"fs0:\\" + std::u16string(Name)}, Serial,
                       OldFirmware(), rig::SmbiosUuid{});
      Board.Shell->Fs0.AddFile(Name, NewFirmware());
      EXPECT_EQ(EFI_INVALID_PARAMETER, Board.StartToStatus());
      EXPECT_NE(std::string::npos,
                Board.Console().find(Said("DUMP_IMAGE_NAMED_LIKE_CHECK", {u"fs0:\\" + std::u16string(Name)})));
      EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(Name) == NewFirmware());
      EXPECT_EQ(2u, Board.Shell->Fs0.FilePaths().size()) << "a file was made";
      EXPECT_EQ(0u, Board.Flash->Calls.size());
      Board.ExpectCleanReturn(OldFirmware());
    }
}

// A path that would cut a message is refused with the usage, which gives
// the limit; the longest taken shows every message whole.
TEST_P(BoardCheck, APathTooLongForItsMessagesIsRefused) {
  const std::u16string Longest = u"fs0:\\" + std::u16string(DUMP_PATH_MAX_CHARS - 9, u'n') + u".bin";
  ASSERT_EQ(DUMP_PATH_MAX_CHARS, Longest.size());
  {
    const std::u16string Leaf = Longest.substr(5) + u"x";
    CheckBoard Board(GetParam(), {u"-s", u"fs0:\\" + Leaf}, "RWA-0001");
    Board.Shell->Fs0.AddFile(Leaf, NewFirmware());
    EXPECT_EQ(EFI_INVALID_PARAMETER, Board.StartToStatus());
    EXPECT_NE(std::string::npos, Board.Console().find(Said("PATH_TOO_LONG")));
    EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_USAGE_PATHS")));
    Board.ExpectCleanReturn(OldFirmware());
  }
  // The longest image path in the deepest folder, and the longest serial
  // number, which a mark follows: the longest backup name.
  const std::u16string Folder = std::u16string(DUMP_PATH_MAX_CHARS - 11, u'd') + u"\\";
  const std::u16string Image = u"fs0:\\" + Folder + u"n.bin";
  ASSERT_EQ(DUMP_PATH_MAX_CHARS, Image.size());
  const std::string Serial = std::string(SERIAL_NUMBER_MAX_CHARS - 1, 'R') + ".";
  CheckBoard Board(GetParam(), {u"-s", Image}, Serial);
  Board.Shell->Fs0.AddFile(Folder + u"n.bin", NewFirmware());
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  const std::string Backup = rig::Narrow(u"fs0:\\" + Folder + u"backups\\SN-") +
                             std::string(SERIAL_NUMBER_MAX_CHARS - 1, 'R') + "_-";
  const std::string Console = Board.Console();
  for (const std::string &Whole : {Lead("DUMP_BOARD_BACKUP") + Backup,
                                   Lead("DUMP_BACKUP_VERIFIED") + Backup,
                                   Lead("DUMP_BACKUP_KEPT") + Backup}) {
    const size_t At = Console.find(Whole);
    ASSERT_NE(std::string::npos, At) << Whole << "\nis missing from\n" << Console;
    EXPECT_EQ(At + Whole.size() + 8, Console.find(".", At + Whole.size())) << "the mark whole";
  }
  Board.ExpectCleanReturn(OldFirmware());
}

// --------------------------------------------------------------- the log --

// A power cut during an earlier run's write left part of a line: this
// run's line starts on a line of its own.
TEST(BoardCheckLog, ALineAfterATornOneStartsOnItsOwn) {
  CheckBoard Board(ShellKind::Uefi, {u"-s", IMAGE}, "RWA-0001", Updated());
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  Board.Shell->Fs0.AddFile(u"romwright.log", {'o', 'l', 'd', '\r', '\n', 't', 'o', 'r'});
  EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
  const std::vector<std::string> Lines = Board.LogLines();
  ASSERT_EQ(3u, Lines.size());
  EXPECT_EQ("old", Lines[0]);
  EXPECT_EQ("tor", Lines[1]);
  EXPECT_EQ(0u, Lines[2].find("2026-12-22 10:51:05; board SN-RWA-0001;")) << Lines[2];
}

// A field of the log holds printable ASCII only, and reads back to what it
// was: controls, the backslash and anything above 0x7E escaped; an escape
// that does not fit is left out whole.
TEST(BoardCheckLog, FieldsAreWrittenEscaped) {
  struct Case {
    std::u16string Text;
    size_t Room;
    std::string Field;
  };
  const Case Cases[] = {
      {u"fs0:\\new.bin", 64, "fs0:\\x5cnew.bin"},
      {u"\x1b]0;title\x07\r\n\x7f", 64, "\\x1b]0;title\\x07\\x0d\\x0a\\x7f"},
      {u"\u009b\u00e9\u0100\u202e\uffff", 64, "\\x9b\\xe9\\u0100\\u202e\\uffff"},
      {u"ab\x1b", 6, "ab"},
      {u"ab\x1b", 7, "ab\\x1b"},
      {u"", 1, ""},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Field);
    std::string Field(Each.Room, '#');
    EXPECT_EQ(Each.Field.size(), EscapeLogField(Each.Text.c_str(), Field.data(), Each.Room));
    EXPECT_EQ(Each.Field, std::string(Field.c_str()));
  }
  // ASCII text: a byte above 0x7F is that byte, though CHAR8 is signed.
  const CHAR8 Bytes[] = {'S', 'N', static_cast<CHAR8>(0x9B), static_cast<CHAR8>(0xFF), '\\', 0};
  CHAR8 Field[32];
  EXPECT_EQ(14u, EscapeLogField(Bytes, Field, sizeof Field));
  EXPECT_EQ(std::string("SN\\x9b\\xff\\x5c"), Field);
  EXPECT_EQ(0u, EscapeLogField(static_cast<const CHAR16 *>(nullptr), Field, sizeof Field));
}

// An image path as the shell took it, controls and all: the run's line
// holds it escaped, and its fields still in their places.
TEST(BoardCheckLog, AnImagePathWithControlsIsLoggedEscaped) {
  const std::u16string Image = u"fs0:\\n\x1b[2J\u00e9\u2028w.bin";
  CheckBoard Board(ShellKind::Uefi, {u"-s", Image}, "RWA-0001", Updated());
  Board.Shell->Fs0.AddFile(Image.substr(5), NewFirmware());
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
  ASSERT_EQ(1u, Board.LogLines().size());
  const std::string Line = Board.LogLines()[0];
  EXPECT_NE(std::string::npos,
            Line.find("; image fs0:\\x5cn\\x1b[2J\\xe9\\u2028w.bin; found already updated; "))
      << Line;
  EXPECT_TRUE(std::all_of(Line.begin(), Line.end(), [](char C) { return C >= 0x20 && C <= 0x7E; }))
      << Line;
}

// ------------------------------------------------- the update's failure --

// `Romdump -u STATUS IMAGEFILE` as a script or a user types it after an
// update that returned: the status as each shell shows it, one form in the log.
struct ShownStatus {
  const char16_t *Shown;
  const char *Logged;
};

const ShownStatus SHOWN_STATUSES[] = {
    {u"0x80000007", "0x80000007"},        // the UEFI shell on IA32
    {u"80000007", "0x80000007"},          // the older shell on IA32
    {u"8000000000000007", "0x80000007"},  // the older shell on x64
    {u"0x7", "0x80000007"},               // the UEFI shell on x64: the low 32 bits
    {u"0X8000000a", "0x8000000A"},
};

std::string FailureLine(const std::string &Board, const char *Logged) {
  return "2026-12-22 10:51:05; board " + Board +
         "; image fs0:\\x5cnew.bin; found update failed; done updater returned " + Logged +
         "; not compared; image sha256 none; manifest not checked; model not checked; firmware unknown";
}

TEST_P(BoardCheck, AnUpdatesFailureIsLoggedInOneFormWhateverTheShellShowed) {
  for (const ShownStatus &Case : SHOWN_STATUSES) {
    SCOPED_TRACE(rig::Narrow(Case.Shown));
    CheckBoard Board(GetParam(), {u"-u", Case.Shown, IMAGE}, "RWA-0001");
    Board.Shell->Fs0.AddFile(u"romwright.log", {'o', 'l', 'd', '\r', '\n'});
    EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
    EXPECT_EQ((std::vector<std::string>{"old", FailureLine("SN-RWA-0001", Case.Logged)}),
              Board.LogLines());
    EXPECT_NE(std::string::npos,
              Board.Console().find(Said("DUMP_BOARD_SERIAL", {u"RWA-0001"}) +
                                   Said("DUMP_BOARD_BACKUP", {u"fs0:\\" + BOARD_1}) +
                                   Said("DUMP_FAILURE_RECORDED", {std::u16string(Case.Logged + 2, Case.Logged + 10),
                                                                  u"fs0:\\romwright.log"})))
        << Board.Console();
    EXPECT_TRUE(Board.Flash->Calls.empty()) << "-u never reads the flash";
    EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1));
    Board.ExpectCleanReturn(OldFirmware());
  }
}

// "SPI Protocol is not found." is one of the failures it records; a board
// without identity is named as the check names it.
TEST_P(BoardCheck, AFailureIsLoggedWithoutTheFlashProtocolAndWithoutIdentity) {
  CheckBoard Board(GetParam(), {u"-u", u"80000007", IMAGE}, nullptr,
                   {rig::SystemInformationRecord("", rig::SmbiosUuid{})});
  EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
  EXPECT_EQ(std::vector<std::string>{FailureLine("no identity", "0x80000007")}, Board.LogLines());
  EXPECT_EQ(std::string::npos, Board.Console().find(Said("SPI_NOT_FOUND")));
  Board.rig::Board::ExpectCleanReturn();
}

TEST_P(BoardCheck, WhatIsNoFailureOrNoStatusIsNeverLogged) {
  struct Case {
    std::vector<std::u16string> Arguments;
    EFI_STATUS Status;
    std::string Said;
  };
  const std::string Usage = Lead("DUMP_USAGE_BACKUP");
  const Case CASES[] = {
      {{u"-u", u"0x0", IMAGE}, EFI_SUCCESS, Said("DUMP_NOT_A_FAILURE")},
      {{u"-u", u"0", IMAGE}, EFI_SUCCESS, Said("DUMP_NOT_A_FAILURE")},
      {{u"-u", u"0x", IMAGE}, EFI_INVALID_PARAMETER, Said("DUMP_STATUS_REFUSED", {u"0x"})},
      {{u"-u", u"%lasterror%", IMAGE}, EFI_INVALID_PARAMETER,
       Said("DUMP_STATUS_REFUSED", {u"%lasterror%"})},
      {{u"-u", u"0x1FFFFFFFF", IMAGE}, EFI_INVALID_PARAMETER,
       Said("DUMP_STATUS_REFUSED", {u"0x1FFFFFFFF"})},
      {{u"-u", u"80000000800000007", IMAGE}, EFI_INVALID_PARAMETER,
       Said("DUMP_STATUS_REFUSED", {u"80000000800000007"})},
      {{u"-u", u"", IMAGE}, EFI_INVALID_PARAMETER, Said("ZERO_LENGTH_ARGUMENT")},
      {{u"-u", u"0x80000007", u"fs0:\\missing.bin"}, EFI_INVALID_PARAMETER,
       Said("FILE_NOT_FOUND", {u"fs0:\\missing.bin"})},
      {{u"-u", u"0x80000007"}, EFI_INVALID_PARAMETER, Usage},
  };
  for (const Case &Each : CASES) {
    SCOPED_TRACE(rig::Narrow(Each.Arguments[1]));
    CheckBoard Board(GetParam(), Each.Arguments, "RWA-0001");
    EXPECT_EQ(Each.Status, Board.StartToStatus());
    const std::string Console = Board.Console();
    EXPECT_NE(std::string::npos, Console.find(Each.Said.substr(0, Each.Said.size() - 2))) << Console;
    EXPECT_EQ(Each.Status != EFI_SUCCESS, Console.find(Usage) != std::string::npos) << Console;
    EXPECT_FALSE(Board.Shell->Fs0.Exists(u"romwright.log"));
    Board.ExpectCleanReturn(OldFirmware());
  }
}

}  // namespace
