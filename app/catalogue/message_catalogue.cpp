#include "app/catalogue/message_catalogue.h"

#include "base/text.h"

#include "firmware/efi_hii.h"

namespace {

// One row per message. A null French text leaves the identifier out of the
// French package: a skip block stands in its place.
struct CatalogueText {
  EFI_STRING_ID Id;
  const CHAR16 *English;
  const CHAR16 *French;
};

constexpr CatalogueText Texts[] = {
    {STR_LANGUAGE_NAME, u"English", u"Français"},
    {STR_BANNER, u"Tavrel(R) Pellix Firmware Update Utility for the Tavrel(R) Corvina 3\r\n",
     nullptr},
    {STR_COPYRIGHT, u"Copyright (C) 2024-2026 Tavrel Corporation. All rights reserved.\r\n",
     u"Copyright (C) 2024-2026 Tavrel Corporation. Tous droits réservés.\r\n"},
    {STR_VERSION, u"Version 0.61\r\n", nullptr},
    {STR_ZERO_LENGTH_ARGUMENT, u"Argument with zero length is not allowed\r\n",
     u"L'argument avec zéro longueur n'est pas permis\r\n"},
    {STR_INVALID_MAC_ADDRESS, u"Invalid MAC address.\r\n", nullptr},
    {STR_READING_FILE, u"\r\nReading file %s\r\n", nullptr},
    {STR_READ_FILE_FAILED, u"Unable to read file %s\r\n", nullptr},
    {STR_WRONG_FILE_SIZE, u"File size should be 16MB\r\n", u"Doit être 16 MB\r\n"},
    {STR_UPDATE_SUCCESSFUL, u"Update successful\r\n", u"Met à jour prospère\r\n"},
    {STR_UPDATE_FAILED,
     u"\r\nUpdate failed.  Please make sure the flash is not write protected.\r\n", nullptr},
    {STR_SHUTDOWN_COUNTDOWN, u"\rShutdown system in %d seconds ...", nullptr},
    {STR_MANUAL_RESET, u"\r\nPls manually reset system ...\r\n",
     u"\r\nS'il vous plaît manuellement remet à l'état initial le système ...\r\n"},
    {STR_ALREADY_UP_TO_DATE, u"Already up to date\r\n", nullptr},
    {STR_FILE_NOT_FOUND, u"File %s not found.\r\n", nullptr},
    {STR_PATH_TOO_LONG, u"File path/name too long.\r\n", nullptr},
    {STR_UPDATING_FIRMWARE, u"\r\nUpdating Firmware.  This may take a few minutes.\r\n",
     nullptr},
    {STR_SPI_NOT_FOUND, u"\r\nSPI Protocol is not found.\r\n", nullptr},
    {STR_USAGE_1, u"Usage: Romwright [IMAGEFILE]\r\n", nullptr},
    {STR_USAGE_2, u"\r\n", nullptr},
    {STR_USAGE_3, u"   Programs the 8MB IMAGEFILE for the Quillet.\r\n", nullptr},
    {STR_USAGE_4, u" \r\n", nullptr},
    {STR_USAGE_5, u" \r\n", nullptr},
};

constexpr UINTN TEXT_COUNT = sizeof Texts / sizeof Texts[0];

// Identifiers are numbered by block order, so the rows must run 1, 2, 3, ...
// and English, the fallback language, must have every text.
constexpr bool RowsAreComplete() {
  if (TEXT_COUNT != CATALOGUE_LAST_ID) return false;
  for (UINTN Index = 0; Index < TEXT_COUNT; ++Index)
    if (Texts[Index].Id != Index + 1 || Texts[Index].English == nullptr) return false;
  return true;
}
static_assert(RowsAreComplete(), "one row per identifier, in order, each with English text");

typedef const CHAR16 *const CatalogueText::*TextColumn;

struct PackageLanguage {
  const CHAR8 *Code;
  TextColumn Column;
};

// English first: lookups fall back to the package list's first language.
constexpr PackageLanguage Languages[] = {
    {"en-US", &CatalogueText::English},
    {"fr-FR", &CatalogueText::French},
};

constexpr UINTN LANGUAGE_NAME_OFFSET = __builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

constexpr UINTN HeaderBytes(const PackageLanguage &Language) {
  return LANGUAGE_NAME_OFFSET + LengthOf(Language.Code) + 1;
}
static_assert(HeaderBytes(Languages[0]) == sizeof(EFI_HII_STRING_PACKAGE_HDR) &&
                  HeaderBytes(Languages[1]) == sizeof(EFI_HII_STRING_PACKAGE_HDR),
              "each language code fills the header's six bytes");

// The same walk both measures and writes, so lengths always match contents.
struct ByteCounter {
  UINTN Offset = 0;
  constexpr void Put(UINT8) { ++Offset; }
};

struct ByteWriter {
  UINT8 *Bytes;
  UINTN Offset;
  constexpr void Put(UINT8 Value) { Bytes[Offset++] = Value; }
};

template <typename Sink>
constexpr void Put16(Sink &Out, UINTN Value) {
  Out.Put(static_cast<UINT8>(Value));
  Out.Put(static_cast<UINT8>(Value >> 8));
}

template <typename Sink>
constexpr void Put32(Sink &Out, UINTN Value) {
  Put16(Out, Value & 0xFFFF);
  Put16(Out, Value >> 16);
}

template <typename Sink>
constexpr void PutSkip(Sink &Out, UINTN Count) {
  if (Count == 0) return;
  Out.Put(EFI_HII_SIBT_SKIP2);
  Put16(Out, Count);
}

// One text block per identifier that has text; each run of identifiers
// without text becomes a single skip block, a trailing run included.
template <typename Sink>
constexpr void PutBlocks(Sink &Out, TextColumn Column) {
  UINTN Skipped = 0;
  for (const CatalogueText &Row : Texts) {
    const CHAR16 *Text = Row.*Column;
    if (Text == nullptr) {
      ++Skipped;
      continue;
    }
    PutSkip(Out, Skipped);
    Skipped = 0;
    Out.Put(EFI_HII_SIBT_STRING_UCS2);
    UINTN Index = 0;
    do {
      Put16(Out, Text[Index]);
    } while (Text[Index++] != 0);
  }
  PutSkip(Out, Skipped);
  Out.Put(EFI_HII_SIBT_END);
}

template <typename Sink>
constexpr void PutPackage(Sink &Out, const PackageLanguage &Language, UINTN Length) {
  const UINTN Header = HeaderBytes(Language);
  Put32(Out, Length | static_cast<UINTN>(EFI_HII_PACKAGE_STRINGS) << 24);
  Put32(Out, Header);  // HdrSize
  Put32(Out, Header);  // StringInfoOffset: the blocks follow at once
  for (UINTN Unit = 0; Unit < 16; ++Unit) Put16(Out, 0);  // LanguageWindow
  Put16(Out, STR_LANGUAGE_NAME);
  for (UINTN Index = 0; Index <= LengthOf(Language.Code); ++Index)
    Out.Put(static_cast<UINT8>(Language.Code[Index]));
  PutBlocks(Out, Language.Column);
}

// Every length is measured by running the writer itself over a counter.
constexpr UINTN PackageBytes(const PackageLanguage &Language) {
  ByteCounter Counter;
  PutPackage(Counter, Language, 0);
  return Counter.Offset;
}

template <typename Sink>
constexpr void PutCatalogue(Sink &Out, UINTN Total) {
  Put32(Out, Total);
  for (const PackageLanguage &Language : Languages)
    PutPackage(Out, Language, PackageBytes(Language));
}

constexpr UINTN CatalogueBytes() {
  ByteCounter Counter;
  PutCatalogue(Counter, 0);
  return Counter.Offset;
}

constexpr UINTN CATALOGUE_BYTES = CatalogueBytes();
// The package header keeps a package's length in 24 bits.
static_assert(PackageBytes(Languages[0]) < 0x1000000 && PackageBytes(Languages[1]) < 0x1000000,
              "package length fits its 24-bit field");

struct CatalogueImage {
  UINT8 Bytes[CATALOGUE_BYTES];
};

constexpr CatalogueImage BuildCatalogue() {
  CatalogueImage Image{};
  ByteWriter Out{Image.Bytes, 0};
  PutCatalogue(Out, CATALOGUE_BYTES);
  return Image;
}

// Constant data, laid out by the compiler: nothing runs at load.
constexpr CatalogueImage Catalogue = BuildCatalogue();

}  // namespace

extern const UINT8 *const MessageCatalogue = Catalogue.Bytes;
