// The image entry: records the firmware tables, finds the shell and its
// arguments, and runs the update.
#pragma once

#include "firmware/efi_system_table.h"

extern "C" EFI_STATUS EFIAPI UpdateImageEntry(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS RunWithShellArguments(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// What the entry returns when neither shell offered arguments: all ones.
constexpr EFI_STATUS NO_SHELL_ARGUMENTS_STATUS = MAX_UINTN;
