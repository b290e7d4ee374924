// `Romdump -s IMAGEFILE` and `Romdump -i` from the image entry down, under
// either shell: the board's identity from SMBIOS, its own backup made once
// and verified before it takes its name, the finding and its status, and
// the log line; nothing ever written to the flash.
#include "dump/board_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dump/dump_entry.h"
#include "flash/flash_access.h"
#include "rig/host/board.h"
#include "rig/host/smbios_tables.h"
#include "tests/unit/allocation_picks.h"

namespace {

using rig::ShellKind;
using Part = std::vector<UINT8>;

constexpr size_t TOP = FLASH_BLOCK_COUNT - 1;
const std::vector<size_t> CHANGED = {0x40, 0x41, 0x3C5, 0x7FE};
const rig::SmbiosUuid BOARD_UUID = rig::UuidFromText("4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6");
const std::u16string IMAGE = u"fs0:\\new.bin";

const Part &OldFirmware() {
  static const Part Bytes = [] {
    Part Made(FLASH_SIZE);
    for (size_t Index = 0; Index < Made.size(); ++Index)
      Made[Index] = static_cast<UINT8>(Index * 13 + (Index >> 12) * 3);
    std::fill(Made.end() - FLASH_BLOCK_SIZE, Made.end(), 0xA5);
    return Made;
  }();
  return Bytes;
}

Part WithBlocksChanged(Part Bytes, const std::vector<size_t> &Blocks, UINT8 Xor = 0x3C) {
  for (size_t Block : Blocks)
    for (size_t At = 0; At < FLASH_BLOCK_SIZE; ++At) Bytes[Block * FLASH_BLOCK_SIZE + At] ^= Xor;
  return Bytes;
}

// The image changes four blocks and the top one, which no update writes.
const Part &NewFirmware() {
  static const Part Bytes = WithBlocksChanged(OldFirmware(), {0x40, 0x41, 0x3C5, 0x7FE, TOP});
  return Bytes;
}

std::string Text(const std::vector<UINT8> &Bytes) {
  return std::string(Bytes.begin(), Bytes.end());
}

// A board with SMBIOS tables naming it, its flash, and fs0: as the stick
// with the new image at its root.
class CheckBoard : public rig::Board {
 public:
  CheckBoard(ShellKind Kind, const std::vector<std::u16string> &Arguments,
             const std::string &Serial, const Part &Flash = OldFirmware(),
             const rig::SmbiosUuid &Uuid = BOARD_UUID)
      : rig::Board(rig::ROMDUMP, Kind, Arguments, &Flash),
        Tables(Firmware, {rig::SystemInformationRecord(Serial, Uuid)}) {
    Spi.LogToFirmware = false;
    Shell->Fs0.AddFile(u"new.bin", NewFirmware());
  }

  EFI_STATUS Start() {
    const rig::RunOutcome Outcome = rig::Board::Start();
    EXPECT_TRUE(Outcome.Returned);
    return Outcome.Status;
  }

  // The flash as it was (Flash), and nothing left behind (rig/host/board.h).
  void ExpectCleanReturn(const Part &Flash) {
    EXPECT_TRUE(Flash == Spi.Contents);
    rig::Board::ExpectCleanReturn();
  }

  std::string Console() const { return rig::Narrow(Firmware.Console); }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> Lines;
    if (!Shell->Fs0.Exists(u"romwright.log")) return Lines;
    const std::string Log = Text(Shell->Fs0.ContentsOf(u"romwright.log"));
    for (size_t Start = 0; Start < Log.size();) {
      const size_t End = Log.find("\r\n", Start);
      EXPECT_NE(std::string::npos, End) << "a log line without its line break";
      if (End == std::string::npos) break;
      Lines.push_back(Log.substr(Start, End - Start));
      Start = End + 2;
    }
    return Lines;
  }

  rig::SmbiosTables Tables;
  rig::SpiFlashDouble &Spi = *rig::Board::Flash;
};

using rig::KindName;

class BoardCheck : public ::testing::TestWithParam<ShellKind> {};

INSTANTIATE_TEST_SUITE_P(Shells, BoardCheck, ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

const std::u16string BOARD_1 = u"backups\\SN-RWA-0001.bin";
const std::u16string BOARD_2 = u"backups\\SN-RWA-0002.bin";

// ------------------------------------------------------------ one board --

TEST_P(BoardCheck, TheFirstMeetingBacksTheBoardUpThenAllowsTheUpdate) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.Start());
  const std::string Console = Board.Console();
  for (const char *Piece :
       {"Board: serial number RWA-0001\r\nIts backup: fs0:\\backups\\SN-RWA-0001.bin\r\n",
        "No backup of this board yet: it is backed up first.\r\n",
        "Backup of the whole flash saved in fs0:\\backups\\SN-RWA-0001.tmp and verified.\r\n"
        "The verified backup is now fs0:\\backups\\SN-RWA-0001.bin.\r\n",
        "\r\nComparing the flash with the backup and the image.\r\n",
        "The flash equals this board's backup: the update may go on (4 blocks).\r\n"})
    EXPECT_NE(std::string::npos, Console.find(Piece)) << Piece << "\nis missing from\n" << Console;
  ASSERT_TRUE(Board.Shell->Fs0.Exists(BOARD_1));
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware()) << "the top block included";
  EXPECT_FALSE(Board.Shell->Fs0.Exists(u"backups\\SN-RWA-0001.tmp"));
  EXPECT_EQ(std::vector<std::string>{"2026-12-22 10:51:05; board SN-RWA-0001; image fs0:\\new.bin; "
                                     "found not yet updated; done backed up, update may go on; "
                                     "4 blocks differ"},
            Board.LogLines());
  Board.ExpectCleanReturn(OldFirmware());
}

// Runs on a board whose backup is on the stick already: what the flash
// is then, and the status the script branches on.
struct FindingCase {
  const char *Name;
  Part (*Flash)();  // made when the case runs: every test program holds this table
  EFI_STATUS Status;
  const char *Message;
  const char *Found;
};

Part CutAtWrite(size_t Rewritten, size_t Done) {
  Part Flash = OldFirmware();
  for (size_t Index = 0; Index < Rewritten; ++Index)
    std::copy_n(NewFirmware().begin() + CHANGED[Index] * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE,
                Flash.begin() + CHANGED[Index] * FLASH_BLOCK_SIZE);
  const auto Block = Flash.begin() + CHANGED[Rewritten] * FLASH_BLOCK_SIZE;
  std::fill_n(Block, FLASH_BLOCK_SIZE, 0xFF);
  std::copy_n(NewFirmware().begin() + CHANGED[Rewritten] * FLASH_BLOCK_SIZE, Done, Block);
  return Flash;
}

Part Updated() {
  Part Flash = NewFirmware();
  std::copy_n(OldFirmware().end() - FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE,
              Flash.end() - FLASH_BLOCK_SIZE);
  return Flash;
}

const FindingCase FINDINGS[] = {
    {"NotYetUpdated", [] { return OldFirmware(); }, UPDATE_MAY_GO_ON_STATUS,
     "The flash equals this board's backup: the update may go on (4 blocks).", "not yet updated"},
    {"CutShort", [] { return CutAtWrite(2, 2048); }, UPDATE_MAY_GO_ON_STATUS,
     "An update of this board was cut short: the update may go on and finish it\r\n(2 blocks).",
     "update cut short"},
    {"AlreadyUpdated", Updated, EFI_SUCCESS,
     "The flash already equals the image outside the top block: nothing to do.", "already updated"},
    {"AnotherBoardsFlash",
     [] {
       return WithBlocksChanged(OldFirmware(), {1, 2, 3}, 0x11);
     },
     UNKNOWN_FLASH_STATUS,
     "The flash is neither this board's backup nor the image, nor an update of the\r\n"
     "one to the other cut short: 7 blocks differ from the image, 3 from the\r\n"
     "backup fs0:\\backups\\SN-RWA-0001.bin.\r\n"
     "Stopped: nothing was written and the backup is kept.",
     "unknown flash"},
};

class BoardFinding : public ::testing::TestWithParam<std::tuple<ShellKind, FindingCase>> {};

TEST_P(BoardFinding, TheStatusSaysWhatTheFlashIsAndTheBackupStays) {
  const auto &[Kind, Case] = GetParam();
  const Part Flash = Case.Flash();
  CheckBoard Board(Kind, {u"-s", IMAGE}, "RWA-0001", Flash);
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  Board.Shell->Fs0.AddFile(u"romwright.log", {'o', 'l', 'd', '\r', '\n'});
  EXPECT_EQ(Case.Status, Board.Start());
  const std::string Console = Board.Console();
  EXPECT_NE(std::string::npos,
            Console.find("Backup fs0:\\backups\\SN-RWA-0001.bin found; it is left "
                         "as it is.\r\n"));
  EXPECT_NE(std::string::npos, Console.find(Case.Message)) << Console;
  EXPECT_EQ(std::string::npos, Console.find("Reading the whole 8MB flash")) << "a second backup";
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
                           return std::string(KindName(std::get<0>(Info.param))) + "_" +
                                  std::get<1>(Info.param).Name;
                         });

// ------------------------------------------------------ several boards --

TEST_P(BoardCheck, EachBoardGetsItsOwnBackupAndTheOthersStay) {
  const Part Second = WithBlocksChanged(OldFirmware(), {7}, 0x77);
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0002", Second);
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.Start());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_2) == Second);
  Board.ExpectCleanReturn(Second);
}

TEST_P(BoardCheck, ALeftoverTemporaryFileIsReplacedAndNeverTakenForABackup) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.AddFile(u"backups\\SN-RWA-0001.tmp", Part(1000, 0x55));
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.Start());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  EXPECT_FALSE(Board.Shell->Fs0.Exists(u"backups\\SN-RWA-0001.tmp"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, ABoardWithoutIdentityKeepsTheSingleBackupFile) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "To be filled by O.E.M.", OldFirmware(),
                   rig::SmbiosUuid{});
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.Start());
  EXPECT_NE(std::string::npos,
            Board.Console().find("This board has no usable serial number or UUID: its backup is "
                                 "fs0:\\backup.bin.\r\n"));
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(u"backup.bin") == OldFirmware());
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_NE(std::string::npos, Board.LogLines()[0].find("; board no identity;"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, TheUuidNamesABoardWithoutSerialNumber) {
  CheckBoard Board(GetParam(), {u"-i"}, "");
  EXPECT_EQ(EFI_SUCCESS, Board.Start());
  EXPECT_NE(std::string::npos,
            Board.Console().find("Board: UUID 4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6\r\nIts backup: "
                                 "backups\\UUID-4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6.bin\r\n"));
  EXPECT_EQ(0u, Board.Spi.Calls.size()) << "-i reads no flash";
  EXPECT_FALSE(Board.Shell->Fs0.Exists(u"romwright.log"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, ShowingTheIdentityOfABoardWithoutOneSaysSo) {
  CheckBoard Board(GetParam(), {u"-i"}, "0", OldFirmware(), rig::SmbiosUuid{});
  EXPECT_EQ(EFI_NOT_FOUND, Board.Start());
  EXPECT_NE(std::string::npos, Board.Console().find("no usable serial number or UUID"));
  Board.ExpectCleanReturn(OldFirmware());
}

// ------------------------------------------------------------- failures --

TEST_P(BoardCheck, ABackupThatCannotBeWrittenStopsAndLeavesNoFileNamedLikeOne) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.LimitFreeSpace(0x100000);
  EXPECT_EQ(EFI_VOLUME_FULL, Board.Start());
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1));
  EXPECT_FALSE(Board.Shell->Fs0.Exists(u"backups\\SN-RWA-0001.tmp"));
  EXPECT_EQ(std::string::npos, Board.Console().find("Comparing")) << "no finding without a backup";
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, AFailedLogWriteIsReportedAndChangesNothingElse) {
  // Room for the backup and not for the log line.
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.LimitFreeSpace(FLASH_SIZE + 10);
  Board.Firmware.ClockStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.Start());
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  const std::string Console = Board.Console();
  EXPECT_NE(std::string::npos,
            Console.find("The log fs0:\\romwright.log could not be written: Volume Full\r\n"))
      << Console;
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, AnUnreadableOrWrongSizedBackupStopsAndIsKept) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.AddFile(BOARD_1, Part(4096, 0x11));
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, Board.Start());
  EXPECT_NE(std::string::npos,
            Board.Console().find("The backup fs0:\\backups\\SN-RWA-0001.bin is not 8MB; it is left "
                                 "as it is.\r\n"));
  EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == Part(4096, 0x11));
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_NE(std::string::npos,
            Board.LogLines()[0].find("found nothing; done stopped, the backup did not load"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(BoardCheck, AFlashReadFailureStopsWithoutAFinding) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  Board.Spi.FailNth(rig::SpiOperation::Read, 100, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, Board.Start());
  EXPECT_NE(std::string::npos, Board.Console().find("Flash read failed at FF863000: Device Error"));
  EXPECT_EQ(std::string::npos, Board.Console().find("may go on"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST(BoardCheckLog, TheTimeComesFromTheClockOrIsSaidToBeUnknown) {
  CheckBoard Board(ShellKind::Uefi, {u"-s", IMAGE}, "RWA-0001", Updated());
  Board.Shell->Fs0.AddFile(BOARD_1, OldFirmware());
  Board.Firmware.ClockStatus = EFI_UNSUPPORTED;
  EXPECT_EQ(EFI_SUCCESS, Board.Start());
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_EQ(
      "time unknown; board SN-RWA-0001; image fs0:\\new.bin; found already updated; "
      "done nothing to do; 0 blocks differ",
      Board.LogLines()[0]);
}

// ------------------------------------------------------- failing steps --

// What every run of a first meeting must leave, whatever failed: a clean
// return, a flash only read, and a backup under the board's name only when
// it is the flash as it was; the go only with that backup there.
void ExpectNoFalseBackup(CheckBoard &Board, EFI_STATUS Status) {
  Board.ExpectCleanReturn(OldFirmware());
  const bool Kept = Board.Shell->Fs0.Exists(BOARD_1);
  if (Kept) {
    EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(BOARD_1) == OldFirmware());
  }
  if (Status == UPDATE_MAY_GO_ON_STATUS) {
    EXPECT_TRUE(Kept) << "a go without a backup";
  } else {
    EXPECT_TRUE(EFI_ERROR(Status)) << "status " << Status;
  }
}

TEST_P(BoardCheck, EachAllocationFailingInTurnLeavesNoFalseBackup) {
  std::vector<size_t> Sizes;
  {
    CheckBoard Good(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    ASSERT_EQ(UPDATE_MAY_GO_ON_STATUS, Good.Start());
    Sizes = Good.Firmware.AllocationSizes;
  }
  // A spread of 16 of them: each run backs 8 MiB up, and the updater's and
  // the plain backup's sweeps fail the allocations these paths share.
  const std::vector<size_t> All = AllocationsToFail(Sizes);
  std::vector<size_t> Picked;
  for (size_t Step = 0; Step < 16 && Step < All.size(); ++Step)
    Picked.push_back(All[Step * All.size() / std::min<size_t>(16, All.size())]);
  Picked.push_back(All.back());
  for (size_t Nth : Picked) {
    SCOPED_TRACE("allocation " + std::to_string(Nth) + " of " + std::to_string(Sizes[Nth - 1]) +
                 " bytes");
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    Board.Firmware.FailAllocation(Nth);
    ExpectNoFalseBackup(Board, Board.Start());
    if (HasFailure()) return;
  }
}

TEST_P(BoardCheck, AFailingFlashReadAnywhereStopsWithoutAFalseBackup) {
  // The backup's 2,048 reads, then the finding's: the first, the last and a
  // few between of each.
  for (size_t Nth : {1u, 2u, 1024u, 2047u, 2048u, 2049u, 3072u, 4096u}) {
    SCOPED_TRACE("read " + std::to_string(Nth));
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    Board.Spi.FailNth(rig::SpiOperation::Read, Nth, EFI_DEVICE_ERROR);
    const EFI_STATUS Status = Board.Start();
    EXPECT_EQ(EFI_DEVICE_ERROR, Status);
    ExpectNoFalseBackup(Board, Status);
    EXPECT_EQ(Nth > FLASH_BLOCK_COUNT, Board.Shell->Fs0.Exists(BOARD_1));
  }
}

}  // namespace
