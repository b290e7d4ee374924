// Whole updates with one SPI call failing: every read, erase and write
// position of runs whose image differs in the first, a middle or the last
// updatable block, or in all of them, each with an error status and with a
// warning status. The top block differs too and must stay as it was.
//
// The run without faults gives the sequence: for each block a compare read,
// and for a differing one then an erase, a write and a verify read. A failed
// compare read counts as a difference (the block is rewritten and the update
// succeeds); a failed erase, write or verify read ends the update with that
// status and "Update failed", the blocks before rewritten and none after. A
// warning is a success, so the run is the run without faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/sweep/sweep_support.h"

namespace {

using board_test::BANNER;
using board_test::BREAK;
using board_test::Board;
using board_test::COUNTDOWN;
using board_test::FAILED;
using board_test::IMAGE;
using board_test::Reading;
using board_test::SUCCESSFUL;
using board_test::UPDATING;
using rig::ShellKind;
using rig::SpiOperation;

constexpr size_t TOP_BLOCK = FLASH_BLOCK_COUNT - 1;
constexpr size_t LAST_UPDATABLE = TOP_BLOCK - 1;

struct Pattern {
  const char *Name;
  std::vector<size_t> Blocks;
};

std::vector<size_t> AllUpdatable() {
  std::vector<size_t> Blocks;
  for (size_t Block = 0; Block <= LAST_UPDATABLE; ++Block) Blocks.push_back(Block);
  return Blocks;
}

const Pattern PATTERNS[] = {
    {"FirstBlock", {0}},
    {"MiddleBlock", {1023}},
    {"LastBlock", {LAST_UPDATABLE}},
    {"AllBlocks", AllUpdatable()},
};

enum class Role { Compare, Erase, Write, Verify };

// One SPI call of the run without faults: which operation, its count among
// calls of that operation (1-based), the block and what it was for.
struct Position {
  SpiOperation Operation;
  size_t Nth;
  size_t Block;
  Role Purpose;
};

const char *OperationName(SpiOperation Operation) {
  return Operation == SpiOperation::Read ? "read" : Operation == SpiOperation::Erase ? "erase"
                                                                                      : "write";
}

std::vector<UINT8> BlockOf(const std::vector<UINT8> &Bytes, size_t Block) {
  return std::vector<UINT8>(Bytes.begin() + Block * FLASH_BLOCK_SIZE,
                            Bytes.begin() + (Block + 1) * FLASH_BLOCK_SIZE);
}

class SpiSweep : public ::testing::TestWithParam<std::tuple<size_t /* pattern */, bool /* warning */>> {};

TEST_P(SpiSweep, EachFailedCallEndsTheUpdateOrCountsAsADifference) {
  const auto &[Index, Warning] = GetParam();
  const Pattern &Differ = PATTERNS[Index];
  const EFI_STATUS Status = Warning ? EFI_WARN_STALE_DATA : EFI_DEVICE_ERROR;

  std::vector<UINT8> Old = board_test::FirmwareImage();
  const std::vector<UINT8> Image = Old;
  for (size_t Block : Differ.Blocks) Old[Block * FLASH_BLOCK_SIZE + 9] ^= 0xC3;
  Old[TOP_BLOCK * FLASH_BLOCK_SIZE] ^= 0x01;

  // The sequence of the run without faults, classified.
  std::vector<Position> Positions;
  std::u16string CleanConsole;
  size_t OpensLeft = 0;
  {
    Board Clean(ShellKind::Uefi, {IMAGE});
    Clean.Flash->LogToFirmware = false;
    Clean.Flash->Contents = Old;
    Clean.Start();
    ASSERT_TRUE(Clean.Outcome.PoweredOff);
    CleanConsole = Clean.Firmware.Console;
    OpensLeft = Clean.Firmware.OpenCount();
    std::map<SpiOperation, size_t> Seen;
    std::map<size_t, bool> Erased;
    for (const rig::SpiCall &Call : Clean.Flash->Calls) {
      const size_t Block = Call.Offset / FLASH_BLOCK_SIZE;
      Role Purpose = Role::Compare;
      if (Call.Operation == SpiOperation::Erase) Purpose = Role::Erase, Erased[Block] = true;
      if (Call.Operation == SpiOperation::Write) Purpose = Role::Write;
      if (Call.Operation == SpiOperation::Read && Erased[Block]) Purpose = Role::Verify;
      Positions.push_back({Call.Operation, ++Seen[Call.Operation], Block, Purpose});
    }
  }
  Board Run(ShellKind::Uefi, {IMAGE});
  Run.Flash->LogToFirmware = false;
  Run.Flash->Contents = Old;
  const std::u16string Start = BANNER + Reading(IMAGE) + UPDATING;
  ASSERT_EQ(Start + std::u16string(Differ.Blocks.size(), u'.') + BREAK + SUCCESSFUL +
                COUNTDOWN,
            CleanConsole);

  // Full: every position. Sampled: a spread of each role's positions.
  std::vector<size_t> Picks;
  for (Role Purpose : {Role::Compare, Role::Erase, Role::Write, Role::Verify}) {
    std::vector<size_t> OfRole;
    for (size_t At = 0; At < Positions.size(); ++At)
      if (Positions[At].Purpose == Purpose) OfRole.push_back(At);
    if (OfRole.empty()) continue;
    for (size_t Pick : sweep::Sample(0, OfRole.size() - 1, sweep::FullSweep() ? OfRole.size() : 3))
      Picks.push_back(OfRole[Pick]);
  }
  std::sort(Picks.begin(), Picks.end());

  sweep::FailureLog Failures;
  for (size_t At : Picks) {
    const Position &Fault = Positions[At];
    const sweep::CaseResult Result = sweep::RunForked([&](std::string *) {
      Run.Flash->FailNth(Fault.Operation, Fault.Nth, Status);
      Run.Start();
      std::vector<std::string> Problems = sweep::WholeRunProblems(Run, OpensLeft);
      const std::vector<UINT8> &Flash = Run.Flash->Contents;

      const bool Ends = !Warning && Fault.Purpose != Role::Compare;
      if (!Ends) {
        const size_t Extra = Warning || std::find(Differ.Blocks.begin(), Differ.Blocks.end(),
                                                  Fault.Block) != Differ.Blocks.end()
                                 ? 0
                                 : 1;
        if (!Run.Outcome.PoweredOff) Problems.push_back("did not power off");
        const std::u16string Expected = Start +
                                        std::u16string(Differ.Blocks.size() + Extra, u'.') +
                                        BREAK + SUCCESSFUL + COUNTDOWN;
        if (Run.Firmware.Console != Expected) Problems.push_back("console: " + rig::Narrow(Run.Firmware.Console));
        return Problems;
      }

      if (!Run.Outcome.Returned || Run.Outcome.Status != Status)
        Problems.push_back("not ended with the failed call's status");
      const size_t Dots = static_cast<size_t>(
          std::find(Differ.Blocks.begin(), Differ.Blocks.end(), Fault.Block) -
          Differ.Blocks.begin() + 1);
      if (Run.Firmware.Console != Start + std::u16string(Dots, u'.') + FAILED)
        Problems.push_back("console: " + rig::Narrow(Run.Firmware.Console));
      for (size_t Block = 0; Block < TOP_BLOCK; ++Block) {
        std::vector<UINT8> Expected = BlockOf(Block < Fault.Block ? Image : Old, Block);
        if (Block == Fault.Block && Fault.Purpose == Role::Write)
          Expected.assign(FLASH_BLOCK_SIZE, 0xFF);
        if (Block == Fault.Block && Fault.Purpose == Role::Verify) Expected = BlockOf(Image, Block);
        if (BlockOf(Flash, Block) != Expected) {
          Problems.push_back("block " + std::to_string(Block) + " holds the wrong bytes");
          break;
        }
      }
      for (const rig::SpiCall &Call : Run.Flash->Calls)
        if (Call.Operation != SpiOperation::Read && Call.Offset / FLASH_BLOCK_SIZE > Fault.Block)
          Problems.push_back("a block after the failure was changed");
      return Problems;
    });
    Failures.Add(std::string(OperationName(Fault.Operation)) + " " + std::to_string(Fault.Nth) +
                     " (block " + std::to_string(Fault.Block) + ")",
                 Result);
  }
  std::printf("SPI sweep %s, %s status: %zu positions in the run, %zu tried, %zu failed\n",
              Differ.Name, Warning ? "warning" : "error", Positions.size(), Picks.size(),
              Failures.Count());
  RecordProperty("Positions", static_cast<int>(Positions.size()));
  RecordProperty("Tried", static_cast<int>(Picks.size()));
}

INSTANTIATE_TEST_SUITE_P(Patterns, SpiSweep,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(PATTERNS)),
                                            ::testing::Bool()),
                         [](const auto &Info) {
                           return std::string(PATTERNS[std::get<0>(Info.param)].Name) +
                                  (std::get<1>(Info.param) ? "_Warning" : "_Error");
                         });

}  // namespace
