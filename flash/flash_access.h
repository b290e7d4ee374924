// The flash part as both utilities see it: its geometry, the offsets the SPI
// flash protocol takes, and block reads and compares through the protocol.
#pragma once

#include "firmware/spi_flash.h"

constexpr EFI_PHYSICAL_ADDRESS FLASH_BASE_ADDRESS = 0xFF800000;
constexpr UINTN FLASH_SIZE = 0x800000;
constexpr UINTN FLASH_BLOCK_SIZE = 0x1000;
constexpr UINTN FLASH_BLOCK_COUNT = FLASH_SIZE / FLASH_BLOCK_SIZE;
constexpr EFI_PHYSICAL_ADDRESS FLASH_TOP_BLOCK_ADDRESS = 0xFFFFF000;
// The region value of every SPI flash protocol call.
constexpr UINTN FLASH_REGION = 5;
static_assert(FLASH_BLOCK_COUNT == 2048, "2,048 blocks of 4 KiB");
static_assert(FLASH_BASE_ADDRESS + FLASH_SIZE - FLASH_BLOCK_SIZE == FLASH_TOP_BLOCK_ADDRESS,
              "the top block is the last");

// The located SPI flash protocol.
extern SpiFlashProtocol *SpiFlash;

// Finds the platform's SPI flash protocol and keeps it in SpiFlash.
EFI_STATUS LocateSpiFlash();

UINT32 FlashOffsetOf(EFI_PHYSICAL_ADDRESS Address);
BOOLEAN IsBlockUpdatable(EFI_PHYSICAL_ADDRESS Address);
// Reads the 4 KiB at Address and compares them with Image: EFI_SUCCESS when
// equal, EFI_VOLUME_CORRUPTED when they differ, EFI_OUT_OF_RESOURCES without
// a read buffer, else the read's status. A caller that must tell a failed
// read from a difference takes the form below.
EFI_STATUS CompareFlashBlock(const UINT8 *Image, EFI_PHYSICAL_ADDRESS Address);
// The same compare with the outcome apart from the status: the status says
// only whether the block could be read (as above, without
// EFI_VOLUME_CORRUPTED), and *Differs whether it differs, FALSE on failure.
EFI_STATUS CompareFlashBlock(const UINT8 *Image, EFI_PHYSICAL_ADDRESS Address, BOOLEAN *Differs);
EFI_STATUS ReadFlashRange(UINT32 Address, UINTN *Size, UINT8 *Buffer);
