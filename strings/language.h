// Which of the package list's languages matches PlatformLang.
#pragma once

#include "firmware/efi_types.h"

CHAR8 *GetSupportedLanguages(EFI_HII_HANDLE HiiHandle);
EFI_STATUS GetPlatformLanguage(CHAR8 **Value);
// Candidates follow Iso639Language, ended by nullptr.
CHAR8 *SelectBestLanguage(const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, ...);
