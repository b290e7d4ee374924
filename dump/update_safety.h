// Whether an update to an image is safe on this board, from the flash, the
// board's own backup and the image, compared block by block.
#pragma once

#include "firmware/efi_types.h"

// What each finding means for the update (its status, its words) is the
// FINDINGS table of dump/board_check.cpp, one row per finding in this order.
enum class FlashFinding {
  AlreadyUpdated,  // the flash equals the image outside the top block
  NotYetUpdated,   // the flash equals the backup, the top block too
  UpdateCutShort,  // an update of this board that stopped part way
  Unknown,         // anything else: nothing may be written
};

// What the blocks of the flash share with the backup and the image.
struct FlashTally {
  UINTN DifferFromImage;   // updatable blocks
  UINTN DifferFromBackup;  // all blocks, the top one included
  UINTN EqualToNeither;    // updatable blocks
  BOOLEAN TopBlockDiffersFromBackup;
};

// Counts block Index, given the flash's, the backup's and the image's bytes
// of that block (FLASH_BLOCK_SIZE each). Start from a zeroed tally.
VOID TallyFlashBlock(FlashTally *Tally, UINTN Index, const UINT8 *Flash, const UINT8 *Backup,
                     const UINT8 *Image);

// An update rewrites blocks from the bottom up, one at a time, and never
// the top block: a flash that it left part way holds the image's blocks
// below the cut, the backup's above, at most one torn block between (erased
// or partly written), and the backup's top block.
FlashFinding ClassifyFlash(const FlashTally &Tally);
