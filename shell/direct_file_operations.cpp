/*
 * Carries out file operations by calling an EFI_FILE_PROTOCOL instance straight through the
 * handle, which is cast without a check of its kind. Null handles are refused before the cast
 * pointer is used. File information fetched here is checked for wholeness before it is handed on,
 * and the size query is built on that checked record.
 */
#include "shell/direct_file_operations.h"

#include "base/sized_fetch.h"
#include "firmware/efi_globals.h"

namespace {

EFI_FILE_PROTOCOL *AsFile(SHELL_FILE_HANDLE FileHandle) {
  return static_cast<EFI_FILE_PROTOCOL *>(FileHandle);
}

}  // namespace

BOOLEAN IsWholeFileInfo(const EFI_FILE_INFO *Info, UINTN Bytes) {
  if (Bytes < SIZE_OF_EFI_FILE_INFO) return FALSE;
  // Counts whole characters only: five bytes past the fixed part give two units, and the odd byte
  // is ignored. A bare fixed part gives none, so it is not whole.
  const UINTN NameUnits = (Bytes - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  for (UINTN Index = 0; Index < NameUnits; ++Index)
    if (Info->FileName[Index] == 0) return TRUE;
  return FALSE;
}

// The caller owns the returned record and frees it with FreePool. Null stands alike for a null
// handle, a failed fetch and a record that is not whole.
EFI_FILE_INFO *EFIAPI GetFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return nullptr;
  EFI_FILE_PROTOCOL *File = AsFile(FileHandle);
  EFI_FILE_INFO *Info = nullptr;
  UINTN Size = 0;
  FetchSized(
      [File](UINTN *Size, EFI_FILE_INFO *Buffer) {
        return File->GetInfo(File, &EFI_FILE_INFO_ID, Size, Buffer);
      },
      Fetched::Record, &Info, &Size);
  if (Info != nullptr && !IsWholeFileInfo(Info, Size)) {
    gBootServices->FreePool(Info);
    return nullptr;
  }
  return Info;
}

EFI_STATUS FillFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle, EFI_FILE_INFO *Record,
                                UINTN RecordBytes) {
  if (FileHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL *File = AsFile(FileHandle);
  UINTN Size = RecordBytes;
  const EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Record);
  if (EFI_ERROR(Status)) return Status;
  // Size now holds the length the file system reported. It is held against RecordBytes first, so
  // the search for the name's end cannot run beyond the caller's buffer.
  return Size <= RecordBytes && IsWholeFileInfo(Record, Size) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI SetFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL *File = AsFile(FileHandle);
  // The length passed is the record's own Size field, so the caller must make sure the record
  // really is that long.
  return File->SetInfo(File, &EFI_FILE_INFO_ID, static_cast<UINTN>(FileInfo->Size),
                       const_cast<EFI_FILE_INFO *>(FileInfo));
}

EFI_STATUS EFIAPI ReadFileOfHandle(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Read(AsFile(FileHandle), ReadSize, Buffer);
}

EFI_STATUS EFIAPI WriteFileOfHandle(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Write(AsFile(FileHandle), BufferSize, Buffer);
}

EFI_STATUS EFIAPI CloseFileOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Close(AsFile(FileHandle));
}

EFI_STATUS EFIAPI DeleteFileOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  // Delete also closes the handle, even when the file could not be removed, so the caller must not
  // use or close it again.
  return AsFile(FileHandle)->Delete(AsFile(FileHandle));
}

EFI_STATUS EFIAPI GetFilePositionOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  if (FileHandle == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->GetPosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI SetFilePositionOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->SetPosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI FlushFileOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Flush(AsFile(FileHandle));
}

EFI_STATUS EFIAPI GetFileSizeOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO *Info = GetFileInfoOfHandle(FileHandle);
  // On this path *Size keeps its old value.
  if (Info == nullptr) return EFI_DEVICE_ERROR;
  *Size = Info->FileSize;
  gBootServices->FreePool(Info);
  return EFI_SUCCESS;
}
