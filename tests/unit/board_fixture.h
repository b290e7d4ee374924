// The updater's board (rig/host/board.h) as its whole-program tests and the
// fault sweeps start it, and the console texts it shows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/flash_engine.h"
#include "rig/host/board.h"
#include "rig/host/flash_pattern.h"
#include "tests/texts/expected_texts.h"

namespace board_test {

using rig::ShellKind;
using rig::Args;

// ------------------------------------------------------- expected console --

using expected::Text;

inline const std::u16string BREAK = u"\r\n";  // the line break the updater prints itself
inline const std::u16string BANNER = Text("BANNER") + Text("VERSION") + Text("COPYRIGHT");
inline const std::u16string USAGE = BANNER + BREAK + Text("USAGE_1") + Text("USAGE_2") +
                                    Text("USAGE_3") + Text("USAGE_4") + Text("USAGE_5") + BREAK;
inline const std::u16string ZERO_LENGTH = Text("ZERO_LENGTH_ARGUMENT");
inline const std::u16string INVALID_MAC = Text("INVALID_MAC_ADDRESS");
inline const std::u16string PATH_TOO_LONG = Text("PATH_TOO_LONG");
inline const std::u16string WRONG_SIZE = Text("WRONG_FILE_SIZE");
inline const std::u16string SPI_NOT_FOUND = Text("SPI_NOT_FOUND");
inline const std::u16string UPDATING = Text("UPDATING_FIRMWARE");
inline const std::u16string SUCCESSFUL = Text("UPDATE_SUCCESSFUL");
inline const std::u16string UP_TO_DATE = Text("ALREADY_UP_TO_DATE");
inline const std::u16string FAILED = Text("UPDATE_FAILED");
inline const std::u16string COUNTDOWN =
    Text("SHUTDOWN_COUNTDOWN", {u"5"}) + Text("SHUTDOWN_COUNTDOWN", {u"4"}) +
    Text("SHUTDOWN_COUNTDOWN", {u"3"}) + Text("SHUTDOWN_COUNTDOWN", {u"2"}) +
    Text("SHUTDOWN_COUNTDOWN", {u"1"});

inline std::u16string NotFound(const std::u16string &Path) { return Text("FILE_NOT_FOUND", {Path}); }
inline std::u16string Reading(const std::u16string &Path) { return Text("READING_FILE", {Path}); }
inline std::u16string Unreadable(const std::u16string &Path) {
  return Text("READ_FILE_FAILED", {Path});
}

// ---------------------------------------------------------------- fixture --

inline const std::u16string IMAGE = u"fs0:\\image.bin";

// Made once: each board copies it, and making it is the slow part.
inline const std::vector<UINT8> &FirmwareImage() {
  static const std::vector<UINT8> Image = rig::FlashPattern(7);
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
