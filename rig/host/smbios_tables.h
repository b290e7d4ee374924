// SMBIOS tables for host tests: structure records built from fields, a
// structure table, and the 2.1 and 3.0 entry points with their checksums,
// published in the host firmware's configuration table as firmware does.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "rig/host/host_firmware.h"

namespace rig {

using SmbiosUuid = std::array<UINT8, 16>;

struct SmbiosRecord {
  UINT8 Type;
  std::vector<UINT8> Formatted;  // after the 4-byte header
  std::vector<std::string> Strings;
};

// "12345678-9ABC-DEF0-..." in the table's byte order (the first three
// fields little-endian).
SmbiosUuid UuidFromText(const char *Text);

// System Information as version 2.4 lays it out: manufacturer, product
// name (number 0, none, when empty) and version, the serial number (none
// when empty), then the UUID.
SmbiosRecord SystemInformationRecord(const std::string &Serial, const SmbiosUuid &Uuid,
                                     const std::string &Product = "Corvina 3");
// Baseboard Information: manufacturer, then the product (none when empty).
SmbiosRecord BaseboardRecord(const std::string &Product);
// BIOS Information: vendor, version and release date, each none when empty
// (the bytes as given: any but 0).
SmbiosRecord BiosInformationRecord(const std::string &Vendor, const std::string &Version,
                                   const std::string &Date);
// A record of another type that carries a string, so that the walk must skip it.
SmbiosRecord OtherRecord(UINT8 Type, const std::string &Text);

// The records one after another, then the end-of-table record.
std::vector<UINT8> StructureTable(const std::vector<SmbiosRecord> &Records);

std::vector<UINT8> Smbios2EntryPoint(UINT32 TableAddress, UINT16 TableLength, UINT16 Count);
std::vector<UINT8> Smbios3EntryPoint(UINT64 TableAddress, UINT32 TableLength);

// A table published behind the entry points asked for; lives as long as the
// firmware reads it.
class SmbiosTables {
 public:
  SmbiosTables(HostFirmware &Firmware, const std::vector<SmbiosRecord> &Records,
               bool Version2 = true, bool Version3 = true);
  std::vector<UINT8> Table;
  std::vector<UINT8> Entry2;
  std::vector<UINT8> Entry3;
};

}  // namespace rig
