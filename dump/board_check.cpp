#include "dump/board_check.h"

#include "base/memory.h"
#include "base/text.h"
#include "dump/backup_file.h"
#include "dump/backup_run.h"
#include "dump/board_identity.h"
#include "dump/dump_state.h"
#include "dump/run_log.h"
#include "dump/stick_check.h"
#include "dump/update_safety.h"
#include "firmware/efi_file.h"
#include "firmware/efi_globals.h"
#include "flash/block_walk.h"
#include "flash/flash_access.h"
#include "flash/image_file.h"
#include "print/print.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

// The 32 units beyond the two maxima hold what gets added to a name: eight for "backups\", four
// for ".bin" or ".tmp", and the terminating zero.
constexpr UINTN BOARD_PATH_MAX_CHARS = IMAGE_PATH_MAX_CHARS + BOARD_NAME_MAX_CHARS + 32;

// The stick's files for this board, beside the image.
struct BoardFiles {
  CHAR16 Backup[BOARD_PATH_MAX_CHARS];
  CHAR16 Temporary[BOARD_PATH_MAX_CHARS];
  CHAR16 Log[BOARD_PATH_MAX_CHARS];
  CHAR16 BackupName[BOARD_NAME_MAX_CHARS + 16];  // as it shows in the folder
  CHAR16 Board[BOARD_NAME_MAX_CHARS + 16];       // what the log calls the board
};

// Text's first Length units are Name, ASCII letters compared as FAT does.
bool SameNameIgnoringCase(const CHAR16 *Text, UINTN Length, const CHAR16 *Name) {
  const auto Fold = [](CHAR16 Unit) {
    return Unit >= u'A' && Unit <= u'Z' ? static_cast<CHAR16>(Unit + 32) : Unit;
  };
  UINTN Index = 0;
  for (; Index < Length; ++Index)
    if (Name[Index] == 0 || Fold(Text[Index]) != Fold(Name[Index])) return false;
  return Name[Index] == 0;
}

// Folder (its first FolderUnits units) followed by the pieces, or false
// when that does not fit.
bool Compose(CHAR16 *Path, const CHAR16 *Folder, UINTN FolderUnits, const CHAR16 *First,
             const CHAR16 *Second = u"", const CHAR16 *Third = u"") {
  UINTN Used = 0;
  for (UINTN Index = 0; Index < FolderUnits; ++Index) Path[Used++] = Folder[Index];
  const CHAR16 *const Pieces[] = {First, Second, Third};
  for (const CHAR16 *Piece : Pieces) {
    const UINTN Length = StrLength(Piece);
    // Checked before each copy, so a piece goes in whole or not at all; ">=" rather than ">" keeps
    // one unit for the terminating zero. After false, Path has no terminator and must not be used.
    if (Used + Length >= BOARD_PATH_MAX_CHARS) return false;
    CopyMemory(Path + Used, Piece, Length * sizeof(CHAR16));
    Used += Length;
  }
  Path[Used] = 0;
  return true;
}

// A board without identity keeps the single backup file of before.
bool NameBoardFiles(const CHAR16 *ImagePath, const BoardIdentity &Identity, BoardFiles *Files) {
  const UINTN Folder = ImageFolderLength(ImagePath);
  const bool Named = Identity.Kind != IdentityKind::None;
  const CHAR16 *Where = Named ? u"backups\\" : u"";
  const CHAR16 *Name = Named ? Identity.FileName : u"backup";
  if (!Compose(Files->BackupName, u"", 0, Name, u".bin") ||
      !Compose(Files->Board, u"", 0, Named ? Identity.FileName : u"no identity"))
    return false;
  return Compose(Files->Backup, ImagePath, Folder, Where, Name, u".bin") &&
         Compose(Files->Temporary, ImagePath, Folder, Where, Name, u".tmp") &&
         Compose(Files->Log, ImagePath, Folder, u"romwright.log");
}

VOID ShowIdentity(const BoardIdentity &Identity, const CHAR16 *Backup) {
  if (Identity.Kind == IdentityKind::None) {
    PrintMessage(STR_DUMP_NO_IDENTITY, DumpCatalogueHandle, Backup);
    return;
  }
  PrintMessage(
      Identity.Kind == IdentityKind::SerialNumber ? STR_DUMP_BOARD_SERIAL : STR_DUMP_BOARD_UUID,
      DumpCatalogueHandle, Identity.Shown);
  PrintMessage(STR_DUMP_BOARD_BACKUP, DumpCatalogueHandle, Backup);
}

// ----------------------------------------------------------- the backup --

constexpr UINT64 READ_WRITE_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// A file under the temporary name, left by an earlier run. One of another
// size is a backup the power cut short and goes without a word; one of the
// full size may be the only copy of a board's earlier flash (a run stopped
// before it took its name), so it goes only when it is this flash, and
// otherwise stops the check.
EFI_STATUS ClearLeftover(const BoardFiles &Files, const UINT8 *Flash) {
  SHELL_FILE_HANDLE File = nullptr;
  // What cannot be opened is met again, and reported, by the backup's create.
  if (EFI_ERROR(OpenShellFile(Files.Temporary, &File, READ_WRITE_MODE, 0))) return EFI_SUCCESS;
  UINT64 Size = 0;
  const EFI_STATUS Sized = FileFunctionTable.GetFileSize(File, &Size);
  if (!EFI_ERROR(Sized) && Size != FLASH_SIZE) {
    FileFunctionTable.DeleteFile(File);
    return EFI_SUCCESS;
  }
  const EFI_STATUS Same = EFI_ERROR(Sized) ? Sized : CompareFileWithFlash(File, Flash);
  if (Same == EFI_SUCCESS) {
    // One that cannot go is refused by the backup's create, which says so.
    if (FileFunctionTable.DeleteFile(File) == EFI_SUCCESS)
      PrintMessage(STR_DUMP_LEFTOVER_REPLACED, DumpCatalogueHandle, Files.Temporary);
    return EFI_SUCCESS;
  }
  FileFunctionTable.CloseFile(File);
  PrintMessage(STR_DUMP_LEFTOVER_KEPT, DumpCatalogueHandle, Files.Temporary);
  return ReportStatus(Same == EFI_VOLUME_CORRUPTED ? EFI_ACCESS_DENIED : Same,
                      STR_DUMP_LEFTOVER_ADVICE, DumpCatalogueHandle);
}

// Gives the file at Path the name Leaf in its folder. The record handed
// back changes the name alone: its size is the backup's, whatever the
// record read said (a record whose size lags would cut the file).
EFI_STATUS RenameFile(const CHAR16 *Path, const CHAR16 *Leaf) {
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenShellFile(Path, &File, READ_WRITE_MODE, 0);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_INFO *Info = FileFunctionTable.GetFileInfo(File);
  const UINTN Bytes = SIZE_OF_EFI_FILE_INFO + (StrLength(Leaf) + 1) * sizeof(CHAR16);
  auto *Renamed =
      Info == nullptr ? nullptr : static_cast<EFI_FILE_INFO *>(AllocateZeroBuffer(Bytes));
  Status = EFI_OUT_OF_RESOURCES;
  if (Renamed != nullptr) {
    CopyMemory(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
    Renamed->Size = Bytes;
    Renamed->FileSize = FLASH_SIZE;
    CopyMemory(Renamed->FileName, Leaf, Bytes - SIZE_OF_EFI_FILE_INFO);
    Status = FileFunctionTable.SetFileInfo(File, Renamed);
  }
  gBootServices->FreePool(Renamed);
  gBootServices->FreePool(Info);
  const EFI_STATUS Closed = FileFunctionTable.CloseFile(File);
  return EFI_ERROR(Status) ? Status : Closed;
}

// What the look at a rename that answered success found.
enum class RenameLook { Done, NotDone, Failed };

// A rename that answered success must have left the backup's name, 8 MiB,
// and the temporary name gone: NotDone where it did not. A look that itself
// fails (any status, EFI_VOLUME_CORRUPTED too) says nothing of the rename:
// Failed, with *Failed its status and *Looked the name it looked at.
RenameLook LookAtRename(const BoardFiles &Files, EFI_STATUS *Failed, const CHAR16 **Looked) {
  SHELL_FILE_HANDLE File = nullptr;
  *Looked = Files.Backup;
  *Failed = OpenShellFile(Files.Backup, &File, EFI_FILE_MODE_READ, 0);
  if (*Failed == EFI_NOT_FOUND) return RenameLook::NotDone;
  if (EFI_ERROR(*Failed)) return RenameLook::Failed;
  UINT64 Size = 0;
  *Failed = FileFunctionTable.GetFileSize(File, &Size);
  FileFunctionTable.CloseFile(File);
  if (EFI_ERROR(*Failed)) return RenameLook::Failed;
  if (Size != FLASH_SIZE) return RenameLook::NotDone;
  *Looked = Files.Temporary;
  *Failed = OpenShellFile(Files.Temporary, &File, EFI_FILE_MODE_READ, 0);
  if (*Failed == EFI_NOT_FOUND) return RenameLook::Done;
  if (EFI_ERROR(*Failed)) return RenameLook::Failed;
  FileFunctionTable.CloseFile(File);
  return RenameLook::NotDone;
}

// The backup verified under the temporary name, and found by a second
// read of the flash to be the flash, takes the board's name.
EFI_STATUS NameBackup(const BoardFiles &Files) {
  EFI_STATUS Status = RenameFile(Files.Temporary, Files.BackupName);
  if (EFI_ERROR(Status))
    return ReportStatus(Status, STR_DUMP_RENAME_FAILED, DumpCatalogueHandle, Files.Temporary,
                        Status);
  const CHAR16 *Looked = nullptr;
  const RenameLook Look = LookAtRename(Files, &Status, &Looked);
  if (Look == RenameLook::NotDone)
    return ReportStatus(EFI_VOLUME_CORRUPTED, STR_DUMP_RENAME_NOT_DONE, DumpCatalogueHandle,
                        Files.Temporary);
  // The copy is verified and the rename answered done: it is on the stick
  // under one of its names, which the next run finds.
  if (Look == RenameLook::Failed) {
    PrintMessage(STR_DUMP_RENAME_LOOK_FAILED, DumpCatalogueHandle, Looked, Status);
    return ReportStatus(Status, STR_DUMP_RENAME_LOOK_ADVICE, DumpCatalogueHandle);
  }
  PrintMessage(STR_DUMP_BACKUP_KEPT, DumpCatalogueHandle, Files.Backup);
  return EFI_SUCCESS;
}

// A copy whose second read disagreed is not the flash: it goes, or is
// named as one to delete.
VOID DeleteDisagreeingCopy(const BoardFiles &Files) {
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenShellFile(Files.Temporary, &File, READ_WRITE_MODE, 0);
  if (!EFI_ERROR(Status)) Status = FileFunctionTable.DeleteFile(File);
  if (Status != EFI_SUCCESS)
    PrintMessage(STR_DUMP_PARTIAL_KEPT, DumpCatalogueHandle, Files.Temporary);
}

// The first meeting with a board: the whole flash, verified under the
// temporary name; it takes the backup's name only once the finding's
// read of the flash agrees with it. On success *Contents is the flash as
// backed up, the caller's to free.
EFI_STATUS MakeBackup(const BoardFiles &Files, UINT8 **Contents) {
  PrintMessage(STR_DUMP_FIRST_MEETING, DumpCatalogueHandle);
  *Contents = static_cast<UINT8 *>(AllocateBuffer(FLASH_SIZE));
  if (*Contents == nullptr)
    return ReportStatus(EFI_OUT_OF_RESOURCES, STR_DUMP_NO_MEMORY, DumpCatalogueHandle);
  PrintMessage(STR_DUMP_READING_FLASH, DumpCatalogueHandle);
  EFI_STATUS Status = ReadWholeFlash(*Contents);
  if (!EFI_ERROR(Status)) Status = ClearLeftover(Files, *Contents);
  if (!EFI_ERROR(Status)) Status = WriteBackupFile(Files.Temporary, *Contents);
  return Status;
}

// The board's backup from an earlier run, or a new one under the
// temporary name; *Made says which.
EFI_STATUS ObtainBackup(const BoardFiles &Files, UINT8 **Backup, bool *Made) {
  SHELL_FILE_HANDLE File = nullptr;
  // Opened just to learn whether it exists. Only EFI_NOT_FOUND leads to a new backup; any other
  // error stops the run, so a backup that is there but cannot be read is not replaced by a flash
  // that may have changed since.
  EFI_STATUS Status = OpenShellFile(Files.Backup, &File, EFI_FILE_MODE_READ, 0);
  *Made = Status == EFI_NOT_FOUND;
  if (*Made) return MakeBackup(Files, Backup);
  if (EFI_ERROR(Status))
    return ReportStatus(Status, STR_DUMP_BACKUP_UNREADABLE, DumpCatalogueHandle, Files.Backup,
                        Status);
  FileFunctionTable.CloseFile(File);
  PrintMessage(STR_DUMP_BACKUP_FOUND, DumpCatalogueHandle, Files.Backup);
  VOID *Contents = nullptr;
  UINTN Size = 0;
  Status = ReadImageFile(Files.Backup, &Contents, &Size);
  if (EFI_ERROR(Status))
    return ReportStatus(Status, STR_DUMP_BACKUP_UNREADABLE, DumpCatalogueHandle, Files.Backup,
                        Status);
  *Backup = static_cast<UINT8 *>(Contents);
  // TallyFlash reads FLASH_SIZE bytes from the backup, so a shorter file would be read past its
  // end. *Backup is set before this test so that the caller can free it after a refusal too.
  if (Size != FLASH_SIZE)
    return ReportStatus(EFI_VOLUME_CORRUPTED, STR_DUMP_BACKUP_WRONG_SIZE, DumpCatalogueHandle,
                        Files.Backup);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------- the finding --

EFI_STATUS TallyFlash(const UINT8 *Backup, const UINT8 *Image, FlashTally *Tally) {
  // One block is enough, as the backup and the image are in memory whole. The flash is read afresh
  // even when the backup was made moments ago.
  auto *Block = static_cast<UINT8 *>(AllocateBuffer(FLASH_BLOCK_SIZE));
  if (Block == nullptr)
    return ReportStatus(EFI_OUT_OF_RESOURCES, STR_DUMP_NO_MEMORY, DumpCatalogueHandle);
  PrintMessage(STR_DUMP_COMPARING_BOTH, DumpCatalogueHandle);
  const EFI_STATUS Status = WalkFlashBlocks(
      DumpCatalogueHandle, STR_DUMP_FLASH_READ_FAILED, [Backup, Image, Tally, Block](UINTN Index) {
        UINTN Size = FLASH_BLOCK_SIZE;
        const EFI_STATUS Read =
            ReadFlashRange(static_cast<UINT32>(FlashBlockAddress(Index)), &Size, Block);
        if (EFI_ERROR(Read)) return Read;
        // The same offset serves both buffers: block 2 starts at byte 8,192 of each.
        const UINTN Start = Index * FLASH_BLOCK_SIZE;
        TallyFlashBlock(Tally, Index, Block, Backup + Start, Image + Start);
        return EFI_SUCCESS;
      });
  gBootServices->FreePool(Block);
  return Status;
}

struct FindingText {
  FlashFinding Finding;  // the row's own, so that the order can be checked
  EFI_STRING_ID Message;
  EFI_STRING_ID Advice;  // 0: none
  const CHAR8 *Found;
  const CHAR8 *Done;
  const CHAR8 *DoneAfterBackup;
  EFI_STATUS Status;  // UPDATE_MAY_GO_ON_STATUS: the go
};

constexpr FindingText FINDINGS[] = {
    {FlashFinding::AlreadyUpdated, STR_DUMP_FOUND_UPDATED, 0, "already updated", "nothing to do",
     "backed up, nothing to do", EFI_SUCCESS},
    {FlashFinding::NotYetUpdated, STR_DUMP_FOUND_NOT_YET, 0, "not yet updated", "update may go on",
     "backed up, update may go on", UPDATE_MAY_GO_ON_STATUS},
    {FlashFinding::UpdateCutShort, STR_DUMP_FOUND_CUT_SHORT, 0, "update cut short",
     "update may go on to finish it", "backed up, update may go on to finish it",
     UPDATE_MAY_GO_ON_STATUS},
    {FlashFinding::Unknown, STR_DUMP_FOUND_UNKNOWN, STR_DUMP_UNKNOWN_ADVICE, "unknown flash",
     "stopped, nothing written", "backed up, stopped, nothing written", UNKNOWN_FLASH_STATUS},
};

constexpr bool FindingsInOrder() {
  for (UINTN Index = 0; Index < sizeof FINDINGS / sizeof FINDINGS[0]; ++Index)
    if (static_cast<UINTN>(FINDINGS[Index].Finding) != Index) return false;
  return sizeof FINDINGS / sizeof FINDINGS[0] == static_cast<UINTN>(FlashFinding::Unknown) + 1;
}
static_assert(FindingsInOrder(), "one row per FlashFinding, in its order");

VOID ReportFinding(const FlashTally &Tally, bool Made, RunRecord *Record, EFI_STATUS *Status) {
  const FindingText &Text = FINDINGS[static_cast<UINTN>(ClassifyFlash(Tally))];
  PrintMessage(Text.Message, DumpCatalogueHandle, static_cast<UINT32>(Tally.DifferFromImage),
               static_cast<UINT32>(Tally.DifferFromBackup));
  if (Text.Advice != 0) PrintMessage(Text.Advice, DumpCatalogueHandle);
  Record->Found = Text.Found;
  Record->Done = Made ? Text.DoneAfterBackup : Text.Done;
  Record->Differing = Tally.DifferFromImage;
  *Status = Text.Status;
}

// On a first meeting the finding's read of the flash is the backup's
// second reading: a block that differs from the copy just made means that
// the reads disagree, and the copy is not the board's backup.
EFI_STATUS AcceptBackup(const BoardFiles &Files, const FlashTally &Tally, RunRecord *Record) {
  if (Tally.DifferFromBackup != 0) {
    DeleteDisagreeingCopy(Files);
    Record->Found = "flash reads disagree";
    Record->Done = "stopped, no backup kept";
    return ReportStatus(FLASH_READS_DISAGREE_STATUS, STR_DUMP_READS_DISAGREE, DumpCatalogueHandle,
                        static_cast<UINT32>(Tally.DifferFromBackup));
  }
  const EFI_STATUS Status = NameBackup(Files);
  if (EFI_ERROR(Status)) Record->Done = "stopped, the backup failed";
  return Status;
}

EFI_STATUS FindWhatTheFlashIs(const UINT8 *Backup, const UINT8 *Image, const BoardFiles &Files,
                              bool Made, RunRecord *Record) {
  FlashTally Tally{};
  EFI_STATUS Status = TallyFlash(Backup, Image, &Tally);
  if (EFI_ERROR(Status)) {
    if (Made) DeleteDisagreeingCopy(Files);
    Record->Done = Made ? "stopped, the backup failed" : "stopped, the flash read failed";
    return Status;
  }
  if (Made) {
    Status = AcceptBackup(Files, Tally, Record);
    if (EFI_ERROR(Status)) return Status;
    // The log names the backup made, now that it is the board's.
    Sha256Of(Backup, FLASH_SIZE, Record->BackupDigest);
    Record->BackupHashed = TRUE;
  }
  ReportFinding(Tally, Made, Record, &Status);
  return Status;
}

// What the log says of a stop before the backup, by its status.
const CHAR8 *StopBeforeBackup(EFI_STATUS Status) {
  if (Status == IMAGE_NOT_AS_MADE_STATUS)
    return "stopped, the image is not the one the stick was made with";
  if (Status == MANIFEST_LOST_STATUS) return "stopped, the stick's manifest is missing or unreadable";
  if (Status == WRONG_BOARD_STATUS) return "stopped, the image is not meant for this board";
  return "stopped, the image did not load";
}

// The image and the stick's manifest are checked before the backup: a
// damaged or wrong image leaves no trace on the stick but the log line.
EFI_STATUS CheckWithFiles(const CHAR16 *ImagePath, const BoardFiles &Files, StickCheck *Check,
                          RunRecord *Record) {
  FindStickManifest(ImagePath, Check);
  UINT8 *Image = nullptr;
  EFI_STATUS Status = LoadFlashImage(ImagePath, DumpCatalogueHandle, DUMP_IMAGE_FILE_TEXTS, &Image);
  Status = CheckStickImage(ImagePath, Image, Status, Check);
  if (EFI_ERROR(Status)) {
    Record->Done = StopBeforeBackup(Status);
    gBootServices->FreePool(Image);
    return Status;
  }
  UINT8 *Backup = nullptr;
  bool Made = false;
  Status = ObtainBackup(Files, &Backup, &Made);
  if (EFI_ERROR(Status)) {
    Record->Done = Made ? "stopped, the backup failed" : "stopped, the backup did not load";
  } else {
    Status = FindWhatTheFlashIs(Backup, Image, Files, Made, Record);
  }
  gBootServices->FreePool(Backup);
  gBootServices->FreePool(Image);
  return Status;
}

// The check's own files beside the image, whatever the board: an image
// under one of these names would be appended to, replaced, or read as the
// stick's manifest or marker.
bool NamedLikeCheckFile(const CHAR16 *ImagePath) {
  const CHAR16 *Leaf = ImagePath + ImageFolderLength(ImagePath);
  UINTN Length = StrLength(Leaf);
  // FAT takes no trailing dots or blanks: "romwright.log." is the log.
  while (Length != 0 && (Leaf[Length - 1] == u'.' || Leaf[Length - 1] == u' ')) --Length;
  constexpr const CHAR16 *CHECK_FILES[] = {u"romwright.log", u"backup.bin", u"backup.tmp",
                                           MANIFEST_FILE_NAME, STICK_MARKER_FILE_NAME};
  for (const CHAR16 *Name : CHECK_FILES)
    if (SameNameIgnoringCase(Leaf, Length, Name)) return true;
  return false;
}

// The board named by the stick's files beside the image, and shown, for a
// check or a failure's record; an image named like one of those files, or
// a path too long for them, is refused.
EFI_STATUS NameAndShowTheBoard(const CHAR16 *ImagePath, BoardFiles *Files) {
  if (NamedLikeCheckFile(ImagePath))
    return ReportStatus(EFI_INVALID_PARAMETER, STR_DUMP_IMAGE_NAMED_LIKE_CHECK,
                        DumpCatalogueHandle, ImagePath);
  BoardIdentity Identity;
  FindBoardIdentity(&Identity);
  if (!NameBoardFiles(ImagePath, Identity, Files))
    return ReportStatus(EFI_INVALID_PARAMETER, STR_DUMP_PATH_TOO_LONG, DumpCatalogueHandle);
  ShowIdentity(Identity, Files->Backup);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CheckUpdateSafety(const CHAR16 *ImagePath) {
  BoardFiles Files;
  const EFI_STATUS Named = NameAndShowTheBoard(ImagePath, &Files);
  if (EFI_ERROR(Named)) return Named;
  RunRecord Record{Files.Board, ImagePath, "nothing", "", LOG_NOT_COMPARED};
  FirmwareInformation Firmware;
  FindFirmwareInformation(&Firmware);
  Record.Firmware = &Firmware;
  StickCheck Check;
  const EFI_STATUS Status = CheckWithFiles(ImagePath, Files, &Check, &Record);
  Record.ImageDigest = Check.Hashed ? Check.ImageDigest : nullptr;
  Record.Manifest = Check.ManifestWord;
  Record.Model = Check.ModelWord;
  AppendRunLog(Files.Log, Record);
  return Status;
}

EFI_STATUS RecordUpdateFailure(UINT32 Status, const CHAR16 *ImagePath) {
  if (Status == 0) {
    PrintMessage(STR_DUMP_NOT_A_FAILURE, DumpCatalogueHandle);
    return EFI_SUCCESS;
  }
  BoardFiles Files;
  const EFI_STATUS Named = NameAndShowTheBoard(ImagePath, &Files);
  if (EFI_ERROR(Named)) return Named;
  // The line's grammar is the check's: the finding, then the updater's status as its action.
  CHAR8 Done[40];
  FormatToBufferVariadic(Done, sizeof Done, 0, "updater returned 0x%08X", Status);
  RunRecord Record{Files.Board, ImagePath, "update failed", Done, LOG_NOT_COMPARED};
  // The firmware the failed update left the board running, on the record too.
  FirmwareInformation Firmware;
  FindFirmwareInformation(&Firmware);
  Record.Firmware = &Firmware;
  const EFI_STATUS Logged = AppendRunLog(Files.Log, Record);
  if (!EFI_ERROR(Logged))
    PrintMessage(STR_DUMP_FAILURE_RECORDED, DumpCatalogueHandle, Status, Files.Log);
  return Logged;
}

EFI_STATUS ShowBoardIdentity() {
  BoardIdentity Identity;
  FindBoardIdentity(&Identity);
  BoardFiles Files;
  NameBoardFiles(u"", Identity, &Files);
  ShowIdentity(Identity, Files.Backup);
  ShowBoardProducts();
  ShowBoardFirmware();
  ShowSealState();
  return Identity.Kind == IdentityKind::None ? EFI_NOT_FOUND : EFI_SUCCESS;
}
