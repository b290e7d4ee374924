#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "dump/board_identity.h"
#include "dump/catalogue/dump_catalogue.h"
#include "dump/dump_command_line.h"
#include "dump/run_log.h"
#include "dump/stick_check.h"
#include "dump/stick_manifest.h"
#include "print/print.h"
#include "rig/host/host_firmware.h"
#include "firmware/efi_hii.h"
#include "tests/unit/strings_fixture.h"

namespace {

using strings_test::ExpectedMessages;

// Yields a UINT32, so Read32 can shift the upper half by 16 without reaching the sign bit of an
// int.
UINT32 Read16(const UINT8 *Bytes) { return Bytes[0] | Bytes[1] << 8; }
UINT32 Read32(const UINT8 *Bytes) { return Read16(Bytes) | Read16(Bytes + 2) << 16; }

// Fields that a block type does not use keep their zero or empty value, which lets equality
// compare all three without looking at the type.
struct Block {
  UINT8 Type;
  UINT32 Skip;          // SKIP2 only
  std::u16string Text;  // STRING_UCS2 only
  bool operator==(const Block &Other) const {
    return Type == Other.Type && Skip == Other.Skip && Text == Other.Text;
  }
};

// A string package read straight from the bytes, its blocks walked up to the
// end block without trusting the package's length field.
struct Package {
  const UINT8 *Start;
  UINT32 Length;
  UINT8 Type;
  std::vector<Block> Blocks;
  size_t EndBlockDistance;  // from the header to the byte after the end block

  std::vector<std::pair<UINT32, std::u16string>> Texts() const {
    std::vector<std::pair<UINT32, std::u16string>> Result;
    // Identifiers start at 1. A text takes the current one and moves on by one; a skip block moves
    // on by its count, so text, skip 1, text gives 1 and 3.
    UINT32 Id = 1;
    for (const Block &Each : Blocks) {
      if (Each.Type == EFI_HII_SIBT_SKIP2) Id += Each.Skip;
      if (Each.Type == EFI_HII_SIBT_STRING_UCS2) Result.push_back({Id++, Each.Text});
    }
    return Result;
  }
  // The identifier a block after the last would get: one past the last covered.
  UINT32 NextId() const {
    // A text block adds the comparison's result, 1, and the end block adds 0.
    UINT32 Id = 1;
    for (const Block &Each : Blocks)
      Id += Each.Type == EFI_HII_SIBT_SKIP2 ? Each.Skip : Each.Type == EFI_HII_SIBT_STRING_UCS2;
    return Id;
  }
};

Package ReadPackage(const UINT8 *Start, const UINT8 *Limit) {
  // The first word holds the length in its low 24 bits and the type in its top byte. The length is
  // just recorded here; the walk below finds the end by itself.
  Package Result{Start, Read32(Start) & 0xFFFFFF, static_cast<UINT8>(Start[3]), {}, 0};
  // The word at offset 8 says where the blocks begin, counted from the package header.
  const UINT8 *At = Start + Read32(Start + 8);
  while (At < Limit) {
    Block Each{*At++, 0, {}};
    if (Each.Type == EFI_HII_SIBT_SKIP2) {
      Each.Skip = Read16(At);
      At += 2;
    } else if (Each.Type == EFI_HII_SIBT_STRING_UCS2) {
      // Characters are taken until a zero one; the step after the loop passes over that
      // terminator.
      for (; Read16(At) != 0; At += 2) Each.Text.push_back(static_cast<char16_t>(Read16(At)));
      At += 2;
    }
    Result.Blocks.push_back(Each);
    // The closing block is stored before the walk stops, so a test can check that it is a real end
    // block. An unknown type stops the walk too, because its size is not known here.
    if (Each.Type != EFI_HII_SIBT_SKIP2 && Each.Type != EFI_HII_SIBT_STRING_UCS2) break;
  }
  Result.EndBlockDistance = static_cast<size_t>(At - Start);
  return Result;
}

class Catalogue : public ::testing::Test {
 protected:
  // The members are initialised in this order and build on one another: Total gives Limit, and the
  // French package is found through the length in the English header. A wrong English length
  // therefore upsets the French results as well.
  UINT32 Total = Read32(MessageCatalogue);
  const UINT8 *Limit = MessageCatalogue + Total;
  Package English = ReadPackage(MessageCatalogue + 4, Limit);
  Package French = ReadPackage(English.Start + English.Length, Limit);
};

TEST_F(Catalogue, TotalLengthIsTheLengthWordAndBothPackages) {
  // The total counts its own four bytes.
  EXPECT_EQ(Total, 4 + English.Length + French.Length);
}

TEST_F(Catalogue, EachPackageHeaderAndLengthMatchItsContents) {
  const struct {
    const Package *Which;
    const char *Language;
  } Cases[] = {{&English, "en-US"}, {&French, "fr-FR"}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Language);
    const Package &Each = *Case.Which;
    EXPECT_EQ(EFI_HII_PACKAGE_STRINGS, Each.Type);
    // A header has 46 fixed bytes, then a five-letter tag and its zero: 52. The blocks follow
    // directly, so the offset is the same.
    EXPECT_EQ(52u, Read32(Each.Start + 4));  // HdrSize
    EXPECT_EQ(52u, Read32(Each.Start + 8));  // StringInfoOffset
    const UINT8 NoWindow[32] = {};
    EXPECT_EQ(0, std::memcmp(Each.Start + 12, NoWindow, 32));
    EXPECT_EQ(static_cast<UINT32>(STR_LANGUAGE_NAME), Read16(Each.Start + 44));
    // Comparing six bytes includes the zero behind the tag.
    EXPECT_EQ(0, std::memcmp(Each.Start + 46, Case.Language, 6));
    ASSERT_FALSE(Each.Blocks.empty());
    EXPECT_EQ(EFI_HII_SIBT_END, Each.Blocks.back().Type);
    // The stated length must equal the distance actually walked, so nothing may follow the end
    // block inside the package.
    EXPECT_EQ(Each.Length, Each.EndBlockDistance);
  }
}

TEST_F(Catalogue, EnglishHasOneTextBlockPerIdentifierInOrder) {
  // 23 texts and the end block.
  ASSERT_EQ(24u, English.Blocks.size());
  for (size_t Index = 0; Index < 23; ++Index)
    EXPECT_EQ(EFI_HII_SIBT_STRING_UCS2, English.Blocks[Index].Type) << "block " << Index;
  EXPECT_EQ(24u, English.NextId());  // identifier 23 is the last
}

TEST_F(Catalogue, FrenchHasTheFixedSequenceOfTextsAndSkips) {
  auto Text = [](const char16_t *Value) { return Block{EFI_HII_SIBT_STRING_UCS2, 0, Value}; };
  auto Skip = [](UINT32 Count) { return Block{EFI_HII_SIBT_SKIP2, Count, {}}; };
  // ExpectedMessages is indexed by identifier minus one. Skip(3) after identifier 5 covers 6 to 8,
  // so the next text is 9, found at index 8; Skip(2) after 10 covers 11 and 12.
  const std::vector<Block> Expected = {
      Text(ExpectedMessages[0].French),  Skip(1), Text(ExpectedMessages[2].French), Skip(1),
      Text(ExpectedMessages[4].French),  Skip(3), Text(ExpectedMessages[8].French),
      Text(ExpectedMessages[9].French),  Skip(2), Text(ExpectedMessages[12].French), Skip(10),
      Block{EFI_HII_SIBT_END, 0, {}}};
  EXPECT_EQ(Expected, French.Blocks);

  std::vector<UINT32> Ids;
  for (const auto &Each : French.Texts()) Ids.push_back(Each.first);
  EXPECT_EQ((std::vector<UINT32>{1, 3, 5, 9, 10, 13}), Ids);
  EXPECT_EQ(24u, French.NextId());  // the final skip covers 14 to 23, no further
}

TEST_F(Catalogue, TextsAreTheMessagesInBothLanguages) {
  const auto EnglishTexts = English.Texts();
  ASSERT_EQ(23u, EnglishTexts.size());
  for (size_t Index = 0; Index < 23; ++Index) {
    EXPECT_EQ(ExpectedMessages[Index].Id, EnglishTexts[Index].first);
    EXPECT_EQ(std::u16string(ExpectedMessages[Index].English), EnglishTexts[Index].second)
        << "message " << ExpectedMessages[Index].Id;
  }
  // Checks the texts that are present; which identifiers must be present is settled by the block
  // sequence test.
  for (const auto &Each : French.Texts())
    EXPECT_EQ(std::u16string(ExpectedMessages[Each.first - 1].French), Each.second)
        << "message " << Each.first;
}

TEST_F(Catalogue, CopyrightIsOneLineNamingTheMakerAndTheYears) {
  for (const auto *Which : {&English, &French}) {
    std::u16string Line;
    for (const auto &Each : Which->Texts())
      if (Each.first == STR_COPYRIGHT) Line = Each.second;
    // Line stays empty if the identifier is absent. Stopping here keeps size() - 2 from wrapping
    // in the lines below.
    ASSERT_GE(Line.size(), 2u);
    EXPECT_EQ(u"\r\n", Line.substr(Line.size() - 2));
    EXPECT_EQ(std::u16string::npos, Line.substr(0, Line.size() - 2).find_first_of(u"\r\n"));
    EXPECT_NE(std::u16string::npos, Line.find(u"Tavrel"));
    EXPECT_NE(std::u16string::npos, Line.find(u"2024-2026"));
  }
}

namespace {

// Romdump's catalogue: its English package, then its French one.
std::pair<Package, Package> DumpPackages() {
  const UINT8 *Limit = DumpCatalogue + Read32(DumpCatalogue);
  const Package English = ReadPackage(DumpCatalogue + 4, Limit);
  return {English, ReadPackage(English.Start + English.Length, Limit)};
}

}  // namespace

// The longest text each of Romdump's messages with a %a gives it, in turn:
// the stick's and the board's names at the limits the tools accept.
struct AsciiArguments {
  UINT32 Id;
  std::vector<size_t> Lengths;
};
const AsciiArguments LONGEST_ASCII[] = {
    {STR_DUMP_IMAGE_HASH, {SHA256_HEX_CHARS}},
    {STR_DUMP_BOARD_PRODUCT, {PRODUCT_NAME_MAX_CHARS}},
    {STR_DUMP_BOARD_BASEBOARD, {PRODUCT_NAME_MAX_CHARS}},
    {STR_DUMP_MODEL_MATCHES, {PRODUCT_NAME_MAX_CHARS}},
    {STR_DUMP_MODEL_NOT_LISTED, {PRODUCT_NAME_MAX_CHARS, PRODUCT_NAME_MAX_CHARS}},
    {STR_DUMP_STICK_MODELS, {STICK_BOARD_LIST_MAX_CHARS}},
    {STR_DUMP_STICK_MODELS_MORE, {STICK_BOARD_LIST_MAX_CHARS}},
    {STR_DUMP_MODEL_OTHER_IMAGE, {PRODUCT_NAME_MAX_CHARS, MANIFEST_NAME_MAX_CHARS}},
    {STR_DUMP_MODEL_OTHER_ADVICE, {MANIFEST_NAME_MAX_CHARS}},
    {STR_DUMP_SECURE_BOOT_OFF, {15, 15}},  // "neither 0 nor 1"
    {STR_DUMP_SEALED_FOR, {MANIFEST_NAME_MAX_CHARS}},
    {STR_DUMP_SEALED_ALSO, {MANIFEST_NAME_MAX_CHARS}},
};
// Messages whose %s are no path: the firmware's strings as -i shows them.
const UINT32 FIRMWARE_STRINGS_ONLY[] = {STR_DUMP_FIRMWARE};

template <typename Table, typename Value>
bool Holds(const Table &Entries, Value Wanted) {
  return std::find(std::begin(Entries), std::end(Entries), Wanted) != std::end(Entries);
}

// Romdump's messages are printed whole only when they fit the console's
// buffer: each, in each language, with every %s the longest path a run
// names (a backup's, beside the longest image path), or the image path as
// the command line took it where that is all a message names, every %a the
// longest name it is given (a board list of the stick's most and longest
// boards included), every %r the longest status name and every number at
// its widest.
TEST(DumpCatalogue, EveryMessageFitsTheConsoleWithTheLongestValues) {
  // The image's folder, "backups\\", "SN-", the serial number, its mark, ".tmp".
  constexpr size_t LONGEST_PATH = DUMP_PATH_MAX_CHARS - 1 + 8 + 3 + SERIAL_NUMBER_MAX_CHARS + 9 + 4;
  static_assert(LONGEST_PATH - DUMP_PATH_MAX_CHARS + 1 <= 8 + BOARD_NAME_MAX_CHARS + 4);
  constexpr size_t LONGEST_STATUS = 24;  // "Warning Buffer Too Small"
  const UINT32 IMAGE_PATH_ONLY[] = {STR_DUMP_MANIFEST_DIFFERS, STR_DUMP_SEALED_DIFFERS};
  const auto [English, French] = DumpPackages();
  for (const Package *Language : {&English, &French})
    for (const auto &[Id, Text] : Language->Texts()) {
      const size_t LongestText = Holds(IMAGE_PATH_ONLY, Id)         ? DUMP_PATH_MAX_CHARS
                                 : Holds(FIRMWARE_STRINGS_ONLY, Id) ? FIRMWARE_SHOWN_MAX_CHARS
                                                                    : LONGEST_PATH;
      const auto Ascii =
          std::find_if(std::begin(LONGEST_ASCII), std::end(LONGEST_ASCII),
                       [Id = Id](const AsciiArguments &Each) { return Each.Id == Id; });
      size_t AsciiTaken = 0;
      size_t Length = 0;
      for (size_t At = 0; At < Text.size(); ++At) {
        if (Text[At] != u'%') {
          ++Length;
          continue;
        }
        while (At + 1 < Text.size() && Text[At + 1] >= u'0' && Text[At + 1] <= u'9') ++At;
        const char16_t Conversion = Text[++At];
        if (Conversion == u'a') {
          ASSERT_NE(std::end(LONGEST_ASCII), Ascii) << "message " << Id << " has no longest %a";
          ASSERT_LT(AsciiTaken, Ascii->Lengths.size()) << "message " << Id;
          Length += Ascii->Lengths[AsciiTaken++];
          continue;
        }
        Length += Conversion == u's' ? LongestText : Conversion == u'r' ? LONGEST_STATUS : 10;
      }
      EXPECT_LE(Length, PRINT_BUFFER_CHARS - 1) << "message " << Id << ": " << rig::Narrow(Text);
    }
}

// The console has 80 columns: every line of every message fits them but for
// what its arguments add.
TEST(DumpCatalogue, EveryLinesOwnWordsFitEightyColumns) {
  const auto [English, French] = DumpPackages();
  for (const Package *Language : {&English, &French})
    for (const auto &[Id, Text] : Language->Texts()) {
      size_t Column = 0;
      for (size_t At = 0; At < Text.size(); ++At) {
        if (Text[At] == u'\r' || Text[At] == u'\n') {
          Column = 0;
        } else if (Text[At] == u'%') {
          while (At + 1 < Text.size() && Text[At + 1] >= u'0' && Text[At + 1] <= u'9') ++At;
          ++At;
        } else {
          ++Column;
        }
        EXPECT_LE(Column, 80u) << "message " << Id << ": " << rig::Narrow(Text);
        if (Column > 80) break;
      }
    }
}

// The manifest's messages name the stick's files by their names alone, so
// that each names one path and fits: the names the check looks for.
TEST(DumpCatalogue, TheManifestMessagesNameTheSticksOwnFiles) {
  const auto [English, French] = DumpPackages();
  for (const Package *Language : {&English, &French})
    for (const auto &[Id, Text] : Language->Texts()) {
      const char16_t *Named = Id == STR_DUMP_MANIFEST_DIFFERS   ? MANIFEST_FILE_NAME
                              : Id == STR_DUMP_MANIFEST_MISSING ? STICK_MARKER_FILE_NAME
                                                                : nullptr;
      if (Named != nullptr) {
        EXPECT_NE(std::u16string::npos, Text.find(Named)) << rig::Narrow(Text);
      }
    }
}

}  // namespace
