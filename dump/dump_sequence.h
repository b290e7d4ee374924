// The backup utility's main routine, in the frame both utilities share: its
// command line, and the backup or the compare it asks for.
#pragma once

#include "firmware/efi_types.h"

// The fixed GUID under which the backup utility's package list is registered.
inline constexpr EFI_GUID ROMDUMP_PACKAGE_LIST_GUID = {
    0x9A7F3C52, 0x1D64, 0x4E8B, {0xB2, 0x0F, 0x6C, 0x3E, 0x81, 0x57, 0xA9, 0xD4}};

// `Romdump FILE` backs the flash up to FILE; `Romdump -c IMAGEFILE` compares
// it with an image; anything else shows the usage.
EFI_STATUS DumpMain(UINTN Argc, CHAR16 **Argv);
