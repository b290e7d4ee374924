/*
 * Acts as the shell by filling a protocol table with static functions that find the live double
 * through one file-wide pointer. Most of them write an event line, refuse a null handle and pass
 * the call to the EFI_FILE_PROTOCOL behind the handle, since a shell file handle here is just that
 * pointer. Opening and creating by name meet in OpenByName, which picks the volume through the
 * mappings or the private NUL volume. Results handed to the caller, such as paths and file
 * records, are allocated from the current firmware's pool.
 */
#include "rig/host/uefi_shell_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rig/host/device_path_builder.h"

namespace rig {

namespace {

// Set by the constructor and cleared by the destructor; the shell's functions have no other way to
// reach their object.
UefiShellDouble *CurrentShell = nullptr;

// CreateFile receives attributes but no open mode, so it opens with this one.
constexpr UINT64 CREATE_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", Value);
  return Text;
}

EFI_FILE_PROTOCOL *AsFile(SHELL_FILE_HANDLE FileHandle) {
  return static_cast<EFI_FILE_PROTOCOL *>(FileHandle);
}

// The caller owns the copy and releases it with FreePool. Null means that the allocation failed.
VOID *PoolCopy(const VOID *Source, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Current().BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer)))
    return nullptr;
  std::memcpy(Buffer, Source, Size);
  return Buffer;
}

}  // namespace

// The shell's members: static functions with the shell's signatures.
struct ShellServices {
  // Aborts after recording the failure, because there is no object to return a reference to.
  static UefiShellDouble &Self() {
    if (CurrentShell == nullptr) {
      ADD_FAILURE() << "a shell member was called with no UefiShellDouble alive";
      std::abort();
    }
    return *CurrentShell;
  }

  static void Log(const std::string &Line) { Current().Log("Shell." + Line); }

  // VolumeOf matches the volume's part of the path and leaves Node at what follows. The remaining
  // nodes are joined into a name, so "dir" and "file" on fs0 give "fs0:\dir\file". The result is a
  // pool copy owned by the caller, or null when no mapped volume matches.
  static CHAR16 *EFIAPI GetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    Log("GetFilePathFromDevicePath");
    if (Path == nullptr) return nullptr;
    const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
    FileSystemDouble *Volume = Self().Mappings.VolumeOf(Path, &Node);
    if (Volume == nullptr) return nullptr;
    std::u16string Name = Self().Mappings.NameOf(*Volume) + u":";
    for (; !IsDevicePathEnd(Node);
         Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
             reinterpret_cast<const UINT8 *>(Node) + DevicePathNodeLength(Node))) {
      // A node shorter than its own 4-byte header is refused. This also keeps the loop moving, as
      // a length of 0 would never advance Node.
      if (!IsFilePathNode(Node) || DevicePathNodeLength(Node) < 4) return nullptr;
      const std::u16string Item = FilePathNodeName(Node);
      // Adds a separator only if neither side has one, so "\dir" after "fs0:" does not get a
      // second backslash.
      if (Name.back() != u'\\' && (Item.empty() || Item[0] != u'\\')) Name += u'\\';
      Name += Item;
    }
    // A path that ends right after the volume names its root, "fs0:\".
    if (Name.back() == u':') Name += u'\\';
    return static_cast<CHAR16 *>(PoolCopy(Name.c_str(), (Name.size() + 1) * sizeof(CHAR16)));
  }

  // Looks for a zero CHAR16 after the fixed part, in steps of two bytes. The bound Offset + 1 <
  // Bytes keeps both bytes of the pair inside the record; a record no longer than the fixed part
  // fails.
  static bool IsWholeRecord(const UINT8 *Record, UINTN Bytes) {
    for (UINTN Offset = SIZE_OF_EFI_FILE_INFO; Offset + 1 < Bytes; Offset += 2)
      if (Record[Offset] == 0 && Record[Offset + 1] == 0) return true;
    return false;
  }

  // Asks twice: a call with size 0 must answer EFI_BUFFER_TOO_SMALL and the size needed, then a
  // second call fills a pool buffer of that size. The caller frees the record; every failure gives
  // null.
  static EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE FileHandle) {
    Log("GetFileInfo " + Self().Describe(FileHandle));
    if (FileHandle == nullptr) return nullptr;
    EFI_FILE_PROTOCOL *File = AsFile(FileHandle);
    UINTN Size = 0;
    if (File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, nullptr) != EFI_BUFFER_TOO_SMALL)
      return nullptr;
    VOID *Info = nullptr;
    if (EFI_ERROR(Current().BootServices()->AllocatePool(EfiBootServicesData, Size, &Info)))
      return nullptr;
    // Like the product's own direct operation, the shell hands on only a
    // record that holds its fixed part and a name ending inside it.
    const UINTN Allocated = Size;
    const EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Info);
    // Needs at least 8 bytes, since the Size field written next is a UINT64 at the start of the
    // record.
    if (!EFI_ERROR(Status) && Self().HandsOnShortRecords && Allocated >= sizeof(UINT64)) {
      static_cast<EFI_FILE_INFO *>(Info)->Size = Allocated;
      return static_cast<EFI_FILE_INFO *>(Info);
    }
    // GetInfo may have changed Size, so the scan is limited to the smaller of that and what was
    // allocated.
    if (EFI_ERROR(Status) ||
        !IsWholeRecord(static_cast<const UINT8 *>(Info), std::min(Size, Allocated))) {
      // The caller sees only null and could not free the buffer itself.
      Current().BootServices()->FreePool(Info);
      return nullptr;
    }
    return static_cast<EFI_FILE_INFO *>(Info);
  }

  static EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE FileHandle,
                                       const EFI_FILE_INFO *FileInfo) {
    Log("SetFileInfo " + Self().Describe(FileHandle) + " " +
        (FileInfo != nullptr ? Hex(FileInfo->Attribute) : std::string("-")));
    if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
    EFI_FILE_PROTOCOL *File = AsFile(FileHandle);
    // The record's own Size field serves as the buffer length, so the caller has to set it before
    // the call. The cast is needed because SetInfo takes a pointer to non-const data.
    return File->SetInfo(File, &EFI_FILE_INFO_ID, static_cast<UINTN>(FileInfo->Size),
                         const_cast<EFI_FILE_INFO *>(FileInfo));
  }

  static EFI_STATUS EFIAPI OpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                          UINT64 OpenMode) {
    Log("OpenFileByName " + (FileName != nullptr ? Narrow(FileName) : std::string("-")) + " " +
        Hex(OpenMode));
    // Attributes are 0 here, as this member has no parameter for them; CreateFile is the one that
    // passes them on.
    return Self().OpenByName(FileName, FileHandle, OpenMode, 0);
  }

  static EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE FileHandle) {
    // Described before the close, while the volume still knows the handle and can give its path.
    Log("CloseFile " + Self().Describe(FileHandle));
    if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    return AsFile(FileHandle)->Close(AsFile(FileHandle));
  }

  static EFI_STATUS EFIAPI CreateFile(const CHAR16 *FileName, UINT64 FileAttribs,
                                      SHELL_FILE_HANDLE *FileHandle) {
    Log("CreateFile " + (FileName != nullptr ? Narrow(FileName) : std::string("-")) + " " +
        Hex(FileAttribs));
    return Self().OpenByName(FileName, FileHandle, CREATE_MODE, FileAttribs);
  }

  // ReadSize is both input and output, as in the file protocol: the space in Buffer, then the
  // bytes read.
  static EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
    Log("ReadFile " + Self().Describe(FileHandle));
    if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    return AsFile(FileHandle)->Read(AsFile(FileHandle), ReadSize, Buffer);
  }

  static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize,
                                     VOID *Buffer) {
    Log("WriteFile " + Self().Describe(FileHandle));
    if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    return AsFile(FileHandle)->Write(AsFile(FileHandle), BufferSize, Buffer);
  }

  // Delete also closes the handle in the EFI file protocol, so the caller must not use or close it
  // afterwards.
  static EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE FileHandle) {
    Log("DeleteFile " + Self().Describe(FileHandle));
    if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    return AsFile(FileHandle)->Delete(AsFile(FileHandle));
  }

  // The two position members and FlushFile write no event line, so a test that compares Events
  // will not see them.
  static EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
    if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    return AsFile(FileHandle)->GetPosition(AsFile(FileHandle), Position);
  }

  static EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
    if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    return AsFile(FileHandle)->SetPosition(AsFile(FileHandle), Position);
  }

  static EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE FileHandle) {
    if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    return AsFile(FileHandle)->Flush(AsFile(FileHandle));
  }

  // Goes through GetFileInfo, so one call logs two lines, GetFileSize and then GetFileInfo. A
  // record that cannot be had or is refused there becomes EFI_DEVICE_ERROR, and Size is left
  // untouched.
  static EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
    Log("GetFileSize " + Self().Describe(FileHandle));
    if (FileHandle == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
    EFI_FILE_INFO *Info = GetFileInfo(FileHandle);
    if (Info == nullptr) return EFI_DEVICE_ERROR;
    *Size = Info->FileSize;
    // The record belongs to this function and is freed only after FileSize has been copied out.
    Current().BootServices()->FreePool(Info);
    return EFI_SUCCESS;
  }
};

UefiShellDouble::UefiShellDouble() {
  if (CurrentShell != nullptr) ADD_FAILURE() << "two UefiShellDouble instances at once";
  CurrentShell = this;
  // OpenByName opens this file for the name "NUL", so it has to exist before any call.
  NulDevice.AddFile(u"NUL", {});

  Shell.GetFilePathFromDevicePath = ShellServices::GetFilePathFromDevicePath;
  Shell.GetFileInfo = ShellServices::GetFileInfo;
  Shell.SetFileInfo = ShellServices::SetFileInfo;
  Shell.OpenFileByName = ShellServices::OpenFileByName;
  Shell.CloseFile = ShellServices::CloseFile;
  Shell.CreateFile = ShellServices::CreateFile;
  Shell.ReadFile = ShellServices::ReadFile;
  Shell.WriteFile = ShellServices::WriteFile;
  Shell.DeleteFile = ShellServices::DeleteFile;
  Shell.GetFilePosition = ShellServices::GetFilePosition;
  Shell.SetFilePosition = ShellServices::SetFilePosition;
  Shell.FlushFile = ShellServices::FlushFile;
  Shell.GetFileSize = ShellServices::GetFileSize;
  Shell.MajorVersion = 2;
  Shell.MinorVersion = 2;
  // Gives the parameters protocol a valid argument vector even if a test never sets one.
  SetArguments({u"Romwright.efi"});
}

UefiShellDouble::~UefiShellDouble() { CurrentShell = nullptr; }

// ShellParameters is updated in place and after Set, so Argv and Argc always describe the same
// vector.
void UefiShellDouble::SetArguments(const std::vector<std::u16string> &Argv) {
  Arguments.Set(Argv);
  ShellParameters.Argv = Arguments.Argv();
  ShellParameters.Argc = Arguments.Argc();
}

void UefiShellDouble::InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  InstallShellOn(Firmware, Handle);
  InstallParametersOn(Firmware, Handle);
}

void UefiShellDouble::InstallShellOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  // The firmware is given the address of a member, so this object must live as long as the program
  // may use the shell.
  Firmware.Install(Handle, EFI_SHELL_PROTOCOL_GUID, &Shell);
}

void UefiShellDouble::InstallParametersOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  Firmware.Install(Handle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &ShellParameters);
}

// Opens the volume's root, opens the file from it and closes the root again. FileHandle is written
// only on success; an unknown mapping gives EFI_NOT_FOUND, and errors from the volume are passed
// on unchanged.
EFI_STATUS UefiShellDouble::OpenByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                       UINT64 OpenMode, UINT64 Attributes) {
  if (FileName == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  FileSystemDouble *Volume = &NulDevice;
  std::u16string Path = u"NUL";
  // The whole name is compared, in any case, before the mappings are asked, so "nul" reaches the
  // sink file whatever the current mapping is.
  if (!SameNameIgnoringCase(FileName, u"NUL")) {
    Volume = Mappings.Resolve(FileName, &Path);
    if (Volume == nullptr) return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = Volume->Protocol()->OpenVolume(Volume->Protocol(), &Root);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *File = nullptr;
  // An empty path, with nothing after the mapping, opens the root directory.
  Status = Root->Open(Root, &File, Path.empty() ? u"\\" : Path.c_str(), OpenMode, Attributes);
  // Closed before the status is checked, so a failed open does not leave the root handle counted
  // as open.
  Root->Close(Root);
  if (EFI_ERROR(Status)) return Status;
  *FileHandle = File;
  return EFI_SUCCESS;
}

// Gives the log a readable name such as "fs0:\dir\file" by asking each volume whether the handle
// is open there. PathOf is called only on the volume that says yes. A null handle is "-", and one
// that no volume knows, such as a closed handle, is "?".
std::string UefiShellDouble::Describe(SHELL_FILE_HANDLE FileHandle) const {
  const auto *File = static_cast<const EFI_FILE_PROTOCOL *>(FileHandle);
  if (NulDevice.IsOpenHandle(File)) return "NUL";
  for (FileSystemDouble *Volume : Mappings.Volumes())
    if (Volume->IsOpenHandle(File))
      return Narrow(Mappings.NameOf(*Volume) + u":" + Volume->PathOf(File));
  return FileHandle == nullptr ? "-" : "?";
}

}  // namespace rig
