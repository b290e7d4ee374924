// A whole board from the image entry down, as a shell starts the program:
// the simulated firmware, the HII double, the SPI flash part, a volume fs0:
// and one shell or the other; and the console texts the program shows.
// Shared by the whole-program tests and the fault sweeps.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/flash_engine.h"
#include "app/image_entry.h"
#include "rig/host/hii_double.h"
#include "rig/host/host_firmware.h"
#include "rig/host/shell_setup.h"
#include "rig/host/spi_flash_double.h"
#include "shell/shell_access.h"

namespace board_test {

using rig::ShellKind;
using Args = std::vector<std::u16string>;

// ------------------------------------------------------- expected console --

inline const std::u16string BANNER =
    u"Tavrel(R) Pellix Firmware Update Utility for the Tavrel(R) Corvina 3\r\n"
    u"Version 0.61\r\n"
    u"Copyright (C) 2024-2026 Tavrel Corporation. All rights reserved.\r\n";
inline const std::u16string USAGE = BANNER +
                             u"\r\n"
                             u"Usage: Romwright [IMAGEFILE]\r\n"
                             u"\r\n"
                             u"   Programs the 8MB IMAGEFILE for the Quillet.\r\n"
                             u" \r\n"
                             u" \r\n"
                             u"\r\n";
inline const std::u16string ZERO_LENGTH = u"Argument with zero length is not allowed\r\n";
inline const std::u16string INVALID_MAC = u"Invalid MAC address.\r\n";
inline const std::u16string PATH_TOO_LONG = u"File path/name too long.\r\n";
inline const std::u16string WRONG_SIZE = u"File size should be 16MB\r\n";
inline const std::u16string SPI_NOT_FOUND = u"\r\nSPI Protocol is not found.\r\n";
inline const std::u16string UPDATING = u"\r\nUpdating Firmware.  This may take a few minutes.\r\n";
inline const std::u16string UP_TO_DATE = u"Already up to date\r\n";
inline const std::u16string FAILED =
    u"\r\nUpdate failed.  Please make sure the flash is not write protected.\r\n";
inline const std::u16string COUNTDOWN =
    u"\rShutdown system in 5 seconds ...\rShutdown system in 4 seconds ..."
    u"\rShutdown system in 3 seconds ...\rShutdown system in 2 seconds ..."
    u"\rShutdown system in 1 seconds ...";

inline std::u16string NotFound(const std::u16string &Path) {
  return u"File " + Path + u" not found.\r\n";
}
inline std::u16string Reading(const std::u16string &Path) {
  return u"\r\nReading file " + Path + u"\r\n";
}
inline std::u16string Unreadable(const std::u16string &Path) {
  return u"Unable to read file " + Path + u"\r\n";
}

// ---------------------------------------------------------------- fixture --

inline const std::u16string IMAGE = u"fs0:\\image.bin";

inline std::vector<UINT8> FirmwareImage() {
  std::vector<UINT8> Image(FLASH_SIZE);
  for (size_t Index = 0; Index < Image.size(); ++Index)
    Image[Index] = static_cast<UINT8>(Index * 7 + (Index >> 12));
  return Image;
}

// A board as the shell hands it to the program: catalogue services, the
// flash part holding the image already, and fs0: with the image and a few
// other entries. Construct, adjust, then Start().
class Board {
 public:
  explicit Board(ShellKind Kind, const Args &Arguments, bool WithFlash = true)
      : Kind(Kind), Arguments(Arguments) {
    if (WithFlash) Flash = std::make_unique<rig::SpiFlashDouble>(Firmware);
    Argv.push_back(u"fs0:\\Romwright.efi");
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    Shell = std::make_unique<rig::ShellSetup>(Firmware, Kind, Argv);
    Shell->Fs0.AddFile(u"image.bin", Image);
    Shell->Fs0.AddFile(u"short.bin", std::vector<UINT8>(FLASH_SIZE - 1, 0x11));
    Shell->Fs0.AddFile(u"long.bin", std::vector<UINT8>(FLASH_SIZE + 1, 0x22));
    Shell->Fs0.AddDirectory(u"images");
    if (Flash) Flash->Contents = Image;
  }

  rig::RunOutcome Start() {
    Outcome = Firmware.Run(
        [this] { return UpdateImageEntry(Firmware.ImageHandle(), Firmware.SystemTable()); });
    return Outcome;
  }

  // What every run that returns must leave behind.
  void ExpectCleanReturn() {
    ASSERT_TRUE(Outcome.Returned);
    EXPECT_EQ(0u, Hii.PackageListCount()) << "the package list stays registered";
    EXPECT_EQ(0u, Firmware.LiveAllocationCount()) << "pool memory left allocated";
    EXPECT_EQ(0u, Shell->OpenHandles()) << "a file handle stays open";
    EXPECT_EQ(0u, Firmware.OpenCount(Firmware.ImageHandle(), EFI_SHELL_PROTOCOL_GUID));
    EXPECT_EQ(0u, Firmware.OpenCount(Firmware.ImageHandle(), LegacyShellEnvironmentGuid));
    if (Flash) {
      EXPECT_EQ(0u, Flash->TopBlockAccesses);
    }
  }

  bool FlashUntouched() const {
    return Flash->Count(rig::SpiOperation::Erase) == 0 &&
           Flash->Count(rig::SpiOperation::Write) == 0;
  }

  const ShellKind Kind;
  const Args Arguments;
  const std::vector<UINT8> Image = FirmwareImage();
  rig::HostFirmware Firmware;
  rig::HiiDouble Hii;
  std::unique_ptr<rig::SpiFlashDouble> Flash;
  std::vector<std::u16string> Argv;
  std::unique_ptr<rig::ShellSetup> Shell;
  rig::RunOutcome Outcome;
};

inline const char *KindName(ShellKind Kind) { return Kind == ShellKind::Uefi ? "Uefi" : "Legacy"; }

}  // namespace board_test
