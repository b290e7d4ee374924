#pragma once

#include "firmware/efi_types.h"

EFI_STATUS ParseCommandLine(UINTN Argc, CHAR16 **Argv);
EFI_STATUS ParseMacAddress(const CHAR16 *Text);
