#include "dump/backup_file.h"

#include "base/memory.h"
#include "base/text.h"
#include "dump/dump_state.h"
#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "shell/direct_file_operations.h"
#include "shell/file_open.h"
#include "shell/file_query.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

constexpr UINT64 CREATE_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
// The second open may delete the file, so it asks for writing as well.
constexpr UINT64 READ_BACK_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// A backslash that ends a folder's name: not the root's (in front, or after
// the volume's colon), and not a trailing one, after which no name follows.
bool EndsFolder(const CHAR16 *Path, const CHAR16 *Cursor) {
  return *Cursor == u'\\' && Cursor != Path && Cursor[-1] != u':' && Cursor[1] != 0;
}

UINTN FolderLevels(const CHAR16 *Path) {
  UINTN Levels = 0;
  for (const CHAR16 *Cursor = Path; *Cursor != 0; ++Cursor) Levels += EndsFolder(Path, Cursor);
  return Levels;
}

// A folder that is there is used as it is, and anything else under its name
// stops the backup; a missing one is made as a folder and held open, so
// that it can be removed again without its name.
EFI_STATUS MakeFolder(const CHAR16 *Path, BackupTarget *Target) {
  SHELL_FILE_HANDLE Folder = nullptr;
  EFI_STATUS Status = OpenShellFile(Path, &Folder, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    Status = IsDirectoryHandle(Folder);
    FileFunctionTable.CloseFile(Folder);
    if (Status == EFI_NOT_FOUND) return EFI_ACCESS_DENIED;
    return Status;
  }
  if (Status != EFI_NOT_FOUND) return Status;
  Status = CreateDirectoryByName(Path, &Folder);
  if (EFI_ERROR(Status)) return Status;
  Target->Folders[Target->FolderCount++] = Folder;
  return EFI_SUCCESS;
}

// One level at a time from the top down, as the shells create them.
EFI_STATUS MakeFolders(BackupTarget *Target) {
  CHAR16 *Path = Target->Path;
  for (CHAR16 *Cursor = Path; *Cursor != 0; ++Cursor) {
    if (!EndsFolder(Path, Cursor)) continue;
    *Cursor = 0;
    const EFI_STATUS Status = MakeFolder(Path, Target);
    *Cursor = u'\\';
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

VOID CloseFolders(BackupTarget *Target) {
  for (UINTN Index = 0; Index < Target->FolderCount; ++Index)
    FileFunctionTable.CloseFile(Target->Folders[Index]);
  Target->FolderCount = 0;
}

// From the bottom up; each made folder held only what this run put there,
// so once one cannot go, those above it cannot either.
VOID RemoveFolders(BackupTarget *Target) {
  while (Target->FolderCount != 0) {
    SHELL_FILE_HANDLE Folder = Target->Folders[Target->FolderCount - 1];
    --Target->FolderCount;
    // Deleting closes the handle, whether or not the folder could go.
    if (FileFunctionTable.DeleteFile(Folder) != EFI_SUCCESS) break;
  }
  CloseFolders(Target);
}

VOID SayKept(BackupTarget *Target) {
  PrintRenderedMessage(Target->KeptNotice);
  Target->KeptNotice = nullptr;
}

// Room for the record of a file whose name a FAT volume allows.
struct FileRecord {
  EFI_FILE_INFO Info;
  CHAR16 Name[256];
};

enum class FileFound { NewEmpty, WasThere, Unknown };

// Whether File is what the create was to make, a new empty file: a folder
// or a file with contents was there before this run; without a whole
// record (*Failed says why) it stays unknown. The record is read into the
// stack, so that an exhausted pool cannot leave that unknown.
FileFound CheckNewEmptyFile(SHELL_FILE_HANDLE File, EFI_STATUS *Failed) {
  FileRecord Record;
  *Failed = FillFileInfoOfHandle(File, &Record.Info, sizeof Record);
  if (EFI_ERROR(*Failed)) return FileFound::Unknown;
  if ((Record.Info.Attribute & EFI_FILE_DIRECTORY) != 0 || Record.Info.FileSize != 0)
    return FileFound::WasThere;
  return FileFound::NewEmpty;
}

// Closes a file that may be this run's but could not be shown to be, and
// names it.
EFI_STATUS KeepUnknownFile(BackupTarget *Target, SHELL_FILE_HANDLE File, EFI_STATUS Status) {
  FileFunctionTable.CloseFile(File);
  SayKept(Target);
  CloseFolders(Target);
  return Status;
}

// Deleting closes the handle, whether or not the file could go.
EFI_STATUS DeletePartialFile(BackupTarget *Target, SHELL_FILE_HANDLE File, EFI_STATUS Status) {
  if (FileFunctionTable.DeleteFile(File) != EFI_SUCCESS) {
    SayKept(Target);
    CloseFolders(Target);
    return Status;
  }
  PrintMessage(STR_DUMP_PARTIAL_DELETED, DumpCatalogueHandle, Target->Name);
  RemoveFolders(Target);
  return Status;
}

// A create that failed may have made the file first (the UEFI shell sets its
// attributes once the file exists). The name was free, so what stands there
// now and shows itself to be the new empty file is this run's own.
EFI_STATUS RemoveFailedCreate(BackupTarget *Target, EFI_STATUS Status) {
  SHELL_FILE_HANDLE File = nullptr;
  const EFI_STATUS Opened = OpenShellFile(Target->Path, &File, READ_BACK_MODE, 0);
  if (Opened == EFI_NOT_FOUND) {
    RemoveFolders(Target);
    return Status;
  }
  if (EFI_ERROR(Opened)) {
    SayKept(Target);
    CloseFolders(Target);
    return Status;
  }
  EFI_STATUS Failed = EFI_SUCCESS;
  const FileFound Found = CheckNewEmptyFile(File, &Failed);
  if (Found == FileFound::NewEmpty) return DeletePartialFile(Target, File, Status);
  if (Found == FileFound::Unknown) return KeepUnknownFile(Target, File, Status);
  FileFunctionTable.CloseFile(File);
  CloseFolders(Target);
  return Status;
}

EFI_STATUS CreateBackupFile(BackupTarget *Target, SHELL_FILE_HANDLE *File) {
  EFI_STATUS Status = MakeFolders(Target);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_CREATE_FAILED, DumpCatalogueHandle, Target->Name, Status);
    RemoveFolders(Target);
    return Status;
  }
  Status = OpenShellFile(Target->Path, File, CREATE_MODE, 0);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_CREATE_FAILED, DumpCatalogueHandle, Target->Name, Status);
    return RemoveFailedCreate(Target, Status);
  }
  const FileFound Found = CheckNewEmptyFile(*File, &Status);
  if (Found == FileFound::NewEmpty) return EFI_SUCCESS;
  if (Found == FileFound::WasThere) {
    // What was there before is left as it was.
    FileFunctionTable.CloseFile(*File);
    PrintMessage(STR_DUMP_FILE_EXISTS, DumpCatalogueHandle, Target->Name);
    RemoveFolders(Target);
    return EFI_ACCESS_DENIED;
  }
  // The name was free when the target was prepared, and the create that
  // succeeded made this file: a record refused (whatever the status) does
  // not make it another's, so it goes with the folders made for it.
  PrintMessage(STR_DUMP_CREATE_FAILED, DumpCatalogueHandle, Target->Name, Status);
  return DeletePartialFile(Target, *File, Status);
}

// A write that reports success for fewer bytes (a full volume, on some
// file systems) is as much a failure as one that says so.
EFI_STATUS WriteWholeFlash(SHELL_FILE_HANDLE File, const UINT8 *Contents) {
  UINTN Count = FLASH_SIZE;
  EFI_STATUS Status = FileFunctionTable.WriteFile(File, &Count, const_cast<UINT8 *>(Contents));
  if (EFI_ERROR(Status)) return Status;
  if (Count != FLASH_SIZE) return EFI_VOLUME_FULL;
  return FileFunctionTable.FlushFile(File);
}

// The file is read back through a handle of its own, opened after the
// flush; the writing handle stays open until then, so that a failed open
// can still delete the file through it.
EFI_STATUS VerifyBackupFile(BackupTarget *Target, SHELL_FILE_HANDLE File, const UINT8 *Contents) {
  SHELL_FILE_HANDLE Back = nullptr;
  EFI_STATUS Status = OpenShellFile(Target->Path, &Back, READ_BACK_MODE, 0);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_VERIFY_FAILED, DumpCatalogueHandle, Target->Name, Status);
    return DeletePartialFile(Target, File, Status);
  }
  // The read-back proves what reached the volume; a close has nothing
  // further to say.
  FileFunctionTable.CloseFile(File);
  Status = CompareFileWithFlash(Back, Contents);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_VERIFY_FAILED, DumpCatalogueHandle, Target->Name, Status);
    return DeletePartialFile(Target, Back, Status);
  }
  FileFunctionTable.CloseFile(Back);
  CloseFolders(Target);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PrepareBackupTarget(const CHAR16 *Name, BackupTarget *Target) {
  ZeroMemory(Target, sizeof *Target);
  Target->Name = Name;
  const UINTN Bytes = (StrLength(Name) + 1) * sizeof(CHAR16);
  Target->Path = NormalizePath(static_cast<CHAR16 *>(AllocateCopyBuffer(Bytes, Name)));
  if (Target->Path != nullptr) {
    Target->Folders = static_cast<SHELL_FILE_HANDLE *>(
        AllocateBuffer((FolderLevels(Target->Path) + 1) * sizeof(SHELL_FILE_HANDLE)));
    Target->KeptNotice = RenderMessage(STR_DUMP_PARTIAL_KEPT, DumpCatalogueHandle, Name);
  }
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Target->KeptNotice != nullptr && Target->Folders != nullptr) {
    SHELL_FILE_HANDLE File = nullptr;
    Status = OpenShellFile(Target->Path, &File, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) {
      FileFunctionTable.CloseFile(File);
      ReleaseBackupTarget(Target);
      return ReportStatus(EFI_ACCESS_DENIED, STR_DUMP_FILE_EXISTS, DumpCatalogueHandle, Name);
    }
    // Only "not found" says the name is free; any other failure leaves it
    // unknown whether something is there that the create would open.
    if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  }
  ReleaseBackupTarget(Target);
  return ReportStatus(Status, STR_DUMP_CREATE_FAILED, DumpCatalogueHandle, Name, Status);
}

EFI_STATUS WriteBackupTarget(BackupTarget *Target, const UINT8 *Contents) {
  PrintMessage(STR_DUMP_WRITING_FILE, DumpCatalogueHandle, Target->Name);
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = CreateBackupFile(Target, &File);
  if (EFI_ERROR(Status)) return Status;
  Status = WriteWholeFlash(File, Contents);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_WRITE_FAILED, DumpCatalogueHandle, Target->Name, Status);
    return DeletePartialFile(Target, File, Status);
  }
  Status = VerifyBackupFile(Target, File, Contents);
  if (EFI_ERROR(Status)) return Status;
  PrintMessage(STR_DUMP_BACKUP_VERIFIED, DumpCatalogueHandle, Target->Name);
  return EFI_SUCCESS;
}

EFI_STATUS CompareFileWithFlash(SHELL_FILE_HANDLE File, const UINT8 *Contents) {
  UINT64 Size = 0;
  EFI_STATUS Status = FileFunctionTable.GetFileSize(File, &Size);
  if (EFI_ERROR(Status)) return Status;
  if (Size != FLASH_SIZE) return EFI_VOLUME_CORRUPTED;
  auto *Back = static_cast<UINT8 *>(AllocateBuffer(FLASH_SIZE));
  if (Back == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN Count = FLASH_SIZE;
  Status = FileFunctionTable.ReadFile(File, &Count, Back);
  if (!EFI_ERROR(Status) && (Count != FLASH_SIZE || CompareMemory(Back, Contents, FLASH_SIZE) != 0))
    Status = EFI_VOLUME_CORRUPTED;
  gBootServices->FreePool(Back);
  return Status;
}

VOID ReleaseBackupTarget(BackupTarget *Target) {
  CloseFolders(Target);
  VOID *const Buffers[] = {Target->Folders, Target->KeptNotice, Target->Path};
  for (VOID *Buffer : Buffers)
    if (Buffer != nullptr) gBootServices->FreePool(Buffer);
  ZeroMemory(Target, sizeof *Target);
}

EFI_STATUS WriteBackupFile(const CHAR16 *Name, const UINT8 *Contents) {
  BackupTarget Target;
  EFI_STATUS Status = PrepareBackupTarget(Name, &Target);
  if (EFI_ERROR(Status)) return Status;
  Status = WriteBackupTarget(&Target, Contents);
  ReleaseBackupTarget(&Target);
  return Status;
}
