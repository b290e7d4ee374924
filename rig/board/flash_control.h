// The emulated board's flash file, shared by the SPI flash driver and the host
// harness (rig/board/harness/flash_file.py mirrors every offset below and
// checks itself against the static_asserts of this header).
//
// The file is 16 MiB and backs the ivshmem device's BAR2:
//   0x000000 .. 0x7FFFFF  the 8 MiB flash part, byte k at flash offset k
//   0x800000 ..           FlashControlArea, little-endian
//
// The host fills the first half of the control area before boot (magic,
// version, flags, timing model, fault plan) and the power-cut plan at its
// end, and zeroes the rest; the driver only ever writes the second half
// (state, counters, block maps) and the power cut's record, which the host
// reads after the machine stopped.
#pragma once

#include "firmware/efi_types.h"

namespace board {

constexpr UINT32 FLASH_PART_SIZE = 0x800000;
constexpr UINT32 FLASH_ERASE_SIZE = 0x1000;
constexpr UINT32 FLASH_PART_BLOCKS = FLASH_PART_SIZE / FLASH_ERASE_SIZE;
constexpr UINT32 FLASH_TOP_BLOCK_OFFSET = FLASH_PART_SIZE - FLASH_ERASE_SIZE;
constexpr UINT32 FLASH_REGION = 5;  // the only region the part answers for
constexpr UINT32 FLASH_FILE_SIZE = 0x1000000;
constexpr UINT32 FLASH_CONTROL_OFFSET = FLASH_PART_SIZE;

constexpr UINT32 FLASH_CONTROL_MAGIC = 0x43465752;  // "RWFC"
constexpr UINT32 FLASH_CONTROL_VERSION = 1;
constexpr UINT32 FLASH_DRIVER_LIVE = 0x4556494C;  // "LIVE": protocol installed

// Flags.
constexpr UINT32 FLASH_FLAG_WRITE_PROTECTED = 0x1;  // writes and erases succeed, change nothing
// Every Stall of LONG_STALL_MICROSECONDS or more returns at once, counted but
// not waited: the tests' boards do not sit through a countdown.
constexpr UINT32 FLASH_FLAG_FAST_WAITS = 0x2;
constexpr UINT32 LONG_STALL_MICROSECONDS = 100000;

// Operations, in the protocol's member order; index into Faults and Counters.
constexpr UINT32 FLASH_OP_READ = 0;
constexpr UINT32 FLASH_OP_WRITE = 1;
constexpr UINT32 FLASH_OP_ERASE = 2;
constexpr UINT32 FLASH_OP_COUNT = 3;

// Fails calls FailAt .. FailAt + FailCount - 1 of one operation (counted from
// 1 over the boot, refused calls included) with Status. FailAt 0: never.
// FailCount 0 counts as 1; 0xFFFFFFFF: every call from FailAt on. Status is a
// 32-bit status (0x80000007); the driver widens the error bit on x64.
struct FlashFault {
  UINT32 FailAt;
  UINT32 FailCount;
  UINT32 Status;
  UINT32 Reserved;
};
static_assert(sizeof(FlashFault) == 16, "FlashFault layout");

// The power fails during call AtCall of Operation (counted as for the faults;
// AtCall 0: never), with the call half done: an erase leaves the first
// TornBytes of its range erased and the rest as it was, a write programs only
// its first TornBytes, a read hands nothing back. Only a call that is carried
// out can be cut. The driver records the call, then stops the machine at once
// through QEMU's isa-debug-exit port, as a power failure would: no firmware
// shutdown, no ResetSystem, nothing else runs.
struct FlashPowerCut {
  // Written by the host before boot.
  UINT32 Operation;  // FLASH_OP_*
  UINT32 AtCall;
  UINT32 TornBytes;
  UINT32 HostReserved;
  // Written by the driver just before it stops the machine.
  UINT32 State;      // FLASH_POWER_CUT_DONE
  UINT32 Offset;     // the torn call's range
  UINT32 ByteCount;
  UINT32 DriverReserved;
};
static_assert(sizeof(FlashPowerCut) == 32, "FlashPowerCut layout");

constexpr UINT32 FLASH_POWER_CUT_DONE = 0x21545543;  // "CUT!"
// The device sits at -device isa-debug-exit,iobase=0xf4,iosize=0x04; QEMU
// exits with status (value << 1) | 1, 85 for this value.
constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;
constexpr UINT8 POWER_CUT_EXIT_VALUE = 0x2A;

// What the driver saw of one operation.
struct FlashCounters {
  UINT32 Calls;            // every call, refused and failed ones included
  UINT32 Bytes;            // bytes of the calls carried out (or ignored when protected)
  UINT32 Refused;          // EFI_INVALID_PARAMETER: bad region, range, alignment, buffer
  UINT32 Failed;           // failed by the fault plan
  UINT32 Ignored;          // write-protected: reported success, nothing changed
  UINT32 TopBlockTouches;  // accepted calls whose range reaches 0x7FF000..0x7FFFFF
  UINT32 Reserved[2];
};
static_assert(sizeof(FlashCounters) == 32, "FlashCounters layout");

struct FlashControlArea {
  // Written by the host before boot.
  UINT32 Magic;
  UINT32 Version;
  UINT32 Flags;
  // Share of the modelled device time really spent with Stall, in percent:
  // 0 keeps the model on paper, 100 makes the part as slow as modelled.
  UINT32 StallPercent;
  // Modelled device time per started 4 KiB of each operation, microseconds.
  UINT32 ReadMicroseconds;
  UINT32 WriteMicroseconds;
  UINT32 EraseMicroseconds;
  UINT32 HostReserved;
  FlashFault Faults[FLASH_OP_COUNT];

  // Written by the driver.
  UINT32 DriverState;
  UINT32 DriverReserved;
  UINT64 ModelledMicroseconds;  // the sum of the model over every accepted call
  FlashCounters Counters[FLASH_OP_COUNT];
  // Stalls of LONG_STALL_MICROSECONDS or more asked of the firmware after the
  // driver started (its own modelled time not among them), and their sum.
  UINT32 LongStalls;
  UINT32 LongStallMicroseconds;
  UINT8 Reserved[56];
  // Bit i (byte i / 8, lowest bit first) set: block i was erased (written) by
  // a call that reported success.
  UINT8 ErasedBlocks[FLASH_PART_BLOCKS / 8];
  UINT8 WrittenBlocks[FLASH_PART_BLOCKS / 8];
  FlashPowerCut PowerCut;
};
static_assert(__builtin_offsetof(FlashControlArea, Magic) == 0x00, "Magic");
static_assert(__builtin_offsetof(FlashControlArea, Version) == 0x04, "Version");
static_assert(__builtin_offsetof(FlashControlArea, Flags) == 0x08, "Flags");
static_assert(__builtin_offsetof(FlashControlArea, StallPercent) == 0x0C, "StallPercent");
static_assert(__builtin_offsetof(FlashControlArea, ReadMicroseconds) == 0x10, "ReadMicroseconds");
static_assert(__builtin_offsetof(FlashControlArea, WriteMicroseconds) == 0x14, "WriteMicroseconds");
static_assert(__builtin_offsetof(FlashControlArea, EraseMicroseconds) == 0x18, "EraseMicroseconds");
static_assert(__builtin_offsetof(FlashControlArea, Faults) == 0x20, "Faults");
static_assert(__builtin_offsetof(FlashControlArea, DriverState) == 0x50, "DriverState");
static_assert(__builtin_offsetof(FlashControlArea, ModelledMicroseconds) == 0x58,
              "ModelledMicroseconds");
static_assert(__builtin_offsetof(FlashControlArea, Counters) == 0x60, "Counters");
static_assert(__builtin_offsetof(FlashControlArea, LongStalls) == 0xC0, "LongStalls");
static_assert(__builtin_offsetof(FlashControlArea, LongStallMicroseconds) == 0xC4,
              "LongStallMicroseconds");
static_assert(__builtin_offsetof(FlashControlArea, ErasedBlocks) == 0x100, "ErasedBlocks");
static_assert(__builtin_offsetof(FlashControlArea, WrittenBlocks) == 0x200, "WrittenBlocks");
static_assert(__builtin_offsetof(FlashControlArea, PowerCut) == 0x300, "PowerCut");
static_assert(sizeof(FlashControlArea) == 0x320, "FlashControlArea size");

}  // namespace board
