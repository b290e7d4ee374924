// The update run: every updatable block that differs is erased, written and
// verified at a raised task priority, then the board powers off.
#pragma once

#include "firmware/efi_types.h"

// Brings the flash into agreement with the 8 MiB Image; after a rewrite it
// powers off and does not return.
EFI_STATUS RunFlashUpdate(const UINT8 *Image);
