// The update sequence: catalogue, SPI flash protocol, command line, banner,
// image file, run; every outcome removes the catalogue again.
#pragma once

#include "firmware/efi_types.h"

// The fixed GUID under which the catalogue's package list is registered.
inline constexpr EFI_GUID ROMWRIGHT_PACKAGE_LIST_GUID = {
    0x5D3C6A1E, 0x8B27, 0x4F90, {0xA4, 0x1C, 0x7E, 0x52, 0x93, 0x0B, 0xD6, 0x48}};

EFI_STATUS UpdateMain(UINTN Argc, CHAR16 **Argv);
VOID PrintUsage();
