/*
 * Holds the catalogue handle and what the command line parser records for later steps.
 */
#include "app/program_state.h"

EFI_HII_HANDLE CatalogueHandle;
BOOLEAN ImageFileGiven;
CHAR16 ImageFileName[IMAGE_FILE_NAME_CHARS];
BOOLEAN MacAddressGiven;
UINT8 MacAddress[6];
BOOLEAN HelpRequested;
