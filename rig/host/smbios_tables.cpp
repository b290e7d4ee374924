/*
 * Builds SMBIOS data as raw bytes and publishes it in the host firmware's configuration table.
 * Record builders fill the fields that follow the 4-byte header and collect the strings,
 * StructureTable serialises the records with handles and terminators, and the entry points
 * describe the result by address and length. SmbiosTables runs these steps in that order and owns
 * the buffers, which the published pointers refer to, so it must outlive their use and its vectors
 * must not be resized.
 */
#include "rig/host/smbios_tables.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "firmware/efi_smbios.h"

namespace rig {

namespace {

void Put16(std::vector<UINT8> &Bytes, size_t At, UINT16 Value) {
  std::memcpy(Bytes.data() + At, &Value, sizeof Value);
}

// Sets the byte at At so that the Count bytes from From sum to zero.
void Checksum(std::vector<UINT8> &Bytes, size_t From, size_t Count, size_t At) {
  // The old checksum byte must not count towards the sum, since it lies inside the range.
  Bytes[At] = 0;
  UINT8 Sum = 0;
  for (size_t Index = From; Index < From + Count; ++Index)
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  // A sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast turns into 0.
  Bytes[At] = static_cast<UINT8>(0x100 - Sum);
}

}  // namespace

SmbiosUuid UuidFromText(const char *Text) {
  // Maps each pair of digits to its place in the record: "12345678" at the start is stored as 78
  // 56 34 12, while the last eight bytes keep their order.
  static constexpr size_t ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string Digits;
  for (const char *At = Text; *At != 0; ++At)
    if (*At != '-') Digits.push_back(*At);
  SmbiosUuid Uuid{};
  // Expects 32 hex digits once the dashes are gone; a text much shorter makes substr throw.
  for (size_t Index = 0; Index < 16; ++Index)
    Uuid[ORDER[Index]] =
        static_cast<UINT8>(std::strtoul(Digits.substr(Index * 2, 2).c_str(), nullptr, 16));
  return Uuid;
}

// Indexes into Formatted are the structure's offsets less 4 for the header, so the UUID at offset
// 8 goes to index 4. A string field holds a number counted from 1, taken from the list's size
// after the push. With an empty Product the version therefore becomes string 2 and the serial
// string 3, and the product field stays 0.
SmbiosRecord SystemInformationRecord(const std::string &Serial, const SmbiosUuid &Uuid,
                                     const std::string &Product) {
  SmbiosRecord Record{SMBIOS_TYPE_SYSTEM_INFORMATION, std::vector<UINT8>(0x1B - 4, 0), {}};
  // Manufacturer, product name and version come first among the strings.
  Record.Strings = {"Tavrel"};
  Record.Formatted[0] = 1;
  if (!Product.empty()) {
    Record.Strings.push_back(Product);
    Record.Formatted[1] = static_cast<UINT8>(Record.Strings.size());
  }
  Record.Strings.push_back("1.0");
  Record.Formatted[2] = static_cast<UINT8>(Record.Strings.size());
  if (!Serial.empty()) {
    Record.Strings.push_back(Serial);
    Record.Formatted[3] = static_cast<UINT8>(Record.Strings.size());
  }
  std::memcpy(Record.Formatted.data() + 4, Uuid.data(), Uuid.size());
  Record.Formatted[20] = 6;  // wake-up type: power switch
  return Record;
}

SmbiosRecord BaseboardRecord(const std::string &Product) {
  // Manufacturer, product, version, serial number, asset tag; feature
  // flags, location, chassis handle, board type, no contained objects.
  SmbiosRecord Record{SMBIOS_TYPE_BASEBOARD_INFORMATION, std::vector<UINT8>(0x0F - 4, 0),
                      {"Tavrel"}};
  Record.Formatted[0] = 1;
  if (!Product.empty()) {
    Record.Strings.push_back(Product);
    // The manufacturer is string 1 in this record, so the product can only be string 2.
    Record.Formatted[1] = 2;
  }
  Record.Formatted[9] = 0x0A;  // board type: motherboard
  return Record;
}

SmbiosRecord BiosInformationRecord(const std::string &Vendor, const std::string &Version,
                                   const std::string &Date) {
  // Vendor, version, segment, release date, ROM size, characteristics and
  // their extension bytes, release and firmware revisions: version 2.4.
  SmbiosRecord Record{SMBIOS_TYPE_BIOS_INFORMATION, std::vector<UINT8>(0x18 - 4, 0), {}};
  // Pairs each field's index with its text, in the order the strings are stored. With an empty
  // Vendor, Version becomes string 1.
  const std::pair<size_t, const std::string *> Fields[] = {{0, &Vendor}, {1, &Version}, {4, &Date}};
  for (const auto &[At, Text] : Fields) {
    if (Text->empty()) continue;
    Record.Strings.push_back(*Text);
    Record.Formatted[At] = static_cast<UINT8>(Record.Strings.size());
  }
  Record.Formatted[2] = 0x00;
  Record.Formatted[3] = 0xE8;  // segment 0xE800
  // The field counts 64 KiB units less one: (0x7F + 1) * 64 KiB = 8 MiB.
  Record.Formatted[5] = 0x7F;  // an 8 MiB ROM
  return Record;
}

SmbiosRecord OtherRecord(UINT8 Type, const std::string &Text) {
  return {Type, {1, 0, 0, 0}, {Text}};
}

std::vector<UINT8> StructureTable(const std::vector<SmbiosRecord> &Records) {
  std::vector<UINT8> Table;
  UINT16 Handle = 0;
  std::vector<SmbiosRecord> All = Records;
  All.push_back({SMBIOS_TYPE_END_OF_TABLE, {}, {}});
  for (const SmbiosRecord &Record : All) {
    Table.push_back(Record.Type);
    // The length covers the header and the formatted part but not the strings. It is one byte, so
    // Formatted can hold at most 251 bytes.
    Table.push_back(static_cast<UINT8>(4 + Record.Formatted.size()));
    Table.push_back(static_cast<UINT8>(Handle));
    Table.push_back(static_cast<UINT8>(Handle++ >> 8));
    Table.insert(Table.end(), Record.Formatted.begin(), Record.Formatted.end());
    for (const std::string &Text : Record.Strings) {
      Table.insert(Table.end(), Text.begin(), Text.end());
      Table.push_back(0);
    }
    // The string area ends with two zeros. After a string its own terminator is the first of them;
    // without strings both must be added, so the end-of-table record takes 6 bytes.
    if (Record.Strings.empty()) Table.push_back(0);
    Table.push_back(0);
  }
  return Table;
}

std::vector<UINT8> Smbios2EntryPoint(UINT32 TableAddress, UINT16 TableLength, UINT16 Count) {
  std::vector<UINT8> Entry(sizeof(SMBIOS_TABLE_ENTRY_POINT), 0);
  std::memcpy(Entry.data(), "_SM_", 4);
  Entry[5] = static_cast<UINT8>(Entry.size());
  Entry[6] = 2;
  Entry[7] = 8;
  Put16(Entry, 8, 0x100);
  std::memcpy(Entry.data() + 0x10, "_DMI_", 5);
  Put16(Entry, 0x16, TableLength);
  std::memcpy(Entry.data() + 0x18, &TableAddress, sizeof TableAddress);
  Put16(Entry, 0x1C, Count);
  Entry[0x1E] = 0x28;
  // The inner checksum comes first because its byte at 0x15 lies within the range of the outer
  // one.
  Checksum(Entry, 0x10, Entry.size() - 0x10, 0x15);
  Checksum(Entry, 0, Entry.size(), 4);
  return Entry;
}

std::vector<UINT8> Smbios3EntryPoint(UINT64 TableAddress, UINT32 TableLength) {
  std::vector<UINT8> Entry(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT), 0);
  std::memcpy(Entry.data(), "_SM3_", 5);
  Entry[6] = static_cast<UINT8>(Entry.size());
  Entry[7] = 3;
  Entry[10] = 1;
  std::memcpy(Entry.data() + 0x0C, &TableLength, sizeof TableLength);
  std::memcpy(Entry.data() + 0x10, &TableAddress, sizeof TableAddress);
  Checksum(Entry, 0, Entry.size(), 5);
  return Entry;
}

SmbiosTables::SmbiosTables(HostFirmware &Firmware, const std::vector<SmbiosRecord> &Records,
                           bool Version2, bool Version3)
    : Table(StructureTable(Records)) {
  const auto Address = static_cast<UINT32>(reinterpret_cast<UINTN>(Table.data()));
  const auto Length = static_cast<UINT16>(Table.size());
  if (Version2) {
    // The count includes the end-of-table record that StructureTable appends.
    Entry2 = Smbios2EntryPoint(Address, Length, static_cast<UINT16>(Records.size() + 1));
    Firmware.PublishTable(SMBIOS_TABLE_GUID, Entry2.data());
  }
  if (Version3) {
    Entry3 = Smbios3EntryPoint(Address, Length);
    Firmware.PublishTable(SMBIOS3_TABLE_GUID, Entry3.data());
  }
}

}  // namespace rig
