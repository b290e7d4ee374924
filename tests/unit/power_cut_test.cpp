// The flash double's power cut: the call the power fails in is torn (an
// erase leaves only the first K bytes erased, a write programs only its
// first K bytes, a read hands nothing back) and the run ends where it
// stands. The power-cut sweep (tests/sweep/power_cut_sweep_test.cpp) cuts
// whole updates with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/flash_engine.h"
#include "rig/host/flash_pattern.h"
#include "rig/host/host_firmware.h"
#include "rig/host/spi_flash_double.h"

namespace {

using rig::SpiOperation;
using Bytes = std::vector<UINT8>;

constexpr size_t BLOCK = FLASH_BLOCK_SIZE;

// ------------------------------------------------------ the torn call --

struct TornCase {
  const char *Name;
  SpiOperation Operation;
  size_t Torn;
  // What the 4 KiB block at 0x3000 holds afterwards, byte by byte, given
  // that it held Old and the call carried New.
  UINT8 (*Expected)(size_t Index, UINT8 Old, UINT8 New, size_t Torn);
};

UINT8 Unchanged(size_t, UINT8 Old, UINT8, size_t) { return Old; }
UINT8 PartlyErased(size_t Index, UINT8 Old, UINT8, size_t Torn) {
  return Index < Torn ? 0xFF : Old;
}
UINT8 PartlyProgrammed(size_t Index, UINT8 Old, UINT8 New, size_t Torn) {
  return Index < Torn ? static_cast<UINT8>(Old & New) : Old;
}

const TornCase TORN_CASES[] = {
    {"EraseOfNothing", SpiOperation::Erase, 0, Unchanged},
    {"EraseOfOneByte", SpiOperation::Erase, 1, PartlyErased},
    {"EraseOfHalf", SpiOperation::Erase, 2048, PartlyErased},
    {"EraseOfAllButOne", SpiOperation::Erase, 4095, PartlyErased},
    {"EraseLongerThanTheCall", SpiOperation::Erase, 5000, PartlyErased},
    {"WriteOfNothing", SpiOperation::Write, 0, Unchanged},
    {"WriteOfOneByte", SpiOperation::Write, 1, PartlyProgrammed},
    {"WriteOfHalf", SpiOperation::Write, 2048, PartlyProgrammed},
    {"WriteOfAllButOne", SpiOperation::Write, 4095, PartlyProgrammed},
    {"Read", SpiOperation::Read, 2048, Unchanged},
};

class TornCall : public ::testing::TestWithParam<TornCase> {};

TEST_P(TornCall, LeavesTheTornStateAndEndsTheRun) {
  const TornCase &Case = GetParam();
  rig::HostFirmware Firmware;
  rig::SpiFlashDouble Flash(Firmware);
  // The blocks around the one torn hold a pattern; the rest of the part is erased.
  const Bytes Around = rig::FlashPattern(7, 0x5000);
  std::copy(Around.begin(), Around.end(), Flash.Contents.begin());
  const Bytes Old = Flash.Contents;
  Bytes Data(BLOCK), Buffer(BLOCK, 0xA5);
  for (size_t Index = 0; Index < BLOCK; ++Index) Data[Index] = static_cast<UINT8>(Index >> 3);

  SpiFlashProtocol *Spi = Flash.Protocol();
  // The cut counts calls of every operation from now on: the third one fails.
  Flash.CutPowerAt(3, Case.Torn);
  bool Returned = false;
  const rig::RunOutcome Outcome = Firmware.Run([&] {
    Spi->Read(Spi, 5, 0x1000, BLOCK, Buffer.data());
    Spi->Read(Spi, 5, 0x2000, BLOCK, Buffer.data());
    std::fill(Buffer.begin(), Buffer.end(), 0xA5);
    if (Case.Operation == SpiOperation::Erase) Spi->Erase(Spi, 5, 0x3000, BLOCK);
    if (Case.Operation == SpiOperation::Write) Spi->Write(Spi, 5, 0x3000, BLOCK, Data.data());
    if (Case.Operation == SpiOperation::Read) Spi->Read(Spi, 5, 0x3000, BLOCK, Buffer.data());
    Returned = true;
    return EFI_SUCCESS;
  });

  EXPECT_TRUE(Outcome.PowerLost);
  EXPECT_FALSE(Returned) << "the call the power failed in returned";
  ASSERT_EQ(3u, Flash.Calls.size());
  EXPECT_EQ(Case.Operation, Flash.Calls.back().Operation);
  EXPECT_EQ(Bytes(BLOCK, 0xA5), Buffer) << "a read cut short handed bytes back";
  Bytes Expected = Old;
  for (size_t Index = 0; Index < BLOCK; ++Index)
    Expected[0x3000 + Index] = Case.Expected(Index, Old[0x3000 + Index], Data[Index], Case.Torn);
  EXPECT_TRUE(Expected == Flash.Contents) << "the part holds other bytes";
}

INSTANTIATE_TEST_SUITE_P(Table, TornCall, ::testing::ValuesIn(TORN_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(TornCall, NoCutPlannedChangesNothing) {
  rig::HostFirmware Firmware;
  rig::SpiFlashDouble Flash(Firmware);
  Flash.CutPowerAt(0, 100);
  SpiFlashProtocol *Spi = Flash.Protocol();
  const rig::RunOutcome Outcome = Firmware.Run([&] { return Spi->Erase(Spi, 5, 0, BLOCK); });
  EXPECT_TRUE(Outcome.Returned);
  EXPECT_EQ(EFI_SUCCESS, Outcome.Status);
}

}  // namespace
