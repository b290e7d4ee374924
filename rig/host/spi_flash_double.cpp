/*
 * Simulates a flash part by keeping its contents in a vector and serving reads, writes and erases
 * through a protocol of static functions. A call finds its double through the protocol pointer,
 * then Admit counts it, settles its status and logs it before any byte changes. Planned faults and
 * a power cut are stored as absolute call numbers and compared with those counts, so the effects
 * and the power check must come after Admit.
 */
#include "rig/host/spi_flash_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace rig {

namespace {

const char *NameOf(SpiOperation Operation) {
  switch (Operation) {
    case SpiOperation::Read: return "Read";
    case SpiOperation::Write: return "Write";
    case SpiOperation::Erase: return "Erase";
  }
  return "?";
}

// The enumerators' values 0 to 2 serve as indexes into Made.
size_t IndexOf(SpiOperation Operation) { return static_cast<size_t>(Operation); }

}  // namespace

std::string SpiLine(SpiOperation Operation, UINTN Region, UINTN Offset, UINTN Count) {
  char Line[80];
  std::snprintf(Line, sizeof Line, "%s %u 0x%X %u", NameOf(Operation),
                static_cast<unsigned>(Region), static_cast<unsigned>(Offset),
                static_cast<unsigned>(Count));
  return Line;
}

SpiFlashDouble::SpiFlashDouble(HostFirmware &Firmware)
    : SpiFlashDouble(Firmware, std::vector<UINT8>(SIZE, 0xFF)) {}

SpiFlashDouble::SpiFlashDouble(HostFirmware &Firmware, std::vector<UINT8> &&Contents)
    : Contents(std::move(Contents)), Firmware(Firmware) {
  Slots.Protocol.Read = Read;
  Slots.Protocol.Write = Write;
  Slots.Protocol.Erase = Erase;
  // The static protocol functions get back to this object through this pointer, so the double must
  // stay at its address while installed.
  Slots.Double = this;
  Owner = Firmware.NewHandle();
  Firmware.Install(Owner, SpiFlashProtocolGuid, &Slots.Protocol);
}

SpiFlashDouble::~SpiFlashDouble() { Firmware.Uninstall(Owner, SpiFlashProtocolGuid); }

SpiFlashDouble &SpiFlashDouble::Of(SpiFlashProtocol *This) {
  // The protocol is the first member of its Interface record.
  return *reinterpret_cast<Interface *>(This)->Double;
}

size_t SpiFlashDouble::Count(SpiOperation Operation) const { return Made[IndexOf(Operation)]; }

std::vector<std::string> SpiFlashDouble::CallLines() const {
  std::vector<std::string> Result;
  for (const SpiCall &Call : Calls)
    Result.push_back(SpiLine(Call.Operation, Call.Region, Call.Offset, Call.Count));
  return Result;
}

void SpiFlashDouble::FailNth(SpiOperation Operation, size_t Nth, EFI_STATUS Status) {
  if (Nth == 0) return;
  // Turns "from now on" into an absolute number: after 3 reads, Nth = 2 plans the fault for read
  // 5.
  Faults.push_back({Operation, Made[IndexOf(Operation)] + Nth, Status, false});
}

void SpiFlashDouble::MisreadNth(size_t Nth, EFI_STATUS Status) {
  if (Nth == 0) return;
  Faults.push_back({SpiOperation::Read, Made[IndexOf(SpiOperation::Read)] + Nth, Status, true});
}

void SpiFlashDouble::CutPowerAt(size_t Nth, size_t Torn) {
  // Counts calls of all operations together. A new plan replaces the one before, and Nth = 0
  // cancels it.
  CutAtCall = Nth == 0 ? 0 : CallsMade() + Nth;
  TornBytes = Torn;
}

UINTN SpiFlashDouble::Carried(UINTN ByteCount) const {
  // With TornBytes at 100, a 4096-byte erase carries out 100 bytes and a 64-byte write is
  // completed.
  if (!PowerFailsNow() || TornBytes >= ByteCount) return ByteCount;
  return static_cast<UINTN>(TornBytes);
}

void SpiFlashDouble::EndIfPowerFailed() {
  if (PowerFailsNow()) Firmware.LosePower();
}

EFI_STATUS SpiFlashDouble::Admit(SpiOperation Operation, UINTN Region, UINTN Offset, UINTN Count,
                                 bool NeedsBuffer, const UINT8 *Buffer) {
  // Counted before the checks, so a rejected call also uses up a number in the fault and power-cut
  // plans.
  const size_t Call = ++Made[IndexOf(Operation)];
  // Compared in 64 bits so that no offset and count can wrap into range.
  const UINT64 End = static_cast<UINT64>(Offset) + Count;
  // Offset 0x7FE000 with count 0x1000 ends at 0x7FF000 and does not touch the block; one byte more
  // does. The region is not looked at.
  if (End > TOP_BLOCK_OFFSET && Offset < SIZE && Count != 0) ++TopBlockAccesses;

  EFI_STATUS Status = EFI_SUCCESS;
  if (Region != REGION || End > SIZE || (NeedsBuffer && Buffer == nullptr))
    Status = EFI_INVALID_PARAMETER;
  else if (Operation == SpiOperation::Erase && (Offset % SECTOR != 0 || Count % SECTOR != 0))
    Status = EFI_INVALID_PARAMETER;
  MisreadNow = false;
  // A parameter error takes precedence over planned faults. Among plans for the same call the
  // first with a status other than EFI_SUCCESS wins; a misread that answers EFI_SUCCESS gives way
  // to a later plan. Plans stay in the list but match once, as the count only rises.
  for (const Fault &Planned : Faults)
    if (Status == EFI_SUCCESS && Planned.Operation == Operation && Planned.Call == Call) {
      Status = Planned.Status;
      MisreadNow = Planned.Misread;
    }

  Calls.push_back({Operation, Region, Offset, Count, Status, Firmware.CurrentTpl});
  if (LogToFirmware) Firmware.Log("Spi " + SpiLine(Operation, Region, Offset, Count));
  return Status;
}

EFI_STATUS EFIAPI SpiFlashDouble::Read(SpiFlashProtocol *This, UINTN Region, UINTN Offset,
                                       UINTN ByteCount, UINT8 *Buffer) {
  SpiFlashDouble &Part = Of(This);
  const EFI_STATUS Status = Part.Admit(SpiOperation::Read, Region, Offset, ByteCount, true, Buffer);
  // A read cut short hands nothing back.
  Part.EndIfPowerFailed();
  // A warning is not an error here, so the data is still handed over with it.
  if (EFI_ERROR(Status)) return Status;
  std::memcpy(Buffer, Part.Contents.data() + Offset, ByteCount);
  // Inverting all bits guarantees a wrong byte, 0x3C becoming 0xC3, while the part's contents stay
  // intact.
  if (Part.MisreadNow && ByteCount != 0) Buffer[0] ^= 0xFF;
  return Status;
}

EFI_STATUS EFIAPI SpiFlashDouble::Write(SpiFlashProtocol *This, UINTN Region, UINTN Offset,
                                        UINTN ByteCount, UINT8 *Buffer) {
  SpiFlashDouble &Part = Of(This);
  const EFI_STATUS Status = Part.Admit(SpiOperation::Write, Region, Offset, ByteCount, true, Buffer);
  if (!EFI_ERROR(Status) && !Part.WriteProtected) {
    // NOR programming only turns ones into zeros.
    UINT8 *Cells = Part.Contents.data() + Offset;
    const UINTN Programmed = Part.Carried(ByteCount);
    // A cell at 0xF0 written with 0x3C ends as 0x30; getting ones back takes an erase.
    for (UINTN Index = 0; Index < Programmed; ++Index) Cells[Index] &= Buffer[Index];
  }
  // Must follow the programming: LosePower does not return, and the torn bytes have to be in
  // Contents by then.
  Part.EndIfPowerFailed();
  return Status;
}

EFI_STATUS EFIAPI SpiFlashDouble::Erase(SpiFlashProtocol *This, UINTN Region, UINTN Offset,
                                        UINTN ByteCount) {
  SpiFlashDouble &Part = Of(This);
  const EFI_STATUS Status = Part.Admit(SpiOperation::Erase, Region, Offset, ByteCount, false, nullptr);
  // Admit has already checked that the range is aligned to sectors and lies within the part; only
  // a power cut leaves a sector partly erased.
  if (!EFI_ERROR(Status) && !Part.WriteProtected)
    std::memset(Part.Contents.data() + Offset, 0xFF, Part.Carried(ByteCount));
  Part.EndIfPowerFailed();
  return Status;
}

}  // namespace rig
