// What every shell application of this tree does around its main routine:
// record the firmware tables, find the HII protocols and the shell, take the
// arguments from whichever shell offers them, and release the shell again.
#pragma once

#include "firmware/efi_system_table.h"

typedef EFI_STATUS (*ShellApplicationMain)(UINTN Argc, CHAR16 **Argv);

// What an application returns when neither shell offered arguments: all ones.
constexpr EFI_STATUS NO_SHELL_ARGUMENTS_STATUS = MAX_UINTN;

EFI_STATUS RunShellApplication(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                               ShellApplicationMain Main);
// Main with the UEFI shell's arguments, else the older shell's.
EFI_STATUS RunMainWithShellArguments(EFI_HANDLE ImageHandle, ShellApplicationMain Main);
