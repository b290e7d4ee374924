// Progress while the whole part is read: a dot per 64 KiB, 64 dots (4 MiB)
// a line, so that the 8 MiB fill two whole lines of an 80-column console.
#pragma once

#include "firmware/efi_types.h"

constexpr UINTN PROGRESS_BLOCKS_PER_DOT = 16;
constexpr UINTN PROGRESS_DOTS_PER_LINE = 64;

// After block Index (counted from 0) has been read.
VOID ShowReadProgress(UINTN Index);
// The read of block Index failed: ends the line of dots, names the block's
// address and the status.
VOID ReportReadFailure(UINTN Index, EFI_STATUS Status);
