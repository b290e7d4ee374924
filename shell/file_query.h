// Is an open handle a directory; does a name denote a regular file.
#pragma once

#include "firmware/efi_shell.h"

EFI_STATUS IsDirectoryHandle(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS IsRegularFile(const CHAR16 *FileName);
