#include "dump/flash_backup.h"

#include "base/memory.h"
#include "dump/backup_file.h"
#include "dump/dump_sequence.h"
#include "dump/read_progress.h"
#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

// Whatever opens under the name, a file or a folder, is not to be replaced.
bool NameIsTaken(const CHAR16 *Name) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenShellFile(Name, &File, EFI_FILE_MODE_READ, 0))) return false;
  FileFunctionTable.CloseFile(File);
  return true;
}

}  // namespace

// Block by block, with the same full 4 KiB reads as the updater's compare.
EFI_STATUS ReadWholeFlash(UINT8 *Contents) {
  for (UINTN Index = 0; Index < FLASH_BLOCK_COUNT; ++Index) {
    const UINTN Start = Index * FLASH_BLOCK_SIZE;
    UINTN Size = FLASH_BLOCK_SIZE;
    const EFI_STATUS Status = ReadFlashRange(static_cast<UINT32>(FLASH_BASE_ADDRESS + Start),
                                             &Size, Contents + Start);
    if (EFI_ERROR(Status)) {
      ReportReadFailure(Index, Status);
      return Status;
    }
    ShowReadProgress(Index);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BackUpFlash(const CHAR16 *Name) {
  // Checked before the 8 MiB are read, so that a refusal costs nothing.
  if (NameIsTaken(Name))
    return ReportStatus(EFI_ACCESS_DENIED, STR_DUMP_FILE_EXISTS, DumpCatalogueHandle, Name);
  auto *Contents = static_cast<UINT8 *>(AllocateBuffer(FLASH_SIZE));
  if (Contents == nullptr)
    return ReportStatus(EFI_OUT_OF_RESOURCES, STR_DUMP_NO_MEMORY, DumpCatalogueHandle);
  PrintMessage(STR_DUMP_READING_FLASH, DumpCatalogueHandle);
  EFI_STATUS Status = ReadWholeFlash(Contents);
  if (!EFI_ERROR(Status)) Status = WriteBackupFile(Name, Contents);
  gBootServices->FreePool(Contents);
  return Status;
}
