#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/sized_fetch.h"
#include "rig/host/host_firmware.h"

namespace {

// Bytes that do not repeat in step with any word size.
UINT8 PatternByte(size_t Index) { return static_cast<UINT8>(Index * 131 + Index / 251 + 7); }

// Length pattern bytes that start Offset bytes into their own allocation and
// end where it ends, so that the sanitizer build stops at a read past the
// end (and, at offset 0, before the start).
class GuardedRange {
 public:
  GuardedRange(size_t Offset, size_t Length)
      : Storage(new UINT8[Offset + Length]), Offset(Offset), Bytes(Storage.get() + Offset) {
    for (size_t Index = 0; Index < Length; ++Index) Bytes[Index] = PatternByte(Index);
  }

 private:
  std::unique_ptr<UINT8[]> Storage;

 public:
  const size_t Offset;
  UINT8 *const Bytes;
};

// Two equal ranges at one of the 64 pairs of alignments 0 to 7.
struct GuardedPair {
  GuardedPair(unsigned Alignments, size_t Length)
      : Left(Alignments % 8, Length), Right(Alignments / 8 % 8, Length) {}
  GuardedRange Left, Right;
};

TEST(CopyMemory, OverlapWithSourceBelowShiftsUpWithoutSmearing) {
  UINT8 Bytes[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99};
  EXPECT_EQ(CopyMemory(Bytes + 1, Bytes, 10), Bytes + 1);
  const UINT8 Expected[11] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(0, std::memcmp(Bytes, Expected, 11));
}

TEST(CopyMemory, OverlapWithSourceAboveShiftsDown) {
  UINT8 Bytes[11] = {99, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  CopyMemory(Bytes, Bytes + 1, 10);
  const UINT8 Expected[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
  EXPECT_EQ(0, std::memcmp(Bytes, Expected, 11));
}

TEST(CopyMemory, SeparateBuffersAndEmptyCopies) {
  const UINT8 Source[7] = {1, 2, 3, 4, 5, 6, 7};
  UINT8 Target[8] = {0, 0, 0, 0, 0, 0, 0, 0xEE};
  CopyMemory(Target, Source, 7);
  EXPECT_EQ(0, std::memcmp(Target, Source, 7));
  EXPECT_EQ(0xEE, Target[7]);
  EXPECT_EQ(CopyMemory(Target, Source, 0), Target);
}

TEST(CopyMemory, MatchesMemmoveAtEveryOverlap) {
  // Every distance between source and destination in one buffer, up to
  // lengths of a few groups of words; no byte outside the destination moves.
  constexpr size_t SIZE = 200, DESTINATION = 80;
  UINT8 Pattern[SIZE];
  for (size_t Index = 0; Index < SIZE; ++Index) Pattern[Index] = PatternByte(Index);
  for (size_t Length = 0; Length <= 72; ++Length)
    for (int Distance = -40; Distance <= 40; ++Distance) {
      UINT8 Expected[SIZE], Actual[SIZE];
      std::memcpy(Expected, Pattern, SIZE);
      std::memcpy(Actual, Pattern, SIZE);
      std::memmove(Expected + DESTINATION, Expected + DESTINATION + Distance, Length);
      ASSERT_EQ(Actual + DESTINATION,
                CopyMemory(Actual + DESTINATION, Actual + DESTINATION + Distance, Length));
      ASSERT_EQ(0, std::memcmp(Expected, Actual, SIZE))
          << "length " << Length << ", source " << Distance << " bytes from the destination";
    }
}

TEST(CopyMemory, SeparateRangesAtEveryAlignment) {
  for (size_t Length = 1; Length <= 72; ++Length)
    for (unsigned Alignments = 0; Alignments < 64; ++Alignments) {
      GuardedPair Pair(Alignments, Length);
      std::memset(Pair.Right.Bytes, 0, Length);
      CopyMemory(Pair.Right.Bytes, Pair.Left.Bytes, Length);
      ASSERT_EQ(0, std::memcmp(Pair.Right.Bytes, Pair.Left.Bytes, Length))
          << "length " << Length << ", offsets " << Pair.Left.Offset << " and " << Pair.Right.Offset;
    }
}

TEST(ZeroMemory, ClearsExactlyTheRange) {
  UINT8 Bytes[9];
  std::memset(Bytes, 0x77, sizeof Bytes);
  EXPECT_EQ(ZeroMemory(Bytes, 7), Bytes);
  for (int Index = 0; Index < 7; ++Index) EXPECT_EQ(0, Bytes[Index]);
  EXPECT_EQ(0x77, Bytes[7]);
}

// The first difference, byte by byte, as unsigned bytes.
int ByteByByte(const UINT8 *Left, const UINT8 *Right, size_t Length) {
  for (size_t Index = 0; Index < Length; ++Index)
    if (Left[Index] != Right[Index]) return int{Left[Index]} - int{Right[Index]};
  return 0;
}

constexpr size_t NO_DIFFERENCE = ~size_t{0};

// CompareMemory against the byte-by-byte result, with a difference of the
// given sign planted at Position and, right after it, one of the other sign
// that must not count. The pair is left as it was.
::testing::AssertionResult SameAsByteByByte(GuardedPair &Pair, size_t Length, size_t Position,
                                            bool LeftAbove) {
  static const UINT8 Differences[][2] = {{0xFF, 0x00}, {0x80, 0x7F}, {0x42, 0x41}, {0x01, 0x00}};
  UINT8 *Left = Pair.Left.Bytes, *Right = Pair.Right.Bytes;
  const auto Plant = [&](size_t Index, const UINT8 *Values, bool Above) {
    Left[Index] = Values[Above ? 0 : 1];
    Right[Index] = Values[Above ? 1 : 0];
  };
  const size_t Planted = Position == NO_DIFFERENCE ? 0 : Position + 1 < Length ? 2 : 1;
  if (Planted >= 1) Plant(Position, Differences[Position % 4], LeftAbove);
  if (Planted == 2) Plant(Position + 1, Differences[0], !LeftAbove);

  const int Expected = ByteByByte(Left, Right, Length);
  const INTN Actual = CompareMemory(Left, Right, Length);
  for (size_t Index = Position; Index < Position + Planted; ++Index)
    Left[Index] = Right[Index] = PatternByte(Index);
  if (Actual == Expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "length " << Length << ", offsets " << Pair.Left.Offset << " and " << Pair.Right.Offset
         << ", difference at " << static_cast<long long>(Position) << ": " << Actual
         << " instead of " << Expected;
}

TEST(CompareMemory, FirstDifferenceAtEveryPositionOfShortRanges) {
  // Every pair of alignments with every length up to a few groups of words,
  // so that every tail follows every word position.
  for (size_t Length = 1; Length <= 40; ++Length)
    for (unsigned Alignments = 0; Alignments < 64; ++Alignments) {
      GuardedPair Pair(Alignments, Length);
      ASSERT_TRUE(SameAsByteByByte(Pair, Length, NO_DIFFERENCE, true));
      for (size_t Position = 0; Position < Length; ++Position)
        for (bool LeftAbove : {true, false})
          ASSERT_TRUE(SameAsByteByByte(Pair, Length, Position, LeftAbove));
    }
}

TEST(CompareMemory, FirstDifferenceAtEveryPositionOfABlock) {
  constexpr size_t BLOCK = 4096;
  std::vector<std::unique_ptr<GuardedPair>> Pairs;
  for (unsigned Alignments = 0; Alignments < 64; ++Alignments) {
    Pairs.push_back(std::make_unique<GuardedPair>(Alignments, BLOCK));
    ASSERT_TRUE(SameAsByteByByte(*Pairs.back(), BLOCK, NO_DIFFERENCE, true));
  }
  // The alignments move on with the position, so that the difference falls
  // at every address modulo the word size in each range.
  for (size_t Position = 0; Position < BLOCK; ++Position)
    for (bool LeftAbove : {true, false})
      ASSERT_TRUE(
          SameAsByteByByte(*Pairs[(Position + Position / 64) % 64], BLOCK, Position, LeftAbove));
}

TEST(CompareMemory, EveryLengthToJustOverABlock) {
  // Each length once with no difference, one in its last byte and one at a
  // drawn position, at drawn alignments (the same draws every run).
  std::minstd_rand Draw(24);
  for (size_t Length = 1; Length <= 4100; ++Length) {
    GuardedPair Pair(static_cast<unsigned>(Draw() % 64), Length);
    ASSERT_TRUE(SameAsByteByByte(Pair, Length, NO_DIFFERENCE, true));
    ASSERT_TRUE(SameAsByteByByte(Pair, Length, Length - 1, Length % 2 == 0));
    const size_t Position = Draw() % Length;
    ASSERT_TRUE(SameAsByteByByte(Pair, Length, Position, Draw() % 2 == 0));
  }
}

TEST(CompareMemory, SameAddressTwiceIsEqualWithoutReading) {
  for (UINTN Length : {1u, 4u, 4096u})
    EXPECT_EQ(0, CompareMemory(reinterpret_cast<const VOID *>(16), reinterpret_cast<const VOID *>(16),
                               Length));
}

TEST(CopyGuidValue, CopiesAllSixteenBytes) {
  const EFI_GUID Source = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  EFI_GUID Target = {};
  EXPECT_EQ(CopyGuidValue(&Target, &Source), &Target);
  EXPECT_TRUE(rig::SameGuid(Source, Target));
}

TEST(PoolHelpers, AllocateFromBootServicesData) {
  rig::HostFirmware Firmware;
  VOID *Plain = AllocateBuffer(10);
  ASSERT_NE(Plain, nullptr);
  ASSERT_EQ(1u, Firmware.LiveAllocationCount());
  EXPECT_EQ(EfiBootServicesData, Firmware.LiveAllocations()[0].Type);

  auto *Cleared = static_cast<UINT8 *>(AllocateZeroBuffer(33));
  ASSERT_NE(Cleared, nullptr);
  for (int Index = 0; Index < 33; ++Index) EXPECT_EQ(0, Cleared[Index]);

  const char Text[] = "copy me";
  auto *Copy = static_cast<char *>(AllocateCopyBuffer(sizeof Text, Text));
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Text, Copy);
  VOID *Empty = AllocateCopyBuffer(0, nullptr);
  EXPECT_NE(Empty, nullptr);

  for (VOID *Buffer : {Plain, static_cast<VOID *>(Cleared), static_cast<VOID *>(Copy), Empty})
    gBootServices->FreePool(Buffer);
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

TEST(PoolHelpers, EveryAllocatorReturnsNullWhenThePoolFails) {
  rig::HostFirmware Firmware;
  Firmware.FailAllocationsFrom(1);
  const char Byte = 1;
  EXPECT_EQ(nullptr, AllocateBuffer(4));
  EXPECT_EQ(nullptr, AllocateZeroBuffer(4));
  EXPECT_EQ(nullptr, AllocateCopyBuffer(1, &Byte));
  EXPECT_EQ(0u, Firmware.LiveAllocationCount());
}

// A service's two answers to the size-then-fetch calls.
struct TwoAnswers {
  const char *Name;
  EFI_STATUS FirstStatus;
  UINTN FirstSize;
  EFI_STATUS SecondStatus;
  UINTN SecondSize;  // what the second call reports; it writes min(this, the buffer) bytes
  bool PoolFails;
  // What FetchSized gives back.
  EFI_STATUS Result;
  bool Fetched;
  UINTN Size;
};

TEST(FetchSized, HandsBackTheFilledBufferOrNothingAllocated) {
  const TwoAnswers Cases[] = {
      {"fetched", EFI_BUFFER_TOO_SMALL, 6, EFI_SUCCESS, 6, false, EFI_SUCCESS, true, 6},
      {"shorter second answer", EFI_BUFFER_TOO_SMALL, 6, EFI_SUCCESS, 4, false, EFI_SUCCESS, true,
       4},
      {"longer second answer is cut to the buffer", EFI_BUFFER_TOO_SMALL, 6, EFI_SUCCESS, 9, false,
       EFI_SUCCESS, true, 6},
      {"a warning keeps the buffer", EFI_BUFFER_TOO_SMALL, 6, EFI_WARN_STALE_DATA, 6, false,
       EFI_WARN_STALE_DATA, true, 6},
      {"nothing to fetch", EFI_NOT_FOUND, 0, EFI_SUCCESS, 0, false, EFI_NOT_FOUND, false, 0},
      {"first call succeeds", EFI_SUCCESS, 0, EFI_SUCCESS, 0, false, EFI_SUCCESS, false, 0},
      {"second call fails", EFI_BUFFER_TOO_SMALL, 6, EFI_DEVICE_ERROR, 6, false, EFI_DEVICE_ERROR,
       false, 6},
      {"no pool", EFI_BUFFER_TOO_SMALL, 6, EFI_SUCCESS, 6, true, EFI_OUT_OF_RESOURCES, false, 6},
  };
  for (const TwoAnswers &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    rig::HostFirmware Firmware;
    if (Case.PoolFails) Firmware.FailAllocationsFrom(1);
    std::vector<bool> NullBuffers;
    const auto Service = [&](UINTN *Size, CHAR8 *Buffer) {
      NullBuffers.push_back(Buffer == nullptr);
      if (Buffer == nullptr) {
        EXPECT_EQ(0u, *Size);
        *Size = Case.FirstSize;
        return Case.FirstStatus;
      }
      const UINTN Room = *Size;
      std::memset(Buffer, 'x', Case.SecondSize < Room ? Case.SecondSize : Room);
      *Size = Case.SecondSize;
      return Case.SecondStatus;
    };
    CHAR8 *Text = reinterpret_cast<CHAR8 *>(1);
    UINTN Size = 99;
    EXPECT_EQ(Case.Result, FetchSized(Service, Fetched::Text, &Text, &Size));
    EXPECT_EQ(Case.Size, Size);
    EXPECT_TRUE(NullBuffers[0]) << "the first call is asked for the size only";
    if (!Case.Fetched) {
      EXPECT_EQ(nullptr, Text);
      EXPECT_EQ(0u, Firmware.LiveAllocationCount());
      continue;
    }
    ASSERT_NE(nullptr, Text);
    EXPECT_EQ(std::string(Case.Size, 'x'), std::string(Text)) << "terminated inside the buffer";
    gBootServices->FreePool(Text);
  }
}

TEST(FetchSized, RecordBufferIsExactlyTheSizeAsked) {
  rig::HostFirmware Firmware;
  UINT32 *Words = nullptr;
  UINTN Size = 0;
  const auto Service = [](UINTN *Size, UINT32 *Buffer) {
    *Size = 12;
    return Buffer == nullptr ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  };
  EXPECT_EQ(EFI_SUCCESS, FetchSized(Service, Fetched::Record, &Words, &Size));
  ASSERT_EQ(1u, Firmware.LiveAllocationCount());
  EXPECT_EQ(12u, Firmware.LiveAllocations()[0].Size);
  gBootServices->FreePool(Words);
}

}  // namespace
