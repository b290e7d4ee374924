#include "dump/backup_file.h"

#include "base/memory.h"
#include "base/text.h"
#include "dump/dump_sequence.h"
#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

constexpr UINT64 CREATE_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
// The second open may delete the file, so it asks for writing as well.
constexpr UINT64 READ_BACK_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Each folder on the way to Name, from the top down: the shells create one
// level at a time. A folder that cannot be made shows when the file cannot.
VOID CreateParentFolders(const CHAR16 *Name) {
  auto *Path = static_cast<CHAR16 *>(
      AllocateCopyBuffer((StrLength(Name) + 1) * sizeof(CHAR16), Name));
  if (Path == nullptr) return;
  NormalizePath(Path);
  for (CHAR16 *Cursor = Path; *Cursor != 0; ++Cursor) {
    // A backslash after the volume's colon, or in front, is the root.
    if (*Cursor != u'\\' || Cursor == Path || Cursor[-1] == u':') continue;
    *Cursor = 0;
    SHELL_FILE_HANDLE Folder = nullptr;
    if (!EFI_ERROR(CreateDirectoryByName(Path, &Folder))) FileFunctionTable.CloseFile(Folder);
    *Cursor = u'\\';
  }
  gBootServices->FreePool(Path);
}

// A write that reports success for fewer bytes (a full volume, on some
// file systems) is as much a failure as one that says so.
EFI_STATUS WriteWholePart(SHELL_FILE_HANDLE File, const UINT8 *Contents) {
  UINTN Count = FLASH_SIZE;
  EFI_STATUS Status = FileFunctionTable.WriteFile(File, &Count, const_cast<UINT8 *>(Contents));
  if (EFI_ERROR(Status)) return Status;
  if (Count != FLASH_SIZE) return EFI_VOLUME_FULL;
  return FileFunctionTable.FlushFile(File);
}

EFI_STATUS CompareWithPart(SHELL_FILE_HANDLE File, const UINT8 *Contents) {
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

// Deleting closes the handle, whether or not the file could go.
EFI_STATUS DeletePartialFile(SHELL_FILE_HANDLE File, const CHAR16 *Name, EFI_STATUS Status) {
  const EFI_STATUS Deleted = FileFunctionTable.DeleteFile(File);
  PrintMessage(Deleted == EFI_SUCCESS ? STR_DUMP_PARTIAL_DELETED : STR_DUMP_PARTIAL_KEPT,
               DumpCatalogueHandle, Name);
  return Status;
}

// Opens the file once more to delete it. Where it surely exists, failing
// even that is worth saying.
EFI_STATUS DeleteByName(const CHAR16 *Name, EFI_STATUS Status, bool SurelyThere) {
  SHELL_FILE_HANDLE File = nullptr;
  if (!EFI_ERROR(OpenShellFile(Name, &File, READ_BACK_MODE, 0)))
    return DeletePartialFile(File, Name, Status);
  if (SurelyThere) PrintMessage(STR_DUMP_PARTIAL_KEPT, DumpCatalogueHandle, Name);
  return Status;
}

}  // namespace

EFI_STATUS WriteBackupFile(const CHAR16 *Name, const UINT8 *Contents) {
  PrintMessage(STR_DUMP_WRITING_FILE, DumpCatalogueHandle, Name);
  CreateParentFolders(Name);
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenShellFile(Name, &File, CREATE_MODE, 0);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_CREATE_FAILED, DumpCatalogueHandle, Name, Status);
    // The create can fail after the file came to be (setting its attributes).
    return DeleteByName(Name, Status, false);
  }
  Status = WriteWholePart(File, Contents);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_WRITE_FAILED, DumpCatalogueHandle, Name, Status);
    return DeletePartialFile(File, Name, Status);
  }
  // The read-back below proves what reached the volume; a close has
  // nothing further to say.
  FileFunctionTable.CloseFile(File);

  Status = OpenShellFile(Name, &File, READ_BACK_MODE, 0);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_VERIFY_FAILED, DumpCatalogueHandle, Name, Status);
    return DeleteByName(Name, Status, true);
  }
  Status = CompareWithPart(File, Contents);
  if (EFI_ERROR(Status)) {
    PrintMessage(STR_DUMP_VERIFY_FAILED, DumpCatalogueHandle, Name, Status);
    return DeletePartialFile(File, Name, Status);
  }
  FileFunctionTable.CloseFile(File);
  PrintMessage(STR_DUMP_BACKUP_VERIFIED, DumpCatalogueHandle, Name);
  return EFI_SUCCESS;
}
