// The power fails in the middle of an update; the next run must finish the
// job. The flash double tears the call the power fails in and the run ends
// where it stands. The board then "boots" again with the same part and runs
// the same update, which must rewrite exactly the blocks that still differ,
// erase nothing that matches and never touch the top block.
//
// CTest runs a sample of the cut points; the whole sweep (every operation of
// every update, each torn length, both shells, and a second cut during the
// recovery itself) runs with ROMWRIGHT_SWEEP=full (`make sweeps`).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/flash_engine.h"
#include "rig/host/board.h"
#include "rig/host/flash_pattern.h"
#include "tests/sweep/sweep_support.h"

namespace {

using rig::ShellKind;
using rig::SpiCall;
using rig::SpiOperation;
using Bytes = std::vector<UINT8>;
using Blocks = std::vector<size_t>;

constexpr size_t BLOCK = FLASH_BLOCK_SIZE;
constexpr size_t TOP_BLOCK = FLASH_BLOCK_COUNT - 1;
constexpr size_t TORN_LENGTHS[] = {0, 1, 2048, 4095};

// ------------------------------------------------------------ the boards --

const std::u16string IMAGE_PATH = u"fs0:\\image.bin";

// One power-on of the board: the part holding what it held when the power
// went, and fs0: with the image under one shell, which starts the updater on
// it.
class Boot : public rig::Board {
 public:
  Boot(ShellKind Kind, const Bytes &Part, const Bytes &Image)
      : rig::Board(rig::ROMWRIGHT, Kind, {IMAGE_PATH}, &Part) {
    Flash->LogToFirmware = false;
    Shell->Fs0.AddFile(u"image.bin", Image);
  }

  // The blocks of the given operation's calls, in order.
  Blocks BlocksOf(SpiOperation Operation) const {
    Blocks Found;
    for (const SpiCall &Call : Flash->Calls)
      if (Call.Operation == Operation) Found.push_back(Call.Offset / BLOCK);
    return Found;
  }
};

bool SameBlock(const Bytes &First, const Bytes &Second, size_t Block) {
  return std::memcmp(First.data() + Block * BLOCK, Second.data() + Block * BLOCK, BLOCK) == 0;
}

Blocks DifferingBlocks(const Bytes &Part, const Bytes &Image) {
  Blocks Found;
  for (size_t Block = 0; Block < TOP_BLOCK; ++Block)
    if (!SameBlock(Part, Image, Block)) Found.push_back(Block);
  return Found;
}

std::string List(const Blocks &Found) {
  std::string Text;
  for (size_t Index = 0; Index < Found.size() && Index < 12; ++Index)
    Text += (Index == 0 ? "" : " ") + std::to_string(Found[Index]);
  if (Found.size() > 12) Text += " ... (" + std::to_string(Found.size()) + " blocks)";
  return "{" + Text + "}";
}

// An update: the firmware on the part, and an image that differs from it in
// every byte of the chosen blocks and of the top block.
struct Update {
  const char *Name;
  Blocks Differing;
  Bytes Part;
  Bytes Image;
};

Update MakeUpdate(const char *Name, const Blocks &Differing) {
  Update Made{Name, Differing, rig::FlashPattern(0x2545F491u), {}};
  Blocks Changed = Differing;
  Changed.push_back(TOP_BLOCK);
  Made.Image = rig::WithBlocksChanged(Made.Part, Changed, 0x5A);
  return Made;
}

Blocks SixtyFourBlocks() {
  // A run of 16 adjacent blocks, 47 spread over the part, and the last one
  // below the top block.
  Blocks Found;
  for (size_t Block = 0; Block < 47; ++Block) Found.push_back(Block * 44);
  for (size_t Block = 0x200; Block < 0x210; ++Block) Found.push_back(Block);
  Found.push_back(TOP_BLOCK - 1);
  std::sort(Found.begin(), Found.end());
  return Found;
}

const Update &UpdateNamed(const std::string &Name) {
  static const Update UPDATES[] = {
      MakeUpdate("OneBlock", {TOP_BLOCK - 1}),
      // The first, two adjacent in the middle, one more, and the last updatable.
      MakeUpdate("FiveBlocks", {0, 700, 1023, 1024, TOP_BLOCK - 1}),
      MakeUpdate("SixtyFourBlocks", SixtyFourBlocks()),
  };
  for (const Update &Candidate : UPDATES)
    if (Name == Candidate.Name) return Candidate;
  std::abort();
}

// ---------------------------------------------------------- the checks --

// What went wrong in a run cut by the power, or "" when nothing did.
std::string CheckCut(const Boot &Board, const rig::RunOutcome &Outcome, const Bytes &Original) {
  if (!Outcome.PowerLost) return "the power cut never happened";
  if (Board.Flash->TopBlockAccesses != 0) return "the top block was touched";
  if (!SameBlock(Board.Flash->Contents, Original, TOP_BLOCK)) return "the top block changed";
  return "";
}

// Checks a run of the update over a part left as State: what went wrong, or
// "" when the run rewrote exactly the blocks that still differed, each erased
// and written once in order, never touched the top block, and ended with the
// part equal to the image outside the top block.
std::string CheckRecovery(Boot &Board, const rig::RunOutcome &Outcome, const Bytes &State,
                          const Update &Job) {
  const Blocks Still = DifferingBlocks(State, Job.Image);
  if (Still.empty() && !(Outcome.Returned && Outcome.Status == EFI_SUCCESS))
    return "nothing left to do, yet the run did not report success";
  if (!Still.empty() && !Outcome.PoweredOff) return "the run did not end in its power-off";
  if (Board.BlocksOf(SpiOperation::Erase) != Still)
    return "erased " + List(Board.BlocksOf(SpiOperation::Erase)) + ", still differing " +
           List(Still);
  if (Board.BlocksOf(SpiOperation::Write) != Still)
    return "wrote " + List(Board.BlocksOf(SpiOperation::Write)) + ", still differing " +
           List(Still);
  if (Board.Flash->TopBlockAccesses != 0) return "the top block was touched";
  const Blocks Left = DifferingBlocks(Board.Flash->Contents, Job.Image);
  if (!Left.empty()) return "afterwards still differing: " + List(Left);
  if (!SameBlock(Board.Flash->Contents, Job.Part, TOP_BLOCK)) return "the top block changed";
  return "";
}

// ----------------------------------------------------------- the sweep --

// Where the power goes: during call Point (from 1) of a run, Torn bytes done.
struct Cut {
  size_t Point;
  size_t Torn;
};

bool ChangesTheFlash(const SpiCall &Call) { return Call.Operation != SpiOperation::Read; }

// The 1-based calls that erase or write the blocks a run rewrites, by block
// in the order rewritten.
std::vector<std::vector<size_t>> ChangesByBlock(const std::vector<SpiCall> &Calls) {
  std::vector<std::vector<size_t>> Found;
  for (size_t Index = 0; Index < Calls.size(); ++Index) {
    if (!ChangesTheFlash(Calls[Index])) continue;
    if (Calls[Index].Operation == SpiOperation::Erase) Found.emplace_back();
    Found.back().push_back(Index + 1);
  }
  return Found;
}

// Cuts in the first run. The full sweep: every call at every torn length.
// The sample: the erase and the write of the first block rewritten, each
// torn length once, the pairs swapped between the two shells so that both
// together try every length on both.
std::vector<Cut> FirstCuts(const std::vector<SpiCall> &Calls, bool Full, ShellKind Kind) {
  std::vector<Cut> Cuts;
  if (Full) {
    for (size_t Torn : TORN_LENGTHS)
      for (size_t Point = 1; Point <= Calls.size(); ++Point) Cuts.push_back({Point, Torn});
    return Cuts;
  }
  const std::vector<size_t> First = ChangesByBlock(Calls).front();  // its erase and write
  const size_t Swap = Kind == ShellKind::Uefi ? 0 : 1;
  for (size_t Index = 0; Index < 4; ++Index)
    Cuts.push_back({First[(Index + Swap) % 2], TORN_LENGTHS[Index]});
  return Cuts;
}

// Cuts in the recovery run after a first cut in an erase or a write. The
// full sweep: every erase and write of the first two blocks it rewrites
// and of the last. The sample: its first erase, after the first cut only.
std::vector<size_t> SecondCuts(const std::vector<SpiCall> &Recovery, bool Full, bool FirstOfAll) {
  const std::vector<std::vector<size_t>> Blocks = ChangesByBlock(Recovery);
  std::vector<size_t> Points;
  if (Blocks.empty() || (!Full && !FirstOfAll)) return Points;
  if (!Full) return {Blocks.front().front()};
  for (size_t Index = 0; Index < Blocks.size(); ++Index)
    if (Index < 2 || Index + 1 == Blocks.size())
      Points.insert(Points.end(), Blocks[Index].begin(), Blocks[Index].end());
  return Points;
}

struct Figures {
  size_t CutPoints = 0;
  size_t InErases = 0;
  size_t InWrites = 0;
  size_t Recovered = 0;
  size_t SecondCuts = 0;
  size_t RecoveredAfterSecond = 0;
};

class PowerCutSweep
    : public ::testing::TestWithParam<std::tuple<ShellKind, const char *>> {
 protected:
  // Every boot allocates and frees several 8 MiB buffers; kept in the heap
  // rather than mapped afresh each time, they cost no page faults.
  static void SetUpTestSuite() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }

  // Cuts the power in a run over Start and checks the cut; then runs the
  // update again over what the power left (kept in Left) and checks the
  // recovery, whose calls are kept in Recovery. True when both hold.
  bool CutAndRecover(const Bytes &Start, const Cut &Where, const std::string &What) {
    {
      Boot Board(Kind, Start, Job.Image);
      Board.Flash->CutPowerAt(Where.Point, Where.Torn);
      const rig::RunOutcome Outcome = Board.Start();
      if (!Report(What, CheckCut(Board, Outcome, Job.Part))) return false;
      Left = Board.Flash->Contents;
    }
    Boot Board(Kind, Left, Job.Image);
    const rig::RunOutcome Outcome = Board.Start();
    if (!Report(What + ", the next run", CheckRecovery(Board, Outcome, Left, Job))) return false;
    Recovery = Board.Flash->Calls;
    return true;
  }

  bool Report(const std::string &What, const std::string &Fault) {
    if (Fault.empty()) return true;
    if (++Faults <= 5) ADD_FAILURE() << What << ": " << Fault;
    return false;
  }

  const ShellKind Kind = std::get<0>(GetParam());
  const Update &Job = UpdateNamed(std::get<1>(GetParam()));
  size_t Faults = 0;
  Bytes Left;
  std::vector<SpiCall> Recovery;
};

TEST_P(PowerCutSweep, EveryCutIsRecoveredByTheNextRun) {
  const bool Full = sweep::FullSweep();
  std::vector<SpiCall> Calls;  // of the update when nothing goes wrong
  {
    Boot Board(Kind, Job.Part, Job.Image);
    const rig::RunOutcome Outcome = Board.Start();
    ASSERT_EQ("", CheckRecovery(Board, Outcome, Job.Part, Job));
    ASSERT_EQ(Job.Differing, Board.BlocksOf(SpiOperation::Erase));
    Calls = Board.Flash->Calls;
  }

  Figures Count;
  bool FirstOfAll = true;
  for (const Cut &First : FirstCuts(Calls, Full, Kind)) {
    const SpiCall &Call = Calls[First.Point - 1];
    const std::string What = rig::SpiLine(Call.Operation, Call.Region, Call.Offset, Call.Count) +
                             " (call " + std::to_string(First.Point) + ") cut with " +
                             std::to_string(First.Torn) + " bytes done";
    ++Count.CutPoints;
    Count.InErases += Call.Operation == SpiOperation::Erase;
    Count.InWrites += Call.Operation == SpiOperation::Write;
    if (!CutAndRecover(Job.Part, First, What)) continue;
    ++Count.Recovered;
    if (!ChangesTheFlash(Call)) continue;

    // The power fails again during the recovery, before a third run.
    const Bytes State = Left;
    for (size_t Second : SecondCuts(Recovery, Full, FirstOfAll)) {
      ++Count.SecondCuts;
      Count.RecoveredAfterSecond += CutAndRecover(
          State, {Second, First.Torn}, What + ", then call " + std::to_string(Second) + " of the next run");
    }
    FirstOfAll = false;
  }

  std::printf("power-cut sweep (%s): %s shell, %s, %zu calls: %zu cut points (%zu in erases, "
              "%zu in writes), %zu recovered; %zu second cuts, %zu recovered by a third run\n",
              Full ? "full" : "sample", Kind == ShellKind::Uefi ? "UEFI" : "older", Job.Name,
              Calls.size(), Count.CutPoints, Count.InErases, Count.InWrites, Count.Recovered,
              Count.SecondCuts, Count.RecoveredAfterSecond);
  EXPECT_EQ(Count.CutPoints, Count.Recovered);
  EXPECT_EQ(Count.SecondCuts, Count.RecoveredAfterSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Updates, PowerCutSweep,
    ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                       ::testing::Values("OneBlock", "FiveBlocks", "SixtyFourBlocks")),
    [](const auto &Info) {
      return std::string(std::get<0>(Info.param) == ShellKind::Uefi ? "Uefi" : "Legacy") + "_" +
             std::get<1>(Info.param);
    });

}  // namespace
