// A ready shell for tests: volume "fs0:" (a FileSystemDouble with its device
// path on a handle of its own), the collation protocol on another handle,
// and one shell, the UEFI shell or the older one, installed on the image
// handle with an argument vector. Add files to Fs0 before running the
// program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rig/host/collation_double.h"
#include "rig/host/file_system_double.h"
#include "rig/host/legacy_shell_double.h"
#include "rig/host/uefi_shell_double.h"

namespace rig {

enum class ShellKind { Uefi, Legacy };

class ShellSetup {
 public:
  ShellSetup(HostFirmware &Firmware, ShellKind Kind,
             const std::vector<std::u16string> &Argv = {u"Romwright.efi"});

  FileSystemDouble Fs0;
  CollationDouble Collation;
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_HANDLE CollationHandle = nullptr;

  // Null unless that kind of shell was set up.
  UefiShellDouble *Uefi() { return UefiShell.get(); }
  LegacyShellDouble *Legacy() { return LegacyShell.get(); }

  // File handles still open on fs0: and on the shell's NUL file.
  size_t OpenHandles() const;

 private:
  std::unique_ptr<UefiShellDouble> UefiShell;
  std::unique_ptr<LegacyShellDouble> LegacyShell;
};

}  // namespace rig
