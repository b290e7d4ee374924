// Writing a backup file so that a file named like a backup always is one,
// and so that the run changes or deletes nothing that it did not create.
#pragma once

#include "firmware/efi_shell.h"

// What a backup file needs before the flash is read: its name normalised
// once for every file call, room to hold the folders made on the way, and
// the notice for a file that cannot be deleted, rendered while the pool is
// there to render it.
struct BackupTarget {
  const CHAR16 *Name;  // as given: every message shows it
  CHAR16 *Path;        // normalised: every file call uses it
  CHAR16 *KeptNotice;
  SHELL_FILE_HANDLE *Folders;  // the folders made, from the top down, held open
  UINTN FolderCount;
};

// Takes Name only while it is free: while opening it fails with
// EFI_NOT_FOUND. A name that opens is refused with EFI_ACCESS_DENIED, any
// other answer (or no pool for the preparations) with its status; each
// refusal is reported and touches nothing. After EFI_SUCCESS the caller
// ends with ReleaseBackupTarget.
EFI_STATUS PrepareBackupTarget(const CHAR16 *Name, BackupTarget *Target);

// Makes the missing folders on the way (as folders), creates the file,
// checks that it holds the new empty file, writes the whole flash from
// Contents, flushes, opens the file again and compares it with Contents.
// After a failure it deletes only what this run made, through the handles it
// holds, and says so, or says with the name that the file could not go.
EFI_STATUS WriteBackupTarget(BackupTarget *Target, const UINT8 *Contents);

VOID ReleaseBackupTarget(BackupTarget *Target);

// EFI_SUCCESS when File, read from where it stands, is the 8 MiB of
// Contents; EFI_VOLUME_CORRUPTED when it is not, or the failing status.
EFI_STATUS CompareFileWithFlash(SHELL_FILE_HANDLE File, const UINT8 *Contents);

// The three above in one, for a caller that holds the contents already.
EFI_STATUS WriteBackupFile(const CHAR16 *Name, const UINT8 *Contents);
