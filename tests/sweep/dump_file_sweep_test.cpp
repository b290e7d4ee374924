// Romdump whole from its image entry with the volume failing under it,
// under both shell doubles: every file-system call of a backup (into folders
// it has to make) and of a compare fails alone, and in the full sweep every
// pair of them; and the volume fills up at every 4 KiB step of the backup,
// saying so or writing short in silence. Whatever failed, the run returns
// clean having only read the flash; what was on the volume is as it was; a
// success is a whole, verified backup; and a failure leaves neither the file
// nor a folder made for it, unless it said, with the name, that the file
// could not be deleted. Nothing is ever a file where a folder belongs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/sweep/dump_sweep_support.h"
#include "tests/sweep/sweep_support.h"

namespace {

using namespace dump_sweep;

struct Fault {
  FileCall Call;
  size_t Nth;  // from 1
};

std::string Describe(const std::vector<Fault> &Faults) {
  std::string Text;
  for (const Fault &Each : Faults)
    Text += std::string(Text.empty() ? "" : " and ") + CallName(Each.Call) + " " +
            std::to_string(Each.Nth);
  return Text;
}

class DumpFileFaultSweep : public ::testing::TestWithParam<std::tuple<ShellKind, Scenario>> {};

TEST_P(DumpFileFaultSweep, EveryRunLeavesTheVolumeSound) {
  const auto &[Kind, Plan] = GetParam();
  const bool Backup = Plan != Scenario::Compare;
  DumpBoard Run(Kind, ArgumentsOf(Plan));
  Arrange(Run, Plan);

  // The calls a run without faults makes, by kind.
  std::vector<Fault> Singles;
  {
    const sweep::CaseResult Baseline = sweep::RunForked([&](std::string *Note) {
      Run.Start();
      for (FileCall Call : CALLS) *Note += std::to_string(Run.Shell->Fs0.Calls(Call)) + " ";
      std::vector<std::string> Problems = DumpRunProblems(Run, Backup);
      if (Run.Outcome.Status != EFI_SUCCESS) Problems.push_back("the run without faults failed");
      return Problems;
    });
    ASSERT_TRUE(Baseline.Passed) << Baseline.Report;
    size_t Offset = 0;
    for (FileCall Call : CALLS) {
      size_t Count = 0;
      int Used = 0;
      ASSERT_EQ(1, std::sscanf(Baseline.Report.c_str() + Offset, "%zu%n", &Count, &Used));
      Offset += static_cast<size_t>(Used);
      for (size_t Nth = 1; Nth <= Count; ++Nth) Singles.push_back({Call, Nth});
    }
  }
  ASSERT_GT(Singles.size(), 10u);

  std::vector<std::vector<Fault>> Cases;
  for (const Fault &Each : Singles) Cases.push_back({Each});
  // Pairs in full; a spread of them in CTest's sample.
  std::vector<std::vector<Fault>> Pairs;
  for (size_t First = 0; First < Singles.size(); ++First)
    for (size_t Second = First + 1; Second < Singles.size(); ++Second)
      Pairs.push_back({Singles[First], Singles[Second]});
  if (sweep::FullSweep()) {
    Cases.insert(Cases.end(), Pairs.begin(), Pairs.end());
  } else {
    for (size_t Pick : sweep::Sample(0, Pairs.size() - 1, 8)) Cases.push_back(Pairs[Pick]);
  }

  sweep::FailureLog Failures;
  for (const std::vector<Fault> &Faults : Cases) {
    const sweep::CaseResult Result = sweep::RunForked([&](std::string *) {
      for (const Fault &Each : Faults) Run.Shell->Fs0.Inject(Each.Call, EFI_DEVICE_ERROR, Each.Nth);
      Run.Start();
      return DumpRunProblems(Run, Backup);
    });
    Failures.Add(Describe(Faults), Result);
  }
  std::printf("file-fault sweep %s/%s: %zu file calls, %zu runs (%zu pairs), %zu failed\n",
              KindName(Kind), SCENARIO_NAMES[static_cast<size_t>(Plan)], Singles.size(),
              Cases.size(), Cases.size() - Singles.size(), Failures.Count());
}

INSTANTIATE_TEST_SUITE_P(Runs, DumpFileFaultSweep,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::Values(Scenario::Backup,
                                                              Scenario::BackupDeleteRefused,
                                                              Scenario::Compare)),
                         [](const auto &Info) {
                           return CaseName(std::get<0>(Info.param), std::get<1>(Info.param));
                         });

// The volume with room for K * 4 KiB of contents, K = 0 to 2,048 (the last
// holds the whole backup), full with EFI_VOLUME_FULL or writing short with
// EFI_SUCCESS.
class DumpVolumeFullSweep : public ::testing::TestWithParam<std::tuple<ShellKind, bool>> {};

TEST_P(DumpVolumeFullSweep, EveryStepLeavesAVerifiedBackupOrNothing) {
  const auto &[Kind, Silent] = GetParam();
  DumpBoard Run(Kind, {NESTED});
  const size_t Steps = FLASH_BLOCK_COUNT;
  const std::vector<size_t> Picks =
      sweep::FullSweep() ? sweep::Sample(0, Steps, Steps + 1) : sweep::Sample(0, Steps, 6);
  sweep::FailureLog Failures;
  size_t Saved = 0;
  for (size_t Step : Picks) {
    const sweep::CaseResult Result = sweep::RunForked([&](std::string *Note) {
      Run.Shell->Fs0.LimitFreeSpace(Step * FLASH_BLOCK_SIZE,
                                    Silent ? EFI_SUCCESS : EFI_VOLUME_FULL);
      Run.Start();
      std::vector<std::string> Problems = DumpRunProblems(Run, true);
      const bool Whole = Step == Steps;
      if (Whole != (Run.Outcome.Status == EFI_SUCCESS))
        Problems.push_back(Whole ? "a volume with room failed the backup"
                                 : "a full volume passed for a backup");
      *Note = Whole ? "saved" : "";
      return Problems;
    });
    Saved += Result.Report == "saved";
    Failures.Add("room for " + std::to_string(Step) + " blocks", Result);
  }
  std::printf("volume-full sweep %s/%s: %zu steps, %zu saved, %zu failed\n", KindName(Kind),
              Silent ? "ShortWrite" : "VolumeFull", Picks.size(), Saved, Failures.Count());
}

INSTANTIATE_TEST_SUITE_P(Runs, DumpVolumeFullSweep,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::Bool()),
                         [](const auto &Info) {
                           return std::string(KindName(std::get<0>(Info.param))) +
                                  (std::get<1>(Info.param) ? "_ShortWrite" : "_VolumeFull");
                         });

}  // namespace
