// The SMBIOS entry points that firmware lists in the EFI configuration
// table, and the structure records behind them, as the SMBIOS reference
// publishes them. Only what the board identity reads: the 2.1 and 3.0 entry
// points, the structure header and System Information (type 1).
#pragma once

#include "firmware/efi_types.h"

inline constexpr EFI_GUID SMBIOS_TABLE_GUID = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// The 2.1 entry point, "_SM_" with "_DMI_" inside it: a 32-bit table address.
struct __attribute__((packed)) SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 0x1F, "the 2.1 entry point is 31 bytes");
static_assert(__builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 0x10 &&
                  __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength) == 0x16 &&
                  __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18 &&
                  __builtin_offsetof(SMBIOS_TABLE_ENTRY_POINT, NumberOfSmbiosStructures) == 0x1C,
              "2.1 entry point offsets");
// The intermediate checksum covers the "_DMI_" part, to the end.
constexpr UINTN SMBIOS_INTERMEDIATE_OFFSET = 0x10;

// The 3.0 entry point, "_SM3_": a 64-bit table address and a maximum size.
struct __attribute__((packed)) SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "the 3.0 entry point is 24 bytes");
static_assert(__builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C &&
                  __builtin_offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10,
              "3.0 entry point offsets");

// Every structure: this header, the rest of its formatted area (Length
// bytes in all), then its strings, each ending in 0, and one more 0.
struct __attribute__((packed)) SMBIOS_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT16 Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4, "the structure header is 4 bytes");

constexpr UINT8 SMBIOS_TYPE_BIOS_INFORMATION = 0;
constexpr UINT8 SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
constexpr UINT8 SMBIOS_TYPE_BASEBOARD_INFORMATION = 2;
constexpr UINT8 SMBIOS_TYPE_END_OF_TABLE = 127;

// BIOS Information, as far as its strings go: the vendor, the version and
// the release date (mm/dd/yyyy by the standard, but any text in practice).
struct __attribute__((packed)) SMBIOS_TABLE_TYPE0 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Vendor;
  UINT8 BiosVersion;
  UINT16 BiosSegment;
  UINT8 BiosReleaseDate;
  UINT8 BiosSize;
};
static_assert(__builtin_offsetof(SMBIOS_TABLE_TYPE0, Vendor) == 4 &&
                  __builtin_offsetof(SMBIOS_TABLE_TYPE0, BiosVersion) == 5 &&
                  __builtin_offsetof(SMBIOS_TABLE_TYPE0, BiosReleaseDate) == 8,
              "BIOS Information string offsets");

// System Information. Strings are named by number from 1; 0 is none.
// Version 2.0 ends after SerialNumber; 2.1 adds Uuid and WakeUpType.
struct __attribute__((packed)) SMBIOS_TABLE_TYPE1 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Manufacturer;
  UINT8 ProductName;
  UINT8 Version;
  UINT8 SerialNumber;
  UINT8 Uuid[16];
  UINT8 WakeUpType;
  UINT8 SKUNumber;
  UINT8 Family;
};
static_assert(__builtin_offsetof(SMBIOS_TABLE_TYPE1, SerialNumber) == 7 &&
                  __builtin_offsetof(SMBIOS_TABLE_TYPE1, Uuid) == 8 &&
                  __builtin_offsetof(SMBIOS_TABLE_TYPE1, WakeUpType) == 0x18 &&
                  sizeof(SMBIOS_TABLE_TYPE1) == 0x1B,
              "System Information offsets");

// Baseboard (or module) Information, as far as the product name; the rest
// (contained object handles) varies in length.
struct __attribute__((packed)) SMBIOS_TABLE_TYPE2 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Manufacturer;
  UINT8 ProductName;
  UINT8 Version;
  UINT8 SerialNumber;
};
static_assert(__builtin_offsetof(SMBIOS_TABLE_TYPE2, ProductName) == 5 &&
                  sizeof(SMBIOS_TABLE_TYPE2) == 8,
              "Baseboard Information offsets");
