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
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

constexpr UINTN BOARD_PATH_MAX_CHARS = IMAGE_PATH_MAX_CHARS + BOARD_NAME_MAX_CHARS + 32;

// The stick's files for this board, beside the image.
struct BoardFiles {
  CHAR16 Backup[BOARD_PATH_MAX_CHARS];
  CHAR16 Temporary[BOARD_PATH_MAX_CHARS];
  CHAR16 Log[BOARD_PATH_MAX_CHARS];
  CHAR16 BackupName[BOARD_NAME_MAX_CHARS + 16];  // as it shows in the folder
  CHAR16 Board[BOARD_NAME_MAX_CHARS + 16];       // what the log calls the board
};

// Folder (its first FolderUnits units) followed by the pieces, or false
// when that does not fit.
bool Compose(CHAR16 *Path, const CHAR16 *Folder, UINTN FolderUnits, const CHAR16 *First,
             const CHAR16 *Second = u"", const CHAR16 *Third = u"") {
  UINTN Used = 0;
  for (UINTN Index = 0; Index < FolderUnits; ++Index) Path[Used++] = Folder[Index];
  const CHAR16 *const Pieces[] = {First, Second, Third};
  for (const CHAR16 *Piece : Pieces) {
    const UINTN Length = StrLength(Piece);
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

// A file left by a backup that the power cut short; it never was a backup.
VOID DeleteLeftover(const CHAR16 *Path) {
  SHELL_FILE_HANDLE File = nullptr;
  if (!EFI_ERROR(OpenShellFile(Path, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
    FileFunctionTable.DeleteFile(File);
}

// Gives the file at Path the name Leaf in its folder.
EFI_STATUS RenameFile(const CHAR16 *Path, const CHAR16 *Leaf) {
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenShellFile(Path, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_INFO *Info = FileFunctionTable.GetFileInfo(File);
  const UINTN Bytes = SIZE_OF_EFI_FILE_INFO + (StrLength(Leaf) + 1) * sizeof(CHAR16);
  auto *Renamed =
      Info == nullptr ? nullptr : static_cast<EFI_FILE_INFO *>(AllocateZeroBuffer(Bytes));
  Status = EFI_OUT_OF_RESOURCES;
  if (Renamed != nullptr) {
    CopyMemory(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
    Renamed->Size = Bytes;
    CopyMemory(Renamed->FileName, Leaf, Bytes - SIZE_OF_EFI_FILE_INFO);
    Status = FileFunctionTable.SetFileInfo(File, Renamed);
  }
  gBootServices->FreePool(Renamed);
  gBootServices->FreePool(Info);
  const EFI_STATUS Closed = FileFunctionTable.CloseFile(File);
  return EFI_ERROR(Status) ? Status : Closed;
}

// The first meeting with a board: the whole flash, verified under the
// temporary name, then given the backup's name. On success *Contents is
// the flash as backed up, the caller's to free.
EFI_STATUS MakeBackup(const BoardFiles &Files, UINT8 **Contents) {
  PrintMessage(STR_DUMP_FIRST_MEETING, DumpCatalogueHandle);
  DeleteLeftover(Files.Temporary);
  *Contents = static_cast<UINT8 *>(AllocateBuffer(FLASH_SIZE));
  if (*Contents == nullptr)
    return ReportStatus(EFI_OUT_OF_RESOURCES, STR_DUMP_NO_MEMORY, DumpCatalogueHandle);
  PrintMessage(STR_DUMP_READING_FLASH, DumpCatalogueHandle);
  EFI_STATUS Status = ReadWholeFlash(*Contents);
  if (!EFI_ERROR(Status)) Status = WriteBackupFile(Files.Temporary, *Contents);
  if (EFI_ERROR(Status)) return Status;
  Status = RenameFile(Files.Temporary, Files.BackupName);
  if (EFI_ERROR(Status))
    return ReportStatus(Status, STR_DUMP_RENAME_FAILED, DumpCatalogueHandle, Files.Temporary,
                        Files.Backup, Status);
  PrintMessage(STR_DUMP_BACKUP_KEPT, DumpCatalogueHandle, Files.Backup);
  return EFI_SUCCESS;
}

// The board's backup from an earlier run, or a new one; *Made says which.
EFI_STATUS ObtainBackup(const BoardFiles &Files, UINT8 **Backup, bool *Made) {
  SHELL_FILE_HANDLE File = nullptr;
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
  if (Size != FLASH_SIZE)
    return ReportStatus(EFI_VOLUME_CORRUPTED, STR_DUMP_BACKUP_WRONG_SIZE, DumpCatalogueHandle,
                        Files.Backup);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------- the finding --

EFI_STATUS TallyFlash(const UINT8 *Backup, const UINT8 *Image, FlashTally *Tally) {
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
        const UINTN Start = Index * FLASH_BLOCK_SIZE;
        TallyFlashBlock(Tally, Index, Block, Backup + Start, Image + Start);
        return EFI_SUCCESS;
      });
  gBootServices->FreePool(Block);
  return Status;
}

struct FindingText {
  EFI_STRING_ID Message;
  EFI_STRING_ID Advice;  // 0: none
  const CHAR8 *Found;
  const CHAR8 *Done;
  const CHAR8 *DoneAfterBackup;
  EFI_STATUS Status;
};

constexpr FindingText FINDINGS[] = {
    {STR_DUMP_FOUND_UPDATED, 0, "already updated", "nothing to do", "backed up, nothing to do",
     EFI_SUCCESS},
    {STR_DUMP_FOUND_NOT_YET, 0, "not yet updated", "update may go on",
     "backed up, update may go on", UPDATE_MAY_GO_ON_STATUS},
    {STR_DUMP_FOUND_CUT_SHORT, 0, "update cut short", "update may go on to finish it",
     "backed up, update may go on to finish it", UPDATE_MAY_GO_ON_STATUS},
    {STR_DUMP_FOUND_UNKNOWN, STR_DUMP_UNKNOWN_ADVICE, "unknown flash", "stopped, nothing written",
     "backed up, stopped, nothing written", UNKNOWN_FLASH_STATUS},
};

EFI_STATUS Decide(const UINT8 *Backup, const UINT8 *Image, const BoardFiles &Files, bool Made,
                  RunRecord *Record) {
  FlashTally Tally{};
  EFI_STATUS Status = TallyFlash(Backup, Image, &Tally);
  if (EFI_ERROR(Status)) return Status;
  const FindingText &Text = FINDINGS[static_cast<UINTN>(ClassifyFlash(Tally))];
  PrintMessage(Text.Message, DumpCatalogueHandle, static_cast<UINT32>(Tally.DifferFromImage),
               static_cast<UINT32>(Tally.DifferFromBackup), Files.Backup);
  if (Text.Advice != 0) PrintMessage(Text.Advice, DumpCatalogueHandle);
  Record->Found = Text.Found;
  Record->Done = Made ? Text.DoneAfterBackup : Text.Done;
  Record->Differing = Tally.DifferFromImage;
  return Text.Status;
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
    if (Made) {
      Sha256Of(Backup, FLASH_SIZE, Record->BackupDigest);
      Record->BackupHashed = TRUE;
    }
    Status = Decide(Backup, Image, Files, Made, Record);
  }
  gBootServices->FreePool(Backup);
  gBootServices->FreePool(Image);
  return Status;
}

}  // namespace

EFI_STATUS CheckUpdateSafety(const CHAR16 *ImagePath) {
  BoardIdentity Identity;
  FindBoardIdentity(&Identity);
  BoardFiles Files;
  if (!NameBoardFiles(ImagePath, Identity, &Files))
    return ReportStatus(EFI_INVALID_PARAMETER, STR_DUMP_PATH_TOO_LONG, DumpCatalogueHandle);
  ShowIdentity(Identity, Files.Backup);
  RunRecord Record{Files.Board, ImagePath, "nothing", "", LOG_NOT_COMPARED};
  StickCheck Check;
  const EFI_STATUS Status = CheckWithFiles(ImagePath, Files, &Check, &Record);
  Record.ImageDigest = Check.Hashed ? Check.ImageDigest : nullptr;
  Record.Manifest = Check.ManifestWord;
  Record.Model = Check.ModelWord;
  AppendRunLog(Files.Log, Record);
  return Status;
}

EFI_STATUS ShowBoardIdentity() {
  BoardIdentity Identity;
  FindBoardIdentity(&Identity);
  BoardFiles Files;
  NameBoardFiles(u"", Identity, &Files);
  ShowIdentity(Identity, Files.Backup);
  ShowBoardProducts();
  return Identity.Kind == IdentityKind::None ? EFI_NOT_FOUND : EFI_SUCCESS;
}
