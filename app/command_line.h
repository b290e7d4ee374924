// The command line: the image path and the -m MAC address option, checked
// and returned to the update sequence.
#pragma once

#include "app/catalogue/message_catalogue.h"
#include "flash/image_file.h"

// The texts the image checks print, as this catalogue numbers them.
inline constexpr ImageFileTexts UPDATER_IMAGE_FILE_TEXTS = {
    STR_FILE_NOT_FOUND, STR_PATH_TOO_LONG, STR_READING_FILE, STR_READ_FILE_FAILED,
    STR_WRONG_FILE_SIZE};

constexpr UINTN IMAGE_FILE_NAME_CHARS = IMAGE_PATH_MAX_CHARS + 1;

// What the command line asked for; all zero before the parse.
struct UpdateRequest {
  BOOLEAN ImageFileGiven;
  CHAR16 ImageFileName[IMAGE_FILE_NAME_CHARS];
  // Recorded only: nothing else in the program reads the address.
  BOOLEAN MacAddressGiven;
  UINT8 MacAddress[6];
  // The command line was refused because it asked for help.
  BOOLEAN HelpRequested;
};

// EFI_SUCCESS when the command line is acceptable, with or without an image
// path, its findings in *Request; an error status otherwise, after the
// message of the error it found (none for help or an unknown option).
EFI_STATUS ParseCommandLine(UINTN Argc, CHAR16 **Argv, UpdateRequest *Request);
// A "-m" value of 12 hexadecimal digits into MacAddress, which a refused
// value leaves as it was.
EFI_STATUS ParseMacAddress(const CHAR16 *Text, UINT8 (&MacAddress)[6]);
