// The older EFI shell for host tests: its environment protocol, with the
// signature and a FileNameToDevicePath that builds a real device path (the
// volume's device node, file-path nodes, the end node), and its per-image
// interface protocol with an argument vector. FileNameToDevicePath takes no
// This, so one instance at a time acts as the shell. The paths it hands out
// live as long as the double, outside the pool, as the shell's own would.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "firmware/efi_shell.h"
#include "rig/host/argument_vector.h"
#include "rig/host/host_firmware.h"
#include "rig/host/shell_mappings.h"

namespace rig {

class LegacyShellDouble {
 public:
  LegacyShellDouble();
  ~LegacyShellDouble();
  LegacyShellDouble(const LegacyShellDouble &) = delete;
  LegacyShellDouble &operator=(const LegacyShellDouble &) = delete;

  ShellMappings Mappings;
  // How the file part of a name becomes nodes: "\dir" then "file.bin", or
  // one node "\dir\file.bin".
  enum class FileNodes { OnePerItem, OneForAll };
  FileNodes Layout = FileNodes::OnePerItem;

  void SetArguments(const std::vector<std::u16string> &Argv);
  void SetSignature(const EFI_GUID &Signature) { Environment_.Signature = Signature; }

  LegacyShellEnvironment *Environment() { return &Environment_; }
  LegacyShellInterface *Interface() { return &Interface_; }
  // Installs both protocols, or one of them, on Handle.
  void InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle);
  void InstallEnvironmentOn(HostFirmware &Firmware, EFI_HANDLE Handle);
  void InstallInterfaceOn(HostFirmware &Firmware, EFI_HANDLE Handle);

  // Every name FileNameToDevicePath was given, and the last path it built.
  std::vector<std::u16string> NamesAsked;
  const std::vector<UINT8> &LastPath() const;

 private:
  LegacyShellEnvironment Environment_{};
  LegacyShellInterface Interface_{};
  std::deque<std::vector<UINT8>> Paths;
  ArgumentVector Arguments;

  friend struct LegacyShellServices;
};

}  // namespace rig
