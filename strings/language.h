// Which of the package list's languages matches PlatformLang.
#pragma once

#include "firmware/efi_types.h"

CHAR8 *GetSupportedLanguages(EFI_HII_HANDLE HiiHandle);
EFI_STATUS GetPlatformLanguage(CHAR8 **Value);
// Candidates follow Iso639Language, ended by nullptr. The updater asks in
// RFC 4646 form (FALSE); the three-letter ISO 639-2 mode is for callers that
// hold a language list of the older form. The flag is a BOOLEAN
// passed at natural width: the argument list starts behind it, and a
// parameter that undergoes promotion cannot start one.
CHAR8 *SelectBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);
