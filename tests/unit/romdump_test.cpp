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
#include "dump/catalogue/dump_catalogue.h"
#include "dump/dump_entry.h"
#include "dump/dump_sequence.h"
#include "dump/flash_compare.h"
#include "base/sha256.h"
#include "flash/flash_access.h"
#include "strings/hii_registration.h"
#include "strings/message.h"
#include "tests/texts/expected_texts.h"
#include "tests/unit/dump_fixture.h"

namespace {

using namespace dump_test;

// ------------------------------------------------------- expected console --

using expected::Text;

// These constants are built when the program starts, in the order they stand, so a constant or
// table made from others has to stay below them: USAGE needs BANNER, COMPARES needs DIFFERING,
// COMMAND_LINES needs USAGE.
const std::u16string BANNER = Text("DUMP_BANNER") + Text("VERSION") + Text("COPYRIGHT");
// USAGE already begins with the banner, so an expectation that ends in USAGE must not add BANNER
// as well. A complaint about an argument comes before the whole of it, as in ZERO_LENGTH + USAGE,
// while a failure after the arguments are accepted comes after BANNER alone.
const std::u16string USAGE = BANNER + u"\r\n" + Text("DUMP_USAGE_BACKUP") +
                             Text("DUMP_USAGE_COMPARE") + Text("DUMP_USAGE_CHECK") + Text("DUMP_USAGE_FAILURE") +
                             Text("DUMP_USAGE_IDENTITY") + Text("DUMP_USAGE_UPDATE") +
                             Text("DUMP_USAGE_PATHS") + Text("DUMP_USAGE_STATUS") + Text("DUMP_USAGE_CHECK_STATUS") + u"\r\n";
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
// The milliseconds behind the modelled update time, already as text: 1 for a block read, 45 and 6
// for the erase and the write. A rewritten block therefore adds 1 + 45 + 6 = 52 ms to the 2,047 ms
// of reading the blocks below the top one.
const std::u16string TIMINGS = Text("DUMP_UPDATE_TIMINGS", {u"1", u"45", u"6"});

// These helpers take each argument as the text the console shows. A path is passed exactly as it
// was typed, slashes and dots included, because the messages repeat it without normalising it.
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
// Address is the block's place in memory below 4 GiB, as eight upper-case hex digits without a
// prefix: the part starts at FF800000, so block 16 is u"FF810000".
std::u16string ReadFailed(const std::u16string &Address, const std::u16string &Status) {
  return Text("DUMP_FLASH_READ_FAILED", {Address, Status});
}
// The image's hash as -c shows it (the hash itself is checked in sha256_test).
std::u16string HashOf(const std::vector<UINT8> &Image) {
  // The buffer has one char more than the digits, and the range copied out stops before that last
  // one, so no terminator ends up inside the expected text.
  UINT8 Digest[SHA256_DIGEST_BYTES];
  Sha256Of(Image.data(), Image.size(), Digest);
  char Hex[SHA256_HEX_CHARS + 1];
  Sha256Hex(Digest, SHA256_HEX_CHARS, Hex);
  return std::u16string(Hex, Hex + SHA256_HEX_CHARS);
}
std::u16string ImageHash(const std::vector<UINT8> &Image) {
  return Text("DUMP_IMAGE_HASH", {HashOf(Image)});
}
std::u16string BlockCount(const std::u16string &Count) { return Text("DUMP_BLOCK_COUNT", {Count}); }
// Seconds written as "2.099".
std::u16string UpdateTime(const std::u16string &Seconds) {
  // The message takes the seconds and the thousandths as two arguments. Splitting the text keeps
  // leading zeros: "2.099" gives "2" and "099", where a number would give 99. Seconds must contain
  // a point.
  const size_t Point = Seconds.find(u'.');
  return Text("DUMP_UPDATE_TIME", {Seconds.substr(0, Point), Seconds.substr(Point + 1)}) + TIMINGS;
}

// The dots of a read that got through Blocks blocks: one per 16 blocks, a
// line break after every 64 dots, and one more before a message that
// interrupts a line.
std::u16string Dots(size_t Blocks, bool Interrupted = false) {
  // Blocks counts the blocks that were read successfully, not the one that failed. With 16 blocks
  // there is one dot and, if interrupted, a line break; with 15 there is no dot and so no break.
  std::u16string Text;
  for (size_t Done = 1; Done <= Blocks; ++Done) {
    if (Done % 16 == 0) Text += u".";
    if (Done % 1024 == 0) Text += u"\r\n";
  }
  // The remainder tells whether the current line holds a dot. After 1,023 blocks there are 63 dots
  // and the message needs a break first; after 1,024 the line has just been ended and a second
  // break would leave an empty line.
  if (Interrupted && Blocks % 1024 >= 16) Text += u"\r\n";
  return Text;
}
// The part's 2,048 blocks give 128 dots, which is two full lines, each with its own break. What
// follows a complete read therefore starts in the first column without an interrupting break.
const std::u16string ALL_DOTS = Dots(FLASH_BLOCK_COUNT);

// ------------------------------------------------------------------ runs --

class EitherShell : public ::testing::TestWithParam<ShellKind> {};

// Each TEST_P of EitherShell runs once under each shell, with the same expected console and
// status. A difference between the two shells shows up as one failing half of a pair.
INSTANTIATE_TEST_SUITE_P(Shells, EitherShell,
                         ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

// The tuple that Combine produces: the shell first, then the row of the table. The tests take it
// apart with a structured binding in this order, and CaseName reads it by index.
template <typename Case>
using ShellAndCase = std::tuple<ShellKind, Case>;

// The shell's name and the row's Name together form the test's name. GoogleTest wants such names
// unique and made of letters, digits and underscores, so a new row needs a Name without spaces
// that its table does not use yet.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<ShellAndCase<Case>> &Info) {
  return std::string(KindName(std::get<0>(Info.param))) + "_" + std::get<1>(Info.param).Name;
}

// ------------------------------------------------------------- the backup --

TEST_P(EitherShell, BackupHoldsTheWholePartAndIsVerified) {
  // Three shapes of path: a name in the root, a name in folders the run has to make first, one of
  // them with a space, and a path with forward slashes.
  for (const std::u16string &Path :
       {BACKUP, std::u16string(u"fs0:\\backups\\board 7\\flash.bin"), std::u16string(u"fs0:/a/b.bin")}) {
    SCOPED_TRACE(rig::Narrow(Path));
    DumpBoard Board(GetParam(), {Path});
    Board.Start();
    EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(Path) + Verified(Path),
              Board.Firmware.Console);
    EXPECT_EQ(EFI_SUCCESS, Board.Outcome.Status);
    // The volume is asked by the path without its fs0: part and with backslashes, whereas the
    // console still shows the slashes as they were typed. Without the replacement the lookup for
    // fs0:/a/b.bin would use a name the volume does not store.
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
    // Taken before the run, so that the check afterwards can tell whether a folder is still a
    // folder and a file still a file. The contents are compared for the file alone, since a folder
    // has none.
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
  // Called once the board is built and before it starts, so whatever it injects is in place for
  // the run's first call. A plain function pointer is enough because the lambdas in the table
  // capture nothing.
  void (*Arrange)(DumpBoard &);
  // Two messages in order: what failed, then what became of the incomplete file. Left has to agree
  // with the second, false beside Deleted and true beside Kept.
  std::u16string Messages;  // after "Writing file"
  EFI_STATUS Status;
  bool Left;  // the incomplete file stays
};

// The failures follow the run's own order: write, flush, then reading back. Free space of 0x100000
// holds 1 MiB of the 8 MiB. The short write has 0x7FFFFF bytes, one fewer than the image, and the
// volume calls it a success; the run has to notice the missing byte from the count and report
// Volume Full itself.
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
       // Both settings are needed: the failing write makes the run want to delete the file, and
       // the refusal then keeps it there. The status expected is still the write's, so a failed
       // clean-up must not replace the first error.
       B.Shell->Fs0.Inject(rig::FileCall::Write, EFI_DEVICE_ERROR);
       B.Shell->Fs0.DeleteRefused = true;
     },
     WriteFailed(BACKUP, u"Device Error") + Kept(BACKUP), EFI_DEVICE_ERROR, true},
};

class FileFailure : public ::testing::TestWithParam<ShellAndCase<FileFailureCase>> {};

// Each row fails after the flash has been read completely, hence the full set of dots before the
// file's messages.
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

// The opens a backup that fails nowhere makes; its last one reads the file back.
void CountOpensOfAGoodBackup(ShellKind Kind, size_t *Opens) {
  // The count comes back through a pointer because a function that uses ASSERT_ macros must return
  // void. Callers wrap the call in ASSERT_NO_FATAL_FAILURE; otherwise a failed good run would end
  // this function alone and the test would go on with a count of 0.
  DumpBoard Good(Kind, {BACKUP});
  Good.Start();
  ASSERT_EQ(EFI_SUCCESS, Good.Outcome.Status);
  *Opens = Good.Shell->Fs0.Calls(rig::FileCall::Open);
}

TEST_P(EitherShell, AFileThatCannotBeOpenedAgainIsStillDeleted) {
  // The last open of a good run is the one that reads the file back; no
  // open after it would get through either, so the file goes through the
  // handle that wrote it.
  size_t Opens = 0;
  ASSERT_NO_FATAL_FAILURE(CountOpensOfAGoodBackup(GetParam(), &Opens));
  DumpBoard Board(GetParam(), {BACKUP});
  // Calls are numbered from 1, so Nth = Opens is the open that reads the file back. The three
  // after it fail too: if a good run makes 12 opens, numbers 12 to 15 fail, and a deletion that
  // opened the file by name again would not get through.
  for (size_t Nth = Opens; Nth < Opens + 4; ++Nth)
    Board.Shell->Fs0.Inject(rig::FileCall::Open, EFI_NO_MEDIA, Nth);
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
  // The transcript is compared in two parts because the status name at its end may vary. The
  // second part takes the message's 24 fixed characters and the path, stops before the status
  // name, and adds the line break that an empty status would be followed by.
  EXPECT_EQ(Expected, Console.substr(0, Expected.size()));
  // The status is the volume's to choose.
  EXPECT_EQ(CreateFailed(Path, u""), Console.substr(Expected.size(), 24 + Path.size()) + u"\r\n");
  EXPECT_TRUE(EFI_ERROR(Board.Outcome.Status));
  // The plain file that stands where a folder would be needed must come through the failed create
  // with its contents intact.
  EXPECT_TRUE(Board.ContentsOf(IMAGE) == Board.Part);
  Board.ExpectCleanReturn();
}

TEST_P(EitherShell, AFileThatCannotBeOpenedAgainNorDeletedIsNamed) {
  size_t Opens = 0;
  ASSERT_NO_FATAL_FAILURE(CountOpensOfAGoodBackup(GetParam(), &Opens));
  DumpBoard Board(GetParam(), {BACKUP});
  // A single failing open is enough here, because the refused deletion also covers the handle that
  // wrote the file. With neither way left, the run can do no more than name the file that stays.
  Board.Shell->Fs0.Inject(rig::FileCall::Open, EFI_NO_MEDIA, Opens);
  Board.Shell->Fs0.DeleteRefused = true;
  Board.Start();
  EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(BACKUP) +
                VerifyFailed(BACKUP, u"No Media") + Kept(BACKUP),
            Board.Firmware.Console);
  EXPECT_EQ(EFI_NO_MEDIA, Board.Outcome.Status);
  Board.ExpectCleanReturn();
}

// The UEFI shell makes the file before it sets its attributes: when that
// fails, the file the create made is deleted, or named when it cannot be.
TEST(DumpUnderTheUefiShell, AFileLeftByAFailedCreateIsDeletedOrNamed) {
  size_t Opens = 0;
  {
    DumpBoard Board(ShellKind::Uefi, {BACKUP});
    // SetInfo fails after the file exists on the volume, so the shell reports a failed create
    // although there is something to delete. The expected console has both messages for that
    // reason.
    Board.Shell->Fs0.Inject(rig::FileCall::SetInfo, EFI_DEVICE_ERROR);
    Board.Start();
    EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(BACKUP) +
                  CreateFailed(BACKUP, u"Device Error") + Deleted(BACKUP),
              Board.Firmware.Console);
    EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
    EXPECT_FALSE(Board.Exists(BACKUP));
    Board.ExpectCleanReturn();
    // Counted in the failing run and not in a good one, because the two take different paths after
    // the create. The number is used as the ordinal of the deletion's open in the second run,
    // which must therefore repeat the first up to that point.
    Opens = Board.Shell->Fs0.Calls(rig::FileCall::Open);
  }
  // The last open is the one that would delete it.
  DumpBoard Board(ShellKind::Uefi, {BACKUP});
  Board.Shell->Fs0.Inject(rig::FileCall::SetInfo, EFI_DEVICE_ERROR);
  // Two failures in one run: SetInfo makes the create fail, and the last open then stops the
  // deletion. The status stays Device Error, the create's, and does not become the No Media of the
  // second failure.
  Board.Shell->Fs0.Inject(rig::FileCall::Open, EFI_NO_MEDIA, Opens);
  Board.Start();
  EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(BACKUP) +
                CreateFailed(BACKUP, u"Device Error") + Kept(BACKUP),
            Board.Firmware.Console);
  EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
  Board.ExpectCleanReturn();
}

// ------------------------------------------- what the run did not create --

// A name is free only when opening it says "not found". Whatever else the
// check meets (a failing volume, even a volume that says "not found" for an
// entry that is there; the pool running out at each point of it is a sweep,
// tests/sweep/dump_allocation_sweep_test.cpp), the entry is left as it was
// and the run does not succeed.
TEST_P(EitherShell, AnEntryTheNameCheckCannotSeeIsNeverTouched) {
  for (const ExistingEntry &Entry : EXISTING_ENTRIES) {
    SCOPED_TRACE(rig::Narrow(Entry.Path));
    {
      DumpBoard Board(GetParam(), {Entry.Path});
      AddExisting(Board, Entry);
      // With a device error the name is not known to be free, so the run stops at the check: no
      // flash read, no dots, and a create message directly after the banner.
      Board.Shell->Fs0.Inject(rig::FileCall::Open, EFI_DEVICE_ERROR);
      Board.Start();
      EXPECT_EQ(BANNER + CreateFailed(Entry.Path, u"Device Error"), Board.Firmware.Console);
      EXPECT_EQ(EFI_DEVICE_ERROR, Board.Outcome.Status);
      EXPECT_TRUE(Board.Flash->Calls.empty()) << "refused before the flash is read";
      EXPECT_EQ("", EntryChange(Board, Entry));
      Board.ExpectCleanReturn();
    }
    {
      // The create then opens the entry itself, which is not a new empty file.
      DumpBoard Board(GetParam(), {Entry.Path});
      AddExisting(Board, Entry);
      // Here the volume wrongly says the name is free, so the run gets past the check and reads
      // the flash. What protects the entry is the look at the file after it is opened; the checks
      // below want no write and no word of a deletion.
      Board.Shell->Fs0.Inject(rig::FileCall::Open, EFI_NOT_FOUND);
      Board.Start();
      EXPECT_TRUE(EFI_ERROR(Board.Outcome.Status));
      EXPECT_EQ(std::u16string::npos, Board.Firmware.Console.find(u"deleted"));
      EXPECT_EQ(0u, Board.Shell->Fs0.Calls(rig::FileCall::Write));
      EXPECT_EQ("", EntryChange(Board, Entry));
      Board.ExpectCleanReturn();
    }
  }
}

// The create path takes the name as the shell would resolve it, and makes
// no entry on the way that the name does not end up in.
TEST_P(EitherShell, TheCreatePathFollowsTheNormalisedName) {
  // Stored is where the file must end up and NotMade a folder that the name enters and leaves
  // again. In the second case made is created and kept, while x is cancelled by the .. after it
  // and must not appear as made\x.
  const struct {
    std::u16string Path;
    std::u16string Stored;
    std::u16string NotMade;
  } Cases[] = {
      {u"fs0:\\.\\a\\..\\dots.bin", u"dots.bin", u"a"},
      {u"fs0:\\made\\x\\..\\.\\y.bin", u"made\\y.bin", u"made\\x"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(rig::Narrow(Case.Path));
    DumpBoard Board(GetParam(), {Case.Path});
    Board.Start();
    EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(Case.Path) + Verified(Case.Path),
              Board.Firmware.Console);
    EXPECT_EQ(EFI_SUCCESS, Board.Outcome.Status);
    EXPECT_TRUE(Board.Shell->Fs0.ContentsOf(Case.Stored) == Board.Part);
    EXPECT_FALSE(Board.Shell->Fs0.Exists(Case.NotMade));
    Board.ExpectCleanReturn();
  }
}

// Folders made on the way to a backup that failed are removed again; those
// that were there stay.
TEST_P(EitherShell, FoldersMadeForAFailedBackupGoAgain) {
  // In the first path both folders are new, so both must go. In the second, images was there
  // before the run and only new inside it was made, which is how the test tells a folder of the
  // run's own from one it found.
  const std::u16string Nested = u"fs0:\\backups\\board\\flash.bin";
  const std::u16string InExisting = u"fs0:\\images\\new\\flash.bin";
  for (const std::u16string &Path : {Nested, InExisting}) {
    SCOPED_TRACE(rig::Narrow(Path));
    DumpBoard Board(GetParam(), {Path});
    Board.Shell->Fs0.Inject(rig::FileCall::Write, EFI_DEVICE_ERROR);
    Board.Start();
    EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(Path) +
                  WriteFailed(Path, u"Device Error") + Deleted(Path),
              Board.Firmware.Console);
    // The same three checks serve both paths: a folder that belongs to the other path was not made
    // in this run and is absent anyway.
    EXPECT_FALSE(Board.Shell->Fs0.Exists(u"backups"));
    EXPECT_FALSE(Board.Shell->Fs0.Exists(u"images\\new"));
    EXPECT_TRUE(Board.Shell->Fs0.IsDirectory(u"images"));
    Board.ExpectCleanReturn();
  }
  // An undeletable file keeps its folders, and is named.
  DumpBoard Board(GetParam(), {Nested});
  Board.Shell->Fs0.Inject(rig::FileCall::Write, EFI_DEVICE_ERROR);
  Board.Shell->Fs0.DeleteRefused = true;
  Board.Start();
  EXPECT_EQ(BANNER + READING_FLASH + ALL_DOTS + Writing(Nested) +
                WriteFailed(Nested, u"Device Error") + Kept(Nested),
            Board.Firmware.Console);
  // A folder that still holds the undeletable file cannot go, so the whole chain down to board
  // remains.
  EXPECT_TRUE(Board.Shell->Fs0.IsDirectory(u"backups\\board"));
  Board.ExpectCleanReturn();
}

// A look at the file the create has just made that is refused, whatever
// the status (GetInfo failing in turn, each call of a run once): the name
// was free, so the file is this run's own; it goes, with the folders made
// for it, and is never said to have been there.
TEST_P(EitherShell, ARefusedLookAtTheNewFileRemovesWhatTheRunMade) {
  const std::u16string Nested = u"fs0:\\backups\\board\\flash.bin";
  // A good run gives the number of GetInfo calls, and the loop below then repeats the run once for
  // each of them with that one call refused. A change in how often the program calls GetInfo needs
  // no change here.
  size_t GetInfos = 0;
  {
    DumpBoard Good(GetParam(), {Nested});
    ASSERT_EQ(EFI_SUCCESS, Good.Start().Status);
    GetInfos = Good.Shell->Fs0.Calls(rig::FileCall::GetInfo);
  }
  size_t Reached = 0;
  for (size_t Nth = 1; Nth <= GetInfos; ++Nth) {
    SCOPED_TRACE("GetInfo " + std::to_string(Nth));
    DumpBoard Board(GetParam(), {Nested});
    Board.Shell->Fs0.Inject(rig::FileCall::GetInfo, EFI_ACCESS_DENIED, Nth);
    Board.Start();
    const std::u16string &Console = Board.Firmware.Console;
    EXPECT_EQ(std::u16string::npos, Console.find(u"already exists")) << rig::Narrow(Console);
    // Adds 1 when this run's console has the failed create followed directly by the deletion. Not
    // each GetInfo is the look at the new file, so the message is not demanded of each run, just
    // counted.
    Reached += Console.find(CreateFailed(Nested, u"Access Denied") + Deleted(Nested)) !=
               std::u16string::npos;
    // A refused GetInfo may leave the run able to succeed, and the backup then rightly stays. The
    // file and its folders must be gone only when the run reports something other than success.
    if (Board.Outcome.Status != EFI_SUCCESS) {
      EXPECT_FALSE(Board.Exists(Nested));
      EXPECT_FALSE(Board.Shell->Fs0.Exists(u"backups"));
    }
    Board.ExpectCleanReturn();
  }
  // Without this the loop could pass while no refusal ever hit the look at the new file, and the
  // test would prove nothing about it.
  EXPECT_GE(Reached, 1u) << "no GetInfo was the look at the new file";
}

// Allocations failing one at a time or from each point on are a sweep
// (tests/sweep/dump_allocation_sweep_test.cpp); here the read-back's buffer:
// the file written goes again, and so do the folders made for it.
TEST_P(EitherShell, NoMemoryForTheReadBackDeletesTheFileAndItsFolders) {
  const std::u16string Path = u"fs0:\\backups\\board\\flash.bin";
  // The ordinal of the read-back's allocation, counted from 1 as FailAllocation takes it. It is
  // found by looking for the second request of exactly FLASH_SIZE bytes in a good run.
  size_t ReadBack = 0;
  {
    DumpBoard Good(GetParam(), {Path});
    Good.Start();
    ASSERT_EQ(EFI_SUCCESS, Good.Outcome.Status);
    // The flash's 8 MiB come first, then the read-back's.
    const std::vector<size_t> &Sizes = Good.Firmware.AllocationSizes;
    const auto Flash = std::find(Sizes.begin(), Sizes.end(), FLASH_SIZE);
    ASSERT_NE(Sizes.end(), Flash);
    // The distance from the beginning counts from 0, hence the + 1: index 9 is the tenth
    // allocation. If there is no second request of this size the result is one more than the
    // number of requests, which the assertion below catches.
    ReadBack = std::find(Flash + 1, Sizes.end(), FLASH_SIZE) - Sizes.begin() + 1;
    ASSERT_LE(ReadBack, Sizes.size());
  }
  DumpBoard Board(GetParam(), {Path});
  Board.Firmware.FailAllocation(ReadBack);
  Board.Start();
  EXPECT_TRUE(EFI_ERROR(Board.Outcome.Status));
  // Shows that the failure came at the read-back: had the flash's own buffer been refused, the run
  // would have ended before writing and there would be no file to delete.
  EXPECT_NE(0u, Board.Shell->Fs0.Calls(rig::FileCall::Write)) << "failed before the write";
  EXPECT_NE(std::u16string::npos, Board.Firmware.Console.find(Deleted(Path)));
  EXPECT_FALSE(Board.Shell->Fs0.Exists(u"backups"));
  Board.ExpectCleanReturn();
}

struct ReadFailureCase {
  const char *Name;
  // Read number N is block N - 1, as the blocks are read in rising order from the start of the
  // part.
  size_t FailingRead;  // from 1
  // FF800000 plus 0x1000 for each block before the failing one. Read 17 is block 16, so 0x10000 is
  // added and the address is FF810000; read 2048 is the top block at FFFFF000.
  std::u16string Address;
  // Rows that fail with a device error leave out the last two fields. A row with another status
  // must give both, since StatusText is the name the console prints for Status.
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  std::u16string StatusText = u"Device Error";
};

// A read can fail with the status a compare once meant "differs" by: it is
// still a failed read.
const ReadFailureCase READ_FAILURES[] = {
    {"FirstBlock", 1, u"FF800000"},
    {"InTheFirstLine", 17, u"FF810000"},
    {"AtTheStartOfTheSecondLine", 1025, u"FFC00000"},
    {"TopBlock", 2048, u"FFFFF000"},
    {"FirstBlockVolumeCorrupt", 1, u"FF800000", EFI_VOLUME_CORRUPTED, u"Volume Corrupt"},
    {"EndOfTheFirstLineVolumeCorrupt", 1024, u"FFBFF000", EFI_VOLUME_CORRUPTED,
     u"Volume Corrupt"},
    {"TopBlockVolumeCorrupt", 2048, u"FFFFF000", EFI_VOLUME_CORRUPTED, u"Volume Corrupt"},
};

class FlashReadFailure : public ::testing::TestWithParam<ShellAndCase<ReadFailureCase>> {};

TEST_P(FlashReadFailure, BackupStopsNamingTheBlockAndCreatesNoFile) {
  const auto &[Kind, Case] = GetParam();
  DumpBoard Board(Kind, {BACKUP});
  Board.Flash->FailNth(rig::SpiOperation::Read, Case.FailingRead, Case.Status);
  Board.Start();
  // The failing read earns no dot, hence the - 1. Read 17 leaves one dot and a break, read 1025 a
  // full line that already has its break, and read 1 nothing at all.
  EXPECT_EQ(BANNER + READING_FLASH + Dots(Case.FailingRead - 1, true) +
                ReadFailed(Case.Address, Case.StatusText),
            Board.Firmware.Console);
  EXPECT_EQ(Case.Status, Board.Outcome.Status);
  EXPECT_FALSE(Board.Exists(BACKUP));
  // The failed call is counted too, so equality means that the run neither tried the block again
  // nor went on to the next one.
  EXPECT_EQ(Case.FailingRead, Board.Flash->Calls.size());
  Board.ExpectCleanReturn();
}

// The image equals the part here, so the compare has no difference to report. If a Volume Corrupt
// from the flash were taken for a difference, the run would go on and list the block instead of
// stopping with the read's message.
TEST_P(FlashReadFailure, CompareStopsNamingTheBlock) {
  const auto &[Kind, Case] = GetParam();
  DumpBoard Board(Kind, {u"-c", IMAGE});
  Board.Flash->FailNth(rig::SpiOperation::Read, Case.FailingRead, Case.Status);
  Board.Start();
  EXPECT_EQ(BANNER + ReadingFile(IMAGE) + ImageHash(Board.Part) + COMPARING +
                Dots(Case.FailingRead - 1, true) +
                ReadFailed(Case.Address, Case.StatusText),
            Board.Firmware.Console);
  EXPECT_EQ(Case.Status, Board.Outcome.Status);
  Board.ExpectCleanReturn();
}

INSTANTIATE_TEST_SUITE_P(Table, FlashReadFailure,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::ValuesIn(READ_FAILURES)),
                         CaseName<ReadFailureCase>);

// ------------------------------------------------------------ the compare --

struct CompareCase {
  const char *Name;
  // Block numbers within the part, from 0 to TOP. They need not be neighbours; neighbouring ones
  // are expected to come out as a single range.
  std::vector<size_t> Changed;
  std::u16string Report;
  EFI_STATUS Status;
};

// A block's range starts at FF800000 + number * 0x1000, so 0x123 gives FF923000. The top block is
// reported apart: it is in neither the ranges nor the count, which is why 13 changed blocks give
// 12, and alone it leaves the status a success. The times are 2,047 + 52 = 2,099 ms for one block
// and 2,047 + 12 * 52 = 2,671 ms for twelve.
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
  // Made from this board's own part, so exactly the blocks in Changed differ. The hash expected on
  // the console is this image's and not the part's.
  const std::vector<UINT8> Image = WithBlocksChanged(Board.Part, Case.Changed);
  Board.Shell->Fs0.AddFile(u"new.bin", Image);
  Board.Start();
  EXPECT_EQ(BANNER + ReadingFile(u"fs0:\\new.bin") + ImageHash(Image) + COMPARING + ALL_DOTS +
                Case.Report,
            Board.Firmware.Console);
  EXPECT_EQ(Case.Status, Board.Outcome.Status);
  Board.ExpectBlockReads(FLASH_BLOCK_COUNT);
  EXPECT_EQ(0u, Board.Shell->Fs0.Calls(rig::FileCall::Write)) << "the compare writes nothing";
  // Looks for an event line that starts with File.Created; rfind from position 0 can match at the
  // beginning alone. The count of writes would miss an empty file, which needs no write.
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
  // Blocks 0, 2, 4 and so on to 14 have an equal block between them, so none join and there are
  // eight ranges. That fills two lines exactly, and the block count must follow without an empty
  // line between.
  for (size_t Block = 0; Block < 16; Block += 2) Changed.push_back(Block);
  DumpBoard Board(ShellKind::Uefi, {u"-c", u"fs0:\\new.bin"});
  Board.Shell->Fs0.AddFile(u"new.bin", WithBlocksChanged(Board.Part, Changed));
  Board.Start();
  EXPECT_NE(std::u16string::npos,
            Board.Firmware.Console.find(
                DIFFERING +
                u"  FF800000-FF800FFF  FF802000-FF802FFF  FF804000-FF804FFF  FF806000-FF806FFF\r\n"
                u"  FF808000-FF808FFF  FF80A000-FF80AFFF  FF80C000-FF80CFFF  FF80E000-FF80EFFF\r\n" +
                BlockCount(u"8")));
  Board.ExpectCleanReturn();
}

// The model is 2,047 + 52 * blocks. For 18 blocks that is 2,065 reads at 1 ms plus 18 * 51 for
// erase and write, 2,983 ms in all.
TEST(CompareReport, ModelledTimeIsTheDemosForTheSameBlocks) {
  // The demo's 18 rewritten blocks: 2,065 reads, 18 erases and 18 writes.
  EXPECT_EQ(2983u, ModelledUpdateMilliseconds(18));
  // With nothing to rewrite the time is that of reading alone. The last check is the other end,
  // where each of the 2,047 blocks is rewritten and costs 1 + 52 = 53 ms.
  EXPECT_EQ(2047u, ModelledUpdateMilliseconds(0));
  EXPECT_EQ(2047u * 53, ModelledUpdateMilliseconds(2047));
}

TEST_P(EitherShell, CompareLoadsTheImageAsTheUpdaterDoes) {
  // Two kinds of refusal are told apart by order and status. A path that is missing, a folder or
  // too long is a fault in the arguments and brings the usage; a file of the wrong size is found
  // after loading has begun, so the banner comes first and no usage follows.
  const struct {
    Args Arguments;
    std::u16string Console;
    EFI_STATUS Status;
  } Cases[] = {
      {{u"-c", u"fs0:\\short.bin"}, BANNER + ReadingFile(u"fs0:\\short.bin") + WRONG_SIZE,
       EFI_UNSUPPORTED},
      // 9 MiB, of which the volume reports 8.
      {{u"-c", u"fs0:\\claims8.bin"}, BANNER + ReadingFile(u"fs0:\\claims8.bin") + WRONG_SIZE,
       EFI_UNSUPPORTED},
      {{u"-c", u"fs0:\\missing.bin"}, NotFound(u"fs0:\\missing.bin") + USAGE,
       EFI_INVALID_PARAMETER},
      {{u"-c", u"fs0:\\images"}, NotFound(u"fs0:\\images") + USAGE, EFI_INVALID_PARAMETER},
      // The limit that keeps every message whole (DUMP_PATH_MAX_CHARS).
      {{u"-c", u"fs0:\\" + std::u16string(124, u'n')}, PATH_TOO_LONG + USAGE,
       EFI_INVALID_PARAMETER},
      {{u"-c", u"fs0:\\" + std::u16string(123, u'n')},
       BANNER + ReadingFile(u"fs0:\\" + std::u16string(123, u'n')) + WRONG_SIZE, EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(rig::Narrow(Case.Arguments[1]));
    DumpBoard Board(GetParam(), Case.Arguments);
    // One byte less than the part, the closest size below that must be refused.
    Board.Shell->Fs0.AddFile(u"short.bin", std::vector<UINT8>(FLASH_SIZE - 1, 0x11));
    std::vector<UINT8> Claims8(Board.Part);
    Claims8.resize(FLASH_SIZE + FLASH_SIZE / 8, 0x33);
    Board.Shell->Fs0.AddFile(u"claims8.bin", Claims8);
    // The size the volume reports looks right, so a loader that trusted it would accept the first
    // 8 MiB. The refusal has to come from the bytes that are actually there.
    Board.Shell->Fs0.SetReportedSize(u"claims8.bin", FLASH_SIZE);
    Board.Shell->Fs0.AddFile(std::u16string(123, u'n'), {1, 2, 3});
    Board.Shell->Fs0.AddFile(std::u16string(124, u'n'), {1, 2, 3});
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

// The shell's argument vector replaced by Vector, its count kept: a shell
// may hand on a count with a null vector, or null entries.
void ReplaceArgumentVector(rig::ShellSetup &Shell, CHAR16 **Vector) {
  // Uefi() is null when the board runs the older shell, whose arguments sit in another interface.
  // The replacement has to happen before Start, while the program has not yet read them.
  if (Shell.Uefi() != nullptr)
    Shell.Uefi()->Parameters()->Argv = Vector;
  else
    Shell.Legacy()->Interface()->Argv = Vector;
}


// There is no status field because each of these command lines ends with the same one, Invalid
// Parameter.
struct CommandLineCase {
  const char *Name;
  Args Arguments;
  std::u16string Console;
};

// Options are matched by exact spelling, so -C is no compare. An option with too few or too many
// names is refused as a whole, and an empty name gets its own message before the usage.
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
  // This holds for the help options as well: a script that asks for help sees the same failing
  // status as one that mistypes an option.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Board.Outcome.Status);
  EXPECT_TRUE(Board.Flash->Calls.empty());
  EXPECT_FALSE(Board.Exists(BACKUP));
  Board.ExpectCleanReturn();
}

INSTANTIATE_TEST_SUITE_P(Table, DumpCommandLine,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::ValuesIn(COMMAND_LINES)),
                         CaseName<CommandLineCase>);

// Arguments end at the first null: a null vector, or a null argument, is
// no argument.
TEST_P(EitherShell, ANullArgumentVectorOrArgumentIsNoArgument) {
  static CHAR16 Program[] = u"fs0:\\Romdump.efi";
  static CHAR16 Backup[] = u"fs0:\\backup.bin";
  // The null stands before a valid path, and the board below is given two arguments, so the count
  // still reaches past it. A program that skipped the null instead of stopping would find Backup
  // and write a file.
  static CHAR16 *NullFirst[] = {Program, nullptr, Backup, nullptr};
  for (CHAR16 **Vector : {static_cast<CHAR16 **>(nullptr), NullFirst}) {
    DumpBoard Board(GetParam(), {BACKUP, BACKUP});
    ReplaceArgumentVector(*Board.Shell, Vector);
    Board.Start();
    EXPECT_EQ(USAGE, Board.Firmware.Console);
    EXPECT_EQ(EFI_INVALID_PARAMETER, Board.Outcome.Status);
    EXPECT_FALSE(Board.Exists(BACKUP));
    Board.ExpectCleanReturn();
  }
}

// The protocol is looked for before the arguments are judged, so even -h shows neither banner nor
// usage.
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
  // Without its catalogue the program has no text to print, so the status is the one sign the
  // shell gets. It is the status the registration failed with, passed on unchanged.
  Board.Hii.NewPackageListFailure.Always(EFI_OUT_OF_RESOURCES);
  Board.Start();
  EXPECT_EQ(u"", Board.Firmware.Console);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Board.Outcome.Status);
  EXPECT_TRUE(Board.Flash->Calls.empty());
  Board.ExpectCleanReturn();
}

// ------------------------------------------------------------ catalogue --

TEST(DumpCatalogueTexts, ShareTheUpdatersWordsAndFitEightyColumns) {
  // This test starts no program, so it does the set-up itself, in this order: the firmware, the
  // HII protocols on it, finding them, and then registering, which works through the protocols
  // found.
  rig::HostFirmware Firmware;
  rig::HiiDouble Hii;
  LocateHiiProtocols();
  // Both catalogues are registered side by side under their own GUIDs, and each handle reaches its
  // own messages. The same text may therefore have a different identifier in each.
  EFI_HII_HANDLE Dump =
      RegisterStringPackages(&ROMDUMP_PACKAGE_LIST_GUID, nullptr, DumpCatalogue, nullptr);
  EFI_HII_HANDLE Updater =
      RegisterStringPackages(&ROMWRIGHT_PACKAGE_LIST_GUID, nullptr, MessageCatalogue, nullptr);
  ASSERT_NE(nullptr, Dump);
  ASSERT_NE(nullptr, Updater);
  // The string found is a pool allocation that belongs to the caller. It is copied and freed at
  // once, as the check for live allocations at the end would otherwise count each lookup.
  auto Text = [](EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
    CHAR16 *Found = GetLocalizedString(Handle, Id);
    const std::u16string Copy = Found != nullptr ? Found : u"<none>";
    rig::Current().BootServices()->FreePool(Found);
    return Copy;
  };
  // The program's own identifier first, then the updater's for the same words. A change to one of
  // these texts has to be made in both catalogues, in both languages.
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
    // Five letters and the terminating null, which is part of the variable's value.
    std::vector<UINT8> Value(Language, Language + 6);
    Firmware.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, Value);
    for (const auto &[Own, Theirs] : Shared)
      EXPECT_EQ(Text(Updater, Theirs), Text(Dump, Own)) << "message " << Own;
    // Each line's fixed words fit 80 columns with its arguments at their
    // shortest likely: a path or a name of 16 characters (new-firmware.bin),
    // a status name of 12 (Device Error), a block count of 4 digits. A
    // longer path may then wrap. The model's messages hold product names of
    // up to 64 characters and are measured with them elsewhere.
    for (EFI_STRING_ID Id = 1; Id <= DUMP_CATALOGUE_LAST_ID; ++Id) {
      if (Id == STR_DUMP_MODEL_NOT_LISTED || Id == STR_DUMP_MODEL_UNKNOWN) continue;
      // The added line break lets the loop find the end of a last line that has none. A text that
      // already ends in one gains an empty line of no columns, which passes.
      const std::u16string Lines = Text(Dump, Id) + u"\r\n";
      size_t Start = 0;
      for (size_t End; (End = Lines.find(u"\r\n", Start)) != std::u16string::npos; Start = End + 2) {
        size_t Columns = 0;
        for (size_t At = Start; At < End; ++At) {
          if (Lines[At] != u'%') {
            ++Columns;
            continue;
          }
          // Collects the digits after the percent sign, so a number with a width of 8 counts as 8
          // columns. For strings and status names the width is read past and the assumed lengths
          // are used.
          size_t Width = 0;
          while (Lines[At + 1] >= u'0' && Lines[At + 1] <= u'9') Width = Width * 10 + (Lines[++At] - u'0');
          const char16_t Conversion = Lines[++At];
          Columns += Conversion == u's' || Conversion == u'a' ? 16
                     : Conversion == u'r'                     ? 12
                     : Width != 0                             ? Width
                                                              : 4;
        }
        // The limit is below 80, not up to it: 79 columns pass and a line that fills the last
        // column fails.
        EXPECT_LT(Columns, 80u) << "message " << Id << ": "
                                << rig::Narrow(Lines.substr(Start, End - Start));
      }
    }
  }
  // The package lists go before the count of live allocations, since a list still registered could
  // hold memory and hide or imitate a leak in the lookups.
  HiiDatabase->RemovePackageList(HiiDatabase, Dump);
  HiiDatabase->RemovePackageList(HiiDatabase, Updater);
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

// ---------------------------------------------------------------- French --

TEST(DumpInFrench, BackupAndCompareSpeakFrench) {
  // Must be called before Start, so the language is set by the time the program looks up its first
  // message.
  auto InFrench = [](DumpBoard &Board) {
    Board.Firmware.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, {'f', 'r', '-', 'F', 'R', 0});
  };
  using expected::French;
  // The French counterpart of BANNER, which cannot be used here because it is built from the
  // English texts.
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
    // One changed block is enough to bring out the messages of a difference: block 7 gives
    // FF807000-FF807FFF, and the time is the same 2.099 seconds as in English, passed as its two
    // parts.
    const std::vector<UINT8> Image = WithBlocksChanged(Board.Part, {7});
    Board.Shell->Fs0.AddFile(u"new.bin", Image);
    Board.Start();
    // The updater's "Reading file" has no French text, so neither has this.
    EXPECT_EQ(Banner + French("READING_FILE", {u"fs0:\\new.bin"}) +
                  French("DUMP_IMAGE_HASH", {HashOf(Image)}) + French("DUMP_COMPARING") +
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
