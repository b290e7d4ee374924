// Whole runs from the image entry with pool allocations failing: for each
// N, allocation N alone fails, and then every allocation from N on, until a
// run no longer reaches N. Each run must end cleanly whatever it printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/sweep/sweep_support.h"

namespace {

using board_test::Board;
using board_test::IMAGE;
using board_test::KindName;
using rig::ShellKind;
using Args = std::vector<std::u16string>;

struct Scenario {
  const char *Name;
  Args Arguments;
  std::function<void(Board &)> Arrange;
};

void DifferInOneBlock(Board &Run) { Run.Flash->Contents[700 * FLASH_BLOCK_SIZE + 5] ^= 0x5A; }

const Scenario SCENARIOS[] = {
    {"Help", {u"-h"}, [](Board &) {}},
    {"MissingFile", {u"fs0:\\missing.bin"}, [](Board &) {}},
    {"WrongSize", {u"fs0:\\short.bin"}, [](Board &) {}},
    {"FlashAlreadyEqual", {IMAGE}, [](Board &) {}},
    {"OneBlockDiffers", {IMAGE}, DifferInOneBlock},
    {"WriteProtected", {IMAGE},
     [](Board &Run) {
       DifferInOneBlock(Run);
       Run.Flash->WriteProtected = true;
     }},
};

class AllocationSweep
    : public ::testing::TestWithParam<std::tuple<ShellKind, size_t /* scenario */>> {};

TEST_P(AllocationSweep, EveryRunEndsCleanly) {
  const auto &[Kind, Index] = GetParam();
  const Scenario &Case = SCENARIOS[Index];
  Board Run(Kind, Case.Arguments);
  Case.Arrange(Run);

  // One run without failures gives the number of allocation points; each
  // case then runs on a copy of this board in a child process.
  size_t Points = 0;
  size_t OpensLeft = 0;
  {
    const sweep::CaseResult Baseline = sweep::RunForked([&](std::string *Note) {
      Run.Start();
      *Note = std::to_string(Run.Firmware.AllocationCalls) + " " +
              std::to_string(Run.Firmware.OpenCount());
      return sweep::WholeRunProblems(Run, Run.Firmware.OpenCount());
    });
    ASSERT_TRUE(Baseline.Passed) << Baseline.Report;
    ASSERT_EQ(2, std::sscanf(Baseline.Report.c_str(), "%zu %zu", &Points, &OpensLeft));
  }

  // Sampled: a spread of the points, and the first past them.
  const std::vector<size_t> Picks = sweep::Sample(1, Points + 1, 10);
  sweep::FailureLog Failures;
  const size_t Runs = sweep::SweepAllocations(
      Points, Picks, Picks, "", &Failures, [&](size_t N, bool FromOn, bool *Reached) {
        sweep::FailAllocations(Run.Firmware, N, FromOn);
        Run.Start();
        *Reached = Run.Firmware.AllocationCalls >= N;
        return sweep::WholeRunProblems(Run, OpensLeft);
      });
  std::printf("allocation sweep %s/%s: %zu allocation points, %zu runs, %zu failed\n",
              KindName(Kind), Case.Name, Points, Runs, Failures.Count());
  RecordProperty("AllocationPoints", static_cast<int>(Points));
  RecordProperty("Runs", static_cast<int>(Runs));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, AllocationSweep,
    ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                       ::testing::Range<size_t>(0, std::size(SCENARIOS))),
    [](const auto &Info) {
      return std::string(KindName(std::get<0>(Info.param))) + "_" +
             SCENARIOS[std::get<1>(Info.param)].Name;
    });

}  // namespace
