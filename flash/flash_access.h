// The flash as both utilities see it: its geometry, the offsets the SPI flash
// protocol takes, and block reads and compares through the protocol.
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

// The located SPI flash protocol; null until LocateSpiFlash finds it. Every
// call below but FlashBlockAddress, FlashOffsetOf and IsBlockUpdatable goes
// through it, so it must be located first.
extern SpiFlashProtocol *SpiFlash;

// Finds the platform's SPI flash protocol and keeps it in SpiFlash; the
// status of LocateProtocol.
EFI_STATUS LocateSpiFlash();

// Where block Index (from 0; below FLASH_BLOCK_COUNT) starts in the memory
// map.
EFI_PHYSICAL_ADDRESS FlashBlockAddress(UINTN Index);
// The protocol's offset of a mapped address: its low 32 bits plus FLASH_SIZE,
// kept to 32 bits, so FLASH_BASE_ADDRESS gives 0.
UINT32 FlashOffsetOf(EFI_PHYSICAL_ADDRESS Address);
// Whether the block at Address may be rewritten: every block below the top
// one. Only the updater asks; nothing writes the top block.
BOOLEAN IsBlockUpdatable(EFI_PHYSICAL_ADDRESS Address);

// Reads *Size bytes (not changed) of the flash from the mapped Address into
// Buffer, asking the protocol only for whole 4 KiB blocks from Address on and
// copying no more than *Size bytes out. The first failing read's status ends
// it, with what came before already copied; a count of 0 makes no call.
EFI_STATUS ReadFlashRange(UINT32 Address, UINTN *Size, UINT8 *Buffer);

// Reads the 4 KiB at Address into a pool buffer of its own and compares them
// with the 4 KiB at Image: EFI_SUCCESS when equal, EFI_VOLUME_CORRUPTED when
// they differ, EFI_OUT_OF_RESOURCES without a read buffer, else the read's
// status, which may be EFI_VOLUME_CORRUPTED too. The updater takes every
// failure as a reason to rewrite; a caller that must tell a failed read from
// a difference takes the form below.
EFI_STATUS CompareFlashBlock(const UINT8 *Image, EFI_PHYSICAL_ADDRESS Address);
// The same compare with the outcome apart from the status: the status says
// only whether the block could be compared (EFI_OUT_OF_RESOURCES, or the
// read's), and *Differs whether it differs; FALSE unless it was compared.
EFI_STATUS CompareFlashBlock(const UINT8 *Image, EFI_PHYSICAL_ADDRESS Address, BOOLEAN *Differs);
