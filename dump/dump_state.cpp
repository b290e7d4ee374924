#include "dump/dump_state.h"

EFI_HII_HANDLE DumpCatalogueHandle;
