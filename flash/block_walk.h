// Walking the whole flash block by block, as the backup utility's reads and
// compares do: a dot per 64 KiB, 64 dots (4 MiB) a line, so that the 8 MiB
// fill two whole lines of an 80-column console; the first block that fails
// ends the walk, its address and status reported on a line of their own.
#pragma once

#include "flash/flash_access.h"

constexpr UINTN PROGRESS_BLOCKS_PER_DOT = 16;
constexpr UINTN PROGRESS_DOTS_PER_LINE = 64;

// After block Index (counted from 0) has been done.
VOID ShowBlockProgress(UINTN Index);
// Block Index failed: ends the line of dots and prints Failure from the
// catalogue HiiHandle with the block's address (%08X) and the status (%r);
// returns the status.
EFI_STATUS ReportBlockFailure(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Failure, UINTN Index,
                              EFI_STATUS Status);

// Calls Visit(Index) for every block from the first, the top block too. A
// visit that fails ends the walk with its status, reported with Failure;
// EFI_SUCCESS after the last block.
template <typename Visitor>
EFI_STATUS WalkFlashBlocks(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Failure, Visitor &&Visit) {
  for (UINTN Index = 0; Index < FLASH_BLOCK_COUNT; ++Index) {
    const EFI_STATUS Status = Visit(Index);
    if (EFI_ERROR(Status)) return ReportBlockFailure(HiiHandle, Failure, Index, Status);
    ShowBlockProgress(Index);
  }
  return EFI_SUCCESS;
}
