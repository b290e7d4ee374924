/*
 * Runs the updater's flash routines against a simulated SPI part and checks the status they
 * return, the exact calls they make, the bytes left in the part and the buffers still allocated.
 * The fixture points the global SpiFlash at the double, which is how the routines reach it. Tests
 * place and inspect bytes directly in the double's Contents, so the call log holds only what the
 * routines did. The last test checks the double itself, on whose NOR behaviour and parameter
 * checks the others depend.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/flash_engine.h"
#include "app/program_state.h"
#include "rig/host/flash_pattern.h"
#include "rig/host/host_firmware.h"
#include "rig/host/spi_flash_double.h"

namespace {

using rig::SpiFlashDouble;
using rig::SpiOperation;

using Lines = std::vector<std::string>;

// Takes the size first and the seed second, the reverse of rig::FlashPattern. Both are plain
// numbers, so swapped arguments would compile.
std::vector<UINT8> Pattern(size_t Size, UINT32 Seed) { return rig::FlashPattern(Seed, Size); }

class FlashEngine : public ::testing::Test {
 protected:
  // Both members are already built when this body runs, so the protocol pointer is valid. Each new
  // fixture sets the global again, replacing the pointer to the previous test's part.
  FlashEngine() { SpiFlash = Flash.Protocol(); }

  // Puts Bytes into the part at Offset without going through the protocol.
  void Preload(size_t Offset, const std::vector<UINT8> &Bytes) {
    // There is no bounds check: Offset plus the size of Bytes must stay within Contents.
    std::memcpy(Flash.Contents.data() + Offset, Bytes.data(), Bytes.size());
  }
  bool Holds(size_t Offset, const std::vector<UINT8> &Bytes) const {
    return std::memcmp(Flash.Contents.data() + Offset, Bytes.data(), Bytes.size()) == 0;
  }

  // Must stay declared before Flash, whose initialiser takes a reference to it.
  rig::HostFirmware Firmware;
  SpiFlashDouble Flash{Firmware};
};

// An offset is the low 32 bits of the address less 0xFF800000, modulo 2^32: 0xFFFFE000 gives
// 0x7FE000, and 0x100000000, whose low half is 0, wraps to 0x800000. Updatable addresses end at
// 0xFFFFEFFF, the last byte below the top block.
TEST(FlashGeometry, OffsetsAndUpdatableBlocks) {
  const struct {
    EFI_PHYSICAL_ADDRESS Address;
    UINT32 Offset;
    BOOLEAN Updatable;
  } Cases[] = {
      {0xFF800000, 0x000000, TRUE},  {0xFF801000, 0x001000, TRUE},
      {0xFFFFE000, 0x7FE000, TRUE},  {0xFFFFEFFF, 0x7FEFFF, TRUE},
      {0xFFFFF000, 0x7FF000, FALSE}, {0xFFFFFFFF, 0x7FFFFF, FALSE},
      // Only the low 32 bits form an offset; the block test sees all 64.
      {0x100000000, 0x800000, FALSE}, {0x1FF800000, 0x000000, FALSE},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Address));
    // The offset is worked out for blocks that may not be updated too; refusing them is left to
    // IsBlockUpdatable.
    EXPECT_EQ(Case.Offset, FlashOffsetOf(Case.Address));
    EXPECT_EQ(Case.Updatable, IsBlockUpdatable(Case.Address));
  }
}

TEST_F(FlashEngine, CompareReadsOneBlockAndFreesItsBuffer) {
  const auto Block = Pattern(FLASH_BLOCK_SIZE, 3);
  Preload(0x1000, Block);
  EXPECT_EQ(EFI_SUCCESS, CompareFlashBlock(Block.data(), 0xFF801000));
  // A log line gives the operation, region, offset and byte count. Address 0xFF801000 less the
  // base is offset 0x1000.
  EXPECT_EQ(Lines({"Read 5 0x1000 4096"}), Flash.CallLines());
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());

  auto LastByteDiffers = Block;
  // One bit in the very last byte, so a comparison that stopped short of 4,096 bytes would wrongly
  // report equality.
  LastByteDiffers.back() ^= 0x01;
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, CompareFlashBlock(LastByteDiffers.data(), 0xFF801000));
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
  // AllocationCalls is a running total, unlike the live count, so the two comparisons above add up
  // to 2.
  EXPECT_EQ(2u, Firmware.AllocationCalls) << "one buffer per comparison";
}

TEST_F(FlashEngine, CompareFailures) {
  const auto Block = Pattern(FLASH_BLOCK_SIZE, 0);
  Preload(0, Block);

  // The block in the part is equal, so the error can only come from the read. The buffer must be
  // freed on this path as well.
  Flash.FailNth(SpiOperation::Read, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, CompareFlashBlock(Block.data(), FLASH_BASE_ADDRESS));
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());

  // Counted from here: the comparison above has already allocated once, and it is the next
  // allocation that fails.
  Firmware.FailAllocation(1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, CompareFlashBlock(Block.data(), FLASH_BASE_ADDRESS));
  // The one read is the failed one from the first case.
  EXPECT_EQ(1u, Flash.Count(SpiOperation::Read)) << "no read without a buffer";
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST_F(FlashEngine, ReadRangeGoesInWholeBlocksThroughTheBounceBuffer) {
  const auto Bytes = Pattern(2 * FLASH_BLOCK_SIZE, 9);
  Preload(0x2000, Bytes);
  std::vector<UINT8> Buffer(2 * FLASH_BLOCK_SIZE, 0);
  const UINTN Size = 2 * FLASH_BLOCK_SIZE;
  UINTN Count = Size;
  EXPECT_EQ(EFI_SUCCESS, ReadFlashRange(0xFF802000, &Count, Buffer.data()));
  EXPECT_EQ(Size, Count) << "the count is never written back";
  EXPECT_EQ(Bytes, Buffer);
  EXPECT_EQ(Lines({"Read 5 0x2000 4096", "Read 5 0x3000 4096"}), Flash.CallLines());

  // With nothing to copy the buffer is not touched, so a null pointer is accepted.
  Count = 0;
  EXPECT_EQ(EFI_SUCCESS, ReadFlashRange(0xFF802000, &Count, nullptr));
  EXPECT_EQ(2u, Flash.Count(SpiOperation::Read)) << "an empty range reads nothing";
}

TEST_F(FlashEngine, ReadRangeStopsAtTheFirstFailureKeepingWhatWasCopied) {
  const auto Bytes = Pattern(2 * FLASH_BLOCK_SIZE, 1);
  Preload(0, Bytes);
  // The 0xEE filling marks bytes that were never written. Of the three blocks asked for, the first
  // arrives, the second fails and the third is not tried, so the last two must still be 0xEE.
  std::vector<UINT8> Buffer(3 * FLASH_BLOCK_SIZE, 0xEE);
  Flash.FailNth(SpiOperation::Read, 2, EFI_DEVICE_ERROR);
  UINTN Count = 3 * FLASH_BLOCK_SIZE;
  EXPECT_EQ(EFI_DEVICE_ERROR, ReadFlashRange(0xFF800000, &Count, Buffer.data()));
  EXPECT_EQ(2u, Flash.Count(SpiOperation::Read));
  EXPECT_EQ(0, std::memcmp(Buffer.data(), Bytes.data(), FLASH_BLOCK_SIZE));
  for (size_t Index = FLASH_BLOCK_SIZE; Index < Buffer.size(); ++Index)
    ASSERT_EQ(0xEE, Buffer[Index]) << "byte " << Index;
}

TEST_F(FlashEngine, ReadRangeOfAPartBlockFillsNoMoreThanTheCount) {
  const auto Bytes = Pattern(FLASH_BLOCK_SIZE, 5);
  Preload(0, Bytes);
  // Larger than the count but far smaller than a block: reading 4,096 bytes straight into it would
  // overrun it, so the block has to land elsewhere and only 100 bytes be copied.
  std::vector<UINT8> Buffer(200, 0xEE);
  UINTN Count = 100;
  EXPECT_EQ(EFI_SUCCESS, ReadFlashRange(0xFF800000, &Count, Buffer.data()));
  EXPECT_EQ(Lines({"Read 5 0x0 4096"}), Flash.CallLines()) << "the part still sees a whole block";
  EXPECT_EQ(0, std::memcmp(Buffer.data(), Bytes.data(), 100));
  for (size_t Index = 100; Index < Buffer.size(); ++Index) ASSERT_EQ(0xEE, Buffer[Index]);
}

TEST_F(FlashEngine, WriteOfOneBlockIsOneWriteThenOneVerifyingRead) {
  const auto Block = Pattern(FLASH_BLOCK_SIZE, 0x40);
  EXPECT_EQ(EFI_SUCCESS, WriteFlashBlock(Block.data(), FLASH_BLOCK_SIZE, 0xFF805000));
  // The order matters, since only a read made after the write can show what the part really holds.
  EXPECT_EQ(Lines({"Write 5 0x5000 4096", "Read 5 0x5000 4096"}), Flash.CallLines());
  EXPECT_TRUE(Holds(0x5000, Block));
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST_F(FlashEngine, WriteGoesInPiecesAndVerifiesOnlyItsBlock) {
  // Longer and shorter than a block: pieces of at most 4 KiB, and the
  // verify always covers the 4,096 bytes at the address.
  const auto Bytes = Pattern(10000, 0x11);
  EXPECT_EQ(EFI_SUCCESS, WriteFlashBlock(Bytes.data(), Bytes.size(), 0xFF810000));
  // 10,000 bytes are two pieces of 4,096 and a rest of 1,808. The single read covers the first
  // piece alone.
  EXPECT_EQ(Lines({"Write 5 0x10000 4096", "Write 5 0x11000 4096", "Write 5 0x12000 1808",
                   "Read 5 0x10000 4096"}),
            Flash.CallLines());
  // Looks at all 10,000 bytes in the part, because the routine's own verify says nothing about
  // those after the first 4,096.
  EXPECT_TRUE(Holds(0x10000, Bytes));

  Flash.Calls.clear();
  const auto Block = Pattern(FLASH_BLOCK_SIZE, 0x22);
  // The part must already hold the block, as Length 0 writes nothing and the verify would
  // otherwise fail.
  Preload(0x20000, Block);
  EXPECT_EQ(EFI_SUCCESS, WriteFlashBlock(Block.data(), 0, 0xFF820000));
  EXPECT_EQ(Lines({"Read 5 0x20000 4096"}), Flash.CallLines()) << "Length 0 only verifies";
}

TEST_F(FlashEngine, WriteFailures) {
  const auto Block = Pattern(FLASH_BLOCK_SIZE, 0x33);

  // A failed write is returned at once, without a verify.
  Flash.FailNth(SpiOperation::Write, 2, EFI_ACCESS_DENIED);
  EXPECT_EQ(EFI_ACCESS_DENIED, WriteFlashBlock(Block.data(), 3 * FLASH_BLOCK_SIZE, 0xFF800000));
  EXPECT_EQ(Lines({"Write 5 0x0 4096", "Write 5 0x1000 4096"}), Flash.CallLines());

  // A read failure during the verify is the result.
  Flash.Calls.clear();
  Flash.FailNth(SpiOperation::Read, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, WriteFlashBlock(Block.data(), FLASH_BLOCK_SIZE, 0xFF830000));
  EXPECT_EQ(Lines({"Write 5 0x30000 4096", "Read 5 0x30000 4096"}), Flash.CallLines());

  // A protected part reports success and keeps its old bytes.
  Flash.WriteProtected = true;
  // The write returns success, so only the verifying read reveals that the bytes never changed,
  // and the mismatch becomes the result.
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, WriteFlashBlock(Block.data(), FLASH_BLOCK_SIZE, 0xFF840000));
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST_F(FlashEngine, EraseIsOneCallOverExactlyTheBlock) {
  // Fills 0x3000 to 0x5FFF, the block to be erased and both its neighbours, so that an erase
  // reaching too far would show.
  Preload(0x3000, Pattern(3 * FLASH_BLOCK_SIZE, 0x10));
  const auto After = std::vector<UINT8>(Flash.Contents.begin() + 0x5000,
                                        Flash.Contents.begin() + 0x6000);
  EXPECT_EQ(EFI_SUCCESS, EraseFlashBlock(0xFF804000));
  EXPECT_EQ(Lines({"Erase 5 0x4000 4096"}), Flash.CallLines());
  EXPECT_TRUE(Holds(0x4000, std::vector<UINT8>(FLASH_BLOCK_SIZE, 0xFF)));
  EXPECT_TRUE(Holds(0x5000, After)) << "the next block is left alone";
  EXPECT_NE(0xFF, Flash.Contents[0x3FFF]) << "the previous block is left alone";

  // One erase has already succeeded; the count starts afresh here, so it is the next one that
  // fails.
  Flash.FailNth(SpiOperation::Erase, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, EraseFlashBlock(0xFF804000));
}

// The double must behave like the part for the other tests to mean anything.
TEST(SpiFlashDoubleTest, NorSemanticsParametersAndTopBlockCount) {
  rig::HostFirmware Firmware;
  SpiFlashDouble Flash(Firmware);
  SpiFlashProtocol *Part = Flash.Protocol();
  VOID *Located = nullptr;
  // Code that finds the part through boot services must get the same protocol that the fixture
  // assigns directly.
  ASSERT_EQ(EFI_SUCCESS, Firmware.BootServices()->LocateProtocol(&SpiFlashProtocolGuid, nullptr,
                                                                 &Located));
  EXPECT_EQ(Part, Located);

  UINT8 Data[4] = {0xF0, 0x0F, 0x00, 0xFF};
  ASSERT_EQ(EFI_SUCCESS, Part->Write(Part, 5, 0x10, 4, Data));
  UINT8 Again[4] = {0x3C, 0x3C, 0xFF, 0xAA};
  ASSERT_EQ(EFI_SUCCESS, Part->Write(Part, 5, 0x10, 4, Again));
  UINT8 Read[4] = {};
  ASSERT_EQ(EFI_SUCCESS, Part->Read(Part, 5, 0x10, 4, Read));
  // Each byte is the AND of both writes: 0xF0 & 0x3C is 0x30, 0x0F & 0x3C is 0x0C, 0x00 stays 0x00
  // whatever follows, and 0xFF & 0xAA is 0xAA.
  const UINT8 Anded[4] = {0x30, 0x0C, 0x00, 0xAA};
  EXPECT_EQ(0, std::memcmp(Read, Anded, 4)) << "a write only clears bits";
  ASSERT_EQ(EFI_SUCCESS, Part->Erase(Part, 5, 0, 0x1000));
  EXPECT_EQ(0xFF, Flash.Contents[0x10]);

  const size_t Before = Flash.Calls.size();
  // Five refusals: a region other than 5, a read of 2 bytes from the last one, a range whose
  // 32-bit end wraps round to 0x10 and so looks small, an erase that starts inside a block, and an
  // erase of half a block.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Part->Read(Part, 4, 0, 4, Read));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Part->Read(Part, 5, 0x7FFFFF, 2, Read));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Part->Read(Part, 5, 0xFFFFFFF0, 0x20, Read));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Part->Erase(Part, 5, 0x800, 0x1000));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Part->Erase(Part, 5, 0x1000, 0x800));
  EXPECT_EQ(Before + 5, Flash.Calls.size()) << "rejected calls are logged too";
  // The refused read at 0x7FFFFF is the one counted, so even a rejected attempt on the top block
  // is noticed.
  EXPECT_EQ(1u, Flash.TopBlockAccesses);

  // A whole block is read below, which would not fit in the four bytes of Read.
  std::vector<UINT8> Block(0x1000);
  EXPECT_EQ(EFI_SUCCESS, Part->Read(Part, 5, 0x7FF000, 1, Read));
  // Ends at 0x7FEFFF, one byte short of the top block, so the count rises only for the read before
  // it.
  EXPECT_EQ(EFI_SUCCESS, Part->Read(Part, 5, 0x7FE000, 0x1000, Block.data()));
  EXPECT_EQ(2u, Flash.TopBlockAccesses) << "the block below the top one does not count";

  Flash.WriteProtected = true;
  // 0x55 would become 0x00 by the write of Data[2] and 0xFF by the erase, so finding it unchanged
  // shows that both were ignored despite their success status.
  Flash.Contents[0x20] = 0x55;
  EXPECT_EQ(EFI_SUCCESS, Part->Write(Part, 5, 0x20, 1, Data + 2));
  EXPECT_EQ(EFI_SUCCESS, Part->Erase(Part, 5, 0, 0x1000));
  EXPECT_EQ(0x55, Flash.Contents[0x20]) << "a protected part changes nothing";
}

}  // namespace
