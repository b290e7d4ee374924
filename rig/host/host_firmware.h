// A simulated firmware for host tests: a system table whose boot and runtime
// services and console are host functions, so that tests call the product
// exactly as firmware would. One instance is current at a time; the product's
// recorded tables point into it while it lives.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "firmware/efi_globals.h"

namespace rig {

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second);

struct Allocation {
  size_t Size;
  EFI_MEMORY_TYPE Type;
};

struct ResetCall {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  UINTN DataSize;
  VOID *Data;
};

// How a product call ended when run through HostFirmware::Run.
struct RunOutcome {
  bool Returned = false;      // the call returned Status
  EFI_STATUS Status = 0;
  bool PoweredOff = false;    // ResetSystem ended the run
  bool WaitedForever = false; // the product entered its endless wait
  bool PowerLost = false;     // a double cut the power in the middle of a call
};

enum class ResetBehaviour { EndRun, Return };

class HostFirmware {
 public:
  HostFirmware();
  ~HostFirmware();
  HostFirmware(const HostFirmware &) = delete;
  HostFirmware &operator=(const HostFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_BOOT_SERVICES *BootServices() { return &Boot; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &Runtime; }
  EFI_HANDLE ImageHandle() const { return Image; }

  // Runs a product call; a power-off or the endless wait ends it early.
  RunOutcome Run(const std::function<EFI_STATUS()> &Call);

  // ---- pool
  size_t LiveAllocationCount() const { return Live.size(); }
  std::vector<Allocation> LiveAllocations() const;
  size_t AllocationCalls = 0;
  std::vector<size_t> AllocationSizes;  // asked for by each AllocatePool call, in order
  size_t FreeNullCalls = 0;  // FreePool(NULL), answered EFI_INVALID_PARAMETER
  // Bytes given out and not freed yet, and the most there ever were at once.
  size_t LiveBytes = 0;
  size_t PeakBytes = 0;
  // Fails the Nth AllocatePool call from now on (1 = the next one); 0 = never.
  void FailAllocation(size_t Nth);
  // Fails every allocation from the Nth on.
  void FailAllocationsFrom(size_t Nth);
  // A request for more than this many bytes fails, as from a pool too small
  // to hold it; 0 = no limit.
  size_t PoolLimit = 0;

  // ---- task priority, stalls, the event log
  EFI_TPL CurrentTpl = TPL_APPLICATION;
  std::vector<EFI_TPL> TplHistory;  // every level entered, in order
  std::vector<UINTN> Stalls;
  // One line per service call of interest, in order, for sequence checks:
  // "RaiseTPL 16", "RestoreTPL 4", "Stall 1000000", "Out <text>", "Reset 2",
  // and whatever the doubles add.
  std::vector<std::string> Events;
  void Log(const std::string &Line) { Events.push_back(Line); }

  // ---- console
  std::u16string Console;              // everything OutputString received
  std::vector<std::u16string> Outputs; // each OutputString call
  EFI_STATUS OutputStatus = EFI_SUCCESS;  // an error status makes it fail
  void RemoveConOut() { System.ConOut = nullptr; }

  // ---- handle database
  EFI_HANDLE NewHandle();
  void Install(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  void Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  VOID *Find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // Opens made by OpenProtocol and not closed again.
  size_t OpenCount() const;
  size_t OpenCount(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // Makes OpenProtocol of this protocol on this handle fail with Status.
  void FailOpen(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_STATUS Status);
  // Makes LocateProtocol of this protocol fail with Status (even if installed).
  void FailLocate(const EFI_GUID &Protocol, EFI_STATUS Status);
  size_t LocateHandleCalls = 0;

  // ---- variables
  void SetVariable(const std::u16string &Name, const EFI_GUID &Vendor,
                   const std::vector<UINT8> &Value);
  void DeleteVariable(const std::u16string &Name, const EFI_GUID &Vendor);
  EFI_STATUS VariableStatus = EFI_SUCCESS;  // an error status makes GetVariable fail
  size_t GetVariableCalls = 0;

  // ---- configuration table
  // Adds Table under Guid, or replaces the one there; Table stays the caller's.
  void PublishTable(const EFI_GUID &Guid, VOID *Table);

  // ---- clock: what GetTime answers (its status, then the time on success)
  EFI_TIME Clock{2026, 12, 22, 10, 51, 5, 0, 0, 0x07FF, 0, 0};
  EFI_STATUS ClockStatus = EFI_SUCCESS;

  // ---- reset
  ResetBehaviour OnReset = ResetBehaviour::EndRun;
  std::vector<ResetCall> Resets;

  // Called by the doubles and by the host WaitForever.
  [[noreturn]] void EndWait();
  // Ends the run where it stands, as a power failure does: no service is
  // called and nothing the product holds is released.
  [[noreturn]] void LosePower();

 private:
  struct ProtocolEntry {
    EFI_GUID Guid;
    VOID *Interface;
  };
  struct HandleRecord {
    std::vector<ProtocolEntry> Protocols;
  };
  struct OpenRecord {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    EFI_HANDLE Agent;
  };
  struct FailRecord {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    EFI_STATUS Status;
  };
  struct Variable {
    std::u16string Name;
    EFI_GUID Vendor;
    std::vector<UINT8> Value;
  };

  void InstallServices();
  HandleRecord *Record(EFI_HANDLE Handle) const;
  [[noreturn]] void EndRun(int How);

  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut{};
  EFI_HANDLE Image = nullptr;

  std::map<void *, Allocation> Live;
  size_t FailAt = 0;
  bool FailFromOn = false;

  std::vector<EFI_HANDLE> HandleOrder;
  std::map<EFI_HANDLE, HandleRecord *> Handles;
  std::vector<OpenRecord> Opens;
  std::vector<FailRecord> OpenFailures;
  std::vector<FailRecord> LocateFailures;
  std::vector<Variable> Variables;
  std::vector<EFI_CONFIGURATION_TABLE> Tables;

  bool Running = false;
  std::jmp_buf RunJump;

  friend struct Services;
};

// The firmware that the product talks to now.
HostFirmware &Current();

// Clears every program-wide value of the product, as at image load.
void ResetProductState();

// UCS-2 helpers for tests.
std::u16string U16(const char *Ascii);
std::string Narrow(const std::u16string &Text);  // '?' for code units above 0x7F

}  // namespace rig
