// The system table, boot services, runtime services and the simple text
// output protocol, in the published member order. Real firmware fills these
// tables, so every member keeps its place; a member is typed where the
// product or a rig calls or implements it, and a plain VOID * slot otherwise.
#pragma once

#include "firmware/efi_types.h"

// Declared here and defined in efi_file.h, which includes this file; the boot services need only
// pointers to it.
struct EFI_DEVICE_PATH_PROTOCOL;

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  // Bytes in the whole table, header included, and so the span that CRC32 covers.
  UINT32 HeaderSize;
  // Computed with this field taken as 0; whoever replaces a member of a table has to compute it
  // again.
  UINT32 CRC32;
  UINT32 Reserved;
};
// 24 is a multiple of 8, so the first pointer behind the header needs no padding in either width.
// ServiceSlot rests on this.
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");

// Filled by GetTime and also part of EFI_FILE_INFO, where three of these take 48 bytes; a change
// in size would move the attribute and the name there.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Spelled out padding: the seven bytes before it become eight, so that Nanosecond is aligned.
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Minutes from UTC, or 2047 when the clock keeps local time of no stated zone.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME layout");

// ---------------------------------------------------------------- console --

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

struct EFI_SIMPLE_TEXT_OUTPUT_MODE {
  // The number of modes, not the highest one: valid mode numbers run from 0 to MaxMode - 1.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // String is not const in the published signature, so constant text needs a cast. It must end in
  // a 0 character, and a new line needs CR as well as LF.
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  // A mode number below MaxMode may still be unsupported, so the status has to be checked before
  // Columns and Rows are used.
  EFI_STATUS(EFIAPI *QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                UINTN *Columns, UINTN *Rows);
  EFI_STATUS(EFIAPI *SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  // The low four bits give the text colour and the next three the background: 0x1F is white on
  // blue.
  EFI_STATUS(EFIAPI *SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                        UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  // Belongs to the console driver, which keeps it up to date. Read it, and change it only through
  // the functions above.
  EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

// Only the console output is used; the input protocol stays opaque.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

// ---------------------------------------------------------- boot services --

enum EFI_MEMORY_TYPE {
  // The values count up from 0 and are passed to firmware as numbers, so a type may not be
  // inserted or moved.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  // The count of the types above, and no type to allocate with.
  EfiMaxMemoryType
};
static_assert(EfiBootServicesData == 4, "EfiBootServicesData is memory type 4");

// The one interface type there is; InstallProtocolInterface takes it as an argument all the same.
enum EFI_INTERFACE_TYPE { EFI_NATIVE_INTERFACE };

enum EFI_LOCATE_SEARCH_TYPE { AllHandles, ByRegisterNotify, ByProtocol };
// The value is handed to firmware, so the order of the three names matters.
static_assert(ByProtocol == 2, "LocateHandle searches by protocol with 2");

constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
// Fetches the interface without taking hold of it; CloseProtocol is not required after it.
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
// Asks for sole use: firmware disconnects drivers that hold the protocol, and the open fails if
// one will not let go.
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;

// Each member behind the header is one pointer wide, and the gaps between groups are only for
// reading. Replacing a VOID * by a typed function pointer keeps all offsets; adding or dropping a
// member does not.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Returns the level that was in force. That value has to go to RestoreTPL, and nested pairs have
  // to be undone in reverse order.
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);

  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
  // The memory comes uncleared and must go back through FreePool, whatever PoolType was given.
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);

  VOID *CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;

  // A null *Handle on entry asks for a new handle, which is stored there; otherwise the protocol
  // is added to the given one.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  VOID *ReinstallProtocolInterface;
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                 VOID *Interface);
  // The older way to reach an interface; OpenProtocol further down also records who uses it.
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // An empty slot that still counts: without it, LocateHandle would not be slot 19.
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  // BufferSize is in bytes, not handles: 16 bytes hold two handles in a 64-bit build. Too small a
  // buffer fails with the size needed. LocateHandleBuffer spares the second call.
  EFI_STATUS(EFIAPI *LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                   VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  // Moves *DevicePath on to the part that the found device does not cover, so pass a copy of the
  // pointer if the start is still needed, as for freeing the path.
  EFI_STATUS(EFIAPI *LocateDevicePath)(const EFI_GUID *Protocol,
                                       EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  VOID *InstallConfigurationTable;

  // With a SourceBuffer the image is taken from memory; with null it is read through DevicePath.
  // Loading runs nothing: StartImage does.
  EFI_STATUS(EFIAPI *LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                UINTN SourceSize, EFI_HANDLE *ImageHandle);
  // Returns when the started image exits, with that image's status. ExitData, if set, is pool
  // memory for the caller to free.
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  VOID *Exit;
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  VOID *ExitBootServices;

  VOID *GetNextMonotonicCount;
  // Waits in place, in microseconds: 1000000 is one second.
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  // Timeout is in seconds, unlike Stall, and 0 turns the watchdog off. Firmware starts it at five
  // minutes for a boot option, so a long run must deal with it.
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                       CHAR16 *WatchdogData);

  VOID *ConnectController;
  VOID *DisconnectController;

  // The same agent and controller handles have to be given to CloseProtocol, or it finds no
  // matching open.
  EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                   UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  VOID *OpenProtocolInformation;

  VOID *ProtocolsPerHandle;
  // Allocates Buffer itself, and the caller frees it with FreePool. NoHandles counts handles, not
  // bytes.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                         const EFI_GUID *Protocol, VOID *SearchKey,
                                         UINTN *NoHandles, EFI_HANDLE **Buffer);
  // Gives the first instance found, with null for Registration; where several devices carry the
  // protocol, search by handle.
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration,
                                     VOID **Interface);
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;

  EFI_STATUS(EFIAPI *CalculateCrc32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
  VOID *CopyMem;
  VOID *SetMem;
  VOID *CreateEventEx;
};

// ------------------------------------------------------- runtime services --

enum EFI_RESET_TYPE { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };
// ResetSystem gets the bare number, and 2 has to mean power off, not a restart.
static_assert(EfiResetShutdown == 2, "EfiResetShutdown is reset type 2");

// Bits to be joined for SetVariable. Runtime access is valid only along with boot service access;
// without the non-volatile bit the variable is gone after a reset.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Capabilities may be null. The call can fail, and then Time holds nothing to use.
  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;

  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;

  // DataSize is in bytes, room on entry and size on return. Names are told apart by case, and the
  // same name under another GUID is another variable.
  EFI_STATUS(EFIAPI *GetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  VOID *GetNextVariableName;
  // A DataSize of 0 deletes the variable rather than storing an empty one.
  EFI_STATUS(EFIAPI *SetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                  UINT32 Attributes, UINTN DataSize, const VOID *Data);

  VOID *GetNextHighMonotonicCount;
  // Has no status to return: control is not expected back, so a caller needs something to do if
  // the reset does not happen.
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            VOID *ResetData);

  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
};

// ----------------------------------------------------------- system table --

struct EFI_CONFIGURATION_TABLE {
  // The table has no order to rely on: look through all entries for the GUID. What VendorTable
  // points to depends on that GUID.
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow in a 64-bit build and none on IA32, so offsets behind it cannot
  // be had by doubling.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // The number of elements in the ConfigurationTable array, which has no end marker.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

// The published offsets of the members this program reads, for both widths.
constexpr bool EFI_IA32 = sizeof(VOID *) == 4;
// Where the Nth function of a service table lies: behind the header, one
// pointer per member.
constexpr UINTN ServiceSlot(UINTN Index) {
  // LocateProtocol, index 37, lies at 24 + 37 * 4 = 172 on IA32 and at 24 + 37 * 8 = 320 on a
  // 64-bit build.
  return sizeof(EFI_TABLE_HEADER) + Index * sizeof(VOID *);
}
// Indexes count from 0 and include the untyped slots. A failure here means a member was added,
// lost or moved before the one named.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, RaiseTPL) == ServiceSlot(0) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, RestoreTPL) == ServiceSlot(1) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == ServiceSlot(5) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == ServiceSlot(6) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, LocateHandle) == ServiceSlot(19) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == ServiceSlot(20) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, Stall) == ServiceSlot(28) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, OpenProtocol) == ServiceSlot(32) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, CloseProtocol) == ServiceSlot(33) &&
                  __builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == ServiceSlot(37),
              "boot services the product calls sit in their published slots");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetTime) == ServiceSlot(0) &&
                  __builtin_offsetof(EFI_RUNTIME_SERVICES, GetVariable) == ServiceSlot(6) &&
                  __builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == ServiceSlot(10),
              "runtime services the product calls sit in their published slots");
// IA32: 24 + 5 * 4 = 44. In a 64-bit build: 24 + 8 + 4 + 4 of padding + 3 * 8 = 64.
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConOut) == (EFI_IA32 ? 44 : 64), "ConOut offset");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == (EFI_IA32 ? 60 : 96),
              "BootServices offset");
// The same place as ServiceSlot(37), given as plain numbers, so that an error in ServiceSlot
// itself would show.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == (EFI_IA32 ? 172 : 320),
              "LocateProtocol offset");
// Index 43, the last: 24 + 43 * 8 = 368. It catches a slot lost behind LocateProtocol, which the
// checks above would miss.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEventEx) == (EFI_IA32 ? 196 : 368),
              "EFI_BOOT_SERVICES ends with CreateEventEx");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == (EFI_IA32 ? 64 : 104),
              "ResetSystem offset");

// The GUID under which the specification's own variables, such as BootOrder, are kept; private
// variables need a GUID of their own.
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
