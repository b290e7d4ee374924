// The backup utility's program-wide values, zero at load, and what its parts
// share of the catalogue; the main routine (dump/dump_sequence.h) sits on top
// of the parts that use them.
#pragma once

#include "dump/catalogue/dump_catalogue.h"
#include "firmware/efi_types.h"
#include "flash/image_file.h"

// The registered catalogue, passed to every PrintMessage of the backup
// utility; null: not registered.
extern EFI_HII_HANDLE DumpCatalogueHandle;

// The texts the image checks print, as this catalogue numbers them.
inline constexpr ImageFileTexts DUMP_IMAGE_FILE_TEXTS = {
    STR_DUMP_FILE_NOT_FOUND, STR_DUMP_PATH_TOO_LONG, STR_DUMP_READING_FILE,
    STR_DUMP_READ_FILE_FAILED, STR_DUMP_WRONG_FILE_SIZE};
