/*
 * Compares the flash block by block and sums the result up as one finding. TallyFlashBlock runs
 * for each block on one shared tally; ClassifyFlash reads it afterwards, when all blocks are
 * counted.
 */
#include "dump/update_safety.h"

#include "base/memory.h"
#include "flash/flash_access.h"

VOID TallyFlashBlock(FlashTally *Tally, UINTN Index, const UINT8 *Flash, const UINT8 *Backup,
                     const UINT8 *Image) {
  const bool SameAsBackup = CompareMemory(Flash, Backup, FLASH_BLOCK_SIZE) == 0;
  if (!SameAsBackup) ++Tally->DifferFromBackup;
  if (Index == FLASH_BLOCK_COUNT - 1) {
    Tally->TopBlockDiffersFromBackup = !SameAsBackup;
    return;
  }
  const bool SameAsImage = CompareMemory(Flash, Image, FLASH_BLOCK_SIZE) == 0;
  if (!SameAsImage) ++Tally->DifferFromImage;
  if (!SameAsImage && !SameAsBackup) ++Tally->EqualToNeither;
}

FlashFinding ClassifyFlash(const FlashTally &Tally) {
  // Tested first, so a flash equal to both image and backup counts as already updated.
  if (Tally.DifferFromImage == 0) return FlashFinding::AlreadyUpdated;
  if (Tally.DifferFromBackup == 0) return FlashFinding::NotYetUpdated;
  if (!Tally.TopBlockDiffersFromBackup && Tally.EqualToNeither <= 1)
    return FlashFinding::UpdateCutShort;
  return FlashFinding::Unknown;
}
