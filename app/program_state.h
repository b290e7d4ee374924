// The update application's program-wide values, zero at load.
#pragma once

#include "firmware/spi_flash.h"

// The registered catalogue, passed to every PrintMessage; null: not registered.
extern EFI_HII_HANDLE CatalogueHandle;
// The located SPI flash protocol.
extern SpiFlashProtocol *SpiFlash;

// Results of the command line.
constexpr UINTN IMAGE_FILE_NAME_CHARS = 256;
extern BOOLEAN ImageFileGiven;
extern CHAR16 ImageFileName[IMAGE_FILE_NAME_CHARS];
extern BOOLEAN MacAddressGiven;
extern UINT8 MacAddress[6];
