// The board's SPI flash protocol: the three members the program calls.
#pragma once

#include "firmware/efi_types.h"

inline constexpr EFI_GUID SpiFlashProtocolGuid = {
    0x1156EFC6, 0xEA32, 0x4396, {0xB5, 0xD5, 0x26, 0x93, 0x2E, 0x83, 0xC3, 0x13}};

// Calls go through by position, so member order and signatures must match the firmware's table.
struct SpiFlashProtocol {
  // Offset counts from the flash's first byte: the block mapped at 0xFF800000 is passed as 0.
  EFI_STATUS(EFIAPI *Read)(SpiFlashProtocol *This, UINTN Region, UINTN Offset, UINTN ByteCount,
                           UINT8 *Buffer);
  EFI_STATUS(EFIAPI *Write)(SpiFlashProtocol *This, UINTN Region, UINTN Offset, UINTN ByteCount,
                            UINT8 *Buffer);
  EFI_STATUS(EFIAPI *Erase)(SpiFlashProtocol *This, UINTN Region, UINTN Offset, UINTN ByteCount);
};
