// Fetching a catalogue message in the platform's language and printing it.
#pragma once

#include "firmware/efi_types.h"

CHAR16 *GetLocalizedString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId);
UINTN PrintMessage(UINTN StringId, EFI_HII_HANDLE HiiHandle, ...);
