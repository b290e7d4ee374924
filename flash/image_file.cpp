#include "flash/image_file.h"

#include "base/memory.h"
#include "base/text.h"
#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "shell/direct_file_operations.h"
#include "shell/file_open.h"
#include "shell/file_query.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

// Reads the open file whole into a new buffer, handed back through Contents
// as soon as it exists so that the caller frees it on every failure. The
// size the file system reports is only a claim: one more read that yields
// bytes sets *Longer.
EFI_STATUS ReadOpenFile(SHELL_FILE_HANDLE File, VOID **Contents, UINTN *Count, BOOLEAN *Longer) {
  if (!EFI_ERROR(IsDirectoryHandle(File))) return EFI_NOT_FOUND;
  UINT64 FileSize = 0;
  EFI_STATUS Status = GetFileSizeOfHandle(File, &FileSize);
  if (EFI_ERROR(Status)) return Status;
  // The allocation, the read and the caller's checks count in UINTN: cutting
  // a larger size down to its low bits would let a file of 4 GiB and 8 MiB
  // pass as an 8 MiB image.
  if (FileSize > static_cast<UINT64>(MAX_UINTN)) return EFI_BAD_BUFFER_SIZE;
  const UINTN Expected = static_cast<UINTN>(FileSize);

  *Contents = AllocateBuffer(Expected);
  if (*Contents == nullptr) return EFI_OUT_OF_RESOURCES;
  *Count = Expected;
  Status = ReadFileOfHandle(File, Count, *Contents);
  if (EFI_ERROR(Status)) return Status;
  if (*Count != Expected) return EFI_INVALID_PARAMETER;
  UINT8 Beyond = 0;
  UINTN More = sizeof Beyond;
  Status = ReadFileOfHandle(File, &More, &Beyond);
  if (EFI_ERROR(Status)) return Status;
  *Longer = More != 0 ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS ReadWholeFile(const CHAR16 *FileName, VOID **Buffer, UINTN *Size, BOOLEAN *Longer) {
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenShellFile(FileName, &File, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) return Status;

  VOID *Contents = nullptr;
  UINTN Count = 0;
  Status = ReadOpenFile(File, &Contents, &Count, Longer);
  if (File != nullptr) FileFunctionTable.CloseFile(File);
  if (EFI_ERROR(Status)) {
    if (Contents != nullptr) gBootServices->FreePool(Contents);
    return Status;
  }
  *Buffer = Contents;
  *Size = Count;
  return Status;
}

}  // namespace

EFI_STATUS ReadImageFile(const CHAR16 *FileName, VOID **Buffer, UINTN *Size) {
  VOID *Contents = nullptr;
  UINTN Count = 0;
  BOOLEAN Longer = FALSE;
  const EFI_STATUS Status = ReadWholeFile(FileName, &Contents, &Count, &Longer);
  if (EFI_ERROR(Status)) return Status;
  // More bytes than the size said are as wrong a count as fewer.
  if (Longer) {
    gBootServices->FreePool(Contents);
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = Contents;
  *Size = Count;
  return Status;
}

EFI_STATUS CheckImagePath(const CHAR16 *Path, EFI_HII_HANDLE HiiHandle,
                          const ImageFileTexts &Texts) {
  if (EFI_ERROR(IsRegularFile(Path)))
    return ReportStatus(EFI_INVALID_PARAMETER, Texts.FileNotFound, HiiHandle, Path);
  if (StrLength(Path) > IMAGE_PATH_MAX_CHARS)
    return ReportStatus(EFI_INVALID_PARAMETER, Texts.PathTooLong, HiiHandle);
  return EFI_SUCCESS;
}

EFI_STATUS LoadFlashImage(const CHAR16 *Path, EFI_HII_HANDLE HiiHandle,
                          const ImageFileTexts &Texts, UINT8 **Image) {
  PrintMessage(Texts.ReadingFile, HiiHandle, Path);
  VOID *Contents = nullptr;
  UINTN Size = 0;
  BOOLEAN Longer = FALSE;
  const EFI_STATUS Status = ReadWholeFile(Path, &Contents, &Size, &Longer);
  if (EFI_ERROR(Status)) return ReportStatus(Status, Texts.ReadFileFailed, HiiHandle, Path);
  // Exactly the flash's size, whatever size the file system reported; the
  // text speaks of 16 MB, but the flash holds 8 MiB.
  if (Longer || Size != FLASH_SIZE) {
    PrintMessage(Texts.WrongFileSize, HiiHandle);
    gBootServices->FreePool(Contents);
    return EFI_UNSUPPORTED;
  }
  *Image = static_cast<UINT8 *>(Contents);
  return EFI_SUCCESS;
}
