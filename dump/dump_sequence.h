// The backup utility's main routine, in the frame both utilities share: its
// command line, and the backup or the compare it asks for.
#pragma once

#include "firmware/efi_types.h"
#include "flash/image_file.h"
#include "dump/catalogue/dump_catalogue.h"

// The fixed GUID under which the backup utility's package list is registered.
inline constexpr EFI_GUID ROMDUMP_PACKAGE_LIST_GUID = {
    0x9A7F3C52, 0x1D64, 0x4E8B, {0xB2, 0x0F, 0x6C, 0x3E, 0x81, 0x57, 0xA9, 0xD4}};

// The registered catalogue, passed to every PrintMessage of the backup
// utility; null: not registered.
extern EFI_HII_HANDLE DumpCatalogueHandle;

// The texts the image checks print, as this catalogue numbers them.
inline constexpr ImageFileTexts DUMP_IMAGE_FILE_TEXTS = {
    STR_DUMP_FILE_NOT_FOUND, STR_DUMP_PATH_TOO_LONG, STR_DUMP_READING_FILE,
    STR_DUMP_READ_FILE_FAILED, STR_DUMP_WRONG_FILE_SIZE};

// `Romdump FILE` backs the flash up to FILE; `Romdump -c IMAGEFILE` compares
// it with an image; anything else shows the usage.
EFI_STATUS DumpMain(UINTN Argc, CHAR16 **Argv);
