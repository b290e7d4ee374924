// Romdump whole from its image entry with its pool allocations failing,
// under both shell doubles, for a backup and for a compare: every run
// returns clean, and a backup is either verified or not there at all, or
// named as a file that could not be deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sweep/dump_sweep_support.h"
#include "tests/sweep/sweep_support.h"
#include "tests/unit/dump_fixture.h"

namespace {

using namespace dump_test;

// Allocations fail in turn: every run returns clean, and a backup is
// either verified or not there at all.
class AllocationFailure : public ::testing::TestWithParam<std::tuple<ShellKind, bool>> {};

TEST_P(AllocationFailure, EachInTurnLeavesNothingBehind) {
  const auto &[Kind, Backup] = GetParam();
  const Args Arguments = Backup ? Args{BACKUP} : Args{u"-c", IMAGE};
  std::vector<size_t> Sizes;
  {
    DumpBoard Good(Kind, Arguments);
    Good.Start();
    ASSERT_EQ(EFI_SUCCESS, Good.Outcome.Status);
    Sizes = Good.Firmware.AllocationSizes;
  }
  const std::vector<size_t> Picked = AllocationsToFail(Sizes);
  ASSERT_GT(Picked.size(), 20u);
  for (size_t Nth : Picked) {
    SCOPED_TRACE("allocation " + std::to_string(Nth) + " of " + std::to_string(Sizes[Nth - 1]) +
                 " bytes");
    DumpBoard Board(Kind, Arguments);
    Board.Firmware.FailAllocation(Nth);
    Board.Start();
    Board.ExpectCleanReturn();
    if (Backup) {
      EXPECT_EQ(Board.Outcome.Status == EFI_SUCCESS, Board.Exists(BACKUP));
      if (Board.Exists(BACKUP)) {
        EXPECT_TRUE(Board.ContentsOf(BACKUP) == Board.Part);
      }
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocationFailure,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::Bool()),
                         [](const auto &Info) {
                           return std::string(KindName(std::get<0>(Info.param))) +
                                  (std::get<1>(Info.param) ? "_Backup" : "_Compare");
                         });

namespace sweeps {

using namespace dump_sweep;

// Allocation N alone fails, and then every allocation from N on: for N =
// 1, 2, ... until a run no longer reaches N in full, a spread of them in the
// sample.
class DumpAllocationSweep : public ::testing::TestWithParam<std::tuple<ShellKind, Scenario>> {};

TEST_P(DumpAllocationSweep, EveryRunLeavesTheVolumeSound) {
  const auto &[Kind, Plan] = GetParam();
  const bool Backup = Plan != Scenario::Compare;
  DumpBoard Run(Kind, ArgumentsOf(Plan));
  Arrange(Run, Plan);

  size_t Points = 0;
  {
    const sweep::CaseResult Baseline = sweep::RunForked([&](std::string *Note) {
      Run.Start();
      *Note = std::to_string(Run.Firmware.AllocationCalls);
      return DumpRunProblems(Run, Backup);
    });
    ASSERT_TRUE(Baseline.Passed) << Baseline.Report;
    ASSERT_EQ(1, std::sscanf(Baseline.Report.c_str(), "%zu", &Points));
  }

  sweep::FailureLog Failures;
  size_t Runs = 0;
  for (const bool FromOn : {false, true}) {
    const std::vector<size_t> Picks = sweep::Sample(1, Points + 1, 8);
    for (size_t Step = 0;; ++Step) {
      const size_t N = sweep::FullSweep() ? Step + 1 : Picks[Step];
      const sweep::CaseResult Result = sweep::RunForked([&](std::string *Note) {
        if (FromOn)
          Run.Firmware.FailAllocationsFrom(N);
        else
          Run.Firmware.FailAllocation(N);
        Run.Start();
        *Note = Run.Firmware.AllocationCalls >= N ? "reached" : "not reached";
        return DumpRunProblems(Run, Backup);
      });
      ++Runs;
      Failures.Add(std::string(FromOn ? "from " : "alone ") + std::to_string(N), Result);
      if (sweep::FullSweep() ? Result.Report == "not reached" || N > 4 * Points + 16
                             : Step + 1 == Picks.size())
        break;
    }
  }
  std::printf("allocation sweep Romdump %s/%s: %zu allocation points, %zu runs, %zu failed\n",
              KindName(Kind), SCENARIO_NAMES[static_cast<size_t>(Plan)], Points, Runs,
              Failures.Count());
}

INSTANTIATE_TEST_SUITE_P(Runs, DumpAllocationSweep,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::Values(Scenario::Backup,
                                                              Scenario::BackupDeleteRefused,
                                                              Scenario::Compare)),
                         [](const auto &Info) {
                           return CaseName(std::get<0>(Info.param), std::get<1>(Info.param));
                         });

}  // namespace sweeps

}  // namespace
