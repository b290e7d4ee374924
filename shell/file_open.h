// Opening files by name or by device path under either shell.
#pragma once

#include "firmware/efi_shell.h"

EFI_STATUS OpenShellFile(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                         UINT64 Attributes);
// Without a UEFI shell, *FilePath is moved along the path and *DeviceHandle receives the volume's
// handle; with one, neither is touched.
EFI_STATUS OpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *DeviceHandle,
                                SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes);
EFI_STATUS CreateDirectoryByName(const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle);
CHAR16 *NormalizePath(CHAR16 *Path);
// Cuts in place: "fs0:\a\b" becomes "fs0:\a\", while "fs0:\" stays as it is and gives FALSE.
BOOLEAN TrimToParentPath(CHAR16 *Path);
BOOLEAN IsEndDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
