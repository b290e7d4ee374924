// The updater's board (rig/host/board.h) as its whole-program tests and the
// fault sweeps start it, and the console texts it shows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/flash_engine.h"
#include "rig/host/board.h"

namespace board_test {

using rig::ShellKind;
using rig::Args;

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

// Made once: each board copies it, and making it is the slow part.
inline const std::vector<UINT8> &FirmwareImage() {
  static const std::vector<UINT8> Image = [] {
    std::vector<UINT8> Bytes(FLASH_SIZE);
    for (size_t Index = 0; Index < Bytes.size(); ++Index)
      Bytes[Index] = static_cast<UINT8>(Index * 7 + (Index >> 12));
    return Bytes;
  }();
  return Image;
}

// The board as the shell hands it to the updater: the flash part holding
// the image already, and fs0: with the image and a few other entries.
// Construct, adjust, then Start().
class Board : public rig::Board {
 public:
  explicit Board(ShellKind Kind, const Args &Arguments, bool WithFlash = true)
      : rig::Board(rig::ROMWRIGHT, Kind, Arguments, WithFlash ? &FirmwareImage() : nullptr),
        Arguments(Arguments) {
    Shell->Fs0.AddFile(u"image.bin", Image);
    Shell->Fs0.AddFile(u"short.bin", std::vector<UINT8>(FLASH_SIZE - 1, 0x11));
    Shell->Fs0.AddFile(u"long.bin", std::vector<UINT8>(FLASH_SIZE + 1, 0x22));
    Shell->Fs0.AddDirectory(u"images");
  }

  bool FlashUntouched() const {
    return Flash->Count(rig::SpiOperation::Erase) == 0 &&
           Flash->Count(rig::SpiOperation::Write) == 0;
  }

  const Args Arguments;
  const std::vector<UINT8> &Image = FirmwareImage();
};

using rig::KindName;

}  // namespace board_test
