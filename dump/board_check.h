// The safe-to-update check that a stick runs on every board it meets: the
// board's identity, its own verified backup (made the first time), and what
// the flash is with regard to that backup and the new image.
#pragma once

#include "dump/flash_compare.h"
#include "firmware/efi_types.h"

// What the check returns when the update may go on: the same warning as a
// compare that finds blocks to rewrite. EFI_SUCCESS: already updated.
constexpr EFI_STATUS UPDATE_MAY_GO_ON_STATUS = BLOCKS_DIFFER_STATUS;
// The flash is neither this board's as backed up nor an update of it.
constexpr EFI_STATUS UNKNOWN_FLASH_STATUS = EFI_ABORTED;
// On a first meeting, the second read of the flash differs from the first:
// no backup is kept.
constexpr EFI_STATUS FLASH_READS_DISAGREE_STATUS = EFI_CRC_ERROR;

// `Romdump -s IMAGEFILE`. The backups go in a folder "backups" beside the
// image, one per board, and the log "romwright.log" beside the image too.
// Appends one log line, whatever the outcome.
EFI_STATUS CheckUpdateSafety(const CHAR16 *ImagePath);

// `Romdump -u STATUS IMAGEFILE`, run when the update returned to the shell:
// one line in the log beside the image, naming the board as the check does,
// with the update's status in its 32-bit form (ParseShellStatus). A status
// of 0 is no failure and is not recorded. EFI_SUCCESS once the line is
// written, or the log's failure.
EFI_STATUS RecordUpdateFailure(UINT32 Status, const CHAR16 *ImagePath);

// `Romdump -i`: the board's identity and the name its backup takes;
// EFI_SUCCESS, or EFI_NOT_FOUND for a board without a usable identity.
EFI_STATUS ShowBoardIdentity();
