// Fetching a catalogue message in the platform's language and printing it.
// Every message takes one path to the console: PrintMessage fetches its text
// (GetLocalizedString) and hands it as the format to PrintToTextOutput
// (print/print.h), which renders it with the format engine into the print
// buffer and writes that to ConOut.
#pragma once

#include "firmware/efi_types.h"

CHAR16 *GetLocalizedString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId);
UINTN PrintMessage(UINTN StringId, EFI_HII_HANDLE HiiHandle, ...);

// A message rendered ahead, for a moment when the pool may be gone: a pool
// buffer holding the text as PrintMessage would print it now, or null when
// it cannot be had. PrintRenderedMessage writes it to ConOut, needing no
// pool, and frees it; a null one prints nothing.
CHAR16 *RenderMessage(UINTN StringId, EFI_HII_HANDLE HiiHandle, ...);
VOID PrintRenderedMessage(CHAR16 *Rendered);

// A message and the status it goes with, in one step:
// return ReportStatus(EFI_INVALID_PARAMETER, STR_PATH_TOO_LONG, CatalogueHandle);
template <typename... Args>
EFI_STATUS ReportStatus(EFI_STATUS Status, UINTN StringId, EFI_HII_HANDLE HiiHandle,
                        Args... Arguments) {
  PrintMessage(StringId, HiiHandle, Arguments...);
  return Status;
}
