/*
 * Puts the volume and collation protocol on handles first, then builds the one shell that Kind
 * names, maps fs0 to the volume and installs that shell on the image handle.
 */
#include "rig/host/shell_setup.h"

namespace rig {

ShellSetup::ShellSetup(HostFirmware &Firmware, ShellKind Kind,
                       const std::vector<std::u16string> &Argv) {
  VolumeHandle = Fs0.InstallOn(Firmware);
  CollationHandle = Collation.InstallOn(Firmware);
  if (Kind == ShellKind::Uefi) {
    UefiShell = std::make_unique<UefiShellDouble>();
    UefiShell->Mappings.Map(u"fs0", Fs0);
    UefiShell->SetArguments(Argv);
    UefiShell->InstallOn(Firmware, Firmware.ImageHandle());
  } else {
    LegacyShell = std::make_unique<LegacyShellDouble>();
    LegacyShell->Mappings.Map(u"fs0", Fs0);
    LegacyShell->SetArguments(Argv);
    LegacyShell->InstallOn(Firmware, Firmware.ImageHandle());
  }
}

size_t ShellSetup::OpenHandles() const {
  // With the legacy shell the sum is fs0's count alone.
  return Fs0.OpenHandles() + (UefiShell != nullptr ? UefiShell->OpenHandles() : 0);
}

}  // namespace rig
