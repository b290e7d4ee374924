#include "app/flash_engine.h"

EFI_STATUS WriteFlashBlock(const UINT8 *Image, UINTN Length, EFI_PHYSICAL_ADDRESS Address) {
  const UINT8 *Source = Image;
  UINT32 Offset = FlashOffsetOf(Address);
  UINTN Left = Length;
  while (Left != 0) {
    const UINTN Piece = Left < FLASH_BLOCK_SIZE ? Left : FLASH_BLOCK_SIZE;
    // The protocol takes a writable buffer but only reads from it.
    const EFI_STATUS Status =
        SpiFlash->Write(SpiFlash, FLASH_REGION, Offset, Piece, const_cast<UINT8 *>(Source));
    if (EFI_ERROR(Status)) return Status;
    Source += Piece;
    Offset += static_cast<UINT32>(Piece);
    Left -= Piece;
  }
  // A write that reports success proves nothing (a write-protected flash
  // says so too): only reading the block back does.
  return CompareFlashBlock(Image, Address);
}

EFI_STATUS EraseFlashBlock(EFI_PHYSICAL_ADDRESS Address) {
  return SpiFlash->Erase(SpiFlash, FLASH_REGION, FlashOffsetOf(Address), FLASH_BLOCK_SIZE);
}
