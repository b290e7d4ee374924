#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/sized_fetch.h"
#include "rig/host/host_firmware.h"

namespace {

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

TEST(ZeroMemory, ClearsExactlyTheRange) {
  UINT8 Bytes[9];
  std::memset(Bytes, 0x77, sizeof Bytes);
  EXPECT_EQ(ZeroMemory(Bytes, 7), Bytes);
  for (int Index = 0; Index < 7; ++Index) EXPECT_EQ(0, Bytes[Index]);
  EXPECT_EQ(0x77, Bytes[7]);
}

TEST(CompareMemory, EqualBlocksAndFirstDifference) {
  static UINT8 First[4096], Second[4096];
  std::memset(First, 0x5A, sizeof First);
  std::memset(Second, 0x5A, sizeof Second);
  EXPECT_EQ(0, CompareMemory(First, Second, 4096));
  First[100] = 0x10;
  Second[100] = 0x20;
  First[200] = 0xFF;  // a later difference does not count
  EXPECT_EQ(-16, CompareMemory(First, Second, 4096));
  EXPECT_EQ(16, CompareMemory(Second, First, 4096));
  // The same address is equal without being read.
  EXPECT_EQ(0, CompareMemory(reinterpret_cast<const VOID *>(16), reinterpret_cast<const VOID *>(16), 10));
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
