// The update application's program-wide values, zero at load. What the
// command line asked for is ParseCommandLine's result (app/command_line.h).
#pragma once

#include "flash/flash_access.h"

// The registered catalogue, passed to every PrintMessage; null: not registered.
extern EFI_HII_HANDLE CatalogueHandle;
// The located SPI flash protocol, SpiFlash, is the flash access's.

