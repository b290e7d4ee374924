// The flash block engine: the updater's own block writes and erases through
// the SPI flash protocol. The geometry, the block reads and the compares
// both utilities share are flash/flash_access.h's.
#pragma once

#include "flash/flash_access.h"

EFI_STATUS WriteFlashBlock(const UINT8 *Image, UINTN Length, EFI_PHYSICAL_ADDRESS Address);
// Erases the one 4 KiB block at Address.
EFI_STATUS EraseFlashBlock(EFI_PHYSICAL_ADDRESS Address);
