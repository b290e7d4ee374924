// A ready shell for tests: volume "fs0:" (a FakeFileSystem with its device
// path on a handle of its own), the collation protocol on another handle,
// and one shell, the UEFI shell or the older one, installed on the image
// handle with an argument vector. Add files to Fs0 before running the
// program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rig/host/fake_collation.h"
#include "rig/host/fake_file_system.h"
#include "rig/host/fake_legacy_shell.h"
#include "rig/host/fake_uefi_shell.h"

namespace rig {

enum class ShellKind { Uefi, Legacy };

class ShellSetup {
 public:
  ShellSetup(HostFirmware &Firmware, ShellKind Kind,
             const std::vector<std::u16string> &Argv = {u"Romwright.efi"});

  FakeFileSystem Fs0;
  FakeCollation Collation;
  EFI_HANDLE VolumeHandle = nullptr;
  EFI_HANDLE CollationHandle = nullptr;

  // Null unless that kind of shell was set up.
  FakeUefiShell *Uefi() { return UefiShell.get(); }
  FakeLegacyShell *Legacy() { return LegacyShell.get(); }

  // File handles still open on fs0: and on the shell's NUL file.
  size_t OpenHandles() const;

 private:
  std::unique_ptr<FakeUefiShell> UefiShell;
  std::unique_ptr<FakeLegacyShell> LegacyShell;
};

}  // namespace rig
