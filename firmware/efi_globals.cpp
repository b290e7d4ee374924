/*
 * Holds the shared firmware table pointers, null until image entry records them.
 */
#include "firmware/efi_globals.h"

EFI_SYSTEM_TABLE *gSystemTable;
EFI_HANDLE gImageHandle;
EFI_BOOT_SERVICES *gBootServices;
EFI_RUNTIME_SERVICES *gRuntimeServices;
