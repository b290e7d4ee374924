// Romdump's board (rig/host/board.h) as its whole-program tests and its
// sweeps start it: the flash part, and fs0: with an image equal to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flash/flash_access.h"
#include "rig/host/board.h"
#include "rig/host/flash_pattern.h"
#include "tests/unit/allocation_picks.h"

namespace dump_test {

using rig::Args;
using rig::KindName;
using rig::ShellKind;

inline const std::u16string BACKUP = u"fs0:\\backup.bin";
inline const std::u16string IMAGE = u"fs0:\\image.bin";
constexpr size_t TOP = FLASH_BLOCK_COUNT - 1;

// Made once: the runs below copy it, and making it is the slow part.
inline const std::vector<UINT8> &FlashContents() {
  static const std::vector<UINT8> Part = [] {
    std::vector<UINT8> Bytes = rig::FlashPattern(13);
    // A top block unlike the rest, so that a backup without it would show.
    std::fill(Bytes.end() - FLASH_BLOCK_SIZE, Bytes.end(), 0xA5);
    return Bytes;
  }();
  return Part;
}

using rig::WithBlocksChanged;

// The board as the shell hands it to the backup utility: the flash part,
// and fs0: with an image equal to the flash. Construct, adjust, then Start().
class DumpBoard : public rig::Board {
 public:
  explicit DumpBoard(ShellKind Kind, const Args &Arguments, bool WithFlash = true)
      : rig::Board(rig::ROMDUMP, Kind, Arguments, WithFlash ? &FlashContents() : nullptr) {
    if (Flash) Flash->LogToFirmware = false;  // 2,048 reads say nothing the call list does not
    Shell->Fs0.AddFile(u"image.bin", Part);
    Shell->Fs0.AddDirectory(u"images");
  }

  // Every flash call a full 4 KiB read, block after block from the first.
  void ExpectBlockReads(size_t Count) {
    ASSERT_EQ(Count, Flash->Calls.size());
    for (size_t Index = 0; Index < Count; ++Index) {
      const rig::SpiCall &Call = Flash->Calls[Index];
      EXPECT_EQ(rig::SpiOperation::Read, Call.Operation) << "call " << Index;
      EXPECT_EQ(5u, Call.Region) << "call " << Index;
      EXPECT_EQ(Index * FLASH_BLOCK_SIZE, Call.Offset) << "call " << Index;
      EXPECT_EQ(FLASH_BLOCK_SIZE, Call.Count) << "call " << Index;
    }
  }

  bool Exists(const std::u16string &Path) const { return Shell->Fs0.Exists(Local(Path)); }
  std::vector<UINT8> ContentsOf(const std::u16string &Path) const {
    return Shell->Fs0.ContentsOf(Local(Path));
  }
  static std::u16string Local(const std::u16string &Path) { return Path.substr(5); }

  const std::vector<UINT8> &Part = FlashContents();
};

// Entries that are there before a backup run, under the name it is asked for.
struct ExistingEntry {
  const char16_t *Path;
  bool Folder;
  size_t Bytes;  // of the file, or of the one file in the folder
};

inline const ExistingEntry EXISTING_ENTRIES[] = {
    {u"fs0:\\keep.bin", false, 16},
    {u"fs0:\\large.bin", false, FLASH_SIZE + 1},
    {u"fs0:\\empty", true, 0},
    {u"fs0:\\full", true, 16},
};

inline void AddExisting(DumpBoard &Board, const ExistingEntry &Entry) {
  const std::u16string Local = DumpBoard::Local(Entry.Path);
  if (!Entry.Folder) {
    Board.Shell->Fs0.AddFile(Local, std::vector<UINT8>(Entry.Bytes, 0x5C));
    return;
  }
  Board.Shell->Fs0.AddDirectory(Local);
  if (Entry.Bytes != 0)
    Board.Shell->Fs0.AddFile(Local + u"\\inside.bin", std::vector<UINT8>(Entry.Bytes, 0x5C));
}

// How the run changed Entry: "" when it is as it was.
inline std::string EntryChange(const DumpBoard &Board, const ExistingEntry &Entry) {
  const std::u16string Local = DumpBoard::Local(Entry.Path);
  if (!Board.Shell->Fs0.Exists(Local)) return "the entry is gone";
  if (Entry.Folder != Board.Shell->Fs0.IsDirectory(Local)) return "the entry changed its kind";
  const std::u16string File = Entry.Folder ? Local + u"\\inside.bin" : Local;
  if (Entry.Bytes != 0 &&
      Board.Shell->Fs0.ContentsOf(File) != std::vector<UINT8>(Entry.Bytes, 0x5C))
    return "the contents changed";
  return "";
}

}  // namespace dump_test
