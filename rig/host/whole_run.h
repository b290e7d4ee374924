// Whole runs of the program from its image entry, for the benchmark and the
// tests of its SPI work: the UEFI shell with an 8 MiB image on fs0:, and a
// flash part that differs from the image in a chosen pattern of blocks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rig/host/host_firmware.h"

namespace rig {

enum class DeltaPattern { None, OneBlock, Every16th, AllBlocks };
constexpr DeltaPattern DELTA_PATTERNS[] = {DeltaPattern::None, DeltaPattern::OneBlock,
                                           DeltaPattern::Every16th, DeltaPattern::AllBlocks};

// "none", "one-block", "every-16th", "all-blocks".
const char *PatternName(DeltaPattern Pattern);
bool PatternNamed(const std::string &Name, DeltaPattern *Pattern);
// The blocks in which the part differs from the image; AllBlocks includes
// the top block, which no update touches.
std::vector<size_t> DifferingBlocks(DeltaPattern Pattern);

struct SpiWork {
  size_t Reads = 0;
  size_t Erases = 0;
  size_t Writes = 0;
  size_t ReadBytes = 0;
  size_t ErasedBytes = 0;
  size_t WrittenBytes = 0;
};

// The least any update in 4 KiB blocks can do: one read to compare each
// block below the top one, and for each of those that differs one erase,
// one 4 KiB write and one read to verify it.
SpiWork MinimumSpiWork(size_t DifferingUpdatableBlocks);

enum class RunEnd {
  Whole,           // as far as the program goes
  BeforeCompare,   // the first SPI read ends the run: the image is loaded, nothing compared
};

struct WholeRun {
  RunOutcome Outcome;
  std::u16string Console;
  SpiWork Work;                 // calls the part accepted
  size_t UpdatableDiffering = 0;
  size_t PeakPoolBytes = 0;
  bool FlashEqualsImage = false;  // outside the top block, after the run
};

WholeRun RunWholeUpdate(DeltaPattern Pattern, RunEnd End = RunEnd::Whole);

}  // namespace rig
