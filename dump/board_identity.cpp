#include "dump/board_identity.h"

#include "base/memory.h"
#include "firmware/efi_globals.h"
#include "firmware/efi_smbios.h"

namespace {

// Strings that firmware leaves in place of a serial number, compared
// without regard to case and to blanks around them.
constexpr const CHAR8 *PLACEHOLDERS[] = {
    "To be filled by O.E.M.",
    "To Be Filled By O.E.M.",
    "Default string",
    "System Serial Number",
    "Not Specified",
    "Not Applicable",
    "None",
    "N/A",
    "Serial Number",
    "SerialNumber",
    "0123456789",
    "123456789",
    "1234567890",
    "OEM",
    "O.E.M.",
};

// A walk of the structure table never goes further than this, whatever an
// entry point claims: real tables are a few kilobytes.
constexpr UINTN TABLE_LENGTH_LIMIT = 0x100000;

bool SumsToZero(const UINT8 *Bytes, UINTN Count) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Count; ++Index) Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  return Sum == 0;
}

CHAR8 Lower(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<CHAR8>(Character + 32) : Character;
}

bool IsBlank(CHAR8 Character) { return Character == ' '; }

// The serial number without the blanks around it: [*First, *Last).
void Trim(const CHAR8 *Text, UINTN *First, UINTN *Last) {
  UINTN Start = 0;
  UINTN End = 0;
  while (Text[End] != 0) ++End;
  while (Start < End && IsBlank(Text[Start])) ++Start;
  while (End > Start && IsBlank(Text[End - 1])) --End;
  *First = Start;
  *Last = End;
}

bool SameTextIgnoringCase(const CHAR8 *Text, UINTN Length, const CHAR8 *Other) {
  UINTN Index = 0;
  for (; Index < Length; ++Index)
    if (Other[Index] == 0 || Lower(Text[Index]) != Lower(Other[Index])) return false;
  return Other[Index] == 0;
}

// ------------------------------------------------------------- structures --

// The structure at Offset: where its strings start and where the next
// structure starts, or false when it does not fit in the table.
bool MeasureStructure(const UINT8 *Table, UINTN Length, UINTN Offset, UINTN *Strings, UINTN *Next) {
  if (Length - Offset < sizeof(SMBIOS_STRUCTURE)) return false;
  const UINTN Formatted = Table[Offset + 1];
  if (Formatted < sizeof(SMBIOS_STRUCTURE) || Formatted > Length - Offset) return false;
  // The string set ends with two zeros: the last string's and one more,
  // or just two where there are no strings.
  for (UINTN At = Offset + Formatted; At + 1 < Length; ++At) {
    if (Table[At] == 0 && Table[At + 1] == 0) {
      *Strings = Offset + Formatted;
      *Next = At + 2;
      return true;
    }
  }
  return false;
}

// String Number (from 1) of the set at Strings, which MeasureStructure has
// found to end in two zeros before End: [*First, *Last), or false.
bool FindString(const UINT8 *Table, UINTN Strings, UINTN End, UINT8 Number, UINTN *First,
                UINTN *Last) {
  if (Number == 0 || Table[Strings] == 0) return false;
  UINTN At = Strings;
  for (UINTN Index = 1; At < End && Table[At] != 0; ++Index) {
    UINTN Stop = At;
    while (Table[Stop] != 0) ++Stop;  // the set's final zeros stop it
    if (Index == Number) {
      *First = At;
      *Last = Stop;
      return true;
    }
    At = Stop + 1;
  }
  return false;
}

constexpr UINTN SERIAL_NUMBER_OFFSET = __builtin_offsetof(SMBIOS_TABLE_TYPE1, SerialNumber);
constexpr UINTN UUID_OFFSET = __builtin_offsetof(SMBIOS_TABLE_TYPE1, Uuid);

void TakeSystemInformation(const UINT8 *Table, UINTN Offset, UINTN Strings, UINTN Next,
                           SystemInformation *Info) {
  ZeroMemory(Info, sizeof *Info);
  const UINTN Formatted = Table[Offset + 1];
  UINTN First = 0;
  UINTN Last = 0;
  if (Formatted > SERIAL_NUMBER_OFFSET &&
      FindString(Table, Strings, Next, Table[Offset + SERIAL_NUMBER_OFFSET], &First, &Last)) {
    if (Last - First > SERIAL_NUMBER_MAX_CHARS) {
      Info->SerialNumberTooLong = TRUE;
    } else {
      CopyMemory(Info->SerialNumber, Table + First, Last - First);
      Info->HasSerialNumber = TRUE;
    }
  }
  if (Formatted >= UUID_OFFSET + SMBIOS_UUID_BYTES) {
    CopyMemory(Info->Uuid, Table + Offset + UUID_OFFSET, SMBIOS_UUID_BYTES);
    Info->HasUuid = TRUE;
  }
}

// Visit(Offset, Strings, Next) for each structure that fits, up to the
// end-of-table record, until it returns false.
template <typename Visit>
void WalkStructures(const UINT8 *Table, UINTN Length, UINTN MaxStructures, Visit Visitor) {
  UINTN Offset = 0;
  for (UINTN Count = 0; MaxStructures == 0 || Count < MaxStructures; ++Count) {
    UINTN Strings = 0;
    UINTN Next = 0;
    if (!MeasureStructure(Table, Length, Offset, &Strings, &Next)) return;
    if (Table[Offset] == SMBIOS_TYPE_END_OF_TABLE || !Visitor(Offset, Strings, Next)) return;
    Offset = Next;
  }
}

// Product Name (type 1) and Product (type 2) sit at the same offset.
constexpr UINTN PRODUCT_OFFSET = __builtin_offsetof(SMBIOS_TABLE_TYPE1, ProductName);
static_assert(PRODUCT_OFFSET == __builtin_offsetof(SMBIOS_TABLE_TYPE2, ProductName),
              "both product names at offset 5");

// Where the string numbered at Field's offset lies, trailing blanks cut;
// false when the formatted area does not reach Field or the string is absent.
bool FindFieldString(const UINT8 *Table, UINTN Offset, UINTN Strings, UINTN Next, UINTN Field,
                     UINTN *First, UINTN *Last) {
  if (Table[Offset + 1] <= Field ||
      !FindString(Table, Strings, Next, Table[Offset + Field], First, Last))
    return false;
  while (*Last > *First && Table[*Last - 1] == ' ') --*Last;
  return true;
}

// The name without trailing blanks, when it is printable ASCII and fits;
// otherwise none, so a name never matches by a part of it.
void TakeProductName(const UINT8 *Table, UINTN Offset, UINTN Strings, UINTN Next, CHAR8 *Name) {
  UINTN First = 0;
  UINTN Last = 0;
  if (!FindFieldString(Table, Offset, Strings, Next, PRODUCT_OFFSET, &First, &Last)) return;
  if (Last - First > PRODUCT_NAME_MAX_CHARS) return;
  for (UINTN At = First; At < Last; ++At)
    if (Table[At] < 0x20 || Table[At] > 0x7E) return;
  CopyMemory(Name, Table + First, Last - First);
  Name[Last - First] = 0;
}

// The string numbered at Field's offset, its first bytes where it is longer.
void TakeFirmwareString(const UINT8 *Table, UINTN Offset, UINTN Strings, UINTN Next, UINTN Field,
                        FirmwareString *Taken) {
  UINTN First = 0;
  UINTN Last = 0;
  if (!FindFieldString(Table, Offset, Strings, Next, Field, &First, &Last)) return;
  Taken->Longer = Last - First > FIRMWARE_STRING_MAX_BYTES;
  const UINTN Kept = Taken->Longer ? FIRMWARE_STRING_MAX_BYTES : Last - First;
  CopyMemory(Taken->Text, Table + First, Kept);
  Taken->Text[Kept] = 0;
}

// ------------------------------------------------------------------ names --

constexpr CHAR16 HEX_DIGITS[] = u"0123456789ABCDEF";

// Appends Text, which fits: the buffers are sized for the longest name.
void Append(CHAR16 *Name, UINTN *Used, const CHAR16 *Text) {
  while (*Text != 0) Name[(*Used)++] = *Text++;
  Name[*Used] = 0;
}

void AppendHexByte(CHAR16 *Name, UINTN *Used, UINT8 Byte) {
  const CHAR16 Digits[] = {HEX_DIGITS[Byte >> 4], HEX_DIGITS[Byte & 15], 0};
  Append(Name, Used, Digits);
}

// Characters that every FAT volume takes in a name and that neither shell
// reads as anything but themselves.
bool KeptInFileName(CHAR8 Character) {
  return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z') ||
         (Character >= '0' && Character <= '9') || Character == '-' || Character == '_';
}

// FNV-1a: a short, stable mark of the serial number as the table holds it.
UINT32 TextMark(const CHAR8 *Text, UINTN Length) {
  UINT32 Hash = 0x811C9DC5;
  for (UINTN Index = 0; Index < Length; ++Index)
    Hash = (Hash ^ static_cast<UINT8>(Text[Index])) * 0x01000193;
  return Hash;
}

constexpr UINTN MARK_DIGITS = 8;

bool IsHexDigit(CHAR8 Character) {
  return (Character >= '0' && Character <= '9') || (Character >= 'A' && Character <= 'F') ||
         (Character >= 'a' && Character <= 'f');
}

// Whether the serial number ends as a marked name does: "-" and eight hex
// digits, in either case.
bool EndsLikeAMark(const CHAR8 *Serial, UINTN Length) {
  if (Length < MARK_DIGITS + 1 || Serial[Length - MARK_DIGITS - 1] != '-') return false;
  for (UINTN Index = Length - MARK_DIGITS; Index < Length; ++Index)
    if (!IsHexDigit(Serial[Index])) return false;
  return true;
}

// "SN-" and the serial number. Where a character had to be replaced, where
// a lower-case letter could meet its capital on a FAT volume, or where the
// serial number itself ends like a mark, a mark of the true text follows.
// A name without a mark is then the serial number itself and never ends
// like one, so it cannot be another serial's marked name; two marked names
// meet only where two serial numbers alike but for case and replaced
// characters share their 32-bit mark.
void NameSerialNumber(const CHAR8 *Serial, UINTN Length, BoardIdentity *Identity) {
  UINTN Used = 0;
  UINTN ShownUsed = 0;
  bool Marked = EndsLikeAMark(Serial, Length);
  Append(Identity->FileName, &Used, u"SN-");
  for (UINTN Index = 0; Index < Length; ++Index) {
    const CHAR8 Character = Serial[Index];
    const CHAR16 Wide[] = {static_cast<CHAR16>(Character), 0};
    Append(Identity->Shown, &ShownUsed, Wide);
    if (!KeptInFileName(Character) || (Character >= 'a' && Character <= 'z')) Marked = true;
    Append(Identity->FileName, &Used, KeptInFileName(Character) ? Wide : u"_");
  }
  if (!Marked) return;
  const UINT32 Mark = TextMark(Serial, Length);
  Append(Identity->FileName, &Used, u"-");
  for (UINTN Shift = 32; Shift != 0; Shift -= 8)
    AppendHexByte(Identity->FileName, &Used, static_cast<UINT8>(Mark >> (Shift - 8)));
}

// The usual text form: the first three fields are stored little-endian.
void NameUuid(const UINT8 *Uuid, BoardIdentity *Identity) {
  constexpr UINT8 ORDER[SMBIOS_UUID_BYTES] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  UINTN Used = 0;
  for (UINTN Index = 0; Index < SMBIOS_UUID_BYTES; ++Index) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) Append(Identity->Shown, &Used, u"-");
    AppendHexByte(Identity->Shown, &Used, Uuid[ORDER[Index]]);
  }
  Used = 0;
  Append(Identity->FileName, &Used, u"UUID-");
  Append(Identity->FileName, &Used, Identity->Shown);
}

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return CompareMemory(&First, &Second, sizeof First) == 0;
}

// A table this program can reach: on IA32 only below 4 GiB.
const UINT8 *Reachable(UINT64 Address) {
  if (Address == 0 || Address > MAX_UINTN) return nullptr;
  return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Address));
}

// The structure table behind an entry point, or null.
const UINT8 *TableOfEntryPoint(const EFI_CONFIGURATION_TABLE &Entry, SmbiosTableLocation *Location) {
  const auto *Bytes = static_cast<const UINT8 *>(Entry.VendorTable);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Bytes == nullptr) return nullptr;
  if (SameGuid(Entry.VendorGuid, SMBIOS3_TABLE_GUID))
    Status = ReadSmbios3EntryPoint(Bytes, sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT), Location);
  else if (SameGuid(Entry.VendorGuid, SMBIOS_TABLE_GUID))
    Status = ReadSmbios2EntryPoint(Bytes, sizeof(SMBIOS_TABLE_ENTRY_POINT), Location);
  return EFI_ERROR(Status) ? nullptr : Reachable(Location->Address);
}

// Read(Table, Location) on each SMBIOS table in the system table's
// configuration table, the 3.x entry point's first, until it returns true.
template <typename Reader>
bool ReadSmbiosTables(Reader Read) {
  const EFI_CONFIGURATION_TABLE *Entries = gSystemTable->ConfigurationTable;
  if (Entries == nullptr) return false;
  // Firmware that has both publishes the same structures behind each.
  const EFI_GUID *const Preferred[] = {&SMBIOS3_TABLE_GUID, &SMBIOS_TABLE_GUID};
  for (const EFI_GUID *Wanted : Preferred)
    for (UINTN Index = 0; Index < gSystemTable->NumberOfTableEntries; ++Index) {
      if (!SameGuid(Entries[Index].VendorGuid, *Wanted)) continue;
      SmbiosTableLocation Location{};
      const UINT8 *Table = TableOfEntryPoint(Entries[Index], &Location);
      if (Table != nullptr && Read(Table, Location)) return true;
    }
  return false;
}

}  // namespace

EFI_STATUS ReadSmbios2EntryPoint(const UINT8 *Entry, UINTN Available,
                                 SmbiosTableLocation *Location) {
  SMBIOS_TABLE_ENTRY_POINT Point;
  // 0x1E is what a misprint in one SMBIOS version told firmware to put there.
  if (Available < sizeof Point || CompareMemory(Entry, "_SM_", 4) != 0) return EFI_NOT_FOUND;
  CopyMemory(&Point, Entry, sizeof Point);
  if (Point.EntryPointLength < 0x1E || Point.EntryPointLength > Available ||
      !SumsToZero(Entry, Point.EntryPointLength) ||
      CompareMemory(Point.IntermediateAnchorString, "_DMI_", 5) != 0 ||
      !SumsToZero(Entry + SMBIOS_INTERMEDIATE_OFFSET, sizeof Point - SMBIOS_INTERMEDIATE_OFFSET))
    return EFI_NOT_FOUND;
  Location->Address = Point.TableAddress;
  Location->Length = Point.TableLength;
  Location->MaxStructures = Point.NumberOfSmbiosStructures;
  return EFI_SUCCESS;
}

EFI_STATUS ReadSmbios3EntryPoint(const UINT8 *Entry, UINTN Available,
                                 SmbiosTableLocation *Location) {
  SMBIOS_TABLE_3_0_ENTRY_POINT Point;
  if (Available < sizeof Point || CompareMemory(Entry, "_SM3_", 5) != 0) return EFI_NOT_FOUND;
  CopyMemory(&Point, Entry, sizeof Point);
  if (Point.EntryPointLength < sizeof Point || Point.EntryPointLength > Available ||
      !SumsToZero(Entry, Point.EntryPointLength))
    return EFI_NOT_FOUND;
  Location->Address = Point.TableAddress;
  Location->Length =
      Point.TableMaximumSize < TABLE_LENGTH_LIMIT ? Point.TableMaximumSize : TABLE_LENGTH_LIMIT;
  Location->MaxStructures = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ReadSystemInformation(const UINT8 *Table, UINTN Length, UINTN MaxStructures,
                                 SystemInformation *Info) {
  bool Found = false;
  WalkStructures(Table, Length, MaxStructures, [&](UINTN Offset, UINTN Strings, UINTN Next) {
    if (Table[Offset] != SMBIOS_TYPE_SYSTEM_INFORMATION) return true;
    TakeSystemInformation(Table, Offset, Strings, Next, Info);
    Found = true;
    return false;
  });
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ReadBoardProducts(const UINT8 *Table, UINTN Length, UINTN MaxStructures,
                             BoardProducts *Products) {
  ZeroMemory(Products, sizeof *Products);
  bool SeenSystem = false;
  bool SeenBaseboard = false;
  WalkStructures(Table, Length, MaxStructures, [&](UINTN Offset, UINTN Strings, UINTN Next) {
    // The first structure of each type names the board; a second describes more.
    const UINT8 Type = Table[Offset];
    bool &Seen = Type == SMBIOS_TYPE_SYSTEM_INFORMATION ? SeenSystem : SeenBaseboard;
    if ((Type != SMBIOS_TYPE_SYSTEM_INFORMATION && Type != SMBIOS_TYPE_BASEBOARD_INFORMATION) ||
        Seen)
      return true;
    Seen = true;
    TakeProductName(Table, Offset, Strings, Next,
                    Type == SMBIOS_TYPE_SYSTEM_INFORMATION ? Products->System : Products->Baseboard);
    return !(SeenSystem && SeenBaseboard);
  });
  return SeenSystem || SeenBaseboard ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ReadFirmwareInformation(const UINT8 *Table, UINTN Length, UINTN MaxStructures,
                                   FirmwareInformation *Firmware) {
  ZeroMemory(Firmware, sizeof *Firmware);
  WalkStructures(Table, Length, MaxStructures, [&](UINTN Offset, UINTN Strings, UINTN Next) {
    if (Table[Offset] != SMBIOS_TYPE_BIOS_INFORMATION) return true;
    Firmware->Found = TRUE;
    TakeFirmwareString(Table, Offset, Strings, Next, __builtin_offsetof(SMBIOS_TABLE_TYPE0, Vendor),
                       &Firmware->Vendor);
    TakeFirmwareString(Table, Offset, Strings, Next,
                       __builtin_offsetof(SMBIOS_TABLE_TYPE0, BiosVersion), &Firmware->Version);
    TakeFirmwareString(Table, Offset, Strings, Next,
                       __builtin_offsetof(SMBIOS_TABLE_TYPE0, BiosReleaseDate), &Firmware->Date);
    return false;
  });
  return Firmware->Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN IsUsableSerialNumber(const CHAR8 *SerialNumber) {
  UINTN First = 0;
  UINTN Last = 0;
  Trim(SerialNumber, &First, &Last);
  if (First == Last) return FALSE;
  bool AllAlike = true;
  for (UINTN Index = First; Index < Last; ++Index) {
    const CHAR8 Character = SerialNumber[Index];
    if (Character < 0x20 || Character > 0x7E) return FALSE;
    if (Character != SerialNumber[First]) AllAlike = false;
  }
  if (AllAlike) return FALSE;
  for (const CHAR8 *Placeholder : PLACEHOLDERS)
    if (SameTextIgnoringCase(SerialNumber + First, Last - First, Placeholder)) return FALSE;
  return TRUE;
}

BOOLEAN IsUsableUuid(const UINT8 *Uuid) {
  bool AllZero = true;
  bool AllOnes = true;
  for (UINTN Index = 0; Index < SMBIOS_UUID_BYTES; ++Index) {
    AllZero = AllZero && Uuid[Index] == 0x00;
    AllOnes = AllOnes && Uuid[Index] == 0xFF;
  }
  return !AllZero && !AllOnes;
}

VOID ChooseBoardIdentity(const SystemInformation &Info, BoardIdentity *Identity) {
  ZeroMemory(Identity, sizeof *Identity);
  if (Info.HasSerialNumber && IsUsableSerialNumber(Info.SerialNumber)) {
    UINTN First = 0;
    UINTN Last = 0;
    Trim(Info.SerialNumber, &First, &Last);
    Identity->Kind = IdentityKind::SerialNumber;
    NameSerialNumber(Info.SerialNumber + First, Last - First, Identity);
  } else if (Info.HasUuid && IsUsableUuid(Info.Uuid)) {
    Identity->Kind = IdentityKind::Uuid;
    NameUuid(Info.Uuid, Identity);
  }
}

VOID FindBoardIdentity(BoardIdentity *Identity) {
  ZeroMemory(Identity, sizeof *Identity);
  const bool Found = ReadSmbiosTables([Identity](const UINT8 *Table, const SmbiosTableLocation &At) {
    SystemInformation Info;
    if (EFI_ERROR(ReadSystemInformation(Table, At.Length, At.MaxStructures, &Info))) return false;
    ChooseBoardIdentity(Info, Identity);
    return Identity->Kind != IdentityKind::None;
  });
  if (!Found) ZeroMemory(Identity, sizeof *Identity);
}

VOID FindBoardProducts(BoardProducts *Products) {
  ZeroMemory(Products, sizeof *Products);
  const bool Found = ReadSmbiosTables([Products](const UINT8 *Table, const SmbiosTableLocation &At) {
    ReadBoardProducts(Table, At.Length, At.MaxStructures, Products);
    return Products->System[0] != 0 || Products->Baseboard[0] != 0;
  });
  if (!Found) ZeroMemory(Products, sizeof *Products);
}

VOID FindFirmwareInformation(FirmwareInformation *Firmware) {
  ZeroMemory(Firmware, sizeof *Firmware);
  ReadSmbiosTables([Firmware](const UINT8 *Table, const SmbiosTableLocation &At) {
    return !EFI_ERROR(ReadFirmwareInformation(Table, At.Length, At.MaxStructures, Firmware));
  });
}
