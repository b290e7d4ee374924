// Builds a message catalogue when the program is compiled: from a table of
// English and French texts, the en-US and fr-FR string packages behind a
// total length word, as RegisterStringPackages takes them. Each product
// keeps its table and its bytes; the walk that lays them out is this one.
#pragma once

#include "base/text.h"
#include "firmware/efi_hii.h"

// One row per message. A null French text leaves the identifier out of the
// French package: a skip block stands in its place.
struct CatalogueText {
  EFI_STRING_ID Id;
  const CHAR16 *English;
  const CHAR16 *French;
};

namespace catalogue_builder {

// Identifiers are numbered by block order, so the rows must run 1, 2, 3, ...
// up to the last identifier, and English, the fallback language, must have
// every text.
template <UINTN Count>
constexpr bool RowsAreComplete(const CatalogueText (&Texts)[Count], EFI_STRING_ID LastId) {
  if (Count != LastId) return false;
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Texts[Index].Id != Index + 1 || Texts[Index].English == nullptr) return false;
  return true;
}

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
template <typename Sink, UINTN Count>
constexpr void PutBlocks(Sink &Out, const CatalogueText (&Texts)[Count], TextColumn Column) {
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

template <typename Sink, UINTN Count>
constexpr void PutPackage(Sink &Out, const CatalogueText (&Texts)[Count],
                          const PackageLanguage &Language, UINTN Length) {
  const UINTN Header = HeaderBytes(Language);
  Put32(Out, Length | static_cast<UINTN>(EFI_HII_PACKAGE_STRINGS) << 24);
  Put32(Out, Header);  // HdrSize
  Put32(Out, Header);  // StringInfoOffset: the blocks follow at once
  for (UINTN Unit = 0; Unit < 16; ++Unit) Put16(Out, 0);  // LanguageWindow
  Put16(Out, Texts[0].Id);  // LanguageName: the first row names the language
  for (UINTN Index = 0; Index <= LengthOf(Language.Code); ++Index)
    Out.Put(static_cast<UINT8>(Language.Code[Index]));
  PutBlocks(Out, Texts, Language.Column);
}

// Every length is measured by running the writer itself over a counter.
template <UINTN Count>
constexpr UINTN PackageBytes(const CatalogueText (&Texts)[Count],
                             const PackageLanguage &Language) {
  ByteCounter Counter;
  PutPackage(Counter, Texts, Language, 0);
  return Counter.Offset;
}

template <typename Sink, UINTN Count>
constexpr void PutCatalogue(Sink &Out, const CatalogueText (&Texts)[Count], UINTN Total) {
  Put32(Out, Total);
  for (const PackageLanguage &Language : Languages)
    PutPackage(Out, Texts, Language, PackageBytes(Texts, Language));
}

// The package header keeps a package's length in 24 bits.
template <UINTN Count>
constexpr bool PackagesFitTheirLengthField(const CatalogueText (&Texts)[Count]) {
  for (const PackageLanguage &Language : Languages)
    if (PackageBytes(Texts, Language) >= 0x1000000) return false;
  return true;
}

}  // namespace catalogue_builder

// The bytes of a whole catalogue: its length word and both packages.
template <UINTN Count>
constexpr UINTN CatalogueBytes(const CatalogueText (&Texts)[Count]) {
  catalogue_builder::ByteCounter Counter;
  catalogue_builder::PutCatalogue(Counter, Texts, 0);
  return Counter.Offset;
}

template <UINTN Length>
struct CatalogueImage {
  UINT8 Bytes[Length];
};

// The catalogue of a table: constant data laid out by the compiler, so that
// nothing runs at load. `BuiltCatalogue<Texts>::Image.Bytes` is what a
// product registers.
template <const auto &Texts>
struct BuiltCatalogue {
  static_assert(catalogue_builder::PackagesFitTheirLengthField(Texts),
                "package length fits its 24-bit field");
  static constexpr UINTN BYTES = CatalogueBytes(Texts);

  static constexpr CatalogueImage<BYTES> Build() {
    CatalogueImage<BYTES> Image{};
    catalogue_builder::ByteWriter Out{Image.Bytes, 0};
    catalogue_builder::PutCatalogue(Out, Texts, BYTES);
    return Image;
  }
  static constexpr CatalogueImage<BYTES> Image = Build();
};
