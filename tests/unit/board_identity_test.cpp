// The board's identity from the SMBIOS tables in the configuration table:
// which entry points are taken, what a damaged or hostile table gives, which
// serial numbers name a board, and the file names they become.
#include "dump/board_identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "firmware/efi_smbios.h"
#include "rig/host/host_firmware.h"
#include "rig/host/smbios_tables.h"

namespace {

using rig::SmbiosRecord;
using rig::SmbiosTables;

const rig::SmbiosUuid BOARD_UUID = rig::UuidFromText("4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6");
const rig::SmbiosUuid ZERO_UUID{};
// SMBIOS takes a UUID of all ones, like one of all zeros, to mean that none is set.
rig::SmbiosUuid OnesUuid() {
  rig::SmbiosUuid Uuid;
  Uuid.fill(0xFF);
  return Uuid;
}

struct Found {
  IdentityKind Kind;
  std::string Shown;
  std::string FileName;
};

// Filled with 0x5A first, so that a field FindBoardIdentity leaves unset shows as junk and does
// not pass for zero. It takes no firmware: the caller keeps a HostFirmware and its tables alive
// meanwhile.
Found Identify() {
  BoardIdentity Identity;
  std::memset(&Identity, 0x5A, sizeof Identity);
  FindBoardIdentity(&Identity);
  return {Identity.Kind, rig::Narrow(Identity.Shown), rig::Narrow(Identity.FileName)};
}

// The system information stands second, between two other records; the offset and count tests
// below rely on that place.
std::vector<SmbiosRecord> Board(const std::string &Serial,
                                const rig::SmbiosUuid &Uuid = BOARD_UUID) {
  return {rig::OtherRecord(0, "BIOS 1.0"), rig::SystemInformationRecord(Serial, Uuid),
          rig::OtherRecord(3, "Chassis")};
}

// ------------------------------------------------------------ entry points --

TEST(BoardIdentity, EitherEntryPointLeadsToTheSerialNumber) {
  const struct {
    const char *Name;
    bool Version2, Version3;
  } Cases[] = {{"2.1 only", true, false}, {"3.0 only", false, true}, {"both", true, true}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    rig::HostFirmware Firmware;
    SmbiosTables Tables(Firmware, Board("RWA-0001"), Case.Version2, Case.Version3);
    const Found Board = Identify();
    EXPECT_EQ(IdentityKind::SerialNumber, Board.Kind);
    EXPECT_EQ("RWA-0001", Board.Shown);
    EXPECT_EQ("SN-RWA-0001", Board.FileName);
  }
}

TEST(BoardIdentity, NoTablesOrDamagedEntryPointsGiveNone) {
  {
    rig::HostFirmware Firmware;
    EXPECT_EQ(IdentityKind::None, Identify().Kind) << "no configuration table";
  }
  // Each damage to the only entry point, 2.1 then 3.0.
  const struct {
    const char *Name;
    bool Version3;
    // Offset is the byte of the entry point to change and Xor the bits flipped in it. A 2.1 entry
    // point is 0x1F bytes long, so 0x1F ^ 0x10 gives 0x0F, too short; a 3.0 one is 0x18 bytes
    // long, and 0x18 ^ 0x40 gives 0x58, more than is there.
    size_t Offset;
    UINT8 Xor;
  } Damage[] = {{"2.1 anchor", false, 0, 0x20},
                {"2.1 checksum", false, 4, 1},
                {"2.1 length too short", false, 5, 0x10},
                {"2.1 intermediate anchor", false, 0x10, 1},
                {"2.1 intermediate checksum", false, 0x15, 1},
                {"3.0 anchor", true, 3, 1},
                {"3.0 checksum", true, 5, 1},
                {"3.0 length beyond", true, 6, 0x40}};
  for (const auto &Case : Damage) {
    SCOPED_TRACE(Case.Name);
    rig::HostFirmware Firmware;
    // One entry point is built, the one to be damaged, so there is no second one to fall back on.
    SmbiosTables Tables(Firmware, Board("RWA-0001"), !Case.Version3, Case.Version3);
    std::vector<UINT8> &Entry = Case.Version3 ? Tables.Entry3 : Tables.Entry2;
    Entry[Case.Offset] ^= Case.Xor;
    EXPECT_EQ(IdentityKind::None, Identify().Kind);
  }
}

TEST(BoardIdentity, ADamagedThreeZeroEntryPointFallsBackToTheOther) {
  rig::HostFirmware Firmware;
  SmbiosTables Tables(Firmware, Board("RWA-0002"));
  // Offset 5 is the checksum of the 3.0 entry point. Once it is wrong that entry point is passed
  // over, and the serial number has to come by way of the 2.1 one.
  Tables.Entry3[5] ^= 1;
  EXPECT_EQ("RWA-0002", Identify().Shown);
}

// ------------------------------------------------------------- the table --

// The end-of-table record that every built table ends with: a header and two zeros.
constexpr size_t END_RECORD = 6;

std::vector<UINT8> TableOf(const std::vector<SmbiosRecord> &Records) {
  return rig::StructureTable(Records);
}

// Read from a buffer of exactly Length bytes, so that a read past it shows.
EFI_STATUS ReadExactly(const std::vector<UINT8> &Table, size_t Length, SystemInformation *Info,
                       UINTN MaxStructures = 0) {
  // A vector of its own ends where the table is cut; passing the whole table with a smaller length
  // would leave readable bytes behind the cut and hide an overrun. MaxStructures 0 sets no limit.
  std::vector<UINT8> Exact(Table.begin(), Table.begin() + static_cast<long>(Length));
  return ReadSystemInformation(Exact.data(), Exact.size(), MaxStructures, Info);
}

TEST(SystemInformationTable, ACutTableGivesTheRecordOnlyWhenItIsWhole) {
  const std::vector<UINT8> Table = TableOf(Board("RWA-0003"));
  const std::vector<UINT8> Before = TableOf({rig::OtherRecord(0, "BIOS 1.0")});
  // The offset just past the system information: the length of the first record plus that of the
  // second. Each one-record table also carries an end record, so its 6 bytes come off both sizes.
  const size_t EndsAt = Before.size() - END_RECORD +
                        TableOf({rig::SystemInformationRecord("RWA-0003", BOARD_UUID)}).size() -
                        END_RECORD;
  // Runs from an empty table to the full one. A cut at EndsAt already succeeds, since the end
  // record behind the system information is not needed.
  for (size_t Length = 0; Length <= Table.size(); ++Length) {
    SCOPED_TRACE(Length);
    SystemInformation Info;
    const EFI_STATUS Status = ReadExactly(Table, Length, &Info);
    ASSERT_EQ(Length >= EndsAt ? EFI_SUCCESS : EFI_NOT_FOUND, Status);
    if (Status == EFI_SUCCESS) {
      EXPECT_STREQ("RWA-0003", Info.SerialNumber);
    }
  }
}

TEST(SystemInformationTable, MalformedRecordsAreRefusedWithoutReadingPastThem) {
  const std::vector<UINT8> Good = TableOf(Board("RWA-0004"));
  // Where the second record starts, so Type1 + 1 is its length byte and Type1 + 7 the string index
  // of its serial number. Its formatted part takes 0x1B bytes, and its strings follow at once.
  const size_t Type1 = TableOf({rig::OtherRecord(0, "BIOS 1.0")}).size() - END_RECORD;
  const size_t Strings = Type1 + 0x1B;
  struct Case {
    const char *Name;
    size_t Offset;
    UINT8 Value;
    EFI_STATUS Status;
    bool Serial;
  };
  // With a length of 8 the index at offset 7 is still inside the record but the UUID at 8 is not;
  // with 7 the index is outside too. An index that is 0 or names no string costs the serial number
  // alone, and the record is still found.
  const Case Cases[] = {
      {"first record shorter than its header", 1, 3, EFI_NOT_FOUND, false},
      {"first record longer than the table", 1, 0xFF, EFI_NOT_FOUND, false},
      {"serial number string beyond the set", Type1 + 7, 9, EFI_SUCCESS, false},
      {"serial number string 0", Type1 + 7, 0, EFI_SUCCESS, false},
      {"serial number is the manufacturer", Type1 + 7, 1, EFI_SUCCESS, true},
      {"end record first", 0, SMBIOS_TYPE_END_OF_TABLE, EFI_NOT_FOUND, false},
      // Its strings are then read from where the UUID was: no fourth string there.
      {"a 2.0 record, without a UUID", Type1 + 1, 8, EFI_SUCCESS, false},
      {"a record too short for a serial number", Type1 + 1, 7, EFI_SUCCESS, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<UINT8> Table = Good;
    Table[C.Offset] = C.Value;
    SystemInformation Info;
    ASSERT_EQ(C.Status, ReadExactly(Table, Table.size(), &Info));
    if (C.Status != EFI_SUCCESS) continue;
    EXPECT_EQ(C.Serial, Info.HasSerialNumber != 0);
    // A record too short for a UUID has none.
    EXPECT_EQ(C.Offset != Type1 + 1, Info.HasUuid != 0);
  }
  // Strings that never end: the record does not fit.
  std::vector<UINT8> Unended(Good.begin(), Good.begin() + static_cast<long>(Strings) + 6);
  // Six letters fill the string set up to the end of the buffer with no zero among them, so the
  // search for its end has to stop at the buffer.
  std::fill(Unended.begin() + static_cast<long>(Strings), Unended.end(), 'A');
  SystemInformation Info;
  EXPECT_EQ(EFI_NOT_FOUND, ReadExactly(Unended, Unended.size(), &Info));
}

TEST(SystemInformationTable, TheStructureCountOfTheEntryPointIsHonoured) {
  const std::vector<UINT8> Table = TableOf(Board("RWA-0005"));
  SystemInformation Info;
  // The system information is the second structure: a count of 1 ends the search before it, and a
  // count of 2 just reaches it.
  EXPECT_EQ(EFI_NOT_FOUND, ReadExactly(Table, Table.size(), &Info, 1));
  EXPECT_EQ(EFI_SUCCESS, ReadExactly(Table, Table.size(), &Info, 2));
}

TEST(SystemInformationTable, WithoutSystemInformationNothingIsFound) {
  rig::HostFirmware Firmware;
  SmbiosTables Tables(Firmware, {rig::OtherRecord(0, "BIOS"), rig::OtherRecord(2, "Board")});
  EXPECT_EQ(IdentityKind::None, Identify().Kind);
}

// ----------------------------------------------------- usable identities --

TEST(BoardIdentity, PlaceholdersAndOddSerialNumbersFallBackToTheUuid) {
  // Neither case nor outer blanks save a placeholder. Some literals are split because a hex escape
  // would also take in the digits and the letters A to F that follow it. The last entry is 66
  // characters long, and its B keeps it from being one repeated character, so that its length is
  // what counts.
  const std::string Unusable[] = {"",
                                  "To be filled by O.E.M.",
                                  "TO BE FILLED BY O.E.M.",
                                  "Default string",
                                  "System Serial Number",
                                  "  Not Specified ",
                                  "0",
                                  "00000000",
                                  "XXXXXXXX",
                                  "    ",
                                  "RWA\x01"
                                  "0001",
                                  "RWA\xE9"
                                  "0001",
                                  "\x7F"
                                  "ABC",
                                  "ABC\t",
                                  std::string(65, 'A') + "B"};
  for (const std::string &Serial : Unusable) {
    SCOPED_TRACE(Serial);
    rig::HostFirmware Firmware;
    SmbiosTables Tables(Firmware, Board(Serial));
    const Found Board = Identify();
    EXPECT_EQ(IdentityKind::Uuid, Board.Kind);
    EXPECT_EQ("4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6", Board.Shown);
    EXPECT_EQ("UUID-4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6", Board.FileName);
  }
}

TEST(BoardIdentity, WithoutASerialNumberAnUnsetUuidGivesNone) {
  for (const rig::SmbiosUuid &Uuid : {ZERO_UUID, OnesUuid()}) {
    rig::HostFirmware Firmware;
    // The placeholder rules out the serial number, which leaves the UUID as the last source.
    SmbiosTables Tables(Firmware, Board("Default string", Uuid));
    EXPECT_EQ(IdentityKind::None, Identify().Kind);
  }
}

TEST(BoardIdentity, SerialNumbersBecomeNamesThatNeverMeet) {
  const struct {
    const char *Serial;
    const char *Shown;
    const char *FileName;  // a prefix where a mark follows
    // Whether a mark of eight hex digits follows. It is there where a character was replaced, and
    // also for lower case, since rwa-0001 and RWA-0001 would be the same file on a FAT volume.
    bool Marked;
  } Cases[] = {
      {"RWA-0001", "RWA-0001", "SN-RWA-0001", false},
      {"  AB_12  ", "AB_12", "SN-AB_12", false},
      {"RWA 0001", "RWA 0001", "SN-RWA_0001-", true},
      {"A/B\\C:D*E?F\"G<H>I|J%K^L.M", "A/B\\C:D*E?F\"G<H>I|J%K^L.M",
       "SN-A_B_C_D_E_F_G_H_I_J_K_L_M-", true},
      {"rwa-0001", "rwa-0001", "SN-rwa-0001-", true},
      {".x.", ".x.", "SN-_x_-", true},
  };
  std::set<std::string> Names;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Serial);
    rig::HostFirmware Firmware;
    SmbiosTables Tables(Firmware, Board(Case.Serial));
    const Found Board = Identify();
    EXPECT_EQ(IdentityKind::SerialNumber, Board.Kind);
    EXPECT_EQ(Case.Shown, Board.Shown);
    const std::string Prefix = Case.FileName;
    EXPECT_EQ(Prefix, Board.FileName.substr(0, Prefix.size()));
    // RWA 0001 gives the prefix SN-RWA_0001- of 12 characters, so 20 in all with the mark.
    EXPECT_EQ(Prefix.size() + (Case.Marked ? 8 : 0), Board.FileName.size());
    for (char Character : Board.FileName.substr(Prefix.size()))
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(Character)));
    Names.insert(Board.FileName);
  }
  // Two serial numbers that differ only where a character is replaced.
  for (const char *Serial : {"RWA_0001", "RWA:0001", "RWA/0001"}) {
    rig::HostFirmware Firmware;
    SmbiosTables Tables(Firmware, Board(Serial));
    // With their odd character replaced, these and RWA 0001 above would all read RWA_0001; the
    // marks keep them apart.
    Names.insert(Identify().FileName);
  }
  // The set drops duplicates, so six cases and three more serial numbers have to leave nine names.
  EXPECT_EQ(std::size(Cases) + 3, Names.size()) << "two boards share a name";
}

// The name a serial number gets, as a FAT volume compares it: without
// regard to case.
std::string FoldedNameOf(const std::string &Serial) {
  SystemInformation Info{};
  Info.HasSerialNumber = TRUE;
  std::memcpy(Info.SerialNumber, Serial.data(), Serial.size());
  BoardIdentity Identity;
  ChooseBoardIdentity(Info, &Identity);
  std::string Name = rig::Narrow(Identity.FileName);
  for (char &Character : Name) Character = static_cast<char>(std::toupper(Character));
  return Name;
}

// A serial number can spell another's marked name: the second of each pair
// is the first's name before this rule, without its "SN-".
TEST(BoardIdentity, ASerialNumberThatSpellsAMarkedNameGetsAMarkOfItsOwn) {
  const std::pair<const char *, const char *> Pairs[] = {
      {"RWA.0001", "RWA_0001-E057A44E"},
      {"rwa-0001", "RWA-0001-1788BC6B"},
  };
  for (const auto &[First, Second] : Pairs) {
    SCOPED_TRACE(std::string(First) + " / " + Second);
    EXPECT_NE(FoldedNameOf(First), FoldedNameOf(Second));
  }
  EXPECT_EQ("SN-RWA_0001-E057A44E", FoldedNameOf("RWA.0001")) << "the pair is a real one";
  EXPECT_EQ("SN-RWA-0001-1788BC6B", FoldedNameOf("rwa-0001")) << "the pair is a real one";
}

// Random serial numbers over the characters that make names meet, each
// also spelled as its own name and in the other case: two serial numbers
// share a name only where they are one.
TEST(BoardIdentity, RandomSerialNumbersNeverShareANameOnACaseInsensitiveVolume) {
  std::mt19937 Random(29);
  const std::string Alphabet = "aAbB0F-_.";
  std::map<std::string, std::string> Owners;
  size_t Named = 0;
  // The name Serial takes, or "" for one that names no board.
  const auto Take = [&](const std::string &Serial) -> std::string {
    if (Serial.size() > SERIAL_NUMBER_MAX_CHARS || !IsUsableSerialNumber(Serial.c_str())) return "";
    const std::string Name = FoldedNameOf(Serial);
    const auto [Entry, New] = Owners.emplace(Name, Serial);
    EXPECT_TRUE(New || Entry->second == Serial)
        << "\"" << Serial << "\" and \"" << Entry->second << "\" share " << Name;
    ++Named;
    return Name;
  };
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Serial(1 + Random() % 12, ' ');
    for (char &Character : Serial) Character = Alphabet[Random() % Alphabet.size()];
    const std::string Name = Take(Serial);
    if (Name.empty()) continue;
    const std::string Spelled = Name.substr(3);
    Take(Spelled);
    std::string Lower = Spelled;
    for (char &Character : Lower) Character = static_cast<char>(std::tolower(Character));
    Take(Lower);
  }
  EXPECT_GT(Named, 30000u);
}

}  // namespace
