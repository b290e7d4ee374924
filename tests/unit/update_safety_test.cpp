// The safe-to-update finding over a table of flashes: each as an update of
// the board would have left it (not begun, cut at an erase or a write with a
// few bytes done, finished), or as no update of this board could have.
#include "dump/update_safety.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "flash/flash_access.h"
#include "rig/host/flash_pattern.h"

namespace {

using Part = std::vector<UINT8>;
constexpr size_t TOP = FLASH_BLOCK_COUNT - 1;
// Blocks where the image differs from the backup, in the order an update rewrites them.
const std::vector<size_t> CHANGED = {3, 40, 41, 1500, 2046};

const Part &Backup() {
  static const Part Bytes = rig::FlashPattern(7);
  return Bytes;
}

UINT8 *BlockOf(Part &Bytes, size_t Block) { return Bytes.data() + Block * FLASH_BLOCK_SIZE; }

// Every changed block differs in all its bytes, so that a torn one shows
// at whatever byte the cut came.
Part WithBlocksChanged(Part Bytes, const std::vector<size_t> &Blocks, UINT8 Xor = 0x5A) {
  return rig::WithBlocksChanged(std::move(Bytes), Blocks, Xor);
}

const Part &Image() {
  static const Part Bytes = WithBlocksChanged(Backup(), CHANGED);
  return Bytes;
}

enum class Cut { Erase, Write };

// The update of the backup to the image as far as the power let it go:
// the changed blocks before Nth rewritten, the Nth (from 0) cut during its
// erase or its write with Done bytes done.
Part CutUpdate(size_t Nth, Cut During, size_t Done) {
  Part Flash = Backup();
  for (size_t Index = 0; Index < Nth; ++Index)
    std::copy_n(Image().data() + CHANGED[Index] * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE,
                BlockOf(Flash, CHANGED[Index]));
  UINT8 *Block = BlockOf(Flash, CHANGED[Nth]);
  if (During == Cut::Erase) {
    std::fill_n(Block, Done, 0xFF);
  } else {
    std::fill_n(Block, FLASH_BLOCK_SIZE, 0xFF);
    std::copy_n(Image().data() + CHANGED[Nth] * FLASH_BLOCK_SIZE, Done, Block);
  }
  return Flash;
}

FlashFinding Classify(const Part &Flash, const Part &Backup, const Part &Image) {
  FlashTally Tally{};
  for (size_t Block = 0; Block < FLASH_BLOCK_COUNT; ++Block)
    TallyFlashBlock(&Tally, Block, Flash.data() + Block * FLASH_BLOCK_SIZE,
                    Backup.data() + Block * FLASH_BLOCK_SIZE,
                    Image.data() + Block * FLASH_BLOCK_SIZE);
  return ClassifyFlash(Tally);
}

struct Case {
  const char *Name;
  std::function<Part()> Flash;
  FlashFinding Finding;
  std::function<Part()> ImageOf = [] { return Image(); };
};

const Case CASES[] = {
    {"Equal", [] { return Image(); }, FlashFinding::AlreadyUpdated},
    {"EqualButTheTopBlock", [] { return WithBlocksChanged(Image(), {TOP}); },
     FlashFinding::AlreadyUpdated},
    {"NotYetUpdated", [] { return Backup(); }, FlashFinding::NotYetUpdated},
    {"FirstEraseCutWithNothingDone", [] { return CutUpdate(0, Cut::Erase, 0); },
     FlashFinding::NotYetUpdated},
    {"EraseCutWith0Done", [] { return CutUpdate(2, Cut::Erase, 0); }, FlashFinding::UpdateCutShort},
    {"EraseCutWith1Done", [] { return CutUpdate(2, Cut::Erase, 1); }, FlashFinding::UpdateCutShort},
    {"EraseCutWith2048Done", [] { return CutUpdate(2, Cut::Erase, 2048); },
     FlashFinding::UpdateCutShort},
    {"EraseCutWith4095Done", [] { return CutUpdate(2, Cut::Erase, 4095); },
     FlashFinding::UpdateCutShort},
    {"WriteCutWith0Done", [] { return CutUpdate(2, Cut::Write, 0); }, FlashFinding::UpdateCutShort},
    {"WriteCutWith1Done", [] { return CutUpdate(2, Cut::Write, 1); }, FlashFinding::UpdateCutShort},
    {"WriteCutWith2048Done", [] { return CutUpdate(2, Cut::Write, 2048); },
     FlashFinding::UpdateCutShort},
    {"WriteCutWith4095Done", [] { return CutUpdate(2, Cut::Write, 4095); },
     FlashFinding::UpdateCutShort},
    {"LastBlockCut", [] { return CutUpdate(4, Cut::Write, 4095); }, FlashFinding::UpdateCutShort},
    {"TwoBlocksNeither",
     [] { return WithBlocksChanged(CutUpdate(2, Cut::Write, 100), {1500}, 0x11); },
     FlashFinding::Unknown},
    {"OneStrayBlockIsTakenForATornOne", [] { return WithBlocksChanged(Backup(), {7}); },
     FlashFinding::UpdateCutShort},
    {"TopBlockDiffering", [] { return WithBlocksChanged(Backup(), {TOP}); }, FlashFinding::Unknown},
    {"CutShortWithTheTopBlockDiffering",
     [] { return WithBlocksChanged(CutUpdate(2, Cut::Erase, 1), {TOP}); }, FlashFinding::Unknown},
    {"ImageAndBackupEqual", [] { return Backup(); }, FlashFinding::AlreadyUpdated,
     [] { return Backup(); }},
    {"AnotherBoardsFlash",
     [] {
       return WithBlocksChanged(Backup(), {0, 100, 900, 2000}, 0x33);
     },
     FlashFinding::Unknown},
    {"AnErasedFlash", [] { return Part(FLASH_SIZE, 0xFF); }, FlashFinding::Unknown},
};

class UpdateSafety : public ::testing::TestWithParam<Case> {};

TEST_P(UpdateSafety, FindsWhatTheFlashIs) {
  const Case &C = GetParam();
  const Part Flash = C.Flash();
  const Part TheImage = C.ImageOf();
  EXPECT_EQ(C.Finding, Classify(Flash, Backup(), TheImage));
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateSafety, ::testing::ValuesIn(CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(UpdateSafety, TheTallyCountsWhatTheLogReports) {
  FlashTally Tally{};
  const Part Flash = CutUpdate(2, Cut::Write, 2048);
  for (size_t Block = 0; Block < FLASH_BLOCK_COUNT; ++Block)
    TallyFlashBlock(&Tally, Block, Flash.data() + Block * FLASH_BLOCK_SIZE,
                    Backup().data() + Block * FLASH_BLOCK_SIZE,
                    Image().data() + Block * FLASH_BLOCK_SIZE);
  EXPECT_EQ(3u, Tally.DifferFromImage) << "the torn block and the two not reached";
  EXPECT_EQ(3u, Tally.DifferFromBackup) << "the two rewritten and the torn one";
  EXPECT_EQ(1u, Tally.EqualToNeither);
  EXPECT_FALSE(Tally.TopBlockDiffersFromBackup);
}

}  // namespace
