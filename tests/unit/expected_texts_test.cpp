// The table of expected texts covers both catalogues: every row of each, in
// English and, where the catalogue has it, in French, with the catalogue's
// exact words, and no line the catalogues lack. A new message fails here
// until its lines are in tests/texts/expected_texts.txt.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "app/update_sequence.h"
#include "dump/catalogue/dump_catalogue.h"
#include "dump/dump_sequence.h"
#include "rig/host/hii_double.h"
#include "rig/host/host_firmware.h"
#include "strings/hii_registration.h"
#include "strings/message.h"
#include "tests/texts/expected_texts.h"

namespace {

// Romdump's rows by identifier, each with its name in the table; the texts it
// shares with the updater are under the updater's names.
struct DumpRow {
  // Rows count from 1, so the row at array index i must carry Id i + 1; EveryRomdumpRowHasItsLines
  // asserts this for each row.
  EFI_STRING_ID Id;
  // The key handed to expected::Find. It must match the table's spelling exactly, since the lookup
  // and the set in the last test both go by this text.
  const char *Name;
};
// Keep the rows in the order of the catalogue's identifiers. The static_assert below only compares
// the number of rows with the last identifier, so two swapped rows still compile and show up when
// the tests run.
constexpr DumpRow DUMP_ROWS[] = {
    {STR_DUMP_LANGUAGE_NAME, "LANGUAGE_NAME"},
    {STR_DUMP_BANNER, "DUMP_BANNER"},
    {STR_DUMP_VERSION, "VERSION"},
    {STR_DUMP_COPYRIGHT, "COPYRIGHT"},
    {STR_DUMP_USAGE_BACKUP, "DUMP_USAGE_BACKUP"},
    {STR_DUMP_USAGE_COMPARE, "DUMP_USAGE_COMPARE"},
    {STR_DUMP_USAGE_UPDATE, "DUMP_USAGE_UPDATE"},
    {STR_DUMP_USAGE_STATUS, "DUMP_USAGE_STATUS"},
    {STR_DUMP_ZERO_LENGTH_ARGUMENT, "ZERO_LENGTH_ARGUMENT"},
    {STR_DUMP_SPI_NOT_FOUND, "SPI_NOT_FOUND"},
    {STR_DUMP_FILE_NOT_FOUND, "FILE_NOT_FOUND"},
    {STR_DUMP_PATH_TOO_LONG, "PATH_TOO_LONG"},
    {STR_DUMP_READING_FILE, "READING_FILE"},
    {STR_DUMP_READ_FILE_FAILED, "READ_FILE_FAILED"},
    {STR_DUMP_WRONG_FILE_SIZE, "WRONG_FILE_SIZE"},
    {STR_DUMP_READING_FLASH, "DUMP_READING_FLASH"},
    {STR_DUMP_FLASH_READ_FAILED, "DUMP_FLASH_READ_FAILED"},
    {STR_DUMP_NO_MEMORY, "DUMP_NO_MEMORY"},
    {STR_DUMP_FILE_EXISTS, "DUMP_FILE_EXISTS"},
    {STR_DUMP_WRITING_FILE, "DUMP_WRITING_FILE"},
    {STR_DUMP_CREATE_FAILED, "DUMP_CREATE_FAILED"},
    {STR_DUMP_WRITE_FAILED, "DUMP_WRITE_FAILED"},
    {STR_DUMP_VERIFY_FAILED, "DUMP_VERIFY_FAILED"},
    {STR_DUMP_PARTIAL_DELETED, "DUMP_PARTIAL_DELETED"},
    {STR_DUMP_PARTIAL_KEPT, "DUMP_PARTIAL_KEPT"},
    {STR_DUMP_BACKUP_VERIFIED, "DUMP_BACKUP_VERIFIED"},
    {STR_DUMP_COMPARING, "DUMP_COMPARING"},
    {STR_DUMP_DIFFERING_BLOCKS, "DUMP_DIFFERING_BLOCKS"},
    {STR_DUMP_BLOCK_COUNT, "DUMP_BLOCK_COUNT"},
    {STR_DUMP_UPDATE_TIME, "DUMP_UPDATE_TIME"},
    {STR_DUMP_UPDATE_TIMINGS, "DUMP_UPDATE_TIMINGS"},
    {STR_DUMP_NOTHING_DIFFERS, "DUMP_NOTHING_DIFFERS"},
    {STR_DUMP_TOP_BLOCK_DIFFERS, "DUMP_TOP_BLOCK_DIFFERS"},
    {STR_DUMP_TOP_BLOCK_EQUAL, "DUMP_TOP_BLOCK_EQUAL"},
    {STR_DUMP_USAGE_CHECK, "DUMP_USAGE_CHECK"},
    {STR_DUMP_USAGE_IDENTITY, "DUMP_USAGE_IDENTITY"},
    {STR_DUMP_USAGE_CHECK_STATUS, "DUMP_USAGE_CHECK_STATUS"},
    {STR_DUMP_BOARD_SERIAL, "DUMP_BOARD_SERIAL"},
    {STR_DUMP_BOARD_UUID, "DUMP_BOARD_UUID"},
    {STR_DUMP_BOARD_BACKUP, "DUMP_BOARD_BACKUP"},
    {STR_DUMP_NO_IDENTITY, "DUMP_NO_IDENTITY"},
    {STR_DUMP_FIRST_MEETING, "DUMP_FIRST_MEETING"},
    {STR_DUMP_RENAME_FAILED, "DUMP_RENAME_FAILED"},
    {STR_DUMP_BACKUP_KEPT, "DUMP_BACKUP_KEPT"},
    {STR_DUMP_BACKUP_FOUND, "DUMP_BACKUP_FOUND"},
    {STR_DUMP_BACKUP_UNREADABLE, "DUMP_BACKUP_UNREADABLE"},
    {STR_DUMP_BACKUP_WRONG_SIZE, "DUMP_BACKUP_WRONG_SIZE"},
    {STR_DUMP_COMPARING_BOTH, "DUMP_COMPARING_BOTH"},
    {STR_DUMP_FOUND_UPDATED, "DUMP_FOUND_UPDATED"},
    {STR_DUMP_FOUND_NOT_YET, "DUMP_FOUND_NOT_YET"},
    {STR_DUMP_FOUND_CUT_SHORT, "DUMP_FOUND_CUT_SHORT"},
    {STR_DUMP_FOUND_UNKNOWN, "DUMP_FOUND_UNKNOWN"},
    {STR_DUMP_UNKNOWN_ADVICE, "DUMP_UNKNOWN_ADVICE"},
    {STR_DUMP_LOG_FAILED, "DUMP_LOG_FAILED"},
    {STR_DUMP_IMAGE_HASH, "DUMP_IMAGE_HASH"},
    {STR_DUMP_MANIFEST_MATCHES, "DUMP_MANIFEST_MATCHES"},
    {STR_DUMP_MANIFEST_DIFFERS, "DUMP_MANIFEST_DIFFERS"},
    {STR_DUMP_MANIFEST_MISSING, "DUMP_MANIFEST_MISSING"},
    {STR_DUMP_MANIFEST_UNREADABLE, "DUMP_MANIFEST_UNREADABLE"},
    {STR_DUMP_MANIFEST_REFUSED, "DUMP_MANIFEST_REFUSED"},
    {STR_DUMP_REBUILD_ADVICE, "DUMP_REBUILD_ADVICE"},
    {STR_DUMP_BOARD_PRODUCT, "DUMP_BOARD_PRODUCT"},
    {STR_DUMP_BOARD_BASEBOARD, "DUMP_BOARD_BASEBOARD"},
    {STR_DUMP_NO_PRODUCT, "DUMP_NO_PRODUCT"},
    {STR_DUMP_MODEL_MATCHES, "DUMP_MODEL_MATCHES"},
    {STR_DUMP_MODEL_NOT_LISTED, "DUMP_MODEL_NOT_LISTED"},
    {STR_DUMP_MODEL_UNKNOWN, "DUMP_MODEL_UNKNOWN"},
    {STR_DUMP_MODEL_ADVICE, "DUMP_MODEL_ADVICE"},
    {STR_DUMP_STICK_CHANGED, "DUMP_STICK_CHANGED"},
    {STR_DUMP_SEAL_DAMAGED, "DUMP_SEAL_DAMAGED"},
    {STR_DUMP_SEALED_MATCHES, "DUMP_SEALED_MATCHES"},
    {STR_DUMP_SEALED_DIFFERS, "DUMP_SEALED_DIFFERS"},
    {STR_DUMP_SEAL_FILE_DIFFERS, "DUMP_SEAL_FILE_DIFFERS"},
    {STR_DUMP_SEAL_NOT_ENFORCED, "DUMP_SEAL_NOT_ENFORCED"},
    {STR_DUMP_SECURE_BOOT_ENFORCING, "DUMP_SECURE_BOOT_ENFORCING"},
    {STR_DUMP_SECURE_BOOT_OFF, "DUMP_SECURE_BOOT_OFF"},
    {STR_DUMP_SEALED_FOR, "DUMP_SEALED_FOR"},
    {STR_DUMP_SEALED_ALSO, "DUMP_SEALED_ALSO"},
    {STR_DUMP_NOT_SEALED, "DUMP_NOT_SEALED"},
    {STR_DUMP_READS_DISAGREE, "DUMP_READS_DISAGREE"},
    {STR_DUMP_RENAME_NOT_DONE, "DUMP_RENAME_NOT_DONE"},
    {STR_DUMP_RENAME_LOOK_FAILED, "DUMP_RENAME_LOOK_FAILED"},
    {STR_DUMP_RENAME_LOOK_ADVICE, "DUMP_RENAME_LOOK_ADVICE"},
    {STR_DUMP_LEFTOVER_REPLACED, "DUMP_LEFTOVER_REPLACED"},
    {STR_DUMP_LEFTOVER_KEPT, "DUMP_LEFTOVER_KEPT"},
    {STR_DUMP_LEFTOVER_ADVICE, "DUMP_LEFTOVER_ADVICE"},
    {STR_DUMP_IMAGE_NAMED_LIKE_CHECK, "DUMP_IMAGE_NAMED_LIKE_CHECK"},
    {STR_DUMP_USAGE_PATHS, "DUMP_USAGE_PATHS"},
    {STR_DUMP_USAGE_FAILURE, "DUMP_USAGE_FAILURE"},
    {STR_DUMP_STATUS_REFUSED, "DUMP_STATUS_REFUSED"},
    {STR_DUMP_NOT_A_FAILURE, "DUMP_NOT_A_FAILURE"},
    {STR_DUMP_FAILURE_RECORDED, "DUMP_FAILURE_RECORDED"},
    {STR_DUMP_STICK_MODELS, "DUMP_STICK_MODELS"},
    {STR_DUMP_STICK_MODELS_MORE, "DUMP_STICK_MODELS_MORE"},
    {STR_DUMP_MODEL_OTHER_IMAGE, "DUMP_MODEL_OTHER_IMAGE"},
    {STR_DUMP_MODEL_OTHER_ADVICE, "DUMP_MODEL_OTHER_ADVICE"},
    {STR_DUMP_FIRMWARE, "DUMP_FIRMWARE"},
    {STR_DUMP_NOT_GIVEN, "DUMP_NOT_GIVEN"},
    {STR_DUMP_NO_FIRMWARE, "DUMP_NO_FIRMWARE"},
};
// A row added to the catalogue needs its name here, and then its lines.
static_assert(sizeof DUMP_ROWS / sizeof DUMP_ROWS[0] == DUMP_CATALOGUE_LAST_ID,
              "every row of Romdump's catalogue named here");

// Both catalogues registered in the HII double, read back one text at a time.
class ExpectedTexts : public ::testing::Test {
 protected:
  // Members are built in the order declared, so the firmware double exists before the HII double
  // and is destroyed after it.
  rig::HostFirmware Firmware;
  rig::HiiDouble Hii;
  // Handles of the two registered package lists. Both catalogues number their rows from 1, so an
  // identifier means nothing without the handle it belongs to.
  EFI_HII_HANDLE Updater = nullptr;
  EFI_HII_HANDLE Dump = nullptr;

  // Googletest builds a new fixture for each test, so both catalogues are registered afresh each
  // time and TearDown can expect an allocation count of zero.
  void SetUp() override {
    // Keep this ahead of the registrations; TearDown, too, depends on the HII database having been
    // located.
    LocateHiiProtocols();
    // Each catalogue goes in under its own package list GUID, which keeps the two lists apart in
    // the one database.
    Updater = RegisterStringPackages(&ROMWRIGHT_PACKAGE_LIST_GUID, nullptr, MessageCatalogue,
                                     nullptr);
    Dump = RegisterStringPackages(&ROMDUMP_PACKAGE_LIST_GUID, nullptr, DumpCatalogue, nullptr);
    // A fatal failure here skips the test body, so no test looks up texts through a null handle.
    ASSERT_NE(nullptr, Updater);
    ASSERT_NE(nullptr, Dump);
  }
  void TearDown() override {
    // Both lists are removed before the count below, so that what the registrations hold is not
    // taken for a leak.
    HiiDatabase->RemovePackageList(HiiDatabase, Updater);
    HiiDatabase->RemovePackageList(HiiDatabase, Dump);
    // Also catches a text from GetLocalizedString that was not given back, as each successful
    // lookup in CatalogueText must free its buffer.
    EXPECT_EQ(0u, Firmware.LiveAllocationCount());
  }

  // The catalogue's text of Id in Language ("en" or "fr"); false: it has none.
  bool CatalogueText(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language,
                     std::u16string *Text) {
    // Any Language other than "fr" selects English, so a third language would need its own case
    // here as well as in ExpectLines.
    const char *Platform = Language == "fr" ? "fr-FR" : "en-US";
    // GetLocalizedString takes no language argument; the choice is made through this variable,
    // which is therefore set before each lookup. The 6 bytes are the five characters of "fr-FR" or
    // "en-US" and the terminating zero.
    Firmware.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE,
                         std::vector<UINT8>(Platform, Platform + 6));
    // ExpectLines relies on null for a row without French. If English were returned in its place,
    // it would be taken for a French text and a French line would be demanded.
    CHAR16 *Found = GetLocalizedString(Handle, Id);
    // *Text is left as it was, so the caller must look at the result before using it.
    if (Found == nullptr) return false;
    *Text = Found;
    // The text has been copied into *Text by now, so the pool buffer can go; freeing it any
    // earlier would leave the copy reading released memory.
    Firmware.BootServices()->FreePool(Found);
    return true;
  }

  // The row Id of a catalogue has Name's lines: English always, French
  // exactly when the catalogue has French, each with the catalogue's words.
  void ExpectLines(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Name) {
    // Each language is judged separately, so a row with English alone passes as long as the table
    // has no French line for it.
    for (const std::string Language : {"en", "fr"}) {
      // The checks below are shared by all rows; the trace adds the row's name and the language to
      // a failure message.
      SCOPED_TRACE(Name + " " + Language);
      std::u16string Text;
      const bool InCatalogue = CatalogueText(Handle, Id, Language, &Text);
      const expected::Message *Line = expected::Find(Name, Language);
      // Only French may be absent. The check is not fatal, so a row without English still has the
      // table examined for a stray line.
      EXPECT_TRUE(InCatalogue || Language == "fr") << "row " << Id << " has no English";
      if (!InCatalogue) {
        EXPECT_EQ(nullptr, Line) << "the table has a line the catalogue lacks";
        // There are no words to compare, but the next language still has its turn.
        continue;
      }
      // A fatal failure leaves only this function: the calling test goes on with its next row,
      // while a missing English line means that this row's French is not checked.
      ASSERT_NE(nullptr, Line) << "row " << Id << " has no line in the table";
      EXPECT_EQ(Text, Line->Text);
    }
  }
};

// The names come from the table itself, found by the updater's identifier, so this test needs no
// list like DUMP_ROWS.
TEST_F(ExpectedTexts, EveryUpdaterRowHasItsLinesUnderItsIdentifier) {
  for (EFI_STRING_ID Id = 1; Id <= CATALOGUE_LAST_ID; ++Id) {
    std::string Name;
    // The whole table is scanned and the last match stays. A row's English and French lines carry
    // the same Id, so either can supply the name.
    for (const expected::Message &Entry : expected::Table())
      if (Entry.Id == Id) Name = Entry.Name;
    // An empty name means that no entry had this Id. The test ends here, as there is nothing to
    // look up, and later rows are not reported until this one is mended.
    ASSERT_FALSE(Name.empty()) << "row " << Id << " of the updater has no line in the table";
    ExpectLines(Updater, Id, Name);
  }
}

TEST_F(ExpectedTexts, EveryRomdumpRowHasItsLines) {
  // The static_assert makes the array exactly this long, so the index stays within it.
  for (EFI_STRING_ID Index = 0; Index < DUMP_CATALOGUE_LAST_ID; ++Index) {
    // Index 0 must hold Id 1, and index 2 must hold Id 3, which is STR_DUMP_VERSION. A row out of
    // place stops the test before its name is checked against another row's text.
    ASSERT_EQ(Index + 1, DUMP_ROWS[Index].Id) << DUMP_ROWS[Index].Name << " out of order";
    ExpectLines(Dump, DUMP_ROWS[Index].Id, DUMP_ROWS[Index].Name);
  }
}

// The opposite direction to the two tests above: they go from rows to lines and would not notice a
// line whose name belongs to no row.
TEST_F(ExpectedTexts, EveryLineIsARowOfACatalogue) {
  // A set, because names such as VERSION come from both catalogues and from several lines; each
  // counts once, which makes 1 below mean present.
  std::set<std::string> Rows;
  for (const DumpRow &Row : DUMP_ROWS) Rows.insert(Row.Name);
  // A nonzero Id marks a line of the updater's. A name whose lines all have Id 0 must be in
  // DUMP_ROWS to pass.
  for (const expected::Message &Entry : expected::Table())
    if (Entry.Id != 0) Rows.insert(Entry.Name);
  // A second pass, made once the set is complete, so the order of lines in the table does not
  // matter.
  for (const expected::Message &Entry : expected::Table()) {
    EXPECT_EQ(1u, Rows.count(Entry.Name)) << Entry.Name << " is no catalogue's row";
  }
}

}  // namespace
