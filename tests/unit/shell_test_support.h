// What the shell file-access tests share: volume fs0: under one shell with
// start-up done, and the checks every such test ends with.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rig/host/flash_pattern.h"
#include "rig/host/shell_setup.h"
#include "shell/shell_access.h"

namespace shelltest {

constexpr UINT64 CREATE_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// The logged lines that start with Prefix, in order.
inline std::vector<std::string> EventsStartingWith(const rig::HostFirmware &Firmware,
                                                   const std::string &Prefix) {
  std::vector<std::string> Lines;
  for (const auto &Line : Firmware.Events)
    if (Line.compare(0, Prefix.size(), Prefix) == 0) Lines.push_back(Line);
  return Lines;
}

inline std::vector<UINT8> Pattern(size_t Size, UINT32 Seed) { return rig::FlashPattern(Seed, Size); }

class ShellFileTest : public ::testing::Test {
 protected:
  rig::HostFirmware Fw;
  std::unique_ptr<rig::ShellSetup> Setup;

  // Sets up fs0: and the shell, and runs start-up.
  void Start(rig::ShellKind Kind) {
    Setup = std::make_unique<rig::ShellSetup>(Fw, Kind);
    ASSERT_EQ(EFI_SUCCESS, ShellAccessInit(Fw.ImageHandle()));
  }
  rig::FileSystemDouble &Fs0() { return Setup->Fs0; }

  // Nothing stays open on the volume, shutdown releases every shell
  // protocol of the image handle, and the pool is empty.
  void TearDown() override {
    if (Setup != nullptr) {
      EXPECT_EQ(0u, Setup->OpenHandles())
          << "first still open: "
          << (Fs0().OpenPaths().empty() ? std::string("NUL") : rig::Narrow(Fs0().OpenPaths()[0]));
      EXPECT_EQ(EFI_SUCCESS, ShellAccessShutdown(Fw.ImageHandle()));
      for (const EFI_GUID *Protocol :
           {&EFI_SHELL_PROTOCOL_GUID, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
            &LegacyShellEnvironmentGuid, &LegacyShellInterfaceGuid})
        EXPECT_EQ(0u, Fw.OpenCount(Fw.ImageHandle(), *Protocol));
    }
    EXPECT_EQ(0u, Fw.LiveAllocationCount());
  }
};

}  // namespace shelltest
