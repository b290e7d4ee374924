// Reading the image file whole into one pool buffer.
#pragma once

#include "firmware/efi_types.h"

// Loads a whole file into one pool buffer that the caller frees with FreePool.
EFI_STATUS ReadImageFile(const CHAR16 *FileName, VOID **Buffer, UINTN *Size);
