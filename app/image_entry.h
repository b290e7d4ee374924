// The image entry: records the firmware tables, finds the shell and its
// arguments, and runs the update.
#pragma once

#include "firmware/efi_system_table.h"
#include "shell/shell_application.h"

extern "C" EFI_STATUS EFIAPI UpdateImageEntry(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable);
