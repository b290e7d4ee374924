// The flash block engine: geometry, offsets, and block compare, write and
// verify through the SPI flash protocol.
#pragma once

#include "firmware/efi_types.h"

constexpr EFI_PHYSICAL_ADDRESS FLASH_BASE_ADDRESS = 0xFF800000;
constexpr UINTN FLASH_SIZE = 0x800000;
constexpr UINTN FLASH_BLOCK_SIZE = 0x1000;
constexpr UINTN FLASH_BLOCK_COUNT = FLASH_SIZE / FLASH_BLOCK_SIZE;
constexpr EFI_PHYSICAL_ADDRESS FLASH_TOP_BLOCK_ADDRESS = 0xFFFFF000;
// The region value of every SPI flash protocol call.
constexpr UINTN FLASH_REGION = 5;
static_assert(FLASH_BLOCK_COUNT == 2048, "2,048 blocks of 4 KiB");

UINT32 FlashOffsetOf(EFI_PHYSICAL_ADDRESS Address);
BOOLEAN IsBlockUpdatable(EFI_PHYSICAL_ADDRESS Address);
EFI_STATUS CompareFlashBlock(const UINT8 *Image, EFI_PHYSICAL_ADDRESS Address);
EFI_STATUS ReadFlashRange(UINT32 Address, UINTN *Size, UINT8 *Buffer);
EFI_STATUS WriteFlashBlock(const UINT8 *Image, UINTN Length, EFI_PHYSICAL_ADDRESS Address);
// Erases the one 4 KiB block at Address.
EFI_STATUS EraseFlashBlock(EFI_PHYSICAL_ADDRESS Address);
