// A catalogue message and the status it goes with, in one step:
// return ReportStatus(EFI_INVALID_PARAMETER, STR_PATH_TOO_LONG);
#pragma once

#include "app/program_state.h"
#include "strings/message.h"

// Prints message StringId from the program's catalogue with Arguments and
// hands back Status.
template <typename... Args>
EFI_STATUS ReportStatus(EFI_STATUS Status, UINTN StringId, Args... Arguments) {
  PrintMessage(StringId, CatalogueHandle, Arguments...);
  return Status;
}
