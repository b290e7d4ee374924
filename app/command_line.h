// The command line: the image path and the -m MAC address option, checked
// and recorded in the program-wide values.
#pragma once

#include "app/catalogue/message_catalogue.h"
#include "flash/image_file.h"

// The texts the image checks print, as this catalogue numbers them.
inline constexpr ImageFileTexts UPDATER_IMAGE_FILE_TEXTS = {
    STR_FILE_NOT_FOUND, STR_PATH_TOO_LONG, STR_READING_FILE, STR_READ_FILE_FAILED,
    STR_WRONG_FILE_SIZE};

EFI_STATUS ParseCommandLine(UINTN Argc, CHAR16 **Argv);
EFI_STATUS ParseMacAddress(const CHAR16 *Text);
