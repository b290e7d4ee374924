// The UEFI shell for host tests: EFI_SHELL_PROTOCOL over FileSystemDouble
// volumes reached through "fsN:" mappings, and EFI_SHELL_PARAMETERS_PROTOCOL
// with an argument vector. The shell's members take no This, so one
// instance at a time acts as the shell. "NUL" opens the shell's own sink
// file. Calls are logged to the firmware's Events as "Shell.<member> ...".
// Only the file members are offered; the others are null.
#pragma once

#include <string>
#include <vector>

#include "firmware/efi_shell.h"
#include "rig/host/file_system_double.h"
#include "rig/host/argument_vector.h"
#include "rig/host/host_firmware.h"
#include "rig/host/shell_mappings.h"

namespace rig {

class UefiShellDouble {
 public:
  UefiShellDouble();
  ~UefiShellDouble();
  UefiShellDouble(const UefiShellDouble &) = delete;
  UefiShellDouble &operator=(const UefiShellDouble &) = delete;

  ShellMappings Mappings;
  void SetArguments(const std::vector<std::u16string> &Argv);
  // GetFileInfo hands on any record the file system answers, its Size set
  // to the bytes it holds, as a shell that does not check them might.
  bool HandsOnShortRecords = false;

  EFI_SHELL_PROTOCOL *Protocol() { return &Shell; }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters() { return &ShellParameters; }
  // Installs both protocols, or one of them, on Handle.
  void InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle);
  void InstallShellOn(HostFirmware &Firmware, EFI_HANDLE Handle);
  void InstallParametersOn(HostFirmware &Firmware, EFI_HANDLE Handle);

  // Handles on the NUL file that are still open.
  size_t OpenHandles() const { return NulDevice.OpenHandles(); }

 private:
  EFI_STATUS OpenByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                        UINT64 Attributes);
  std::string Describe(SHELL_FILE_HANDLE FileHandle) const;

  EFI_SHELL_PROTOCOL Shell{};
  EFI_SHELL_PARAMETERS_PROTOCOL ShellParameters{};
  FileSystemDouble NulDevice;
  ArgumentVector Arguments;

  friend struct ShellServices;
};

}  // namespace rig
