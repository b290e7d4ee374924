// The emulated board's SPI flash: a boot-service driver that installs
// SpiFlashProtocol on a new handle, backed by the ivshmem device whose BAR2
// maps the host's flash file (layout in rig/board/flash_control.h). The part
// behaves like NOR flash: an erase sets whole 4 KiB blocks to 0xFF, a write can
// only clear bits. The host's fault plan, power cut, write protection and
// timing model are read from the control area; the driver's counters go back
// into it. The driver also stands between the firmware's Stall and its
// callers, to count the long waits (the updater's countdown) and, on a board
// set up for fast waits, to let them return at once.
#include "firmware/spi_flash.h"
#include "rig/board/board_runtime.h"
#include "rig/board/flash_control.h"

namespace board {
namespace {

constexpr UINT32 IVSHMEM_ID = 0x11101AF4;  // device 1110, vendor 1AF4
constexpr UINT32 PCI_BAR2_OFFSET = 0x18;
constexpr UINT32 PCI_BAR3_OFFSET = 0x1C;

volatile UINT8 *Part;               // the 8 MiB part
volatile FlashControlArea *Control;  // right behind it
SpiFlashProtocol Protocol;
EFI_HANDLE ProtocolHandle;
EFI_STATUS(EFIAPI *FirmwareStall)(UINTN Microseconds);

bool IsBitSet(const volatile UINT8 *Map, UINT32 Block) {
  return (Map[Block >> 3] & (1u << (Block & 7))) != 0;
}

void MarkBlocks(volatile UINT8 *Map, UINTN Offset, UINTN ByteCount) {
  if (ByteCount == 0) return;
  for (UINT32 Block = static_cast<UINT32>(Offset) / FLASH_ERASE_SIZE;
       Block <= static_cast<UINT32>(Offset + ByteCount - 1) / FLASH_ERASE_SIZE; ++Block) {
    if (!IsBitSet(Map, Block)) Map[Block >> 3] |= static_cast<UINT8>(1u << (Block & 7));
  }
}

EFI_STATUS WidenStatus(UINT32 Status) {
  if ((Status & 0x80000000u) == 0) return Status;
  return EFI_ERROR_BIT | (Status & 0x7FFFFFFFu);
}

// The fault plan's answer for this call of Operation, or EFI_SUCCESS.
EFI_STATUS PlannedFault(UINT32 Operation, UINT32 Call) {
  volatile FlashFault &Fault = Control->Faults[Operation];
  UINT32 FailAt = Fault.FailAt;
  if (FailAt == 0 || Call < FailAt) return EFI_SUCCESS;
  UINT32 FailCount = Fault.FailCount == 0 ? 1 : Fault.FailCount;
  if (FailCount != 0xFFFFFFFFu && Call - FailAt >= FailCount) return EFI_SUCCESS;
  return WidenStatus(Fault.Status);
}

// Time per started 4 KiB piece; 32-bit arithmetic suffices (2,048 pieces at
// most) and keeps the IA32 image free of 64-bit multiply and divide helpers.
void SpendTime(UINT32 Operation, UINTN ByteCount) {
  UINT32 PerPiece = Operation == FLASH_OP_READ    ? Control->ReadMicroseconds
                    : Operation == FLASH_OP_WRITE ? Control->WriteMicroseconds
                                                  : Control->EraseMicroseconds;
  UINT32 Pieces = (static_cast<UINT32>(ByteCount) + FLASH_ERASE_SIZE - 1) / FLASH_ERASE_SIZE;
  UINT32 Microseconds = Pieces * PerPiece;
  Control->ModelledMicroseconds = Control->ModelledMicroseconds + Microseconds;
  UINT32 Percent = Control->StallPercent;
  if (Percent == 0 || Microseconds == 0) return;
  // Percent above 100 slows the part down further; split to stay in 32 bits.
  UINT32 Stall = (Microseconds / 100) * Percent + (Microseconds % 100) * Percent / 100;
  FirmwareStall(Stall);
}

EFI_STATUS EFIAPI CountedStall(UINTN Microseconds) {
  if (Microseconds < LONG_STALL_MICROSECONDS) return FirmwareStall(Microseconds);
  Control->LongStalls = Control->LongStalls + 1;
  Control->LongStallMicroseconds =
      Control->LongStallMicroseconds + static_cast<UINT32>(Microseconds);
  // Counted, not spent: the board's tests that do not time the countdown skip it.
  if ((Control->Flags & FLASH_FLAG_FAST_WAITS) != 0) return EFI_SUCCESS;
  return FirmwareStall(Microseconds);
}

// Puts CountedStall in the boot services table, its checksum made anew.
void InterceptStall() {
  FirmwareStall = Boot->Stall;
  Boot->Stall = CountedStall;
  Boot->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  Boot->CalculateCrc32(Boot, Boot->Hdr.HeaderSize, &Crc);
  Boot->Hdr.CRC32 = Crc;
}

// Whether the power fails during the call of Operation now being made.
bool PowerFailsNow(UINT32 Operation) {
  volatile FlashPowerCut &Cut = Control->PowerCut;
  return Cut.AtCall != 0 && Cut.Operation == Operation &&
         Control->Counters[Operation].Calls == Cut.AtCall;
}

// How many of ByteCount bytes the call now being made carries out.
UINTN Carried(UINT32 Operation, UINTN ByteCount) {
  if (!PowerFailsNow(Operation)) return ByteCount;
  UINT32 Torn = Control->PowerCut.TornBytes;
  return Torn < ByteCount ? Torn : ByteCount;
}

// When the power fails during this call: records it and stops the machine
// where it stands; QEMU exits before the next instruction.
void StopIfPowerFails(UINT32 Operation, UINTN Offset, UINTN ByteCount) {
  if (!PowerFailsNow(Operation)) return;
  volatile FlashPowerCut &Cut = Control->PowerCut;
  Cut.Offset = static_cast<UINT32>(Offset);
  Cut.ByteCount = static_cast<UINT32>(ByteCount);
  Cut.State = FLASH_POWER_CUT_DONE;
  __asm__ volatile("outb %0, %1" : : "a"(POWER_CUT_EXIT_VALUE), "Nd"(DEBUG_EXIT_PORT) : "memory");
  for (;;) __asm__ volatile("cli; hlt");
}

// Common checks and bookkeeping. Returns true when the call is to be carried
// out; otherwise *Status holds its answer.
bool Admit(UINT32 Operation, UINTN Region, UINTN Offset, UINTN ByteCount, bool NeedsBuffer,
           const UINT8 *Buffer, EFI_STATUS *Status) {
  volatile FlashCounters &Counters = Control->Counters[Operation];
  UINT32 Call = Counters.Calls + 1;
  Counters.Calls = Call;
  bool Aligned = Operation != FLASH_OP_ERASE ||
                 ((Offset % FLASH_ERASE_SIZE) == 0 && (ByteCount % FLASH_ERASE_SIZE) == 0);
  if (Region != FLASH_REGION || Offset > FLASH_PART_SIZE || ByteCount > FLASH_PART_SIZE - Offset ||
      !Aligned || (NeedsBuffer && Buffer == nullptr && ByteCount != 0)) {
    Counters.Refused = Counters.Refused + 1;
    *Status = EFI_INVALID_PARAMETER;
    return false;
  }
  EFI_STATUS Fault = PlannedFault(Operation, Call);
  if (Fault != EFI_SUCCESS) {
    Counters.Failed = Counters.Failed + 1;
    *Status = Fault;
    return false;
  }
  Counters.Bytes = Counters.Bytes + static_cast<UINT32>(ByteCount);
  if (ByteCount != 0 && Offset + ByteCount > FLASH_TOP_BLOCK_OFFSET) {
    Counters.TopBlockTouches = Counters.TopBlockTouches + 1;
  }
  SpendTime(Operation, ByteCount);
  *Status = EFI_SUCCESS;
  if (Operation != FLASH_OP_READ && (Control->Flags & FLASH_FLAG_WRITE_PROTECTED) != 0) {
    Counters.Ignored = Counters.Ignored + 1;
    return false;
  }
  return true;
}

EFI_STATUS EFIAPI ReadFlash(SpiFlashProtocol *, UINTN Region, UINTN Offset, UINTN ByteCount,
                            UINT8 *Buffer) {
  EFI_STATUS Status;
  if (!Admit(FLASH_OP_READ, Region, Offset, ByteCount, true, Buffer, &Status)) return Status;
  // A read cut short hands nothing back.
  StopIfPowerFails(FLASH_OP_READ, Offset, ByteCount);
  for (UINTN Index = 0; Index < ByteCount; ++Index) Buffer[Index] = Part[Offset + Index];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteFlash(SpiFlashProtocol *, UINTN Region, UINTN Offset, UINTN ByteCount,
                             UINT8 *Buffer) {
  EFI_STATUS Status;
  if (!Admit(FLASH_OP_WRITE, Region, Offset, ByteCount, true, Buffer, &Status)) return Status;
  // Programming only clears bits; setting them back takes an erase.
  UINTN Programmed = Carried(FLASH_OP_WRITE, ByteCount);
  for (UINTN Index = 0; Index < Programmed; ++Index) {
    Part[Offset + Index] = static_cast<UINT8>(Part[Offset + Index] & Buffer[Index]);
  }
  StopIfPowerFails(FLASH_OP_WRITE, Offset, ByteCount);
  MarkBlocks(Control->WrittenBlocks, Offset, ByteCount);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EraseFlash(SpiFlashProtocol *, UINTN Region, UINTN Offset, UINTN ByteCount) {
  EFI_STATUS Status;
  if (!Admit(FLASH_OP_ERASE, Region, Offset, ByteCount, false, nullptr, &Status)) return Status;
  UINTN Erased = Carried(FLASH_OP_ERASE, ByteCount);
  for (UINTN Index = 0; Index < Erased; ++Index) Part[Offset + Index] = 0xFF;
  StopIfPowerFails(FLASH_OP_ERASE, Offset, ByteCount);
  MarkBlocks(Control->ErasedBlocks, Offset, ByteCount);
  return EFI_SUCCESS;
}

// The first ivshmem device's BAR2, or 0.
UINT64 FindFlashWindow() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Boot->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count,
                                         &Handles))) {
    return 0;
  }
  UINT64 Window = 0;
  for (UINTN Index = 0; Index < Count && Window == 0; ++Index) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(Boot->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&PciIo)))) {
      continue;
    }
    UINT32 Id = 0;
    PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Id);
    if (Id != IVSHMEM_ID) continue;
    UINT32 Low = 0;
    UINT32 High = 0;
    PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, PCI_BAR2_OFFSET, 1, &Low);
    // A 64-bit BAR carries its upper half in the next register.
    if ((Low & 0x6) == 0x4) PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, PCI_BAR3_OFFSET, 1, &High);
    Window = (static_cast<UINT64>(High) << 32) | (Low & ~0xFu);
  }
  Free(Handles);
  return Window;
}

}  // namespace
}  // namespace board

using namespace board;

extern "C" EFI_STATUS EFIAPI SpiFlashDriverEntry(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable) {
  RecordTables(ImageHandle, SystemTable);
  UINT64 Window = FindFlashWindow();
  if (Window == 0) {
    Print(u"spi-flash: no ivshmem device\r\n");
    return EFI_NOT_FOUND;
  }
  if (sizeof(UINTN) == 4 && (Window >> 32) != 0) {
    Print(u"spi-flash: flash window above 4 GiB\r\n");
    return EFI_UNSUPPORTED;
  }
  Part = reinterpret_cast<volatile UINT8 *>(static_cast<UINTN>(Window));
  Control = reinterpret_cast<volatile FlashControlArea *>(
      static_cast<UINTN>(Window) + FLASH_CONTROL_OFFSET);
  if (Control->Magic != FLASH_CONTROL_MAGIC || Control->Version != FLASH_CONTROL_VERSION) {
    Print(u"spi-flash: the flash file has no control area\r\n");
    return EFI_INCOMPATIBLE_VERSION;
  }
  Protocol.Read = ReadFlash;
  Protocol.Write = WriteFlash;
  Protocol.Erase = EraseFlash;
  ProtocolHandle = nullptr;
  EFI_STATUS Status = Boot->InstallProtocolInterface(&ProtocolHandle, &SpiFlashProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &Protocol);
  if (EFI_ERROR(Status)) return Status;
  InterceptStall();
  Control->DriverState = FLASH_DRIVER_LIVE;
  return EFI_SUCCESS;
}
