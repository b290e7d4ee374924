// The update application's program-wide values, zero at load.
#pragma once

#include "flash/flash_access.h"
#include "flash/image_file.h"

// The registered catalogue, passed to every PrintMessage; null: not registered.
extern EFI_HII_HANDLE CatalogueHandle;
// The located SPI flash protocol, SpiFlash, is the flash access's.

// Results of the command line.
constexpr UINTN IMAGE_FILE_NAME_CHARS = IMAGE_PATH_MAX_CHARS + 1;
extern BOOLEAN ImageFileGiven;
extern CHAR16 ImageFileName[IMAGE_FILE_NAME_CHARS];
extern BOOLEAN MacAddressGiven;
extern UINT8 MacAddress[6];
// The command line was refused because it asked for help.
extern BOOLEAN HelpRequested;

