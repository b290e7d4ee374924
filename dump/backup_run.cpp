#include "dump/backup_run.h"

#include "base/memory.h"
#include "dump/backup_file.h"
#include "dump/dump_state.h"
#include "firmware/efi_globals.h"
#include "flash/block_walk.h"
#include "strings/message.h"

// Block by block, with the same full 4 KiB reads as the updater's compare.
EFI_STATUS ReadWholeFlash(UINT8 *Contents) {
  return WalkFlashBlocks(DumpCatalogueHandle, STR_DUMP_FLASH_READ_FAILED, [Contents](UINTN Index) {
    UINTN Size = FLASH_BLOCK_SIZE;
    return ReadFlashRange(static_cast<UINT32>(FlashBlockAddress(Index)), &Size,
                          Contents + Index * FLASH_BLOCK_SIZE);
  });
}

EFI_STATUS BackUpFlash(const CHAR16 *Name) {
  // The name is taken before the 8 MiB are read, so that a refusal costs
  // nothing.
  BackupTarget Target;
  EFI_STATUS Status = PrepareBackupTarget(Name, &Target);
  if (EFI_ERROR(Status)) return Status;
  auto *Contents = static_cast<UINT8 *>(AllocateBuffer(FLASH_SIZE));
  if (Contents == nullptr) {
    ReleaseBackupTarget(&Target);
    return ReportStatus(EFI_OUT_OF_RESOURCES, STR_DUMP_NO_MEMORY, DumpCatalogueHandle);
  }
  PrintMessage(STR_DUMP_READING_FLASH, DumpCatalogueHandle);
  Status = ReadWholeFlash(Contents);
  if (!EFI_ERROR(Status)) Status = WriteBackupTarget(&Target, Contents);
  ReleaseBackupTarget(&Target);
  gBootServices->FreePool(Contents);
  return Status;
}
