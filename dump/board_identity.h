// Which board this is: the serial number or the UUID of SMBIOS System
// Information, and the file name its backup takes. The tables come from
// the firmware and are read as untrusted: every length and string number is
// checked against the bytes there are.
#pragma once

#include "firmware/efi_types.h"

// A longer serial number is not taken as the identity (it would make an
// unwieldy file name, and a cut one could name two boards alike).
constexpr UINTN SERIAL_NUMBER_MAX_CHARS = 64;
constexpr UINTN SMBIOS_UUID_BYTES = 16;

// What System Information says, as read from the table.
struct SystemInformation {
  BOOLEAN HasSerialNumber;      // a string of at most SERIAL_NUMBER_MAX_CHARS
  BOOLEAN SerialNumberTooLong;  // a string that is longer
  CHAR8 SerialNumber[SERIAL_NUMBER_MAX_CHARS + 1];
  BOOLEAN HasUuid;
  UINT8 Uuid[SMBIOS_UUID_BYTES];  // in table order: the first three fields little-endian
};

// Where an entry point says the structure table lies.
struct SmbiosTableLocation {
  UINT64 Address;
  UINTN Length;
  UINTN MaxStructures;  // 0: as many as fit before the end-of-table record
};

// Checks the entry point at Entry, of which Available bytes may be read:
// anchor, length, checksums. EFI_SUCCESS and *Location, or EFI_NOT_FOUND.
EFI_STATUS ReadSmbios2EntryPoint(const UINT8 *Entry, UINTN Available,
                                 SmbiosTableLocation *Location);
EFI_STATUS ReadSmbios3EntryPoint(const UINT8 *Entry, UINTN Available,
                                 SmbiosTableLocation *Location);

// Walks the structures of Table (Length bytes, at most MaxStructures of
// them when not 0) to the first System Information record. EFI_SUCCESS
// and *Info; EFI_NOT_FOUND without one, or where the records stop fitting
// before it.
EFI_STATUS ReadSystemInformation(const UINT8 *Table, UINTN Length, UINTN MaxStructures,
                                 SystemInformation *Info);

// The names the board gives its model: System Information's Product Name
// (type 1) and Baseboard Information's Product (type 2), without trailing
// blanks; "" where there is none, or none that is printable ASCII and fits.
constexpr UINTN PRODUCT_NAME_MAX_CHARS = 64;
struct BoardProducts {
  CHAR8 System[PRODUCT_NAME_MAX_CHARS + 1];
  CHAR8 Baseboard[PRODUCT_NAME_MAX_CHARS + 1];
};

// The first structure of each type in Table (as for ReadSystemInformation).
// EFI_SUCCESS when there is one of either type, else EFI_NOT_FOUND.
EFI_STATUS ReadBoardProducts(const UINT8 *Table, UINTN Length, UINTN MaxStructures,
                             BoardProducts *Products);

// What BIOS Information (type 0) says of the firmware: each string as the
// table holds it, trailing blanks cut, its first FIRMWARE_STRING_MAX_BYTES
// bytes and whether more followed; "" where the string is absent or blank.
// The bytes are the firmware's, any but 0: shown and logged only escaped.
constexpr UINTN FIRMWARE_STRING_MAX_BYTES = 255;
struct FirmwareString {
  CHAR8 Text[FIRMWARE_STRING_MAX_BYTES + 1];
  BOOLEAN Longer;
};
struct FirmwareInformation {
  BOOLEAN Found;  // a type 0 structure was there
  FirmwareString Vendor;
  FirmwareString Version;
  FirmwareString Date;
};

// The first BIOS Information structure in Table (as for
// ReadSystemInformation): EFI_SUCCESS and *Firmware, or EFI_NOT_FOUND.
EFI_STATUS ReadFirmwareInformation(const UINT8 *Table, UINTN Length, UINTN MaxStructures,
                                   FirmwareInformation *Firmware);

enum class IdentityKind { None, SerialNumber, Uuid };

// "SN-" + 64 characters + "-" + 8 hex digits, or "UUID-" + 36.
constexpr UINTN BOARD_NAME_MAX_CHARS = 80;

struct BoardIdentity {
  IdentityKind Kind;
  CHAR16 Shown[BOARD_NAME_MAX_CHARS];     // the serial number or the UUID as printed
  CHAR16 FileName[BOARD_NAME_MAX_CHARS];  // without a folder or an extension
};

// A serial number that names one board: printable, not empty, not all one
// character, not one of the placeholders that firmware ships with. Blanks
// around it do not count.
BOOLEAN IsUsableSerialNumber(const CHAR8 *SerialNumber);
// A UUID that is set: neither all zeros nor all ones.
BOOLEAN IsUsableUuid(const UINT8 *Uuid);

// The serial number when usable, else the UUID when usable, else none.
VOID ChooseBoardIdentity(const SystemInformation &Info, BoardIdentity *Identity);

// From the SMBIOS tables in the system table's configuration table, the
// 3.x entry point first; IdentityKind::None when there is nothing usable.
VOID FindBoardIdentity(BoardIdentity *Identity);
// From the same tables; both "" when there is nothing usable.
VOID FindBoardProducts(BoardProducts *Products);
// From the same tables; Found FALSE when none has BIOS Information.
VOID FindFirmwareInformation(FirmwareInformation *Firmware);
