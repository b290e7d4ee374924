// The engine's conversions of UEFI values to text: 'g' a GUID, 't' a time,
// 'r' a status by its name. Each returns ASCII text, either a fixed string or
// one rendered into the calling engine's scratch buffer.
#pragma once

#include "firmware/efi_system_table.h"

// Names of the statuses 0 to 5, then of the errors 1 to 33.
constexpr UINTN STATUS_NAME_COUNT = 39;

// Scratch holds FORMAT_SCRATCH_SIZE bytes.
const CHAR8 *GuidToText(CHAR8 *Scratch, const EFI_GUID *Guid);
const CHAR8 *TimeToText(CHAR8 *Scratch, const EFI_TIME *Time);
const CHAR8 *StatusToText(CHAR8 *Scratch, EFI_STATUS Status);
