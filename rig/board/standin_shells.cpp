/*
 * Puts the shell protocols of a chosen mode on a loaded program's handle before it starts and
 * takes them off after it has ended. InstallShell fills protocol tables kept in static storage,
 * hands their addresses to the firmware and notes each success in a ShellInstallation, from which
 * RemoveShell later undoes exactly that. The started program then calls back through the tables,
 * where names are resolved against the volume table of standin_volumes and open files go straight
 * to their file system driver. As there is one set of tables, an installation has to be removed
 * before the next one is made.
 */
#include "rig/board/standin_shells.h"

#include "firmware/efi_shell.h"
#include "rig/board/standin_volumes.h"

namespace board {
namespace {

// These shells stand in for the firmware the product runs under, so they
// re-implement what the product's shell code also does (the size-then-fetch
// GetInfo, the file operations) instead of calling it: a fault shared with
// the product would pass unseen.

// ------------------------------------------------------------ UEFI shell --
// The members a program may use work on the real file systems; a file handle
// is the file system driver's own EFI_FILE_PROTOCOL instance, as in the UEFI
// shell. Every other member answers EFI_UNSUPPORTED (or null, FALSE, nothing,
// as its result type allows).

EFI_FILE_PROTOCOL *AsFile(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL *>(Handle);
}

// The name comes back in a new pool buffer that the caller frees, or as null when the path is not
// on a listed volume.
CHAR16 *EFIAPI GetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return NameOfDevicePath(Path);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePath(const CHAR16 *Path) {
  return DevicePathOfName(Path);
}

// The first call passes no buffer and must fail with EFI_BUFFER_TOO_SMALL, which leaves the needed
// size in Size; any other answer, success included, gives null. The size cannot be fixed
// beforehand because the structure ends in the file's name. The result is a pool buffer that the
// caller frees.
EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE Handle) {
  if (Handle == nullptr) return nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = AsFile(Handle)->GetInfo(AsFile(Handle), &EFI_FILE_INFO_ID, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(AllocateZero(Size));
  if (Info == nullptr) return nullptr;
  if (EFI_ERROR(AsFile(Handle)->GetInfo(AsFile(Handle), &EFI_FILE_INFO_ID, &Size, Info))) {
    Free(Info);
    return nullptr;
  }
  return Info;
}

// Info->Size is the length of the structure with its name, not the length of the file (that is
// FileSize), so it serves as the buffer size SetInfo wants.
EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Info) {
  if (Handle == nullptr || Info == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->SetInfo(AsFile(Handle), &EFI_FILE_INFO_ID,
                                 static_cast<UINTN>(Info->Size), const_cast<EFI_FILE_INFO *>(Info));
}

// *Handle is written on success only, so a failed open leaves the caller's value as it was. A null
// Name is refused by OpenByName. The attributes are 0 because they count only when a file is
// created.
EFI_STATUS EFIAPI OpenFileByName(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 OpenMode) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenByName(Name, &File, OpenMode, 0);
  if (!EFI_ERROR(Status)) *Handle = File;
  return Status;
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->Close(AsFile(Handle));
}

// EFI_FILE_MODE_CREATE opens a file that already exists instead of failing and does not empty it;
// Attributes matter for a newly made file only. The firmware accepts create only together with
// read and write, hence all three flags.
EFI_STATUS EFIAPI CreateFile(const CHAR16 *Name, UINT64 Attributes, SHELL_FILE_HANDLE *Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenByName(
      Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, Attributes);
  if (!EFI_ERROR(Status)) *Handle = File;
  return Status;
}

// *Size is the room in Buffer on entry and the bytes read on return; at the end of the file the
// call succeeds with 0.
EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->Read(AsFile(Handle), Size, Buffer);
}

EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->Write(AsFile(Handle), Size, Buffer);
}

// The driver closes the handle even when it cannot delete the file, so the caller must not use or
// close it afterwards.
EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->Delete(AsFile(Handle));
}

EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  if (Handle == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->GetPosition(AsFile(Handle), Position);
}

EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->SetPosition(AsFile(Handle), Position);
}

EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(Handle)->Flush(AsFile(Handle));
}

EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE Handle, UINT64 *Size) {
  if (Handle == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO *Info = GetFileInfo(Handle);
  // Whatever made GetFileInfo return null, lack of memory included, is reported as a device error,
  // and *Size stays untouched.
  if (Info == nullptr) return EFI_DEVICE_ERROR;
  *Size = Info->FileSize;
  Free(Info);
  return EFI_SUCCESS;
}

// Callers clean the stack under both calling conventions, so one body serves
// members of any argument list.
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }
// The full register width is zeroed, so the same body reads as a null pointer, as FALSE or as 0,
// and a caller of a member without a result ignores it.
UINTN EFIAPI NothingToGive() { return 0; }

// Turns a function into the untyped pointer that many table members are declared as. The compiler
// no longer checks the signature then, so a function passed through here must match the protocol's
// by hand; members assigned without it are still checked.
template <typename Function>
VOID *Member(Function Body) {
  return reinterpret_cast<VOID *>(Body);
}

// The firmware keeps the addresses of these tables, not copies, so they must outlive the run, and
// RemoveShell must name the same addresses to uninstall them.
EFI_SHELL_PROTOCOL Shell;
EFI_SHELL_PARAMETERS_PROTOCOL Parameters;

// Members without a working body get one of two stubs by their result type: Status where an
// EFI_STATUS is returned, Nothing where a pointer, a truth value or no result is. Swapping them
// would do harm: a zero from a status member would read as EFI_SUCCESS, and an error code from a
// pointer member as a valid address.
void BuildShell() {
  VOID *Status = Member(Unsupported);
  VOID *Nothing = Member(NothingToGive);
  Shell.Execute = Status;
  Shell.GetEnv = Nothing;
  Shell.SetEnv = Status;
  Shell.GetAlias = Nothing;
  Shell.SetAlias = Status;
  Shell.GetHelpText = Status;
  Shell.GetDevicePathFromMap = Nothing;
  Shell.GetMapFromDevicePath = Nothing;
  Shell.GetDevicePathFromFilePath = Member(GetDevicePathFromFilePath);
  Shell.GetFilePathFromDevicePath = GetFilePathFromDevicePath;
  Shell.SetMap = Status;
  Shell.GetCurDir = Nothing;
  Shell.SetCurDir = Status;
  Shell.OpenFileList = Status;
  Shell.FreeFileList = Status;
  Shell.RemoveDupInFileList = Status;
  Shell.BatchIsActive = Nothing;
  Shell.IsRootShell = Nothing;
  Shell.EnablePageBreak = Nothing;
  Shell.DisablePageBreak = Nothing;
  Shell.GetPageBreak = Nothing;
  Shell.GetDeviceName = Status;
  Shell.GetFileInfo = GetFileInfo;
  Shell.SetFileInfo = SetFileInfo;
  Shell.OpenFileByName = OpenFileByName;
  Shell.CloseFile = CloseFile;
  Shell.CreateFile = CreateFile;
  Shell.ReadFile = ReadFile;
  Shell.WriteFile = WriteFile;
  Shell.DeleteFile = DeleteFile;
  Shell.DeleteFileByName = Status;
  Shell.GetFilePosition = GetFilePosition;
  Shell.SetFilePosition = SetFilePosition;
  Shell.FlushFile = FlushFile;
  Shell.FindFiles = Status;
  Shell.FindFilesInDir = Status;
  Shell.GetFileSize = GetFileSize;
  Shell.OpenRoot = Status;
  Shell.OpenRootByHandle = Status;
  // An event, not a function, so a stub would be wrong here.
  Shell.ExecutionBreak = nullptr;
  Shell.MajorVersion = 2;
  Shell.MinorVersion = 2;
  Shell.RegisterGuidName = Status;
  Shell.GetGuidName = Status;
  Shell.GetGuidFromName = Status;
  Shell.GetEnvEx = Nothing;
}

// ----------------------------------------------------------- older shell --

EFI_DEVICE_PATH_PROTOCOL *EFIAPI FileNameToDevicePath(CHAR16 *Name) {
  // The same lookup as in the UEFI shell's table, so a name means the same file under both shells.
  return DevicePathOfName(Name);
}

// The environment's services beyond FileNameToDevicePath are not offered.
struct Environment {
  // Has to stay first: a program is given the address of the whole structure and reads it as a
  // LegacyShellEnvironment.
  LegacyShellEnvironment Base;
  // Filled with stubs, so that a program calling one of these later services gets EFI_UNSUPPORTED
  // instead of jumping through whatever memory follows Base.
  VOID *ServicesAfterNameToPath[24];
};

// Two environments, because LegacySearch has both installed at the same time.
Environment Genuine;
Environment Decoy;
LegacyShellInterfaceFull Interface;

// Genuine and decoy get the same functions and differ in Signature alone, so a program can tell
// them apart only by comparing the signature in full.
void BuildEnvironment(Environment *Target, const EFI_GUID &Signature) {
  for (VOID *&Service : Target->Base.ServicesBeforeSignature) Service = Member(Unsupported);
  for (VOID *&Service : Target->Base.ServicesBeforeNameToPath) Service = Member(Unsupported);
  for (VOID *&Service : Target->ServicesAfterNameToPath) Service = Member(Unsupported);
  Target->Base.Signature = Signature;
  Target->Base.FileNameToDevicePath = FileNameToDevicePath;
}

// A signature that differs from the genuine one in its last byte only.
constexpr EFI_GUID DecoySignature = {
    0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x88}};

// A null *Handle makes the firmware create a new handle and store it there; otherwise the protocol
// is added to the given one. Done is null for protocols on a handle of their own, where the stored
// handle itself tells RemoveShell that there is something to remove.
EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface, bool *Done) {
  EFI_STATUS Status = Boot->InstallProtocolInterface(Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
  if (Done != nullptr) *Done = !EFI_ERROR(Status);
  return Status;
}

}  // namespace

// Case does not matter, but the whole name must match. *Mode is written on a match only, so after
// an unknown name the mode set before stays in force.
bool ParseShellMode(const CHAR16 *Name, ShellMode *Mode) {
  struct Entry {
    const CHAR16 *Name;
    ShellMode Mode;
  };
  static constexpr Entry Modes[] = {
      {u"uefi", ShellMode::Uefi},     {u"uefi-on-image", ShellMode::UefiOnImage},
      {u"legacy", ShellMode::Legacy}, {u"legacy-search", ShellMode::LegacySearch},
      {u"both", ShellMode::Both},     {u"none", ShellMode::None},
  };
  for (const Entry &Candidate : Modes) {
    // The length test is what makes this a whole match: "uefi-on-image" (13 units) also starts
    // with "uefi" (4 units), which comes first in the table and would win.
    if (Length(Candidate.Name) == Length(Name) && StartsWithNoCase(Name, Candidate.Name)) {
      *Mode = Candidate.Mode;
      return true;
    }
  }
  return false;
}

// Argv is stored, not copied, so the strings and the array must live until RemoveShell. Each step
// runs only if those before it succeeded, and after a failure nothing stays installed. With
// ShellMode::None neither branch runs and the result is EFI_SUCCESS.
EFI_STATUS InstallShell(ShellMode Mode, EFI_HANDLE Child, CHAR16 **Argv, UINTN Argc,
                        ShellInstallation *Installed) {
  *Installed = ShellInstallation{};
  Installed->Child = Child;
  bool Uefi = Mode == ShellMode::Uefi || Mode == ShellMode::UefiOnImage || Mode == ShellMode::Both;
  bool Legacy =
      Mode == ShellMode::Legacy || Mode == ShellMode::LegacySearch || Mode == ShellMode::Both;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Uefi) {
    BuildShell();
    // The three nulls are the standard input, output and error handles, so a program finds none of
    // them.
    Parameters = EFI_SHELL_PARAMETERS_PROTOCOL{Argv, Argc, nullptr, nullptr, nullptr};
    Status = Install(&Installed->Child, EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters,
                     &Installed->Parameters);
    if (!EFI_ERROR(Status)) {
      // ShellHandle is still null from the reset above, so this creates a handle that carries
      // nothing but the shell protocol.
      Status = Install(&Installed->ShellHandle, EFI_SHELL_PROTOCOL_GUID, &Shell, nullptr);
    }
    if (!EFI_ERROR(Status) && Mode == ShellMode::UefiOnImage) {
      Status = Install(&Installed->Child, EFI_SHELL_PROTOCOL_GUID, &Shell, &Installed->ShellOnChild);
    }
  }
  if (!EFI_ERROR(Status) && Legacy) {
    EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
    Boot->HandleProtocol(Child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Info));
    Interface = LegacyShellInterfaceFull{};
    Interface.ImageHandle = Child;
    Interface.Info = Info;
    Interface.Argv = Argv;
    Interface.Argc = Argc;
    BuildEnvironment(&Genuine, LegacyEnvironmentSignature);
    BuildEnvironment(&Decoy, DecoySignature);
    Status = Install(&Installed->Child, LegacyShellInterfaceGuid, &Interface, &Installed->Interface);
    if (!EFI_ERROR(Status) && Mode == ShellMode::LegacySearch) {
      // A program that looks on its own handle first meets the decoy under the right GUID, and has
      // to go on through the other handles to find the genuine environment.
      Status = Install(&Installed->Child, LegacyShellEnvironmentGuid, &Decoy,
                       &Installed->DecoyOnChild);
      if (!EFI_ERROR(Status)) {
        Status = Install(&Installed->EnvironmentHandle, LegacyShellEnvironmentGuid, &Genuine,
                         nullptr);
      }
    } else if (!EFI_ERROR(Status)) {
      Status = Install(&Installed->Child, LegacyShellEnvironmentGuid, &Genuine,
                       &Installed->EnvironmentOnChild);
    }
  }
  // Works after a partial installation too, since only what was noted as done is taken away.
  if (EFI_ERROR(Status)) RemoveShell(Installed);
  return Status;
}

// Each removal repeats the handle, GUID and table address of its installation, as the firmware
// looks the entry up by all three. The reset at the end makes a second call do nothing.
void RemoveShell(ShellInstallation *Installed) {
  EFI_HANDLE Child = Installed->Child;
  if (Installed->Parameters) {
    Boot->UninstallProtocolInterface(Child, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters);
  }
  if (Installed->ShellOnChild) {
    Boot->UninstallProtocolInterface(Child, &EFI_SHELL_PROTOCOL_GUID, &Shell);
  }
  // Removing the only protocol of a handle also ends the handle, so those created by InstallShell
  // need no other release.
  if (Installed->ShellHandle != nullptr) {
    Boot->UninstallProtocolInterface(Installed->ShellHandle, &EFI_SHELL_PROTOCOL_GUID, &Shell);
  }
  if (Installed->Interface) {
    Boot->UninstallProtocolInterface(Child, &LegacyShellInterfaceGuid, &Interface);
  }
  if (Installed->EnvironmentOnChild) {
    Boot->UninstallProtocolInterface(Child, &LegacyShellEnvironmentGuid, &Genuine);
  }
  if (Installed->DecoyOnChild) {
    Boot->UninstallProtocolInterface(Child, &LegacyShellEnvironmentGuid, &Decoy);
  }
  if (Installed->EnvironmentHandle != nullptr) {
    Boot->UninstallProtocolInterface(Installed->EnvironmentHandle, &LegacyShellEnvironmentGuid,
                                     &Genuine);
  }
  *Installed = ShellInstallation{};
}

}  // namespace board
