#include "flash/flash_access.h"

#include "base/memory.h"
#include "firmware/efi_globals.h"

SpiFlashProtocol *SpiFlash;

namespace {

// The flash fills the top 8 MiB below 4 GiB, so adding its size to an
// address there wraps round to the offset from the flash's first byte.
constexpr UINT32 FLASH_OFFSET_BIAS = static_cast<UINT32>(FLASH_SIZE);

}  // namespace

EFI_STATUS LocateSpiFlash() {
  return gBootServices->LocateProtocol(&SpiFlashProtocolGuid, nullptr,
                                       reinterpret_cast<VOID **>(&SpiFlash));
}

EFI_PHYSICAL_ADDRESS FlashBlockAddress(UINTN Index) {
  return FLASH_BASE_ADDRESS + static_cast<EFI_PHYSICAL_ADDRESS>(Index) * FLASH_BLOCK_SIZE;
}

UINT32 FlashOffsetOf(EFI_PHYSICAL_ADDRESS Address) {
  return static_cast<UINT32>(Address) + FLASH_OFFSET_BIAS;
}

BOOLEAN IsBlockUpdatable(EFI_PHYSICAL_ADDRESS Address) {
  return Address < FLASH_TOP_BLOCK_ADDRESS ? TRUE : FALSE;
}

EFI_STATUS ReadFlashRange(UINT32 Address, UINTN *Size, UINT8 *Buffer) {
  if (*Size == 0) return EFI_SUCCESS;

  // The flash is only ever asked for whole blocks; the caller's buffer gets
  // the copies, so it need not be a block long itself.
  UINT8 Bounce[FLASH_BLOCK_SIZE];
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Offset = 0; Offset < *Size; Offset += FLASH_BLOCK_SIZE) {
    const UINT32 Block = Address + static_cast<UINT32>(Offset);
    Status = SpiFlash->Read(SpiFlash, FLASH_REGION, FlashOffsetOf(Block), FLASH_BLOCK_SIZE, Bounce);
    if (EFI_ERROR(Status)) return Status;
    // A count that is not a whole number of blocks must not run the last
    // copy past the end of the caller's buffer.
    const UINTN Left = *Size - Offset;
    CopyMemory(Buffer + Offset, Bounce, Left < FLASH_BLOCK_SIZE ? Left : FLASH_BLOCK_SIZE);
    if (Left <= FLASH_BLOCK_SIZE) break;
  }
  return Status;
}

EFI_STATUS CompareFlashBlock(const UINT8 *Image, EFI_PHYSICAL_ADDRESS Address, BOOLEAN *Differs) {
  *Differs = FALSE;
  auto *Flash = static_cast<UINT8 *>(AllocateBuffer(FLASH_BLOCK_SIZE));
  if (Flash == nullptr) return EFI_OUT_OF_RESOURCES;

  UINTN Size = FLASH_BLOCK_SIZE;
  const EFI_STATUS Status = ReadFlashRange(static_cast<UINT32>(Address), &Size, Flash);
  if (!EFI_ERROR(Status) && CompareMemory(Flash, Image, FLASH_BLOCK_SIZE) != 0) *Differs = TRUE;

  gBootServices->FreePool(Flash);
  return Status;
}

EFI_STATUS CompareFlashBlock(const UINT8 *Image, EFI_PHYSICAL_ADDRESS Address) {
  BOOLEAN Differs = FALSE;
  const EFI_STATUS Status = CompareFlashBlock(Image, Address, &Differs);
  if (EFI_ERROR(Status)) return Status;
  return Differs ? EFI_VOLUME_CORRUPTED : Status;
}
