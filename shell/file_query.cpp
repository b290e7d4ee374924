/*
 * Answers directory and regular-file questions from the attribute in a file's information record;
 * the query by name opens the file for reading, asks about the handle and closes it again.
 */
#include "shell/file_query.h"

#include "firmware/efi_globals.h"
#include "shell/direct_file_operations.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"

EFI_STATUS IsDirectoryHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO *Info = GetFileInfoOfHandle(FileHandle);
  if (Info == nullptr) return EFI_INVALID_PARAMETER;
  // EFI_NOT_FOUND here means the record was read and is not a directory's; an unreadable one has
  // already given EFI_INVALID_PARAMETER.
  const EFI_STATUS Status =
      (Info->Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  gBootServices->FreePool(Info);
  return Status;
}

EFI_STATUS IsRegularFile(const CHAR16 *FileName) {
  SHELL_FILE_HANDLE File = nullptr;
  const EFI_STATUS Opened = OpenShellFile(FileName, &File, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Opened)) return Opened;
  // Information that cannot be read does not make the name a directory.
  const EFI_STATUS Status = IsDirectoryHandle(File) == EFI_SUCCESS ? EFI_NOT_FOUND : EFI_SUCCESS;
  FileFunctionTable.CloseFile(File);
  return Status;
}
