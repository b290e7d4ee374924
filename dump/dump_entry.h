// Romdump's image entry: the shell application frame around DumpMain.
#pragma once

#include "firmware/efi_system_table.h"

extern "C" EFI_STATUS EFIAPI DumpImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
