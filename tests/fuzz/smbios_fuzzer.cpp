// The board identity and product names from any SMBIOS data: the entry
// points, then the structure table behind a valid entry point, each in a
// buffer of its exact size. Nothing may read past the bytes given, whatever
// identity comes out must be a name that every FAT volume and both shells
// accept, a product name is printable and within its limit, and the
// firmware's strings, escaped as the log and the console show them, are
// printable ASCII within theirs.
//
// Input: a mode byte (bit 0: entry points, else a table; bit 1: the table's
// structure count from the next byte), then the bytes.
#include <vector>

#include "dump/board_identity.h"
#include "dump/run_log.h"
#include "firmware/efi_smbios.h"
#include "rig/host/smbios_tables.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool Allowed(CHAR16 Character) {
  return (Character >= u'A' && Character <= u'Z') || (Character >= u'a' && Character <= u'z') ||
         (Character >= u'0' && Character <= u'9') || Character == u'-' || Character == u'_';
}

void CheckIdentity(const BoardIdentity &Identity) {
  if (Identity.Kind == IdentityKind::None) return;
  UINTN Length = 0;
  while (Length < BOARD_NAME_MAX_CHARS && Identity.FileName[Length] != 0) {
    fuzz::Check(Allowed(Identity.FileName[Length]), "a file name character neither shell takes");
    ++Length;
  }
  fuzz::Check(Length > 3 && Length < BOARD_NAME_MAX_CHARS, "file name length");
}

// Printable ASCII without a trailing blank, within its buffer.
void CheckProductName(const CHAR8 *Name) {
  UINTN Length = 0;
  while (Length <= PRODUCT_NAME_MAX_CHARS && Name[Length] != 0) {
    fuzz::Check(Name[Length] >= 0x20 && Name[Length] <= 0x7E, "a product name not printable");
    ++Length;
  }
  fuzz::Check(Length <= PRODUCT_NAME_MAX_CHARS, "a product name too long");
  fuzz::Check(Length == 0 || Name[Length - 1] != ' ', "a product name with a trailing blank");
}

void CheckFirmwareString(const FirmwareString &Given) {
  fuzz::Check(Given.Text[FIRMWARE_STRING_MAX_BYTES] == 0, "a firmware string unterminated");
  CHAR8 Shown[FIRMWARE_SHOWN_MAX_CHARS + 1];
  const UINTN Length =
      EscapeText(Given.Text, Given.Longer, " ;\"", Shown, FIRMWARE_SHOWN_MAX_CHARS);
  fuzz::Check(Length <= FIRMWARE_SHOWN_MAX_CHARS && Shown[Length] == 0, "escaped past its room");
  for (UINTN Index = 0; Index < Length; ++Index)
    fuzz::Check(
        Shown[Index] > 0x20 && Shown[Index] <= 0x7E && Shown[Index] != '"' && Shown[Index] != ';',
        "a character shown raw");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();
  const UINTN Count = (Mode & 2) != 0 ? In.Byte() : 0;
  const std::vector<UINT8> Bytes = In.Bytes(In.Left());

  if ((Mode & 1) != 0) {
    SmbiosTableLocation Location{};
    ReadSmbios2EntryPoint(Bytes.data(), Bytes.size(), &Location);
    ReadSmbios3EntryPoint(Bytes.data(), Bytes.size(), &Location);
    return 0;
  }

  SystemInformation Info;
  if (!EFI_ERROR(ReadSystemInformation(Bytes.data(), Bytes.size(), Count, &Info))) {
    fuzz::Check(!Info.HasSerialNumber || Info.SerialNumber[SERIAL_NUMBER_MAX_CHARS] == 0,
                "serial number unterminated");
    BoardIdentity Identity;
    ChooseBoardIdentity(Info, &Identity);
    CheckIdentity(Identity);
  }
  BoardProducts Products;
  ReadBoardProducts(Bytes.data(), Bytes.size(), Count, &Products);
  CheckProductName(Products.System);
  CheckProductName(Products.Baseboard);
  FirmwareInformation Bios;
  ReadFirmwareInformation(Bytes.data(), Bytes.size(), Count, &Bios);
  for (const FirmwareString *Given : {&Bios.Vendor, &Bios.Version, &Bios.Date})
    CheckFirmwareString(*Given);

  // The same bytes as the firmware's table, found through the configuration table.
  rig::HostFirmware Firmware;
  const auto Address = static_cast<UINT32>(reinterpret_cast<UINTN>(Bytes.data()));
  std::vector<UINT8> Entry3 = rig::Smbios3EntryPoint(Address, static_cast<UINT32>(Bytes.size()));
  std::vector<UINT8> Entry2 = rig::Smbios2EntryPoint(Address, static_cast<UINT16>(Bytes.size()),
                                                     static_cast<UINT16>(Count));
  Firmware.PublishTable((Mode & 4) != 0 ? SMBIOS_TABLE_GUID : SMBIOS3_TABLE_GUID,
                        (Mode & 4) != 0 ? Entry2.data() : Entry3.data());
  BoardIdentity Identity;
  FindBoardIdentity(&Identity);
  CheckIdentity(Identity);
  fuzz::CheckPoolEmpty(Firmware);
  return 0;
}
