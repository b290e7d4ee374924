// Romdump whole from its image entry with its pool allocations failing,
// under both shell doubles, for a backup, for a compare and for a backup
// under a name that is taken: every run returns clean, a backup is either
// verified or not there at all, or named as a file that could not be
// deleted, and an entry that was there stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sweep/dump_sweep_support.h"
#include "tests/sweep/sweep_support.h"
#include "tests/texts/expected_texts.h"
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

class PoolGone : public ::testing::TestWithParam<ShellKind> {};

// With the pool gone once the file is written, no message can be fetched
// and the read-back cannot even open the file by name under the older
// shell; the file still goes, through the handle that wrote it, or the
// notice rendered before the write names it.
TEST_P(PoolGone, AfterTheWriteStillDeletesOrNamesTheFile) {
  std::vector<size_t> Sizes;
  {
    DumpBoard Good(GetParam(), {BACKUP});
    Good.Start();
    ASSERT_EQ(EFI_SUCCESS, Good.Outcome.Status);
    Sizes = Good.Firmware.AllocationSizes;
  }
  // The read-back's buffer is the second of 8 MiB; the write comes a few
  // allocations before it.
  size_t ReadBack = 0;
  for (size_t Index = 0, Seen = 0; Index < Sizes.size() && ReadBack == 0; ++Index)
    if (Sizes[Index] == FLASH_SIZE && ++Seen == 2) ReadBack = Index + 1;
  ASSERT_GT(ReadBack, 8u);
  for (const bool Refused : {false, true}) {
    DumpBoard Run(GetParam(), {BACKUP});
    Run.Shell->Fs0.DeleteRefused = Refused;
    bool AfterTheWrite = false;
    for (size_t Nth = ReadBack - 8; Nth <= ReadBack; ++Nth) {
      const sweep::CaseResult Result = sweep::RunForked([&](std::string *Note) {
        Run.Firmware.FailAllocationsFrom(Nth);
        Run.Start();
        std::vector<std::string> Problems = Run.CleanReturnProblems();
        if (Run.Outcome.Status == EFI_SUCCESS) Problems.push_back("the backup succeeded");
        *Note = Run.Shell->Fs0.Calls(rig::FileCall::Write) != 0 ? "written" : "";
        const bool Named =
            Run.Firmware.Console.find(expected::Text("DUMP_PARTIAL_KEPT", {BACKUP})) !=
            std::u16string::npos;
        if (Run.Exists(BACKUP) && (!Refused || !Named))
          Problems.push_back(Refused ? "the file kept, unnamed" : "the file kept");
        return Problems;
      });
      EXPECT_TRUE(Result.Passed) << "allocations from " << Nth
                                 << (Refused ? ", delete refused: " : ": ") << Result.Report;
      AfterTheWrite |= Result.Report == "written";
    }
    EXPECT_TRUE(AfterTheWrite) << "no case ran out of pool after the write";
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, PoolGone, ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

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

  const std::vector<size_t> Picks = sweep::Sample(1, Points + 1, 8);
  sweep::FailureLog Failures;
  const size_t Runs = sweep::SweepAllocations(
      Points, Picks, Picks, "", &Failures, [&](size_t N, bool FromOn, bool *Reached) {
        sweep::FailAllocations(Run.Firmware, N, FromOn);
        Run.Start();
        *Reached = Run.Firmware.AllocationCalls >= N;
        return DumpRunProblems(Run, Backup);
      });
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

// A backup asked for under a name that is taken (a file, one larger than the
// flash, an empty folder, a folder with a file in it), the refusal's
// allocation N failing alone and then every allocation from N on, for N =
// 1, 2, ... until a run no longer reaches N (in the sample the middle one
// alone and every one from the last on): the entry stays as it was, nothing
// is written, and the run does not succeed.
class DumpNameTakenSweep : public ::testing::TestWithParam<ShellKind> {};

TEST_P(DumpNameTakenSweep, TheEntryThereIsNeverTouched) {
  const ShellKind Kind = GetParam();
  sweep::FailureLog Failures;
  size_t Points = 0;
  size_t Runs = 0;
  for (const ExistingEntry &Entry : EXISTING_ENTRIES) {
    DumpBoard Run(Kind, {Entry.Path});
    AddExisting(Run, Entry);
    size_t Refusal = 0;
    {
      const sweep::CaseResult Baseline = sweep::RunForked([&](std::string *Note) {
        Run.Start();
        *Note = std::to_string(Run.Firmware.AllocationCalls);
        std::vector<std::string> Problems = Run.CleanReturnProblems();
        if (Run.Outcome.Status != EFI_ACCESS_DENIED) Problems.push_back("the name was not refused");
        return Problems;
      });
      ASSERT_TRUE(Baseline.Passed) << Baseline.Report;
      ASSERT_EQ(1, std::sscanf(Baseline.Report.c_str(), "%zu", &Refusal));
    }
    Points += Refusal;
    Runs += sweep::SweepAllocations(
        Refusal, {1 + Refusal / 2}, {Refusal}, rig::Narrow(Entry.Path) + ": ", &Failures,
        [&](size_t N, bool FromOn, bool *Reached) {
          sweep::FailAllocations(Run.Firmware, N, FromOn);
          Run.Start();
          *Reached = Run.Firmware.AllocationCalls >= N;
          std::vector<std::string> Problems = Run.CleanReturnProblems();
          if (Run.Outcome.Returned && !EFI_ERROR(Run.Outcome.Status))
            Problems.push_back("the run succeeded");
          if (Run.Shell->Fs0.Calls(rig::FileCall::Write) != 0) Problems.push_back("it wrote");
          const std::string Change = EntryChange(Run, Entry);
          if (!Change.empty()) Problems.push_back(Change);
          return Problems;
        });
  }
  std::printf("allocation sweep Romdump %s/NameTaken: %zu allocation points, %zu runs, %zu failed\n",
              KindName(Kind), Points, Runs, Failures.Count());
}

INSTANTIATE_TEST_SUITE_P(Runs, DumpNameTakenSweep,
                         ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

}  // namespace sweeps

}  // namespace
