// The backup: the whole flash read into memory and written to a new file.
#pragma once

#include "firmware/efi_types.h"

// Reads all 2,048 blocks, the top block included, into one pool buffer and
// writes them to a new file Name, verified by reading it back. A Name that
// is not free is left alone (EFI_ACCESS_DENIED when something answers to
// it). EFI_SUCCESS only for a verified backup.
EFI_STATUS BackUpFlash(const CHAR16 *Name);

// Reads all 2,048 blocks into Contents (FLASH_SIZE bytes) with the read
// progress; a failed read is reported and ends it.
EFI_STATUS ReadWholeFlash(UINT8 *Contents);

// Reads all 2,048 blocks into Contents (FLASH_SIZE bytes) with the read
// progress; a failed read is reported and ends it.
EFI_STATUS ReadWholeFlash(UINT8 *Contents);
