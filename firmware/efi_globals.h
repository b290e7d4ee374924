// The firmware tables recorded once at image entry and read everywhere.
#pragma once

#include "firmware/efi_system_table.h"

extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_HANDLE gImageHandle;
extern EFI_BOOT_SERVICES *gBootServices;
extern EFI_RUNTIME_SERVICES *gRuntimeServices;
