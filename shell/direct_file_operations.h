// The ten file operations of the table's older-shell mode, working directly
// on a handle that is an EFI_FILE_PROTOCOL instance. The image loader also
// calls GetFileSize and Read directly under either shell; the slots the
// table's comment names are called through it (shell_access.h).
#pragma once

#include "firmware/efi_shell.h"

// A record of Bytes bytes holds its fixed part and a name that ends inside
// it: callers read FileSize and Attribute, and write Attribute back.
BOOLEAN IsWholeFileInfo(const EFI_FILE_INFO *Info, UINTN Bytes);

EFI_FILE_INFO *EFIAPI GetFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle);
// The same record into the caller's Record of RecordBytes bytes, for a
// moment when the pool may be gone: EFI_SUCCESS only for a whole record;
// EFI_BUFFER_TOO_SMALL when it needs more room.
EFI_STATUS FillFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle, EFI_FILE_INFO *Record,
                                UINTN RecordBytes);
EFI_STATUS EFIAPI SetFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI ReadFileOfHandle(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
EFI_STATUS EFIAPI WriteFileOfHandle(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI CloseFileOfHandle(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI DeleteFileOfHandle(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI GetFilePositionOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
EFI_STATUS EFIAPI SetFilePositionOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
EFI_STATUS EFIAPI FlushFileOfHandle(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI GetFileSizeOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
