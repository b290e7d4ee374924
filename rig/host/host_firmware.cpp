/*
 * Simulates UEFI firmware inside a host process, so that product code can run there and a test can
 * see what it did. The constructor registers the object, fills the system, boot and runtime tables
 * with the static functions of Services and points the product's globals at them. A product call
 * enters Services, which finds the object through Current() and works on its handles, opens,
 * variables, pool records and log. Tests use the member functions to prepare that state, inject
 * failures and read the results. A call that ends the product's run jumps back into Run, so
 * product code that may reset or wait forever has to be started there.
 */
#include "rig/host/host_firmware.h"

#include "firmware/efi_file.h"
#include "firmware/efi_image_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace rig {

namespace {

// The instance the services act on. Signatures such as RaiseTPL's carry no context pointer, so the
// object must be found through a global.
HostFirmware *CurrentFirmware = nullptr;

// Values EndRun hands to longjmp and Run reads back from setjmp. They must differ from 0, which
// setjmp gives on its first, direct return.
constexpr int RUN_POWERED_OFF = 1;
constexpr int RUN_WAITED = 2;
constexpr int RUN_POWER_LOST = 3;

// Fresh pool memory holds this pattern, so that code relying on a cleared
// buffer it did not clear shows.
constexpr unsigned char POOL_FILL = 0xA5;

}  // namespace

// Comparing raw bytes is enough, as a GUID's fields (4 + 2 + 2 + 8 bytes) leave no padding between
// them.
bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

// Aborts when there is no instance, because ADD_FAILURE only records the failure and there would
// be no object to return a reference to.
HostFirmware &Current() {
  if (CurrentFirmware == nullptr) {
    ADD_FAILURE() << "no HostFirmware is alive";
    std::abort();
  }
  return *CurrentFirmware;
}

std::u16string U16(const char *Ascii) {
  std::u16string Text;
  // The cast stops sign extension where char is signed: byte 0xE9 becomes unit 0x00E9, not 0xFFE9.
  for (; *Ascii != 0; ++Ascii) Text.push_back(static_cast<unsigned char>(*Ascii));
  return Text;
}

// Works unit by unit, so a character stored as a surrogate pair comes out as two question marks.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t Unit : Text) Out.push_back(Unit < 0x80 ? static_cast<char>(Unit) : '?');
  return Out;
}

// The services themselves: static functions with the firmware's signatures.
struct Services {
  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
    HostFirmware &Fw = Current();
    const EFI_TPL Old = Fw.CurrentTpl;
    // An equal level is accepted. A failed expectation does not stop the call: the level still
    // changes and is recorded.
    EXPECT_GE(NewTpl, Old) << "RaiseTPL below the current level";
    Fw.CurrentTpl = NewTpl;
    Fw.TplHistory.push_back(NewTpl);
    Fw.Log("RaiseTPL " + std::to_string(NewTpl));
    return Old;
  }

  static VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
    HostFirmware &Fw = Current();
    EXPECT_LE(OldTpl, Fw.CurrentTpl) << "RestoreTPL above the current level";
    Fw.CurrentTpl = OldTpl;
    Fw.TplHistory.push_back(OldTpl);
    Fw.Log("RestoreTPL " + std::to_string(OldTpl));
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    HostFirmware &Fw = Current();
    // Counted before any check, so refused requests also use up a number. FailAt is compared with
    // this count.
    ++Fw.AllocationCalls;
    Fw.AllocationSizes.push_back(Size);
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    // FailAt is an absolute call number, 0 meaning no planned failure. With FailAt 13, call 13
    // fails; calls from 14 on fail too only when FailFromOn is set.
    if (Fw.FailAt != 0 && (Fw.AllocationCalls == Fw.FailAt ||
                           (Fw.FailFromOn && Fw.AllocationCalls > Fw.FailAt)))
      return EFI_OUT_OF_RESOURCES;
    // The limit applies to one request's size, not to the total in use.
    if (Fw.PoolLimit != 0 && Size > Fw.PoolLimit) return EFI_OUT_OF_RESOURCES;
    // malloc(0) may return null, which would look like exhausted memory. Asking for one byte gives
    // an empty allocation its own address as a key in Live.
    void *Memory = std::malloc(Size == 0 ? 1 : Size);
    if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(Memory, POOL_FILL, Size);
    // The requested size is recorded, so an empty allocation adds 0 to LiveBytes although one byte
    // was taken.
    Fw.Live[Memory] = Allocation{Size, Type};
    Fw.LiveBytes += Size;
    if (Fw.LiveBytes > Fw.PeakBytes) Fw.PeakBytes = Fw.LiveBytes;
    *Buffer = Memory;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    HostFirmware &Fw = Current();
    // A null pointer is counted and refused without failing the test; a test that cares has to
    // look at FreeNullCalls.
    if (Buffer == nullptr) {
      ++Fw.FreeNullCalls;
      return EFI_INVALID_PARAMETER;
    }
    // Looked up before anything is freed, so a foreign pointer, or one already freed and not
    // handed out again, is reported instead of reaching std::free.
    auto Entry = Fw.Live.find(Buffer);
    if (Entry == Fw.Live.end()) {
      ADD_FAILURE() << "FreePool of a pointer the pool never gave: " << Buffer;
      return EFI_INVALID_PARAMETER;
    }
    // The size has to be read before erase, which invalidates Entry.
    Fw.LiveBytes -= Entry->second.Size;
    Fw.Live.erase(Entry);
    std::free(Buffer);
    return EFI_SUCCESS;
  }

  // Returns at once and only records the requested time, so long waits cost a test nothing.
  static EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
    HostFirmware &Fw = Current();
    Fw.Stalls.push_back(Microseconds);
    Fw.Log("Stall " + std::to_string(Microseconds));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE, VOID *Interface) {
    HostFirmware &Fw = Current();
    if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
    // A null handle asks for a new one, which the caller receives through Handle. Any other value
    // must be a handle that Record knows.
    if (*Handle == nullptr) *Handle = Fw.NewHandle();
    if (Fw.Record(*Handle) == nullptr) return EFI_INVALID_PARAMETER;
    Fw.Install(*Handle, *Protocol, Interface);
    return EFI_SUCCESS;
  }

  // Leaves *Interface untouched when the handle lacks the protocol; OpenProtocol clears it for its
  // own callers.
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID **Interface) {
    HostFirmware &Fw = Current();
    if (Fw.Record(Handle) == nullptr || Protocol == nullptr || Interface == nullptr)
      return EFI_INVALID_PARAMETER;
    for (const auto &Entry : Fw.Record(Handle)->Protocols) {
      if (SameGuid(Entry.Guid, *Protocol)) {
        *Interface = Entry.Interface;
        return EFI_SUCCESS;
      }
    }
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE Agent, EFI_HANDLE,
                                        UINT32 Attributes) {
    HostFirmware &Fw = Current();
    EXPECT_EQ(Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    // Planned failures come before the handle is looked up, so they take effect even if the handle
    // lacks the protocol. No open is recorded for them.
    for (const auto &Failure : Fw.OpenFailures)
      if (Failure.Handle == Handle && SameGuid(Failure.Guid, *Protocol)) return Failure.Status;
    const EFI_STATUS Status = HandleProtocol(Handle, Protocol, Interface);
    if (EFI_ERROR(Status)) {
      *Interface = nullptr;
      return Status;
    }
    // Each successful open adds an entry, even for the same handle, protocol and agent, so each
    // needs its own CloseProtocol before OpenCount returns to its earlier value.
    Fw.Opens.push_back({Handle, *Protocol, Agent});
    return EFI_SUCCESS;
  }

  // Removes one matching open, not all of them. The agent must be the one that opened; the
  // controller handle is ignored.
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                         EFI_HANDLE Agent, EFI_HANDLE) {
    HostFirmware &Fw = Current();
    if (Fw.Record(Handle) == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
    for (auto Open = Fw.Opens.begin(); Open != Fw.Opens.end(); ++Open) {
      if (Open->Handle == Handle && Open->Agent == Agent && SameGuid(Open->Guid, *Protocol)) {
        Fw.Opens.erase(Open);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType,
                                        const EFI_GUID *Protocol, VOID *, UINTN *BufferSize,
                                        EFI_HANDLE *Buffer) {
    HostFirmware &Fw = Current();
    ++Fw.LocateHandleCalls;
    if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> Found;
    // Walks the handles in creation order, so results do not depend on the addresses the handles
    // happen to have.
    for (EFI_HANDLE Handle : Fw.HandleOrder) {
      if (SearchType == AllHandles) {
        Found.push_back(Handle);
        continue;
      }
      if (SearchType != ByProtocol || Protocol == nullptr) return EFI_INVALID_PARAMETER;
      for (const auto &Entry : Fw.Record(Handle)->Protocols)
        if (SameGuid(Entry.Guid, *Protocol)) {
          Found.push_back(Handle);
          break;
        }
    }
    if (Found.empty()) return EFI_NOT_FOUND;
    const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
    // The usual size query: with 8-byte handles and three matches, a caller passing 0 is told 24
    // and calls again. Buffer may be null in the first call, since it is checked only once the
    // size suffices.
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(Buffer, Found.data(), Needed);
    *BufferSize = Needed;
    return EFI_SUCCESS;
  }

  // Sizes first, then fetches, so one call raises LocateHandleCalls by two when handles are found.
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer) {
    if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    UINTN Size = 0;
    EFI_STATUS Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    // Taken from the simulated pool: it counts as an allocation, can be made to fail by
    // FailAllocation, and stays live until the caller frees it with FreePool.
    Status = AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(Buffer));
    if (EFI_ERROR(Status)) return Status;
    Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, *Buffer);
    *NoHandles = Size / sizeof(EFI_HANDLE);
    return Status;
  }

  // The length is two separate bytes, low byte first: 0x04, 0x01 gives 4 + 256 = 260.
  static UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
    return static_cast<UINTN>(Node->Length[0]) | static_cast<UINTN>(Node->Length[1]) << 8;
  }

  // Both type and subtype must match. A node that only ends one instance of a multi-instance path
  // does not count, so PathBytes goes on past it.
  static bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
    return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
  }

  // The byte length of a device path without its end node.
  static UINTN PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    UINTN Bytes = 0;
    const UINT8 *Cursor = reinterpret_cast<const UINT8 *>(Path);
    while (!IsEnd(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Cursor + Bytes))) {
      const UINTN Length = NodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Cursor + Bytes));
      // A node cannot be shorter than its 4-byte header. Stopping here keeps a zero length from
      // looping forever; the path then counts up to this node.
      if (Length < 4) return Bytes;
      Bytes += Length;
    }
    return Bytes;
  }

  // The handle with Protocol whose own device path is the longest whole-node
  // prefix of the path; the path then moves past that prefix.
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol,
                                            EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                            EFI_HANDLE *Device) {
    HostFirmware &Fw = Current();
    if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr)
      return EFI_INVALID_PARAMETER;
    const UINTN Available = PathBytes(*DevicePath);
    EFI_HANDLE Best = nullptr;
    UINTN BestBytes = 0;
    for (EFI_HANDLE Handle : Fw.HandleOrder) {
      // A candidate needs both the wanted protocol and a device path of its own.
      if (Fw.Find(Handle, *Protocol) == nullptr) continue;
      auto *Own = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Fw.Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
      if (Own == nullptr) continue;
      const UINTN Bytes = PathBytes(Own);
      // The length test comes first so that memcmp stays within the caller's path. Equal bytes
      // include equal node lengths, so a match ends on a node boundary.
      if (Bytes > Available || std::memcmp(Own, *DevicePath, Bytes) != 0) continue;
      // The null test lets an empty device path match with 0 bytes. With equal lengths, the handle
      // created first is kept.
      if (Best == nullptr || Bytes > BestBytes) {
        Best = Handle;
        BestBytes = Bytes;
      }
    }
    if (Best == nullptr) return EFI_NOT_FOUND;
    *Device = Best;
    *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
        reinterpret_cast<UINT8 *>(*DevicePath) + BestBytes);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *, VOID **Interface) {
    HostFirmware &Fw = Current();
    if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    // Planned failures win over installed protocols.
    for (const auto &Failure : Fw.LocateFailures)
      if (SameGuid(Failure.Guid, *Protocol)) {
        *Interface = nullptr;
        return Failure.Status;
      }
    // When several handles carry the protocol, the one created first answers.
    for (EFI_HANDLE Handle : Fw.HandleOrder) {
      if (VOID *Found = Fw.Find(Handle, *Protocol)) {
        *Interface = Found;
        return EFI_SUCCESS;
      }
    }
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Vendor,
                                       UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
    HostFirmware &Fw = Current();
    ++Fw.GetVariableCalls;
    if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
    // One status for all variables: an error here hides even those that exist.
    if (EFI_ERROR(Fw.VariableStatus)) return Fw.VariableStatus;
    for (const auto &Entry : Fw.Variables) {
      // Building the comparison from Name reads up to its terminating zero. Both name and vendor
      // must match.
      if (Entry.Name != Name || !SameGuid(Entry.Vendor, *Vendor)) continue;
      // An 8-byte value asked for with 4 bytes of room writes no data, reports 8 and leaves
      // Attributes alone.
      if (*DataSize < Entry.Value.size()) {
        *DataSize = Entry.Value.size();
        return EFI_BUFFER_TOO_SMALL;
      }
      if (Data == nullptr) return EFI_INVALID_PARAMETER;
      std::memcpy(Data, Entry.Value.data(), Entry.Value.size());
      *DataSize = Entry.Value.size();
      // The same attributes are reported for each variable, as SetVariable takes none.
      if (Attributes != nullptr)
        *Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                      EFI_VARIABLE_RUNTIME_ACCESS;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
    HostFirmware &Fw = Current();
    // Logged before the checks, so failed calls appear in the log too.
    Fw.Log("GetTime");
    if (Time == nullptr) return EFI_INVALID_PARAMETER;
    if (EFI_ERROR(Fw.ClockStatus)) return Fw.ClockStatus;
    *Time = Fw.Clock;
    if (Capabilities != nullptr) *Capabilities = {1, 50000000, FALSE};
    return EFI_SUCCESS;
  }

  static VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize,
                                 VOID *Data) {
    HostFirmware &Fw = Current();
    // Recorded and logged first, because EndRun does not come back. With another OnReset setting
    // the call returns to the product, as if the reset had not taken effect.
    Fw.Resets.push_back({Type, Status, DataSize, Data});
    Fw.Log("Reset " + std::to_string(static_cast<int>(Type)));
    if (Fw.OnReset == ResetBehaviour::EndRun) Fw.EndRun(RUN_POWERED_OFF);
  }

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    HostFirmware &Fw = Current();
    EXPECT_EQ(This, &Fw.TextOut) << "OutputString called with another This";
    if (String == nullptr) return EFI_INVALID_PARAMETER;
    // Text refused this way reaches neither Console nor Outputs nor the log.
    if (EFI_ERROR(Fw.OutputStatus)) return Fw.OutputStatus;
    std::u16string Text(String);
    // Console joins the text of all calls, while Outputs keeps one entry per call.
    Fw.Console += Text;
    Fw.Outputs.push_back(Text);
    Fw.Log("Out " + Narrow(Text));
    return EFI_SUCCESS;
  }
};

HostFirmware::HostFirmware() {
  if (CurrentFirmware != nullptr) ADD_FAILURE() << "two HostFirmware instances at once";
  // Set even after the failure above, so the newer instance receives the service calls from here
  // on.
  CurrentFirmware = this;
  InstallServices();
  Image = NewHandle();
  ResetProductState();
  gSystemTable = &System;
  gImageHandle = Image;
  gBootServices = &Boot;
  gRuntimeServices = &Runtime;
}

HostFirmware::~HostFirmware() {
  ResetProductState();
  // Frees what the product left allocated without reporting it; a leak check has to call
  // LiveAllocations before the object goes.
  for (auto &Entry : Live) std::free(Entry.first);
  for (auto &Entry : Handles) delete Entry.second;
  CurrentFirmware = nullptr;
}

// The tables hold addresses of this object's own members, so it must stay at the same place while
// they are in use.
void HostFirmware::InstallServices() {
  // Signatures are stored low byte first: 0x42, the lowest byte, is the "B".
  Boot.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  Boot.Hdr.HeaderSize = sizeof(Boot);
  Boot.RaiseTPL = Services::RaiseTPL;
  Boot.RestoreTPL = Services::RestoreTPL;
  Boot.AllocatePool = Services::AllocatePool;
  Boot.FreePool = Services::FreePool;
  Boot.InstallProtocolInterface = Services::InstallProtocolInterface;
  Boot.HandleProtocol = Services::HandleProtocol;
  Boot.LocateHandle = Services::LocateHandle;
  Boot.LocateDevicePath = Services::LocateDevicePath;
  Boot.Stall = Services::Stall;
  Boot.OpenProtocol = Services::OpenProtocol;
  Boot.CloseProtocol = Services::CloseProtocol;
  Boot.LocateHandleBuffer = Services::LocateHandleBuffer;
  Boot.LocateProtocol = Services::LocateProtocol;

  Runtime.Hdr.Signature = 0x56524553544e5552ULL;  // "RUNTSERV"
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  Runtime.GetTime = Services::GetTime;
  Runtime.GetVariable = Services::GetVariable;
  Runtime.ResetSystem = Services::ResetSystem;

  TextOut.OutputString = Services::OutputString;

  System.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  System.Hdr.HeaderSize = sizeof(System);
  System.ConOut = &TextOut;
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;
}

void HostFirmware::PublishTable(const EFI_GUID &Guid, VOID *Table) {
  bool Replaced = false;
  for (EFI_CONFIGURATION_TABLE &Entry : Tables)
    if (SameGuid(Entry.VendorGuid, Guid)) {
      Entry.VendorTable = Table;
      Replaced = true;
    }
  if (!Replaced) Tables.push_back({Guid, Table});
  // Both fields are set again on each call, as push_back may move the array. A ConfigurationTable
  // pointer read earlier may then be stale.
  System.NumberOfTableEntries = Tables.size();
  System.ConfigurationTable = Tables.data();
}

// Gives the outcome of Call whether it returns or is cut short by EndRun. Runs do not nest: an
// inner one would overwrite RunJump and clear Running.
RunOutcome HostFirmware::Run(const std::function<EFI_STATUS()> &Call) {
  RunOutcome Outcome;
  Running = true;
  const int How = setjmp(RunJump);
  if (How == 0) {
    // Outcome is written only after Call has returned. A local changed between setjmp and longjmp
    // would have an indeterminate value after the jump.
    Outcome.Status = Call();
    Outcome.Returned = true;
  } else {
    Outcome.PoweredOff = How == RUN_POWERED_OFF;
    Outcome.WaitedForever = How == RUN_WAITED;
    Outcome.PowerLost = How == RUN_POWER_LOST;
  }
  Running = false;
  return Outcome;
}

// Does not return. The jump runs no destructors, so the frames it leaves must not hold objects
// that rely on one.
void HostFirmware::EndRun(int How) {
  // Without an active Run, RunJump is unset or belongs to a function that has returned, and
  // jumping to it would be undefined.
  if (!Running) {
    ADD_FAILURE() << "the product ended its run outside HostFirmware::Run";
    std::abort();
  }
  std::longjmp(RunJump, How);
}

// Turns an endless wait into the end of the run, which Run reports as WaitedForever.
void HostFirmware::EndWait() {
  Log("WaitForever");
  EndRun(RUN_WAITED);
}

void HostFirmware::LosePower() {
  Log("PowerLost");
  EndRun(RUN_POWER_LOST);
}

std::vector<Allocation> HostFirmware::LiveAllocations() const {
  std::vector<Allocation> Result;
  for (const auto &Entry : Live) Result.push_back(Entry.second);
  return Result;
}

// Counts from now: after 10 calls, FailAllocation(3) sets FailAt to 13, so calls 11 and 12 are
// unaffected. Zero cancels the plan.
void HostFirmware::FailAllocation(size_t Nth) {
  FailAt = Nth == 0 ? 0 : AllocationCalls + Nth;
  FailFromOn = false;
}

// Shares FailAt with FailAllocation, so the later of the two calls replaces the earlier plan.
void HostFirmware::FailAllocationsFrom(size_t Nth) {
  FailAt = Nth == 0 ? 0 : AllocationCalls + Nth;
  FailFromOn = true;
}

// The record's address serves as the handle. Handles owns the record until the destructor;
// HandleOrder keeps the creation order that the searches follow.
EFI_HANDLE HostFirmware::NewHandle() {
  auto *Handle = new HandleRecord;
  Handles[Handle] = Handle;
  HandleOrder.push_back(Handle);
  return Handle;
}

// Looks the handle up instead of dereferencing it, so a null or unknown handle gives null rather
// than a bad read.
HostFirmware::HandleRecord *HostFirmware::Record(EFI_HANDLE Handle) const {
  auto Entry = Handles.find(Handle);
  return Entry == Handles.end() ? nullptr : Entry->second;
}

void HostFirmware::Install(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  HandleRecord *Target = Record(Handle);
  if (Target == nullptr) {
    ADD_FAILURE() << "Install on an unknown handle";
    return;
  }
  // Replacing in place keeps at most one entry per GUID on a handle, and its position in the list.
  for (auto &Entry : Target->Protocols)
    if (SameGuid(Entry.Guid, Protocol)) {
      Entry.Interface = Interface;
      return;
    }
  Target->Protocols.push_back({Protocol, Interface});
}

// An unknown handle or absent protocol is ignored. The handle stays listed even with no protocols
// left, and recorded opens are not touched.
void HostFirmware::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  HandleRecord *Target = Record(Handle);
  if (Target == nullptr) return;
  auto &List = Target->Protocols;
  for (auto Entry = List.begin(); Entry != List.end(); ++Entry)
    if (SameGuid(Entry->Guid, Protocol)) {
      List.erase(Entry);
      return;
    }
}

// Null can also mean that the protocol was installed with a null interface. LocateProtocol and
// LocateDevicePath pass over such an entry, while HandleProtocol and LocateHandle find it.
VOID *HostFirmware::Find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  HandleRecord *Target = Record(Handle);
  if (Target == nullptr) return nullptr;
  for (const auto &Entry : Target->Protocols)
    if (SameGuid(Entry.Guid, Protocol)) return Entry.Interface;
  return nullptr;
}

size_t HostFirmware::OpenCount() const { return Opens.size(); }

// Counts the opens of all agents together.
size_t HostFirmware::OpenCount(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  size_t Count = 0;
  for (const auto &Open : Opens)
    if (Open.Handle == Handle && SameGuid(Open.Guid, Protocol)) ++Count;
  return Count;
}

// Entries are appended and OpenProtocol takes the first match, so a second status for the same
// pair has no effect while the first is listed.
void HostFirmware::FailOpen(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_STATUS Status) {
  OpenFailures.push_back({Handle, Protocol, Status});
}

void HostFirmware::FailLocate(const EFI_GUID &Protocol, EFI_STATUS Status) {
  // The handle is left null because LocateProtocol compares only the GUID. HandleProtocol and
  // LocateHandle do not consult this list.
  LocateFailures.push_back({nullptr, Protocol, Status});
}

void HostFirmware::SetVariable(const std::u16string &Name, const EFI_GUID &Vendor,
                               const std::vector<UINT8> &Value) {
  // Deleting first keeps one entry per name and vendor, which lets DeleteVariable and GetVariable
  // stop at the first match.
  DeleteVariable(Name, Vendor);
  Variables.push_back({Name, Vendor, Value});
}

void HostFirmware::DeleteVariable(const std::u16string &Name, const EFI_GUID &Vendor) {
  for (auto Entry = Variables.begin(); Entry != Variables.end(); ++Entry)
    if (Entry->Name == Name && SameGuid(Entry->Vendor, Vendor)) {
      Variables.erase(Entry);
      return;
    }
}

}  // namespace rig
