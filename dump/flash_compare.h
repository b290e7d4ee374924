// Comparing the flash with an image: what an update would change, with
// nothing erased, written or created.
#pragma once

#include "firmware/efi_types.h"

// What the compare returns when updatable blocks differ: a warning, not an
// error, so that a script can tell it from both an equal flash and a failure.
constexpr EFI_STATUS BLOCKS_DIFFER_STATUS = EFI_WARN_STALE_DATA;

// Typical SPI NOR timings for 4 KiB, in milliseconds: a read, a sector
// erase, and programming its sixteen 256-byte pages.
constexpr UINT32 TYPICAL_READ_MILLISECONDS = 1;
constexpr UINT32 TYPICAL_ERASE_MILLISECONDS = 45;
constexpr UINT32 TYPICAL_PROGRAM_MILLISECONDS = 6;

// Loads the image at Path as the updater does and compares every block with
// the flash: EFI_SUCCESS when the flash equals the image outside the top
// block, BLOCKS_DIFFER_STATUS when blocks differ, the failing status otherwise.
EFI_STATUS CompareFlashWithImage(const CHAR16 *Path);

// The device time of an update that rewrites Blocks blocks, in milliseconds:
// every updatable block read once, each rewritten one erased, programmed and
// read again.
UINT32 ModelledUpdateMilliseconds(UINTN Blocks);
