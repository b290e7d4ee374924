// The command line: the image path and the -m MAC address option, checked
// and recorded in the program-wide values.
#pragma once

#include "firmware/efi_types.h"

EFI_STATUS ParseCommandLine(UINTN Argc, CHAR16 **Argv);
EFI_STATUS ParseMacAddress(const CHAR16 *Text);
