// The stand-in shell's view of the file systems: "fsN:" names for the handles
// that carry EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, numbered in the order of their
// device paths (compared byte by byte), so that the numbering does not depend
// on the order in which the firmware connected the disks.
#pragma once

#include "rig/board/board_runtime.h"

namespace board {

// Finds the file systems again; call before each run.
EFI_STATUS RefreshVolumes(EFI_HANDLE BootDevice);
UINTN VolumeCount();

// "fsN:\dir\file", "fsN:file" or "fsN:" pick volume N; a name without a
// volume lies on the boot volume. '/' counts as '\'. The rest of the name is
// returned in a new pool string without its volume (empty for the root).
bool SplitName(const CHAR16 *Name, UINTN *Volume, CHAR16 **Rest);

// Opens a name on its volume; the root itself for "fsN:" and "fsN:\".
EFI_STATUS OpenByName(const CHAR16 *Name, EFI_FILE_PROTOCOL **File, UINT64 OpenMode,
                      UINT64 Attributes);

// The volume's device path plus one file path node per item, or null.
EFI_DEVICE_PATH_PROTOCOL *DevicePathOfName(const CHAR16 *Name);

// "fsN:\dir\file" for a device path on one of the volumes, in pool memory, or null.
CHAR16 *NameOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

}  // namespace board
