/*
 * Keeps a table of the file system volumes, sorted by device path, and translates between names
 * such as fs1:\dir\file and device paths or open files. A volume's place in the table is its fs
 * number, so RefreshVolumes must run before any name is resolved, and numbers can shift when a
 * later refresh finds other volumes. Names without a number belong to the volume the machine was
 * booted from.
 */
#include "rig/board/standin_volumes.h"

namespace board {
namespace {

// Once this many are listed, further handles are left out in the firmware's order, before sorting
// has a say.
constexpr UINTN MAX_VOLUMES = 16;

struct Volume {
  EFI_HANDLE Handle;
  // Borrowed from the handle's device path protocol, so it is never freed here.
  EFI_DEVICE_PATH_PROTOCOL *Path;
  UINTN PathSize;
};

Volume Volumes[MAX_VOLUMES];
UINTN Count;
// An index into Volumes; it stays 0 when the boot device is not in the table.
UINTN BootVolume;

// Byte order of the whole paths; a path that is a prefix of another sorts first.
int ComparePaths(const Volume &First, const Volume &Second) {
  const UINT8 *A = reinterpret_cast<const UINT8 *>(First.Path);
  const UINT8 *B = reinterpret_cast<const UINT8 *>(Second.Path);
  UINTN Common = First.PathSize < Second.PathSize ? First.PathSize : Second.PathSize;
  for (UINTN Index = 0; Index < Common; ++Index) {
    if (A[Index] != B[Index]) return A[Index] < B[Index] ? -1 : 1;
  }
  if (First.PathSize == Second.PathSize) return 0;
  return First.PathSize < Second.PathSize ? -1 : 1;
}

// Writes backwards from End, which must be the last unit of the buffer, and returns the first
// digit. For 12 it stores the zero, then '2', then '1'. The loop tests at its end so that 0 gives
// "0" and not an empty text.
CHAR16 *DecimalText(UINTN Value, CHAR16 *End) {
  *End = 0;
  do {
    *--End = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return End;
}

}  // namespace

// Sorting makes the numbers independent of the order in which the firmware lists its handles. If
// the listing fails the table stays empty, and every name is then refused.
EFI_STATUS RefreshVolumes(EFI_HANDLE BootDevice) {
  Count = 0;
  BootVolume = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = Boot->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                               nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Index = 0; Index < HandleCount && Count < MAX_VOLUMES; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    if (EFI_ERROR(Boot->HandleProtocol(Handles[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&Path)))) {
      continue;
    }
    Volume Entry = {Handles[Index], Path, DevicePathSize(Path)};
    // Insertion sort: larger entries move up one place until Entry fits. With B listed and A
    // arriving, Place starts at 1, B moves to 1 and A lands at 0.
    UINTN Place = Count++;
    while (Place > 0 && ComparePaths(Entry, Volumes[Place - 1]) < 0) {
      Volumes[Place] = Volumes[Place - 1];
      --Place;
    }
    Volumes[Place] = Entry;
  }
  Free(Handles);
  // Done after the sort, because an entry's index can still change while others are inserted.
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Volumes[Index].Handle == BootDevice) BootVolume = Index;
  }
  return EFI_SUCCESS;
}

UINTN VolumeCount() { return Count; }

// "FS1:/efi/a.txt" gives index 1 and "\efi\a.txt". Without both a digit and a colon the text is a
// plain name on the boot volume, as with "fs.txt" or "fs1". On true the caller frees *Rest; on
// false there is nothing to free.
bool SplitName(const CHAR16 *Name, UINTN *Index, CHAR16 **Rest) {
  *Index = BootVolume;
  const CHAR16 *Path = Name;
  if (StartsWithNoCase(Name, u"fs")) {
    UINTN Position = 2;
    UINTN Number = 0;
    while (Name[Position] >= u'0' && Name[Position] <= u'9') {
      Number = Number * 10 + (Name[Position] - u'0');
      ++Position;
    }
    if (Position > 2 && Name[Position] == u':') {
      *Index = Number;
      Path = Name + Position + 1;
    }
  }
  // Catches a number beyond the table and also an empty table, where BootVolume is 0 and so is
  // Count.
  if (*Index >= Count) return false;
  *Rest = Duplicate(Path);
  if (*Rest == nullptr) return false;
  for (CHAR16 *Unit = *Rest; *Unit != 0; ++Unit) {
    if (*Unit == u'/') *Unit = u'\\';
  }
  return true;
}

EFI_STATUS OpenByName(const CHAR16 *Name, EFI_FILE_PROTOCOL **File, UINT64 OpenMode,
                      UINT64 Attributes) {
  if (Name == nullptr || File == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Index;
  CHAR16 *Rest;
  if (!SplitName(Name, &Index, &Rest)) return EFI_NOT_FOUND;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_STATUS Status =
      Boot->HandleProtocol(Volumes[Index].Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                           reinterpret_cast<VOID **>(&FileSystem));
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (!EFI_ERROR(Status)) Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    Free(Rest);
    return Status;
  }
  // "fs0:" and "fs0:\" mean the root directory, which is already open, so its handle goes to the
  // caller unclosed and OpenMode plays no part.
  if (Rest[0] == 0 || (Rest[0] == u'\\' && Rest[1] == 0)) {
    Free(Rest);
    *File = Root;
    return EFI_SUCCESS;
  }
  Status = Root->Open(Root, File, Rest, OpenMode, Attributes);
  // The opened file has a handle of its own and stays usable without the root.
  Root->Close(Root);
  Free(Rest);
  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathOfName(const CHAR16 *Name) {
  UINTN Index;
  CHAR16 *Rest;
  if (Name == nullptr || !SplitName(Name, &Index, &Rest)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = FileDevicePath(Volumes[Index].Path, Rest);
  Free(Rest);
  return Path;
}

// The reverse of DevicePathOfName. LocateDevicePath moves Remaining past the device's part,
// leaving the file nodes. The caller frees the result.
CHAR16 *NameOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(Boot->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Remaining,
                                       &Device))) {
    return nullptr;
  }
  UINTN Index = 0;
  while (Index < Count && Volumes[Index].Handle != Device) ++Index;
  // The device has a file system but is not in the table, for instance because it appeared after
  // the last refresh.
  if (Index == Count) return nullptr;
  CHAR16 Digits[24];
  CHAR16 *Name = Concatenate(u"fs", DecimalText(Index, Digits + 23));
  CHAR16 *Longer = Name == nullptr ? nullptr : Concatenate(Name, u":");
  Free(Name);
  Name = Longer;
  // Nodes "\efi" and "boot.efi" turn "fs0:" into "fs0:\efi" and then "fs0:\efi\boot.efi". The old
  // text is freed at each step even if the longer one could not be allocated, so a null Name ends
  // the loop without a leak.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; Name != nullptr && !IsEndNode(Node);
       Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
           reinterpret_cast<const UINT8 *>(Node) + DevicePathNodeLength(Node))) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
      Free(Name);
      return nullptr;
    }
    const CHAR16 *Item = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(Node)->PathName;
    UINTN Used = Length(Name);
    if (Item[0] != u'\\' && (Used == 0 || Name[Used - 1] != u'\\')) {
      Longer = Concatenate(Name, u"\\");
      Free(Name);
      Name = Longer;
      if (Name == nullptr) break;
    }
    Longer = Concatenate(Name, Item);
    Free(Name);
    Name = Longer;
  }
  // No file node followed, so the path means the volume itself and is named as its root, "fs0:\".
  if (Name != nullptr && Name[Length(Name) - 1] == u':') {
    Longer = Concatenate(Name, u"\\");
    Free(Name);
    Name = Longer;
  }
  return Name;
}

}  // namespace board
