// Writing a backup file so that a file named like a backup always is one.
#pragma once

#include "firmware/efi_types.h"

// Creates Name (and the folders on the way to it), writes the whole part
// from Contents, flushes and closes it, then opens it again and compares it
// with Contents. A failure after the file was created deletes it.
EFI_STATUS WriteBackupFile(const CHAR16 *Name, const UINT8 *Contents);
