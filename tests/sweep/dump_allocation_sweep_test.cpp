// Romdump whole from its image entry with its pool allocations failing in
// turn, under both shell doubles, for a backup and for a compare: every run
// returns clean, and a backup is either verified or not there at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
