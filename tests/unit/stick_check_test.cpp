// The stick's manifest and the board's model, checked by `Romdump -s` before
// any backup or go, and shown by `-c` and `-i`: the parser's grammar case by
// case, the product names from SMBIOS, the seal in Romdump's own image, then
// whole runs under either shell, unsealed and sealed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dump/board_identity.h"
#include "dump/run_log.h"
#include "dump/stick_check.h"
#include "dump/stick_manifest.h"
#include "dump/stick_seal.h"
#include "rig/host/sealed_image.h"
#include "tests/unit/board_check_fixture.h"

namespace {

using namespace check_test;

// One image's lines: its size, its boards, its check line.
std::string ImageLines(const std::string &Hash, const std::string &Name,
                       const std::vector<std::string> &Boards = {},
                       const std::string &Size = "8388608") {
  std::string Text = "# size " + Size + "\n";
  for (const std::string &Board : Boards) Text += "# board " + Board + "\n";
  return Text + Hash + "  " + Name + "\n";
}

// Stands once at the top of a manifest. Texts with several images append ImageLines for the later
// ones, because a second header would be an unexpected line.
const std::string HEADER = "# romwright manifest 1\n";

// Board names, size and file name go in unchecked, so the refusal cases can use this to build
// malformed manifests as well as good ones.
std::string ManifestText(const std::string &Hash, const std::string &Name,
                         const std::vector<std::string> &Boards = {},
                         const std::string &Size = "8388608") {
  return HEADER + ImageLines(Hash, Name, Boards, Size);
}

// Well-formed but the hash of nothing in particular, for cases where the text is only parsed. Its
// digest bytes all come out as 0xAA.
const std::string SOME_HASH(64, 'a');

// ---------------------------------------------------------- the grammar --

TEST(StickManifest, TakesWhatMakeStickWrites) {
  const std::string Hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The file name mixes digits, dot, underscore, plus and hyphen, and the second board holds
  // blanks, a dot and brackets, so a parser with a narrower character set fails here.
  const std::string Text =
      ManifestText(Hash, "new-0.62_b+1.bin", {"Corvina 3", "Corvina 3 rev. B (EU)"});
  StickManifest Manifest;
  UINTN Line = 0;
  ASSERT_EQ(EFI_SUCCESS, ParseStickManifest(Text.data(), Text.size(), &Manifest, &Line));
  ASSERT_EQ(1u, Manifest.ImageCount);
  const ManifestImage &Image = Manifest.Images[0];
  EXPECT_STREQ("new-0.62_b+1.bin", Image.Name);
  EXPECT_EQ(8388608u, Image.Size);
  // Hex pairs fill the digest from the front: the leading "01" becomes byte 0 and the trailing
  // "ef" becomes byte 31. A reversed digest would swap the two.
  EXPECT_EQ(0x01, Image.Digest[0]);
  EXPECT_EQ(0xEF, Image.Digest[31]);
  ASSERT_EQ(2u, Image.BoardCount);
  EXPECT_STREQ("Corvina 3 rev. B (EU)", Image.Boards[1]);

  // A mixed box: each image in the file's order with its own boards.
  const std::string Mixed = ManifestText(Hash, "c3.bin", {"Corvina 3"}) +
                            ImageLines(SOME_HASH, "c4.bin", {"Corvina 4", "Corvina 4L"}) +
                            ImageLines(Hash, "c5.bin", {"Corvina 5"}, "8388607") +
                            ImageLines(Hash, "c6.bin", {"Corvina 6"});
  // Parses into the Manifest that still holds the first result. A count of 4 shows that the parser
  // starts over; adding to the old content would give 5.
  ASSERT_EQ(EFI_SUCCESS, ParseStickManifest(Mixed.data(), Mixed.size(), &Manifest, &Line));
  ASSERT_EQ(4u, Manifest.ImageCount);
  EXPECT_STREQ("c4.bin", Manifest.Images[1].Name);
  EXPECT_EQ(0xAA, Manifest.Images[1].Digest[31]);
  EXPECT_STREQ("Corvina 4L", Manifest.Images[1].Boards[1]);
  // One byte short of 8 MiB is still a valid size to the parser, which passes the number on as
  // written and does not hold it against the flash size.
  EXPECT_EQ(8388607u, Manifest.Images[2].Size);
  // The sum over the images: 1 + 2 + 1 + 1 boards.
  EXPECT_EQ(5u, ManifestBoardCount(Manifest));
}

TEST(StickManifest, RefusesAnythingElseNamingTheLine) {
  const std::string Good = ManifestText(SOME_HASH, "new.bin", {"Corvina 3"});
  // With one more character this makes a name of 65, which is refused as too long.
  const std::string Board64(64, 'x');
  const std::string Four = Good + ImageLines(SOME_HASH, "b.bin", {"B"}) +
                           ImageLines(SOME_HASH, "c.bin", {"C"}) +
                           ImageLines(SOME_HASH, "d.bin", {"D"});
  const struct {
    const char *Name;
    std::string Text;
    UINTN Line;
  } Cases[] = {
      {"Empty", "", 1},
      {"NoFinalLineBreak", Good.substr(0, Good.size() - 1), 4},
      {"CarriageReturns", "# romwright manifest 1\r\n# size 8388608\r\n", 1},
      {"OtherFormat", "# romwright manifest 2\n" + Good.substr(Good.find('\n') + 1), 1},
      {"SizeMissing", "# romwright manifest 1\n" + SOME_HASH + "  new.bin\n", 2},
      {"SizeNotDecimal", ManifestText(SOME_HASH, "new.bin", {}, "0x800000"), 2},
      {"SizeLeadingZero", ManifestText(SOME_HASH, "new.bin", {}, "08388608"), 2},
      {"SizeHuge", ManifestText(SOME_HASH, "new.bin", {}, "99999999999"), 2},
      {"BoardEmpty", ManifestText(SOME_HASH, "new.bin", {""}), 3},
      {"BoardTrailingBlank", ManifestText(SOME_HASH, "new.bin", {"Corvina 3 "}), 3},
      {"BoardTooLong", ManifestText(SOME_HASH, "new.bin", {Board64 + "x"}), 3},
      {"BoardControl", ManifestText(SOME_HASH, "new.bin", {"Cor\tvina"}), 3},
      {"NineBoards", ManifestText(SOME_HASH, "new.bin", std::vector<std::string>(9, "B")), 11},
      {"HashUpperCase", ManifestText(std::string(64, 'A'), "new.bin"), 3},
      {"HashShort", ManifestText(std::string(63, 'a'), "new.bin"), 3},
      {"OneBlank", "# romwright manifest 1\n# size 8388608\n" + SOME_HASH + " new.bin\n", 3},
      {"BinaryMark", ManifestText(SOME_HASH, "*new.bin"), 3},
      {"NameWithPath", ManifestText(SOME_HASH, "sub\\new.bin"), 3},
      {"NameLeadingDot", ManifestText(SOME_HASH, ".new.bin"), 3},
      {"NameMissing", ManifestText(SOME_HASH, ""), 3},
      {"NameTooLong", ManifestText(SOME_HASH, std::string(65, 'n')), 3},
      {"SecondFileWithoutItsSize", Good + SOME_HASH + "  other.bin\n", 5},
      {"TrailingLine", Good + "\n", 5},
      {"TooLong", Good + std::string(5000, '#'), 1},
      // Of several images, each needs boards, and names a board and a file
      // that no other image has.
      {"FirstImageWithoutBoards",
       ManifestText(SOME_HASH, "a.bin") + ImageLines(SOME_HASH, "b.bin", {"B"}), 3},
      {"LaterImageWithoutBoards", Good + ImageLines(SOME_HASH, "b.bin"), 6},
      {"BoardOfTwoImages", Good + ImageLines(SOME_HASH, "b.bin", {"B", "Corvina 3"}), 7},
      {"FileOfTwoImages", Good + ImageLines(SOME_HASH, "NEW.bin", {"B"}), 7},
      {"FiveImages", Four + ImageLines(SOME_HASH, "e.bin", {"E"}), 14},
      {"SecondImageCut", Good + "# size 8388608\n# board B\n", 7},
  };
  for (const auto &Case : Cases) {
    StickManifest Manifest;
    UINTN Line = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              ParseStickManifest(Case.Text.data(), Case.Text.size(), &Manifest, &Line))
        << Case.Name;
    EXPECT_EQ(Case.Line, Line) << Case.Name;
    // A refused manifest must hold no images, even when the first ones parsed well, as in the case
    // with five. A caller that looks only at the count then finds nothing to compare with.
    EXPECT_EQ(0u, Manifest.ImageCount) << Case.Name;
  }
  StickManifest Manifest;
  UINTN Line = 0;
  // The counterpart to the case with five images: the same 13 lines pass alone, so that refusal
  // came from the count and not from a defect in the earlier images.
  EXPECT_EQ(EFI_SUCCESS, ParseStickManifest(Four.data(), Four.size(), &Manifest, &Line))
      << "four images is the limit, not past it";
}

TEST(StickManifest, NamesAndBoardsMatchAsFatAndSmbiosHaveThem) {
  const std::string Text = ManifestText(SOME_HASH, "New.bin", {"Corvina 3"}) +
                           ImageLines(SOME_HASH, "c4.bin", {"Corvina 4"});
  StickManifest Manifest;
  UINTN Line = 0;
  ASSERT_EQ(EFI_SUCCESS, ParseStickManifest(Text.data(), Text.size(), &Manifest, &Line));
  const ManifestImage *First = &Manifest.Images[0];
  const ManifestImage *Second = &Manifest.Images[1];
  // The volume and directory are dropped and case is ignored, as FAT does not tell NEW.BIN from
  // New.bin.
  EXPECT_EQ(First, ManifestImageNamed(Manifest, u"fs1:\\NEW.BIN"));
  EXPECT_EQ(First, ManifestImageNamed(Manifest, u"new.bin"));
  EXPECT_EQ(Second, ManifestImageNamed(Manifest, u"fs1:\\C4.bin"));
  // The whole last component must match. These three would be taken by a comparison that stops at
  // the end of the listed name, looks only at the ending, or stops at the end of the given name.
  EXPECT_EQ(nullptr, ManifestImageNamed(Manifest, u"fs1:\\new.bin.old"));
  EXPECT_EQ(nullptr, ManifestImageNamed(Manifest, u"fs1:\\ew.bin"));
  EXPECT_EQ(nullptr, ManifestImageNamed(Manifest, u"fs1:\\c4.bi"));
  EXPECT_TRUE(ImageListsBoard(*First, "Corvina 3"));
  // SMBIOS strings are often padded at the end, so trailing blanks do not count. Leading blanks
  // and case do, since unlike a file name a product name has no rule that makes two spellings
  // equal.
  EXPECT_TRUE(ImageListsBoard(*First, "Corvina 3   "));
  EXPECT_FALSE(ImageListsBoard(*First, " Corvina 3"));
  EXPECT_FALSE(ImageListsBoard(*First, "corvina 3"));
  EXPECT_FALSE(ImageListsBoard(*First, "Corvina"));
  // A board that gives no product name must match no image; otherwise an unknown model would pass
  // as a listed one.
  EXPECT_FALSE(ImageListsBoard(*First, ""));
  EXPECT_FALSE(ImageListsBoard(*First, "Corvina 4"));
  EXPECT_EQ(Second, ManifestImageForBoard(Manifest, "Corvina 4 "));
  EXPECT_EQ(nullptr, ManifestImageForBoard(Manifest, "Corvina 5"));
}

// ------------------------------------------------------------- the seal --

UINT32 Get32(const std::vector<UINT8> &Bytes, size_t At) {
  // PE fields are little-endian: the bytes 01 02 00 00 read as 0x0201, which is 513. The top byte
  // is widened to unsigned before the shift by 24, because a byte promotes to int and a value of
  // 0x80 or more would be shifted into the sign bit.
  return Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 |
         static_cast<UINT32>(Bytes[At + 3]) << 24;
}

// Writes the low byte first, the reverse of Get32: 0xFFFFFFF0 is stored as F0 FF FF FF. The vector
// must already reach At + 3, as nothing here makes it grow.
void Set32(std::vector<UINT8> &Bytes, size_t At, UINT32 Value) {
  for (int Index = 0; Index < 4; ++Index)
    Bytes[At + Index] = static_cast<UINT8>(Value >> (8 * Index));
}

TEST(StickSeal, FoundInTheImageAndParsed) {
  const std::string Manifest = ManifestText(SOME_HASH, "new.bin", {"Corvina 3"});
  const std::vector<UINT8> Image = rig::ImageWithSeal(rig::SealSectionBytes(Manifest));
  StickSeal Seal;
  ReadSealFromImage(Image.data(), Image.size(), &Seal);
  ASSERT_EQ(SealState::Sealed, Seal.State);
  EXPECT_STREQ("new.bin", Seal.Manifest.Images[0].Name);
  EXPECT_STREQ("Corvina 3", Seal.Manifest.Images[0].Boards[0]);
  // The seal is compared with the file's text by length and bytes, not by what the two parse to.
  // One extra line break is enough to make them differ.
  EXPECT_TRUE(SealHoldsText(Seal, Manifest.data(), Manifest.size()));
  const std::string Longer = Manifest + "\n";
  EXPECT_FALSE(SealHoldsText(Seal, Longer.data(), Longer.size()));
  std::string Other = Manifest;
  // Index size - 2 is the last letter of the name, just before the line break. The text becomes
  // "new.bix" at the same length, so a comparison of lengths alone would miss it.
  Other[Other.size() - 2] = 'x';
  EXPECT_FALSE(SealHoldsText(Seal, Other.data(), Other.size()));

  // A seal section that is present but carries no text means an unsealed Romdump, not a damaged
  // one. Seal still holds the parsed result from above, so this also shows that a new read
  // replaces the old state.
  const std::vector<UINT8> Empty = rig::ImageWithSeal(rig::SealSectionBytes(""));
  ReadSealFromImage(Empty.data(), Empty.size(), &Seal);
  EXPECT_EQ(SealState::None, Seal.State);
  // Without a seal no text counts as held, not even an empty one that would match in length.
  EXPECT_FALSE(SealHoldsText(Seal, "", 0));
}

TEST(StickSeal, RefusedWhenMalformed) {
  const std::vector<UINT8> Good =
      rig::ImageWithSeal(rig::SealSectionBytes(ManifestText(SOME_HASH, "new.bin")));
  const size_t Entry = rig::SEAL_SECTION_TABLE_ENTRY;
  const size_t At = rig::SEAL_SECTION_AT;
  // Each entry alters a good image in one respect and must come out as Damaged. That includes an
  // image with no .rwseal section at all: None is kept for a section that is there and empty, so
  // losing the section cannot pass for never having been sealed.
  const struct {
    const char *Name;
    std::vector<UINT8> Image;
  } Cases[] = {
      {"NoMz",
       [&] {
         auto I = Good;
         I[0] = 'Z';
         return I;
       }()},
      {"PeHeaderPastTheEnd",
       [&] {
         auto I = Good;
         // Offset 0x3C of the DOS header holds the position of the PE header. The value lies so
         // near the top of 32 bits that adding a header size wraps: 0xFFFFFFF0 + 0x18 gives 8,
         // which a careless bounds check would accept.
         Set32(I, 0x3C, 0xFFFFFFF0);
         return I;
       }()},
      {"NoSeal", rig::ImageWithSeal(rig::SealSectionBytes("x"), ".rwdata")},
      {"TwoSeals",
       [&] {
         auto I = Good;
         // A section table entry is 40 bytes and begins with its 8-byte name, so this renames the
         // section listed just before the seal. Copying 8 bytes takes the 7 characters and the
         // terminating zero.
         std::copy_n(".rwseal", 8, I.begin() + Entry - 40);
         return I;
       }()},
      {"SectionPastTheImage",
       [&] {
         auto I = Good;
         // The headers keep describing the full image while the bytes given are one short, so the
         // reader has to hold the section against the size it was passed.
         I.resize(I.size() - 1);
         return I;
       }()},
      {"SectionAddressWraps",
       [&] {
         auto I = Good;
         // Offset 12 of a section entry is its virtual address. Adding a size of 0x100 or more to
         // 0xFFFFFF00 wraps past 32 bits to a small number, so a check of the end alone would
         // pass.
         Set32(I, Entry + 12, 0xFFFFFF00);
         return I;
       }()},
      {"SectionTooSmall",
       [&] {
         auto I = Good;
         // Offset 8 of a section entry is its virtual size. One byte less than the seal's header
         // means that the header itself may not be read.
         Set32(I, Entry + 8, SEAL_HEADER_BYTES - 1);
         return I;
       }()},
      {"OtherMagic",
       [&] {
         auto I = Good;
         // One changed bit in the magic's fourth byte; the magic has to match exactly.
         I[At + 3] ^= 0x20;
         return I;
       }()},
      {"ReservedSet",
       [&] {
         auto I = Good;
         // The seal's header is the magic, a 32-bit length and then a reserved field, which has to
         // be zero.
         I[At + SEAL_MAGIC_BYTES + 4] = 1;
         return I;
       }()},
      {"LengthPastTheSection",
       [&] {
         auto I = Good;
         // One more than the longest manifest allowed, written to the length field while the text
         // behind it stays as it was.
         Set32(I, At + SEAL_MAGIC_BYTES, MANIFEST_MAX_BYTES + 1);
         return I;
       }()},
      {"ManifestCut",
       [&] {
         auto I = Good;
         // A length one smaller leaves the final line break out of the text. The section is still
         // well formed, but the manifest is then refused just as one without a final line break
         // is.
         Set32(I, At + SEAL_MAGIC_BYTES, Get32(I, At + SEAL_MAGIC_BYTES) - 1);
         return I;
       }()},
      {"NotAManifest", rig::ImageWithSeal(rig::SealSectionBytes("# romwright manifest 1\n"))},
  };
  for (const auto &Case : Cases) {
    StickSeal Seal;
    ReadSealFromImage(Case.Image.data(), Case.Image.size(), &Seal);
    EXPECT_EQ(SealState::Damaged, Seal.State) << Case.Name;
    // A damaged seal hands out no pointer to its text, so nothing can be compared with
    // half-checked bytes.
    EXPECT_EQ(nullptr, Seal.Bytes) << Case.Name;
  }
  StickSeal Seal;
  // No image at all counts as damaged too: when Romdump cannot see its own image it may not
  // conclude that it carries no seal.
  ReadSealFromImage(nullptr, 0, &Seal);
  EXPECT_EQ(SealState::Damaged, Seal.State);
}

// ------------------------------------------------------- product names --

TEST(BoardProductNames, ComeFromTheFirstSystemAndBaseboardRecords) {
  // Trailing blanks are trimmed and only the first record of a type counts, so the riser card's
  // name is not used. A name with a control character or of 65 characters is dropped whole, not
  // cut, because a shortened name could equal the listed name of another model. An empty string
  // here means that the board gave no usable name.
  const struct {
    const char *Name;
    std::vector<rig::SmbiosRecord> Records;
    const char *System;
    const char *Baseboard;
  } Cases[] = {
      {"Both",
       {rig::OtherRecord(0, "BIOS"), rig::SystemInformationRecord("S", BOARD_UUID, "Corvina 3  "),
        rig::BaseboardRecord("CV3-MB"), rig::BaseboardRecord("Riser")},
       "Corvina 3",
       "CV3-MB"},
      {"SystemOnly", {rig::SystemInformationRecord("S", BOARD_UUID)}, "Corvina 3", ""},
      {"BaseboardOnly",
       {rig::SystemInformationRecord("S", BOARD_UUID, ""), rig::BaseboardRecord("CV3-MB")},
       "",
       "CV3-MB"},
      {"NotPrintable", {rig::SystemInformationRecord("S", BOARD_UUID, "Corvina\x01")}, "", ""},
      {"TooLong", {rig::SystemInformationRecord("S", BOARD_UUID, std::string(65, 'C'))}, "", ""},
      {"NoRecords", {rig::OtherRecord(0, "BIOS")}, "", ""},
  };
  for (const auto &Case : Cases) {
    const std::vector<UINT8> Table = rig::StructureTable(Case.Records);
    BoardProducts Products;
    ReadBoardProducts(Table.data(), Table.size(), 0, &Products);
    EXPECT_STREQ(Case.System, Products.System) << Case.Name;
    EXPECT_STREQ(Case.Baseboard, Products.Baseboard) << Case.Name;
  }
}

// ------------------------------------------------------------ firmware --

TEST(BoardFirmware, ComesFromTheFirstBiosInformationRecord) {
  // Longer than the 255 characters that are kept, so the version is expected to be cut there with
  // Longer set.
  const std::string Long(300, 'v');
  // These texts are treated more loosely than product names: nothing is compared with them, so odd
  // bytes are kept as they are and a long text is cut and marked instead of dropped. Trailing
  // blanks go, which turns a vendor of three blanks into an empty one. A record with empty strings
  // still counts as found; only a table without the record gives EFI_NOT_FOUND.
  const struct {
    const char *Name;
    std::vector<rig::SmbiosRecord> Records;
    bool Found;
    const char *Vendor;
    // A std::string, unlike the other texts, because the long case builds its value with substr
    // and a pointer into that temporary would dangle.
    std::string Version;
    bool Longer;
    const char *Date;
  } Cases[] = {
      {"All",
       {rig::SystemInformationRecord("S", BOARD_UUID),
        rig::BiosInformationRecord("Tavrel ", "0.62  ", "11/02/2026"),
        rig::BiosInformationRecord("Other", "9.99", "")},
       true,
       "Tavrel",
       "0.62",
       false,
       "11/02/2026"},
      {"NoVersion",
       {rig::BiosInformationRecord("Tavrel", "", "11/02/2026")},
       true,
       "Tavrel",
       "",
       false,
       "11/02/2026"},
      {"Blanks", {rig::BiosInformationRecord("   ", "0.62", "")}, true, "", "0.62", false, ""},
      {"AnyBytes",
       {rig::BiosInformationRecord("T", "\x01\xff;\"", "d")},
       true,
       "T",
       "\x01\xff;\"",
       false,
       "d"},
      {"Long",
       {rig::BiosInformationRecord("T", Long, "d")},
       true,
       "T",
       Long.substr(0, 255),
       true,
       "d"},
      {"NoRecord", {rig::SystemInformationRecord("S", BOARD_UUID)}, false, "", "", false, ""},
  };
  for (const auto &Case : Cases) {
    const std::vector<UINT8> Table = rig::StructureTable(Case.Records);
    FirmwareInformation Firmware;
    EXPECT_EQ(Case.Found ? EFI_SUCCESS : EFI_NOT_FOUND,
              ReadFirmwareInformation(Table.data(), Table.size(), 0, &Firmware))
        << Case.Name;
    EXPECT_EQ(Case.Found, Firmware.Found != FALSE) << Case.Name;
    EXPECT_STREQ(Case.Vendor, Firmware.Vendor.Text) << Case.Name;
    EXPECT_EQ(Case.Version, Firmware.Version.Text) << Case.Name;
    EXPECT_EQ(Case.Longer, Firmware.Version.Longer != FALSE) << Case.Name;
    EXPECT_STREQ(Case.Date, Firmware.Date.Text) << Case.Name;
  }
}

TEST(EscapedText, ShowsOnlyPrintableAsciiAndMarksACut) {
  // Also names characters to escape beyond the unprintable ones; a backslash is escaped even when
  // not named, so that a shown escape is unambiguous. Room counts characters without the
  // terminator, so ten digits fit in 10. Eleven do not: the mark takes 4 and leaves 6 digits. In
  // the last case a 4-character escape after "0123" would need 12 with the mark, so the text ends
  // after 4.
  const struct {
    const char *Text;
    bool Longer;
    const char *Also;
    UINTN Room;
    const char *Shown;
  } Cases[] = {
      {"0.62 (build 7)", false, "\"", 64, "0.62 (build 7)"},
      {"a\"b\\c", false, "\"", 64, "a\\x22b\\x5cc"},
      {"\x07\x1b[2J\xe9\x7f", false, "", 64, "\\x07\\x1b[2J\\xe9\\x7f"},
      {"11/02/2026; x", false, " ;", 64, "11/02/2026\\x3b\\x20x"},
      {"0123456789", false, "", 10, "0123456789"},
      {"0123456789A", false, "", 10, "012345\\..."},
      {"01234", true, "", 10, "01234\\..."},
      // An escape is never cut in two.
      {"0123\x01\x02", false, "", 10, "0123\\..."},
  };
  for (const auto &Case : Cases) {
    // Larger than the greatest Room used, 64, plus the terminating zero. The function returns the
    // length without that zero.
    CHAR8 Shown[80];
    EXPECT_EQ(std::strlen(Case.Shown),
              EscapeText(Case.Text, Case.Longer, Case.Also, Shown, Case.Room));
    EXPECT_STREQ(Case.Shown, Shown);
  }
}

// ----------------------------------------------------------- whole runs --

class StickCheckRun : public ::testing::TestWithParam<ShellKind> {};

INSTANTIATE_TEST_SUITE_P(Shells, StickCheckRun,
                         ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

// Copies the characters without a terminating zero, so the file sizes on the volume are exactly
// the text's.
std::vector<UINT8> Bytes(const std::string &Text) { return {Text.begin(), Text.end()}; }

// A stick as make stick makes it: marker, manifest for the new image as
// Name, Boards.
void MakeStick(CheckBoard &Board, const std::vector<std::string> &Boards = {},
               const std::string &Name = "new.bin", const std::string &More = "") {
  Board.Shell->Fs0.AddFile(u"romwright-stick.id", Bytes("a Romwright stick\r\n"));
  // The hash is that of the new firmware whatever Name says. A test can thus list bad.bin and put
  // different bytes under that name to get a mismatch. No image is added here, and More goes in
  // after the first image's lines as it stands.
  Board.Shell->Fs0.AddFile(u"romwright.sha256",
                           Bytes(ManifestText(HashOf(NewFirmware()), Name, Boards) + More));
}

// The second image of a mixed box's stick, for the Corvina 4.
const Part &OtherModelsFirmware() {
  // Three blocks differ from the old firmware, against four for the new one, so the number of
  // differing blocks on the console tells which image was compared. It is built on first use and
  // kept.
  static const Part Bytes = WithBlocksChanged(OldFirmware(), {0x10, 0x11, 0x12});
  return Bytes;
}

// new.bin for the Corvina 3, c4.bin for the Corvina 4 and 4L.
void MakeMixedStick(CheckBoard &Board) {
  Board.Shell->Fs0.AddFile(u"c4.bin", OtherModelsFirmware());
  // The second image's lines go in without a header, as the manifest already has one.
  MakeStick(Board, {"Corvina 3"}, "new.bin",
            ImageLines(HashOf(OtherModelsFirmware()), "c4.bin", {"Corvina 4", "Corvina 4L"}));
}

// Nothing but the log line was left on the stick, the flash as it was.
void ExpectStoppedBeforeBackup(CheckBoard &Board, const std::string &Done) {
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1));
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  const std::vector<std::string> Lines = Board.LogLines();
  // A failed ASSERT leaves only this helper, not the calling test. It is needed here because
  // Lines[0] must not be read when the log is empty.
  ASSERT_EQ(1u, Lines.size());
  EXPECT_NE(std::string::npos, Lines[0].find("; done " + Done + ";")) << Lines[0];
  // The flash is held against the old firmware, so a run that stopped too late would show here.
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(StickCheckRun, AStickForThisModelGoesAndLogsTheHashes) {
  // The system record names a product that the stick does not list and the baseboard record names
  // one that it does. Either name is enough, and the console reports the one that matched.
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(),
                   {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Tavrel Board"),
                    rig::BaseboardRecord("Corvina 3")});
  MakeStick(Board, {"Corvina 2", "Corvina 3"});
  // Making the backup and comparing is as far as this goes: the final check still expects the old
  // firmware in flash.
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  const std::string Console = Board.Console();
  const std::string Hash = HashOf(NewFirmware());
  for (const std::string &Piece :
       {Said("DUMP_IMAGE_HASH", {std::u16string(Hash.begin(), Hash.end())}),
        Said("DUMP_MANIFEST_MATCHES", {u"fs0:\\romwright.sha256"}),
        Said("DUMP_MODEL_MATCHES", {u"Corvina 3"}), Said("DUMP_FOUND_NOT_YET", {u"4"})})
    EXPECT_NE(std::string::npos, Console.find(Piece)) << Piece << "\nis missing from\n" << Console;
  EXPECT_TRUE(Board.Shell->Fs0.Exists(BOARD_1));
  const std::vector<std::string> Lines = Board.LogLines();
  ASSERT_EQ(1u, Lines.size());
  EXPECT_NE(std::string::npos,
            Lines[0].find("; 4 blocks differ; image sha256 " + HashOf(NewFirmware(), 16) +
                          "; manifest matches; model matches; firmware unknown; backup sha256 " +
                          HashOf(OldFirmware(), 16)))
      << Lines[0];
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(StickCheckRun, AnImageThatIsNotTheSticksStopsBeforeTheBackup) {
  // One image keeps its length with a single bit changed, the other loses its last byte, so both a
  // wrong hash and a wrong size are covered.
  const struct {
    const char *Name;
    Part Image;
  } Cases[] = {
      {"OneByteFlipped",
       [] {
         Part Image = NewFirmware();
         Image[0x123456] ^= 0x01;
         return Image;
       }()},
      {"Cut", Part(NewFirmware().begin(), NewFirmware().end() - 1)},
  };
  for (const auto &Case : Cases) {
    CheckBoard Board(GetParam(), {u"-s", u"fs0:\\bad.bin"}, "RWA-0001");
    // Lists bad.bin with the hash and size of the good firmware, so the file is found in the
    // manifest and fails on its content.
    MakeStick(Board, {"Corvina 3"}, "bad.bin");
    Board.Shell->Fs0.AddFile(u"bad.bin", Case.Image);
    EXPECT_EQ(EFI_COMPROMISED_DATA, Board.StartToStatus()) << Case.Name;
    EXPECT_NE(std::string::npos,
              Board.Console().find(
                  Said("DUMP_MANIFEST_DIFFERS", {u"fs0:\\bad.bin"}) +
                  Said("DUMP_REBUILD_ADVICE")))
        << Case.Name << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the image is not the one the stick was made with");
    // The image is judged before the model. Once it has failed, the log says that the model was
    // not checked instead of giving a verdict on it.
    EXPECT_NE(std::string::npos, Board.LogLines()[0].find("; manifest differs; model not checked"));
  }
}

TEST_P(StickCheckRun, AManifestForAnotherFileStops) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  // The hash is right for the image but stands under another name. An image that the manifest does
  // not name is not accepted on its hash alone.
  MakeStick(Board, {}, "other.bin");
  EXPECT_EQ(EFI_COMPROMISED_DATA, Board.StartToStatus());
  ExpectStoppedBeforeBackup(Board, "stopped, the image is not the one the stick was made with");
}

TEST_P(StickCheckRun, AMakeStickStickWithoutAUsableManifestStops) {
  const std::u16string Manifest = u"fs0:\\romwright.sha256";
  // The marker says that make stick made this stick, so a manifest that is absent, malformed or
  // unreadable stops the run where a stick without the marker could go on. These stops return
  // EFI_PROTOCOL_ERROR, which keeps "nothing to compare with" apart from the EFI_COMPROMISED_DATA
  // of an image that differs.
  const struct {
    const char *Name;
    std::string Console;
    void (*Spoil)(rig::FileSystemDouble &);
  } Cases[] = {
      {"Missing", Said("DUMP_MANIFEST_MISSING", {Manifest}),
       [](rig::FileSystemDouble &) {}},
      {"Refused", Said("DUMP_MANIFEST_REFUSED", {Manifest, u"2"}),
       [](rig::FileSystemDouble &Fs) {
         Fs.AddFile(u"romwright.sha256", Bytes("# romwright manifest 1\n# size 8 MiB\n"));
       }},
      {"Unreadable", Said("DUMP_MANIFEST_UNREADABLE", {Manifest, u"Device Error"}),
       [](rig::FileSystemDouble &Fs) {
         // The manifest is well formed, so the refusal can come only from the injected read error.
         Fs.AddFile(u"romwright.sha256", Bytes(ManifestText(SOME_HASH, "new.bin")));
         Fs.Inject(rig::FileCall::Read, EFI_DEVICE_ERROR);
       }},
      // The marker's open failing is no proof of a stick made by hand.
      {"MarkerUnreadable", Said("READ_FILE_FAILED", {u"fs0:\\romwright-stick.id"}),
       [](rig::FileSystemDouble &Fs) { Fs.Inject(rig::FileCall::Open, EFI_DEVICE_ERROR, 3); }},
  };
  for (const auto &Case : Cases) {
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
    Board.Shell->Fs0.AddFile(u"romwright-stick.id", Bytes("a Romwright stick\r\n"));
    // Runs after the marker is on the volume and before start-up, so an injected fault meets the
    // run itself and not the preparation.
    Case.Spoil(Board.Shell->Fs0);
    EXPECT_EQ(EFI_PROTOCOL_ERROR, Board.StartToStatus()) << Case.Name;
    EXPECT_NE(std::string::npos, Board.Console().find(Case.Console + Said("DUMP_REBUILD_ADVICE")))
        << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the stick's manifest is missing or unreadable");
  }
}

TEST_P(StickCheckRun, ABoardOfAnotherModelStopsNamingBoth) {
  const std::u16string Listed = u"\"Corvina 3\", \"Corvina 3 EU\"";
  // A board whose names are not listed and a board that gives no name are told apart on the
  // console and in the log, but both stop with the same status. A stick that lists models does not
  // let an unknown one through.
  const struct {
    const char *Name;
    std::vector<rig::SmbiosRecord> Records;
    std::string Console;
    const char *Model;
  } Cases[] = {
      {"NotListed",
       {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Corvina 2"),
        rig::BaseboardRecord("CV2-MB")},
       Said("DUMP_MODEL_NOT_LISTED", {u"Corvina 2", u"CV2-MB"}),
       "not listed"},
      {"NoProductName",
       {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "")},
       Said("DUMP_MODEL_UNKNOWN"),
       "unknown"},
  };
  for (const auto &Case : Cases) {
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(), Case.Records);
    MakeStick(Board, {"Corvina 3", "Corvina 3 EU"});
    EXPECT_EQ(EFI_INCOMPATIBLE_VERSION, Board.StartToStatus()) << Case.Name;
    EXPECT_NE(std::string::npos,
              Board.Console().find(Case.Console + Said("DUMP_STICK_MODELS", {Listed}) +
                                   Said("DUMP_MODEL_ADVICE")))
        << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the image is not meant for this board");
    // The image itself is the right one, so the log has to show the manifest as matching and put
    // the stop down to the model.
    EXPECT_NE(std::string::npos,
              Board.LogLines()[0].find(std::string("; manifest matches; model ") + Case.Model))
        << Board.LogLines()[0];
  }
}

// A stick for a mixed box: a board goes on only with its own model's image;
// with another's it stops naming its own, and a model of none stops naming
// the stick's models, the first three and how many more.
TEST_P(StickCheckRun, AMixedBoxBoardGoesOnlyWithItsOwnImage) {
  // Only the baseboard record gives a listed name, Corvina 4L, which is the second board of
  // c4.bin. The lookup therefore has to go past the first image and past its first board.
  const auto Board4 = [] {
    return std::vector<rig::SmbiosRecord>{
        rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Tavrel Board"),
        rig::BaseboardRecord("Corvina 4L")};
  };
  {
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(), Board4());
    MakeMixedStick(Board);
    EXPECT_EQ(EFI_INCOMPATIBLE_VERSION, Board.StartToStatus());
    EXPECT_NE(std::string::npos,
              Board.Console().find(Said("DUMP_MODEL_OTHER_IMAGE", {u"Corvina 4L", u"c4.bin"}) +
                                   Said("DUMP_MODEL_OTHER_ADVICE", {u"c4.bin"})))
        << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the image is not meant for this board");
    EXPECT_NE(std::string::npos,
              Board.LogLines()[0].find("; manifest matches; model for another image;"));
  }
  {
    // Upper case in the path against c4.bin in the manifest and on the volume: a whole run has to
    // ignore case just as the name lookup does.
    CheckBoard Board(GetParam(), {u"-s", u"fs0:\\C4.BIN"}, OldFirmware(), Board4());
    MakeMixedStick(Board);
    EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
    EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_MODEL_MATCHES", {u"Corvina 4L"})));
    // Three differing blocks belong to c4.bin; new.bin would give 4.
    EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_FOUND_NOT_YET", {u"3"})));
    EXPECT_TRUE(Board.Shell->Fs0.Exists(BOARD_1));
    Board.ExpectCleanReturn(OldFirmware());
  }
  {
    // No image lists Corvina 5. The stick has exactly three models, drawn from both images, so
    // they are listed in full with no count of further ones.
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(),
                     {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Corvina 5")});
    MakeMixedStick(Board);
    EXPECT_EQ(EFI_INCOMPATIBLE_VERSION, Board.StartToStatus());
    EXPECT_NE(std::string::npos,
              Board.Console().find(
                  Said("DUMP_STICK_MODELS", {u"\"Corvina 3\", \"Corvina 4\", \"Corvina 4L\""}) +
                  Said("DUMP_MODEL_ADVICE")))
        << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the image is not meant for this board");
  }
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(),
                   {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Corvina 5")});
  // Five models: three are shown and 5 - 3 = 2 are given as a number.
  MakeStick(Board, {"A", "B", "C", "D", "E"});
  EXPECT_EQ(EFI_INCOMPATIBLE_VERSION, Board.StartToStatus());
  EXPECT_NE(std::string::npos,
            Board.Console().find(Said("DUMP_STICK_MODELS_MORE", {u"\"A\", \"B\", \"C\"", u"2"})))
      << Board.Console();
}

TEST_P(StickCheckRun, AStickWithoutBoardsChecksNoModel) {
  // The same nameless board that stops when the stick lists models. With none listed there is
  // nothing to hold it against, so the run goes on and the log says that the model was not
  // checked.
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(),
                   {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "")});
  MakeStick(Board);
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_NE(std::string::npos, Board.LogLines()[0].find("; manifest matches; model not checked;"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(StickCheckRun, CompareShowsTheHashAndWhetherTheManifestHasIt) {
  // Comparing only reports. The status is the same for the good and the changed image, and the
  // difference shows in the console line after the hash.
  for (const bool Flipped : {false, true}) {
    CheckBoard Board(GetParam(), {u"-c", u"fs0:\\copy.bin"}, "RWA-0001");
    MakeStick(Board, {}, "copy.bin");
    Part Image = NewFirmware();
    if (Flipped) Image[5] ^= 0x80;
    Board.Shell->Fs0.AddFile(u"copy.bin", Image);
    EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
    const std::string Console = Board.Console();
    // Taken from the image as changed, because the console must show the hash of the file that was
    // read and not the one in the manifest.
    const std::string Hash = HashOf(Image);
    const std::u16string Manifest = u"fs0:\\romwright.sha256";
    EXPECT_NE(std::string::npos,
              Console.find(Said("DUMP_IMAGE_HASH", {std::u16string(Hash.begin(), Hash.end())}) +
                           (Flipped ? Said("DUMP_MANIFEST_DIFFERS", {u"fs0:\\copy.bin"})
                                    : Said("DUMP_MANIFEST_MATCHES", {Manifest}))))
        << Console;
    Board.ExpectCleanReturn(OldFirmware());
  }
}

TEST_P(StickCheckRun, IdentityShowsTheProductNames) {
  {
    CheckBoard Board(
        GetParam(), {u"-i"}, OldFirmware(),
        {rig::SystemInformationRecord("RWA-0001", BOARD_UUID), rig::BaseboardRecord("CV3-MB")});
    EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
    EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_BOARD_PRODUCT", {u"Corvina 3"}) +
                                                      Said("DUMP_BOARD_BASEBOARD", {u"CV3-MB"})))
        << Board.Console();
  }
  // Neither an empty product name nor a missing baseboard record is an error for -i; one line says
  // so in place of both names.
  CheckBoard Bare(GetParam(), {u"-i"}, OldFirmware(),
                  {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "")});
  EXPECT_EQ(EFI_SUCCESS, Bare.StartToStatus());
  EXPECT_NE(std::string::npos, Bare.Console().find(Said("DUMP_NO_PRODUCT")));
}

// What BIOS Information gives reaches the log, quoted and escaped, and the
// console of -i, escaped: never a byte of it raw.
TEST_P(StickCheckRun, TheFirmwareIsLoggedAndShownAsTheBoardGivesIt) {
  // 252 characters stay under the 255 that the reader keeps, so the cut seen here comes from
  // showing the text: 60 characters and the 4-character mark make 64.
  const std::string Long = std::string(250, 'v') + "\x01\x02";
  // The log separates its fields with semicolons, so a version containing "; done updated" must
  // not be able to pose as a field. It stands in quotes, where escaping the quote character is
  // enough. The date stands without quotes, so its blank and semicolon are escaped: "1; 2" becomes
  // 1\x3b\x202. The console has no such fields and leaves quotes and semicolons alone, but control
  // and non-ASCII bytes are escaped there too.
  const struct {
    const char *Name;
    std::string Vendor, Version, Date;
    std::string Logged;
    std::u16string Vendor16, Version16, Date16;
  } Cases[] = {
      {"Plain", "Tavrel", "0.62", "11/02/2026", "firmware \"0.62\" 11/02/2026", u"Tavrel", u"0.62",
       u"11/02/2026"},
      {"Hostile", "Tav\x1b[2Jrel", "0.62\"; done updated\xe9", "1; 2",
       "firmware \"0.62\\x22; done updated\\xe9\" 1\\x3b\\x202", u"Tav\\x1b[2Jrel",
       u"0.62\"; done updated\\xe9", u"1; 2"},
      {"Absent", "", "", "11/02/2026", "firmware no version 11/02/2026", u"(not given)",
       u"(not given)", u"11/02/2026"},
      {"Long", "T", Long, "", "firmware \"" + std::string(60, 'v') + "\\...\" no date", u"T",
       std::u16string(60, u'v') + u"\\...", u"(not given)"},
  };
  for (const auto &Case : Cases) {
    const std::vector<rig::SmbiosRecord> Records = {
        rig::SystemInformationRecord("RWA-0001", BOARD_UUID),
        rig::BiosInformationRecord(Case.Vendor, Case.Version, Case.Date)};
    {
      // No marker or manifest is put on this volume, so the run goes on as for a stick made by
      // hand, with the model not checked.
      CheckBoard Check(GetParam(), {u"-s", IMAGE}, OldFirmware(), Records);
      EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Check.StartToStatus()) << Case.Name;
      ASSERT_EQ(1u, Check.LogLines().size());
      EXPECT_NE(std::string::npos, Check.LogLines()[0].find("; model not checked; " + Case.Logged +
                                                            "; backup sha256 "))
          << Case.Name << ": " << Check.LogLines()[0];
    }
    CheckBoard Identity(GetParam(), {u"-i"}, OldFirmware(), Records);
    EXPECT_EQ(EFI_SUCCESS, Identity.StartToStatus());
    EXPECT_NE(std::string::npos,
              Identity.Console().find(
                  Said("DUMP_FIRMWARE", {Case.Vendor16, Case.Version16, Case.Date16})))
        << Case.Name << ": " << Identity.Console();
  }
  // With no BIOS Information record a single line says so. That differs from the absent case
  // above, where the record exists and its empty fields are shown as not given.
  CheckBoard Bare(GetParam(), {u"-i"}, "RWA-0001");
  EXPECT_EQ(EFI_SUCCESS, Bare.StartToStatus());
  EXPECT_NE(std::string::npos, Bare.Console().find(Said("DUMP_NO_FIRMWARE")));
}

// ------------------------------------------------------ a sealed stick --

void SetSecureBoot(CheckBoard &Board, UINT8 SecureBoot, UINT8 SetupMode) {
  // UEFI defines both as one-byte variables under the global GUID. Signatures are enforced with
  // SecureBoot at 1 and SetupMode at 0. Tests that do not call this leave both variables unset.
  Board.Firmware.SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE, {SecureBoot});
  Board.Firmware.SetVariable(u"SetupMode", EFI_GLOBAL_VARIABLE, {SetupMode});
}

// A sealed stick in stick\ as make stick KEY= CERT= makes it: Romdump
// carries the very manifest that it puts beside the image.
const std::u16string SEALED_IMAGE = u"fs0:\\stick\\new.bin";
// Made on first use: hashing the 8 MiB image at start-up would cost every
// test process (CTest runs each test in one of its own) a tenth of a second.
const std::string &Sealed() {
  static const std::string Manifest = ManifestText(HashOf(NewFirmware()), "new.bin", {"Corvina 3"});
  return Manifest;
}

// What is on the stick now: Image, and Manifest beside it with the marker
// ("": both taken away).
void MakeSealedStick(CheckBoard &Board, const Part &Image = NewFirmware(),
                     const std::string &Manifest = Sealed()) {
  // The seal carries Sealed() whatever Image and Manifest are. Tests change only what lies on the
  // volume, which is how a stick altered after it was made looks to Romdump.
  Board.OwnImage.Use(rig::ImageWithSeal(rig::SealSectionBytes(Sealed())));
  Board.Shell->Fs0.AddFile(u"stick\\new.bin", Image);
  if (Manifest.empty()) return;
  Board.Shell->Fs0.AddFile(u"stick\\romwright-stick.id", Bytes("a Romwright stick\r\n"));
  Board.Shell->Fs0.AddFile(u"stick\\romwright.sha256", Bytes(Manifest));
}

TEST_P(StickCheckRun, ASealedStickGoesSayingWhichManifestItComparedWith) {
  for (const bool Enforcing : {true, false}) {
    CheckBoard Board(GetParam(), {u"-s", SEALED_IMAGE}, "RWA-0001");
    MakeSealedStick(Board);
    // Without the call the variables are missing, which counts as not enforced. That adds a notice
    // to the console but does not stop the run.
    if (Enforcing) SetSecureBoot(Board, 1, 0);
    EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
    const std::string Console = Board.Console();
    const std::string Hash = HashOf(NewFirmware());
    // Secure Boot off: one line, and the check goes on.
    EXPECT_NE(std::string::npos,
              Console.find(Said("DUMP_IMAGE_HASH", {std::u16string(Hash.begin(), Hash.end())}) +
                           (Enforcing ? "" : Said("DUMP_SEAL_NOT_ENFORCED")) +
                           Said("DUMP_SEALED_MATCHES", {u"fs0:\\stick\\romwright.sha256"}) +
                           Said("DUMP_MODEL_MATCHES", {u"Corvina 3"})))
        << Console;
    // The backup and the log go into the image's own directory, not to the root of the volume.
    EXPECT_TRUE(Board.Shell->Fs0.Exists(u"stick\\" + BOARD_1));
    EXPECT_NE(std::string::npos, Text(Board.Shell->Fs0.ContentsOf(u"stick\\romwright.log"))
                                     .find("; manifest matches; model matches;"));
    Board.ExpectCleanReturn(OldFirmware());
  }
}

// Whoever changes the stick can write a manifest to fit the image: only the
// one the seal carries counts, and a file that is not it stops the check.
TEST_P(StickCheckRun, AChangedSealedStickStopsInOneLine) {
  // One block away from the sealed image, so its hash differs and its size does not.
  const Part Other = WithBlocksChanged(NewFirmware(), {0x100});
  // In the first case file and image agree with each other, so only the seal can tell. In the
  // second nothing is left to mark the stick as one from make stick, and the seal has to do so. In
  // the third the image is genuine and the file lists this very board, which the seal does not;
  // the run must stop on the changed file before the model is considered.
  const struct {
    const char *Name;
    Part Image;
    std::string Manifest;
  } Cases[] = {
      {"ImageAndManifestReplaced", Other, ManifestText(HashOf(Other), "new.bin", {"Corvina 3"})},
      {"ImageReplacedManifestAndMarkerRemoved", Other, ""},
      {"ManifestRewrittenForAnotherModel", NewFirmware(),
       ManifestText(HashOf(NewFirmware()), "new.bin", {"Corvina 2"})},
  };
  for (const auto &Case : Cases) {
    CheckBoard Board(GetParam(), {u"-s", SEALED_IMAGE}, OldFirmware(),
                     {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Corvina 2")});
    MakeSealedStick(Board, Case.Image, Case.Manifest);
    SetSecureBoot(Board, 1, 0);
    EXPECT_EQ(EFI_COMPROMISED_DATA, Board.StartToStatus()) << Case.Name;
    const std::string Console = Board.Console();
    const std::string Stop = Said("DUMP_STICK_CHANGED");
    // Keeps the subtraction below from wrapping when the console is shorter than the message;
    // substr would then throw instead of reporting a failure.
    ASSERT_GE(Console.size(), Stop.size());
    // The message has to be the last thing printed, so finding it somewhere in the output is not
    // enough.
    EXPECT_EQ(Stop, Console.substr(Console.size() - Stop.size())) << Case.Name << Console;
    EXPECT_EQ(std::string::npos, Console.find(Said("DUMP_REBUILD_ADVICE"))) << Case.Name;
    // Nothing but the log line.
    EXPECT_FALSE(Board.Shell->Fs0.Exists(u"stick\\backups")) << Case.Name;
    const std::vector<UINT8> Log = Board.Shell->Fs0.ContentsOf(u"stick\\romwright.log");
    EXPECT_NE(std::string::npos,
              Text(Log).find("; done stopped, the image is not the one the stick was made with;"))
        << Case.Name;
    EXPECT_NE(std::string::npos, Text(Log).find("; manifest differs; model not checked"));
    Board.ExpectCleanReturn(OldFirmware());
  }
}

TEST_P(StickCheckRun, ASealedStickStopsForAnImageTheSealDoesNotName) {
  CheckBoard Board(GetParam(), {u"-s", SEALED_IMAGE}, "RWA-0001");
  // Only the image is changed: the manifest file is still the sealed one, and Secure Boot is not
  // set. Here the message names the image and the advice to rebuild follows.
  MakeSealedStick(Board, WithBlocksChanged(NewFirmware(), {0x100}));
  EXPECT_EQ(EFI_COMPROMISED_DATA, Board.StartToStatus());
  EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_SEALED_DIFFERS", {SEALED_IMAGE}) +
                                                    Said("DUMP_REBUILD_ADVICE")))
      << Board.Console();
  EXPECT_FALSE(Board.Shell->Fs0.Exists(u"stick\\backups"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(StickCheckRun, ADamagedSealStops) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  // The image, marker and manifest file are in order, so the stop comes from the seal alone.
  // Romdump must not fall back on the file beside the image when its own seal cannot be read.
  MakeStick(Board);
  Board.OwnImage.Use(rig::ImageWithSeal(rig::SealSectionBytes("# romwright manifest 1\n")));
  EXPECT_EQ(EFI_COMPROMISED_DATA, Board.StartToStatus());
  EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_SEAL_DAMAGED"))) << Board.Console();
  ExpectStoppedBeforeBackup(Board, "stopped, the image is not the one the stick was made with");
}

TEST_P(StickCheckRun, CompareOnASealedStickComparesWithTheSeal) {
  const Part Other = WithBlocksChanged(NewFirmware(), {0x100});
  for (const bool Changed : {false, true}) {
    CheckBoard Board(GetParam(), {u"-c", SEALED_IMAGE}, "RWA-0001");
    if (Changed)
      MakeSealedStick(Board, Other, ManifestText(HashOf(Other), "new.bin"));
    else
      MakeSealedStick(Board);
    // The status is not checked here, but the run has to come before the console is read.
    Board.StartToStatus();
    const std::u16string Manifest = u"fs0:\\stick\\romwright.sha256";
    EXPECT_NE(std::string::npos,
              Board.Console().find(Said("DUMP_SEAL_NOT_ENFORCED") +
                                   (Changed ? Said("DUMP_SEAL_FILE_DIFFERS", {Manifest}) +
                                                  Said("DUMP_SEALED_DIFFERS", {SEALED_IMAGE})
                                            : Said("DUMP_SEALED_MATCHES", {Manifest}))))
        << Board.Console();
    Board.ExpectCleanReturn(OldFirmware());
  }
}

TEST_P(StickCheckRun, IdentitySaysSecureBootAndTheSeal) {
  {
    CheckBoard Board(GetParam(), {u"-i"}, "RWA-0001");
    MakeSealedStick(Board);
    SetSecureBoot(Board, 1, 0);
    EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
    EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_SECURE_BOOT_ENFORCING") +
                                                      Said("DUMP_SEALED_FOR", {u"new.bin"})))
        << Board.Console();
    // With a single image in the seal there must be no line for further ones.
    EXPECT_EQ(std::string::npos, Board.Console().find(Said("DUMP_SEALED_ALSO", {u"new.bin"})));
  }
  {
    // A mixed box's seal: every image it names.
    CheckBoard Board(GetParam(), {u"-i"}, "RWA-0001");
    // Sealed() brings the header, so only the second image's lines are added. The volume gets no
    // stick files here, because -i takes these names from Romdump's own image.
    const std::string Mixed =
        Sealed() + ImageLines(HashOf(OtherModelsFirmware()), "c4.bin", {"Corvina 4"});
    Board.OwnImage.Use(rig::ImageWithSeal(rig::SealSectionBytes(Mixed)));
    EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
    EXPECT_NE(std::string::npos, Board.Console().find(Said("DUMP_SEALED_FOR", {u"new.bin"}) +
                                                      Said("DUMP_SEALED_ALSO", {u"c4.bin"})))
        << Board.Console();
  }
  // In all four cases Secure Boot counts as off. SecureBoot at 1 is not enough while SetupMode is
  // also 1, and a value of 2 is reported as odd instead of being taken for on. The two values are
  // shown so that the reason can be seen.
  const struct {
    const char *Name;
    int SecureBoot, SetupMode;  // -1: not set
    std::u16string SaidSecureBoot, SaidSetupMode;
  } Cases[] = {
      {"NoVariables", -1, -1, u"not set", u"not set"},
      {"SetupMode", 1, 1, u"1", u"1"},
      {"Off", 0, 0, u"0", u"0"},
      {"Odd", 2, 0, u"neither 0 nor 1", u"0"},
  };
  for (const auto &Case : Cases) {
    CheckBoard Board(GetParam(), {u"-i"}, "RWA-0001");
    // Both variables are written or neither is; with -1 they stay missing, which must be shown as
    // "not set" and not as 0.
    if (Case.SecureBoot >= 0) SetSecureBoot(Board, Case.SecureBoot, Case.SetupMode);
    EXPECT_EQ(EFI_SUCCESS, Board.StartToStatus());
    EXPECT_NE(std::string::npos,
              Board.Console().find(
                  Said("DUMP_SECURE_BOOT_OFF", {Case.SaidSecureBoot, Case.SaidSetupMode}) +
                  Said("DUMP_NOT_SEALED")))
        << Case.Name << Board.Console();
  }
}

}  // namespace
