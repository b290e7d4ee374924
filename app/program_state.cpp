#include "app/program_state.h"

EFI_HII_HANDLE CatalogueHandle;
