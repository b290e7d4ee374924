// An 8 MiB NOR flash part behind SpiFlashProtocol, installed in the host
// firmware's handle database. Erase sets whole 4 KiB sectors to 0xFF, a write
// can only clear bits, and every call is logged so that tests can check the
// exact sequence of operations the product made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "firmware/spi_flash.h"
#include "rig/host/host_firmware.h"

namespace rig {

enum class SpiOperation { Read, Write, Erase };

struct SpiCall {
  SpiOperation Operation;
  UINTN Region;
  UINTN Offset;
  UINTN Count;
  EFI_STATUS Status;  // what the double answered
  EFI_TPL Tpl;        // the firmware's level during the call
};

class SpiFlashDouble {
 public:
  static constexpr size_t SIZE = 0x800000;
  static constexpr size_t SECTOR = 0x1000;
  static constexpr size_t TOP_BLOCK_OFFSET = SIZE - SECTOR;
  static constexpr UINTN REGION = 5;

  // Installs the protocol on a new handle of Firmware; the part starts
  // erased (all 0xFF).
  explicit SpiFlashDouble(HostFirmware &Firmware);
  // The same, the part holding Contents (SIZE bytes).
  SpiFlashDouble(HostFirmware &Firmware, std::vector<UINT8> &&Contents);
  ~SpiFlashDouble();
  SpiFlashDouble(const SpiFlashDouble &) = delete;
  SpiFlashDouble &operator=(const SpiFlashDouble &) = delete;

  SpiFlashProtocol *Protocol() { return &Slots.Protocol; }
  EFI_HANDLE Handle() const { return Owner; }

  // The part's bytes; tests may set them directly.
  std::vector<UINT8> Contents;

  // ---- what the product did
  std::vector<SpiCall> Calls;
  // Calls whose range reached into the top 4 KiB block, valid or not.
  size_t TopBlockAccesses = 0;
  size_t Count(SpiOperation Operation) const;
  // Every call in order, as "Read 5 0x1000 4096" lines.
  std::vector<std::string> CallLines() const;

  // ---- fault plan
  // Fails the Nth call of Operation from now on (1 = the next one) with
  // Status, changing nothing. Several plans may be pending. A warning
  // status is a success: that call takes effect and answers the warning.
  void FailNth(SpiOperation Operation, size_t Nth, EFI_STATUS Status);
  // The Nth read from now (1 = the next one) hands back the part's bytes
  // with its first byte inverted and answers Status, a success or a
  // warning: a flaky read that does not say so.
  void MisreadNth(size_t Nth, EFI_STATUS Status = EFI_SUCCESS);
  // Writes and erases report success and leave the contents alone.
  bool WriteProtected = false;
  // Adds each call to the firmware's event log as well ("Spi Read 5 0x0 4096").
  bool LogToFirmware = true;

  // ---- power cut
  // The power fails during the Nth call from now on, of any operation (1 =
  // the next call), with the call half done: an erase leaves the first
  // TornBytes of its range erased and the rest as it was, a write programs
  // only its first TornBytes, a read fills nothing. The run then ends at
  // once (RunOutcome::PowerLost); the call is the last one in Calls.
  void CutPowerAt(size_t Nth, size_t TornBytes);

 private:
  struct Interface {
    SpiFlashProtocol Protocol;
    SpiFlashDouble *Double;
  };
  struct Fault {
    SpiOperation Operation;
    size_t Call;  // the 1-based count of that operation that fails
    EFI_STATUS Status;
    bool Misread;  // hands back wrong bytes with the status
  };

  static SpiFlashDouble &Of(SpiFlashProtocol *This);
  static EFI_STATUS EFIAPI Read(SpiFlashProtocol *This, UINTN Region, UINTN Offset,
                                UINTN ByteCount, UINT8 *Buffer);
  static EFI_STATUS EFIAPI Write(SpiFlashProtocol *This, UINTN Region, UINTN Offset,
                                 UINTN ByteCount, UINT8 *Buffer);
  static EFI_STATUS EFIAPI Erase(SpiFlashProtocol *This, UINTN Region, UINTN Offset,
                                 UINTN ByteCount);

  // Logs the call and decides its status before any effect: a parameter
  // error, a planned fault, or success.
  EFI_STATUS Admit(SpiOperation Operation, UINTN Region, UINTN Offset, UINTN Count,
                   bool NeedsBuffer, const UINT8 *Buffer);

  size_t CallsMade() const { return Made[0] + Made[1] + Made[2]; }
  // Whether the power fails during the call now being made.
  bool PowerFailsNow() const { return CutAtCall != 0 && CallsMade() == CutAtCall; }
  // How many of ByteCount bytes that call carries out.
  UINTN Carried(UINTN ByteCount) const;
  void EndIfPowerFailed();

  HostFirmware &Firmware;
  EFI_HANDLE Owner = nullptr;
  Interface Slots{};
  std::vector<Fault> Faults;
  size_t Made[3] = {0, 0, 0};
  bool MisreadNow = false;  // the read being made hands back wrong bytes
  size_t CutAtCall = 0;  // counted over every operation from 1; 0: no cut planned
  size_t TornBytes = 0;
};

std::string SpiLine(SpiOperation Operation, UINTN Region, UINTN Offset, UINTN Count);

}  // namespace rig
