// The board that `Romdump -s IMAGEFILE` and `Romdump -i` meet in their
// whole-program tests and sweeps (rig/host/board.h): SMBIOS tables naming
// it, its flash holding the old firmware, and fs0: as the stick with the new
// image at its root; and the flashes an update of it leaves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "dump/board_check.h"
#include "flash/flash_access.h"
#include "rig/host/board.h"
#include "rig/host/flash_pattern.h"
#include "rig/host/smbios_tables.h"
#include "tests/texts/expected_texts.h"

namespace check_test {

using rig::KindName;
using rig::ShellKind;
using Part = std::vector<UINT8>;

constexpr size_t TOP = FLASH_BLOCK_COUNT - 1;
inline const std::vector<size_t> CHANGED = {0x40, 0x41, 0x3C5, 0x7FE};
inline const rig::SmbiosUuid BOARD_UUID =
    rig::UuidFromText("4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6");
inline const std::u16string IMAGE = u"fs0:\\new.bin";
// The backup and its temporary name, as fs0: holds them, for serial RWA-0001.
inline const std::u16string BOARD_1 = u"backups\\SN-RWA-0001.bin";
inline const std::u16string BOARD_1_TEMPORARY = u"backups\\SN-RWA-0001.tmp";
inline const std::u16string BOARD_2 = u"backups\\SN-RWA-0002.bin";

// Made once: every board copies it, and making it is the slow part.
inline const Part &OldFirmware() {
  static const Part Bytes = [] {
    Part Made = rig::FlashPattern(13);
    std::fill(Made.end() - FLASH_BLOCK_SIZE, Made.end(), 0xA5);
    return Made;
  }();
  return Bytes;
}

using rig::WithBlocksChanged;

// The image changes four blocks and the top one, which no update writes.
inline const Part &NewFirmware() {
  static const Part Bytes = WithBlocksChanged(OldFirmware(), {0x40, 0x41, 0x3C5, 0x7FE, TOP});
  return Bytes;
}

// An update cut during the write of the changed block after the first
// Rewritten, Done bytes of it programmed.
inline Part CutAtWrite(size_t Rewritten, size_t Done) {
  Part Flash = OldFirmware();
  for (size_t Index = 0; Index < Rewritten; ++Index)
    std::copy_n(NewFirmware().begin() + CHANGED[Index] * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE,
                Flash.begin() + CHANGED[Index] * FLASH_BLOCK_SIZE);
  const auto Block = Flash.begin() + CHANGED[Rewritten] * FLASH_BLOCK_SIZE;
  std::fill_n(Block, FLASH_BLOCK_SIZE, 0xFF);
  std::copy_n(NewFirmware().begin() + CHANGED[Rewritten] * FLASH_BLOCK_SIZE, Done, Block);
  return Flash;
}

// The update done: the image below the top block, the board's own above.
inline Part Updated() {
  Part Flash = NewFirmware();
  std::copy_n(OldFirmware().end() - FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE,
              Flash.end() - FLASH_BLOCK_SIZE);
  return Flash;
}

// The first Digits hex digits of the bytes' SHA-256 (all of them by default).
inline std::string HashOf(const std::vector<UINT8> &Bytes, size_t Digits = SHA256_HEX_CHARS) {
  UINT8 Digest[SHA256_DIGEST_BYTES];
  Sha256Of(Bytes.data(), Bytes.size(), Digest);
  char Hex[SHA256_HEX_CHARS + 1];
  Sha256Hex(Digest, Digits, Hex);
  return Hex;
}

// Name's English from the table of expected texts, its directives filled
// with Arguments, narrow as the console is read here.
inline std::string Said(const std::string &Name,
                        std::initializer_list<std::u16string> Arguments = {}) {
  return rig::Narrow(expected::Text(Name, Arguments));
}

// What Name says before its first argument: in the console whatever the
// arguments were.
inline std::string Lead(const std::string &Name) {
  const std::u16string &Whole = expected::Find(Name, "en")->Text;
  return rig::Narrow(Whole.substr(0, Whole.find(u'%')));
}

// Whether Console holds either finding that lets the update go on.
inline bool SaysTheUpdateMayGoOn(const std::string &Console) {
  return Console.find(Lead("DUMP_FOUND_NOT_YET")) != std::string::npos ||
         Console.find(Lead("DUMP_FOUND_CUT_SHORT")) != std::string::npos;
}

inline std::string Text(const std::vector<UINT8> &Bytes) {
  return std::string(Bytes.begin(), Bytes.end());
}

// Construct, adjust, then Start().
class CheckBoard : public rig::Board {
 public:
  CheckBoard(ShellKind Kind, const std::vector<std::u16string> &Arguments,
             const std::string &Serial, const Part &Flash = OldFirmware(),
             const rig::SmbiosUuid &Uuid = BOARD_UUID)
      : CheckBoard(Kind, Arguments, Flash, {rig::SystemInformationRecord(Serial, Uuid)}) {}
  // A board whose SMBIOS holds Records.
  CheckBoard(ShellKind Kind, const std::vector<std::u16string> &Arguments, const Part &Flash,
             const std::vector<rig::SmbiosRecord> &Records)
      : CheckBoard(Kind, Arguments, &Flash, Records) {}
  // A board whose firmware has no SPI flash protocol (Flash null).
  CheckBoard(ShellKind Kind, const std::vector<std::u16string> &Arguments, const Part *Flash,
             const std::vector<rig::SmbiosRecord> &Records)
      : rig::Board(rig::ROMDUMP, Kind, Arguments, Flash), Tables(Firmware, Records) {
    if (rig::Board::Flash != nullptr) rig::Board::Flash->LogToFirmware = false;
    Shell->Fs0.AddFile(u"new.bin", NewFirmware());
  }

  // Start(), for a run that must return: its status.
  EFI_STATUS StartToStatus() {
    const rig::RunOutcome Outcome = Start();
    EXPECT_TRUE(Outcome.Returned);
    return Outcome.Status;
  }

  // The flash as it was (Flash), and nothing left behind (rig/host/board.h).
  void ExpectCleanReturn(const Part &Flash) {
    EXPECT_TRUE(Flash == rig::Board::Flash->Contents);
    rig::Board::ExpectCleanReturn();
  }

  std::string Console() const { return rig::Narrow(Firmware.Console); }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> Lines;
    if (!Shell->Fs0.Exists(u"romwright.log")) return Lines;
    const std::string Log = Text(Shell->Fs0.ContentsOf(u"romwright.log"));
    for (size_t Start = 0; Start < Log.size();) {
      const size_t End = Log.find("\r\n", Start);
      EXPECT_NE(std::string::npos, End) << "a log line without its line break";
      if (End == std::string::npos) break;
      Lines.push_back(Log.substr(Start, End - Start));
      Start = End + 2;
    }
    return Lines;
  }

  rig::SmbiosTables Tables;
};

}  // namespace check_test
