#include <gtest/gtest.h>

#include <cstring>

#include "base/memory.h"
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

}  // namespace
