/*
 * Prints a block walk's dots and its failure line, deriving the cursor's column from the block
 * index alone, so no state is kept between calls.
 */
#include "flash/block_walk.h"

#include "print/print.h"
#include "strings/message.h"

namespace {

constexpr UINTN BLOCKS_PER_LINE = PROGRESS_BLOCKS_PER_DOT * PROGRESS_DOTS_PER_LINE;
static_assert(FLASH_BLOCK_COUNT % BLOCKS_PER_LINE == 0, "the flash fills whole lines");

}  // namespace

VOID ShowBlockProgress(UINTN Index) {
  const UINTN Done = Index + 1;
  if (Done % PROGRESS_BLOCKS_PER_DOT != 0) return;
  ConsolePrint(u".");
  if (Done % BLOCKS_PER_LINE == 0) ConsolePrint(u"\n");
}

EFI_STATUS ReportBlockFailure(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Failure, UINTN Index,
                              EFI_STATUS Status) {
  // Index blocks are done; a line is open only if a dot followed the last break: 1030 leaves 6, no
  // break; 1040 leaves 16, break.
  if (Index % BLOCKS_PER_LINE >= PROGRESS_BLOCKS_PER_DOT) ConsolePrint(u"\n");
  const UINT32 Address = static_cast<UINT32>(FlashBlockAddress(Index));
  return ReportStatus(Status, Failure, HiiHandle, Address, Status);
}
