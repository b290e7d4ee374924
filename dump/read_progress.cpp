/*
 * Prints the dots and line breaks of the whole-flash read without keeping state: Index alone gives
 * the position in the line.
 */
#include "dump/read_progress.h"

#include "dump/dump_sequence.h"
#include "flash/flash_access.h"
#include "print/print.h"
#include "strings/message.h"

namespace {

constexpr UINTN BLOCKS_PER_LINE = PROGRESS_BLOCKS_PER_DOT * PROGRESS_DOTS_PER_LINE;
static_assert(FLASH_BLOCK_COUNT % BLOCKS_PER_LINE == 0, "the part fills whole lines");

}  // namespace

VOID ShowReadProgress(UINTN Index) {
  const UINTN Done = Index + 1;
  if (Done % PROGRESS_BLOCKS_PER_DOT != 0) return;
  ConsolePrint(u".");
  if (Done % BLOCKS_PER_LINE == 0) ConsolePrint(u"\n");
}

VOID ReportReadFailure(UINTN Index, EFI_STATUS Status) {
  // A break is due only when this line has a dot: at Index 1030 just 6 blocks follow the last
  // break, so none is printed.
  if (Index % BLOCKS_PER_LINE >= PROGRESS_BLOCKS_PER_DOT) ConsolePrint(u"\n");
  const UINT32 Address = static_cast<UINT32>(FLASH_BASE_ADDRESS + Index * FLASH_BLOCK_SIZE);
  PrintMessage(STR_DUMP_FLASH_READ_FAILED, DumpCatalogueHandle, Address, Status);
}
