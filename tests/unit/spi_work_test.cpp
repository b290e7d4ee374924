// Whole updates do no more SPI work than comparing in 4 KiB blocks needs:
// the counts of `make bench`, asserted here because they are exact.
#include <gtest/gtest.h>

#include "app/flash_engine.h"
#include "rig/host/whole_run.h"

namespace {

using rig::DeltaPattern;

struct WorkCase {
  DeltaPattern Pattern;
  size_t Reads, Erases, Writes;
};

// 2,047 compare reads (never the top block), and per differing block below
// it one erase, one write and one verify read.
const WorkCase CASES[] = {
    {DeltaPattern::None, 2047, 0, 0},
    {DeltaPattern::OneBlock, 2048, 1, 1},
    {DeltaPattern::Every16th, 2175, 128, 128},
    {DeltaPattern::AllBlocks, 4094, 2047, 2047},
};

TEST(SpiWork, WholeRunsDoTheLeastTheBlockSchemeAllows) {
  for (const WorkCase &Case : CASES) {
    SCOPED_TRACE(rig::PatternName(Case.Pattern));
    const rig::WholeRun Run = rig::RunWholeUpdate(Case.Pattern);

    EXPECT_EQ(Case.Reads, Run.Work.Reads);
    EXPECT_EQ(Case.Erases, Run.Work.Erases);
    EXPECT_EQ(Case.Writes, Run.Work.Writes);
    EXPECT_EQ(Case.Reads * FLASH_BLOCK_SIZE, Run.Work.ReadBytes);
    EXPECT_EQ(Case.Erases * FLASH_BLOCK_SIZE, Run.Work.ErasedBytes);
    EXPECT_EQ(Case.Writes * FLASH_BLOCK_SIZE, Run.Work.WrittenBytes);

    const rig::SpiWork Least = rig::MinimumSpiWork(Run.UpdatableDiffering);
    EXPECT_EQ(Least.Reads, Run.Work.Reads);
    EXPECT_EQ(Least.Erases, Run.Work.Erases);
    EXPECT_EQ(Least.Writes, Run.Work.Writes);

    EXPECT_TRUE(Run.FlashEqualsImage);
    if (Case.Erases == 0)
      EXPECT_TRUE(Run.Outcome.Returned && Run.Outcome.Status == EFI_SUCCESS);
    else
      EXPECT_TRUE(Run.Outcome.PoweredOff);
    // The image and one block buffer at a time, and little else.
    EXPECT_GE(Run.PeakPoolBytes, FLASH_SIZE + FLASH_BLOCK_SIZE);
    EXPECT_LT(Run.PeakPoolBytes, FLASH_SIZE + 2 * FLASH_BLOCK_SIZE);
  }
}

// The run that the benchmark subtracts: the image is loaded, nothing read.
TEST(SpiWorkBaseline, RunEndingBeforeTheCompareHasLoadedTheImageOnly) {
  const rig::WholeRun Run = rig::RunWholeUpdate(DeltaPattern::AllBlocks, rig::RunEnd::BeforeCompare);
  EXPECT_TRUE(Run.Outcome.WaitedForever);
  EXPECT_EQ(0u, Run.Work.Reads + Run.Work.Erases + Run.Work.Writes);
  EXPECT_GE(Run.PeakPoolBytes, FLASH_SIZE);
}

}  // namespace
