// Loading an image of the flash from a file, and the checks both
// utilities make on an image path, with the same texts in each.
#pragma once

#include "firmware/efi_types.h"

// The longest image path a command line may give, in code units.
constexpr UINTN IMAGE_PATH_MAX_CHARS = 255;

// Where the checks find their texts: each product's catalogue numbers the
// shared texts its own way.
struct ImageFileTexts {
  EFI_STRING_ID FileNotFound;    // "File %s not found."
  EFI_STRING_ID PathTooLong;     // "File path/name too long."
  EFI_STRING_ID ReadingFile;     // "Reading file %s"
  EFI_STRING_ID ReadFileFailed;  // "Unable to read file %s"
  EFI_STRING_ID WrongFileSize;   // "File size should be 16MB"
};

// Loads a whole file into one pool buffer that the caller frees with FreePool.
EFI_STATUS ReadImageFile(const CHAR16 *FileName, VOID **Buffer, UINTN *Size);

// A path names a regular file that opens for reading, and is not too long;
// a missing file is reported before an over-long name. EFI_INVALID_PARAMETER
// after the message, or EFI_SUCCESS.
EFI_STATUS CheckImagePath(const CHAR16 *Path, EFI_HII_HANDLE HiiHandle,
                          const ImageFileTexts &Texts);

// Announces and loads the image at Path, which must be exactly the flash's
// size. On success the caller owns *Image and frees it with FreePool.
EFI_STATUS LoadFlashImage(const CHAR16 *Path, EFI_HII_HANDLE HiiHandle,
                          const ImageFileTexts &Texts, UINT8 **Image);
