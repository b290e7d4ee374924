// The stick's manifest and the board's model, checked by `Romdump -s` before
// any backup or go, and shown by `-c` and `-i`: the parser's grammar case by
// case, the product names from SMBIOS, the seal in Romdump's own image, then
// whole runs under either shell, unsealed and sealed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump/board_identity.h"
#include "dump/stick_check.h"
#include "dump/stick_manifest.h"
#include "dump/stick_seal.h"
#include "rig/host/sealed_image.h"
#include "tests/unit/board_check_fixture.h"

namespace {

using namespace check_test;

std::string ManifestText(const std::string &Hash, const std::string &Name,
                         const std::vector<std::string> &Boards = {},
                         const std::string &Size = "8388608") {
  std::string Text = "# romwright manifest 1\n# size " + Size + "\n";
  for (const std::string &Board : Boards) Text += "# board " + Board + "\n";
  return Text + Hash + "  " + Name + "\n";
}

const std::string SOME_HASH(64, 'a');

// ---------------------------------------------------------- the grammar --

TEST(StickManifest, TakesWhatMakeStickWrites) {
  const std::string Text =
      ManifestText("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                   "new-0.62_b+1.bin", {"Corvina 3", "Corvina 3 rev. B (EU)"});
  StickManifest Manifest;
  UINTN Line = 0;
  ASSERT_EQ(EFI_SUCCESS, ParseStickManifest(Text.data(), Text.size(), &Manifest, &Line));
  EXPECT_STREQ("new-0.62_b+1.bin", Manifest.ImageName);
  EXPECT_EQ(8388608u, Manifest.ImageSize);
  EXPECT_EQ(0x01, Manifest.Digest[0]);
  EXPECT_EQ(0xEF, Manifest.Digest[31]);
  ASSERT_EQ(2u, Manifest.BoardCount);
  EXPECT_STREQ("Corvina 3 rev. B (EU)", Manifest.Boards[1]);
}

TEST(StickManifest, RefusesAnythingElseNamingTheLine) {
  const std::string Good = ManifestText(SOME_HASH, "new.bin", {"Corvina 3"});
  const std::string Board64(64, 'x');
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
      {"OneBlank",
       SOME_HASH.substr(0, 0) + "# romwright manifest 1\n# size 8388608\n" + SOME_HASH +
           " new.bin\n",
       3},
      {"BinaryMark", ManifestText(SOME_HASH, "*new.bin"), 3},
      {"NameWithPath", ManifestText(SOME_HASH, "sub\\new.bin"), 3},
      {"NameLeadingDot", ManifestText(SOME_HASH, ".new.bin"), 3},
      {"NameMissing", ManifestText(SOME_HASH, ""), 3},
      {"NameTooLong", ManifestText(SOME_HASH, std::string(65, 'n')), 3},
      {"SecondFile", Good + SOME_HASH + "  other.bin\n", 5},
      {"TrailingLine", Good + "\n", 5},
      {"TooLong", Good + std::string(5000, '#'), 1},
  };
  for (const auto &Case : Cases) {
    StickManifest Manifest;
    UINTN Line = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              ParseStickManifest(Case.Text.data(), Case.Text.size(), &Manifest, &Line))
        << Case.Name;
    EXPECT_EQ(Case.Line, Line) << Case.Name;
    EXPECT_EQ(0u, Manifest.BoardCount) << Case.Name;
  }
  EXPECT_EQ(1u, std::string(Board64).size() / 64) << "64 characters is the limit, not past it";
}

TEST(StickManifest, NamesAndBoardsMatchAsFatAndSmbiosHaveThem) {
  const std::string Text = ManifestText(SOME_HASH, "New.bin", {"Corvina 3"});
  StickManifest Manifest;
  UINTN Line = 0;
  ASSERT_EQ(EFI_SUCCESS, ParseStickManifest(Text.data(), Text.size(), &Manifest, &Line));
  EXPECT_TRUE(ManifestNamesImage(Manifest, u"fs1:\\NEW.BIN"));
  EXPECT_TRUE(ManifestNamesImage(Manifest, u"new.bin"));
  EXPECT_FALSE(ManifestNamesImage(Manifest, u"fs1:\\new.bin.old"));
  EXPECT_FALSE(ManifestNamesImage(Manifest, u"fs1:\\ew.bin"));
  EXPECT_TRUE(ManifestListsBoard(Manifest, "Corvina 3"));
  EXPECT_TRUE(ManifestListsBoard(Manifest, "Corvina 3   "));
  EXPECT_FALSE(ManifestListsBoard(Manifest, " Corvina 3"));
  EXPECT_FALSE(ManifestListsBoard(Manifest, "corvina 3"));
  EXPECT_FALSE(ManifestListsBoard(Manifest, "Corvina"));
  EXPECT_FALSE(ManifestListsBoard(Manifest, ""));
}

// ------------------------------------------------------------- the seal --

UINT32 Get32(const std::vector<UINT8> &Bytes, size_t At) {
  return Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 |
         static_cast<UINT32>(Bytes[At + 3]) << 24;
}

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
  EXPECT_STREQ("new.bin", Seal.Manifest.ImageName);
  EXPECT_STREQ("Corvina 3", Seal.Manifest.Boards[0]);
  EXPECT_TRUE(SealHoldsText(Seal, Manifest.data(), Manifest.size()));
  const std::string Longer = Manifest + "\n";
  EXPECT_FALSE(SealHoldsText(Seal, Longer.data(), Longer.size()));
  std::string Other = Manifest;
  Other[Other.size() - 2] = 'x';
  EXPECT_FALSE(SealHoldsText(Seal, Other.data(), Other.size()));

  const std::vector<UINT8> Empty = rig::ImageWithSeal(rig::SealSectionBytes(""));
  ReadSealFromImage(Empty.data(), Empty.size(), &Seal);
  EXPECT_EQ(SealState::None, Seal.State);
  EXPECT_FALSE(SealHoldsText(Seal, "", 0));
}

TEST(StickSeal, RefusedWhenMalformed) {
  const std::vector<UINT8> Good =
      rig::ImageWithSeal(rig::SealSectionBytes(ManifestText(SOME_HASH, "new.bin")));
  const size_t Entry = rig::SEAL_SECTION_TABLE_ENTRY;
  const size_t At = rig::SEAL_SECTION_AT;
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
         Set32(I, 0x3C, 0xFFFFFFF0);
         return I;
       }()},
      {"NoSeal", rig::ImageWithSeal(rig::SealSectionBytes("x"), ".rwdata")},
      {"TwoSeals",
       [&] {
         auto I = Good;
         std::copy_n(".rwseal", 8, I.begin() + Entry - 40);
         return I;
       }()},
      {"SectionPastTheImage",
       [&] {
         auto I = Good;
         I.resize(I.size() - 1);
         return I;
       }()},
      {"SectionAddressWraps",
       [&] {
         auto I = Good;
         Set32(I, Entry + 12, 0xFFFFFF00);
         return I;
       }()},
      {"SectionTooSmall",
       [&] {
         auto I = Good;
         Set32(I, Entry + 8, SEAL_HEADER_BYTES - 1);
         return I;
       }()},
      {"OtherMagic",
       [&] {
         auto I = Good;
         I[At + 3] ^= 0x20;
         return I;
       }()},
      {"ReservedSet",
       [&] {
         auto I = Good;
         I[At + SEAL_MAGIC_BYTES + 4] = 1;
         return I;
       }()},
      {"LengthPastTheSection",
       [&] {
         auto I = Good;
         Set32(I, At + SEAL_MAGIC_BYTES, MANIFEST_MAX_BYTES + 1);
         return I;
       }()},
      {"ManifestCut",
       [&] {
         auto I = Good;
         Set32(I, At + SEAL_MAGIC_BYTES, Get32(I, At + SEAL_MAGIC_BYTES) - 1);
         return I;
       }()},
      {"NotAManifest", rig::ImageWithSeal(rig::SealSectionBytes("# romwright manifest 1\n"))},
  };
  for (const auto &Case : Cases) {
    StickSeal Seal;
    ReadSealFromImage(Case.Image.data(), Case.Image.size(), &Seal);
    EXPECT_EQ(SealState::Damaged, Seal.State) << Case.Name;
    EXPECT_EQ(nullptr, Seal.Bytes) << Case.Name;
  }
  StickSeal Seal;
  ReadSealFromImage(nullptr, 0, &Seal);
  EXPECT_EQ(SealState::Damaged, Seal.State);
}

// ------------------------------------------------------- product names --

TEST(BoardProductNames, ComeFromTheFirstSystemAndBaseboardRecords) {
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

// ----------------------------------------------------------- whole runs --

class StickCheckRun : public ::testing::TestWithParam<ShellKind> {};

INSTANTIATE_TEST_SUITE_P(Shells, StickCheckRun,
                         ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) { return std::string(KindName(Info.param)); });

std::vector<UINT8> Bytes(const std::string &Text) { return {Text.begin(), Text.end()}; }

// A stick as make stick makes it: marker, manifest for the new image as
// Name, Boards.
void MakeStick(CheckBoard &Board, const std::vector<std::string> &Boards = {},
               const std::string &Name = "new.bin") {
  Board.Shell->Fs0.AddFile(u"romwright-stick.id", Bytes("a Romwright stick\r\n"));
  Board.Shell->Fs0.AddFile(u"romwright.sha256",
                           Bytes(ManifestText(HashOf(NewFirmware()), Name, Boards)));
}

// Nothing but the log line was left on the stick, the flash as it was.
void ExpectStoppedBeforeBackup(CheckBoard &Board, const std::string &Done) {
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1));
  EXPECT_FALSE(Board.Shell->Fs0.Exists(BOARD_1_TEMPORARY));
  const std::vector<std::string> Lines = Board.LogLines();
  ASSERT_EQ(1u, Lines.size());
  EXPECT_NE(std::string::npos, Lines[0].find("; done " + Done + ";")) << Lines[0];
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(StickCheckRun, AStickForThisModelGoesAndLogsTheHashes) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(),
                   {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Tavrel Board"),
                    rig::BaseboardRecord("Corvina 3")});
  MakeStick(Board, {"Corvina 2", "Corvina 3"});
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
                          "; manifest matches; model matches; backup sha256 " +
                          HashOf(OldFirmware(), 16)))
      << Lines[0];
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(StickCheckRun, AnImageThatIsNotTheSticksStopsBeforeTheBackup) {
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
    MakeStick(Board, {"Corvina 3"}, "bad.bin");
    Board.Shell->Fs0.AddFile(u"bad.bin", Case.Image);
    EXPECT_EQ(EFI_COMPROMISED_DATA, Board.StartToStatus()) << Case.Name;
    EXPECT_NE(std::string::npos,
              Board.Console().find(
                  Said("DUMP_MANIFEST_DIFFERS", {u"fs0:\\bad.bin"}) +
                  Said("DUMP_REBUILD_ADVICE")))
        << Case.Name << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the image is not the one the stick was made with");
    EXPECT_NE(std::string::npos, Board.LogLines()[0].find("; manifest differs; model not checked"));
  }
}

TEST_P(StickCheckRun, AManifestForAnotherFileStops) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, "RWA-0001");
  MakeStick(Board, {}, "other.bin");
  EXPECT_EQ(EFI_COMPROMISED_DATA, Board.StartToStatus());
  ExpectStoppedBeforeBackup(Board, "stopped, the image is not the one the stick was made with");
}

TEST_P(StickCheckRun, AMakeStickStickWithoutAUsableManifestStops) {
  const std::u16string Manifest = u"fs0:\\romwright.sha256";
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
    Case.Spoil(Board.Shell->Fs0);
    EXPECT_EQ(EFI_PROTOCOL_ERROR, Board.StartToStatus()) << Case.Name;
    EXPECT_NE(std::string::npos, Board.Console().find(Case.Console + Said("DUMP_REBUILD_ADVICE")))
        << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the stick's manifest is missing or unreadable");
  }
}

TEST_P(StickCheckRun, ABoardOfAnotherModelStopsNamingBoth) {
  const std::u16string Listed = u"\"Corvina 3\", \"Corvina 3 EU\"";
  const struct {
    const char *Name;
    std::vector<rig::SmbiosRecord> Records;
    std::string Console;
    const char *Model;
  } Cases[] = {
      {"NotListed",
       {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "Corvina 2"),
        rig::BaseboardRecord("CV2-MB")},
       Said("DUMP_MODEL_NOT_LISTED", {u"Corvina 2", u"CV2-MB", Listed}),
       "not listed"},
      {"NoProductName",
       {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "")},
       Said("DUMP_MODEL_UNKNOWN", {Listed}),
       "unknown"},
  };
  for (const auto &Case : Cases) {
    CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(), Case.Records);
    MakeStick(Board, {"Corvina 3", "Corvina 3 EU"});
    EXPECT_EQ(EFI_INCOMPATIBLE_VERSION, Board.StartToStatus()) << Case.Name;
    EXPECT_NE(std::string::npos, Board.Console().find(Case.Console + Said("DUMP_MODEL_ADVICE")))
        << Board.Console();
    ExpectStoppedBeforeBackup(Board, "stopped, the image is not meant for this board");
    EXPECT_NE(std::string::npos,
              Board.LogLines()[0].find(std::string("; manifest matches; model ") + Case.Model))
        << Board.LogLines()[0];
  }
}

TEST_P(StickCheckRun, AStickWithoutBoardsChecksNoModel) {
  CheckBoard Board(GetParam(), {u"-s", IMAGE}, OldFirmware(),
                   {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "")});
  MakeStick(Board);
  EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
  ASSERT_EQ(1u, Board.LogLines().size());
  EXPECT_NE(std::string::npos, Board.LogLines()[0].find("; manifest matches; model not checked;"));
  Board.ExpectCleanReturn(OldFirmware());
}

TEST_P(StickCheckRun, CompareShowsTheHashAndWhetherTheManifestHasIt) {
  for (const bool Flipped : {false, true}) {
    CheckBoard Board(GetParam(), {u"-c", u"fs0:\\copy.bin"}, "RWA-0001");
    MakeStick(Board, {}, "copy.bin");
    Part Image = NewFirmware();
    if (Flipped) Image[5] ^= 0x80;
    Board.Shell->Fs0.AddFile(u"copy.bin", Image);
    EXPECT_EQ(UPDATE_MAY_GO_ON_STATUS, Board.StartToStatus());
    const std::string Console = Board.Console();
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
  CheckBoard Bare(GetParam(), {u"-i"}, OldFirmware(),
                  {rig::SystemInformationRecord("RWA-0001", BOARD_UUID, "")});
  EXPECT_EQ(EFI_SUCCESS, Bare.StartToStatus());
  EXPECT_NE(std::string::npos, Bare.Console().find(Said("DUMP_NO_PRODUCT")));
}

// ------------------------------------------------------ a sealed stick --

void SetSecureBoot(CheckBoard &Board, UINT8 SecureBoot, UINT8 SetupMode) {
  Board.Firmware.SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE, {SecureBoot});
  Board.Firmware.SetVariable(u"SetupMode", EFI_GLOBAL_VARIABLE, {SetupMode});
}

// A sealed stick in stick\ as make stick KEY= CERT= makes it: Romdump
// carries the very manifest that it puts beside the image.
const std::u16string SEALED_IMAGE = u"fs0:\\stick\\new.bin";
const std::string SEALED = ManifestText(HashOf(NewFirmware()), "new.bin", {"Corvina 3"});

// What is on the stick now: Image, and Manifest beside it with the marker
// ("": both taken away).
void MakeSealedStick(CheckBoard &Board, const Part &Image = NewFirmware(),
                     const std::string &Manifest = SEALED) {
  Board.OwnImage.Use(rig::ImageWithSeal(rig::SealSectionBytes(SEALED)));
  Board.Shell->Fs0.AddFile(u"stick\\new.bin", Image);
  if (Manifest.empty()) return;
  Board.Shell->Fs0.AddFile(u"stick\\romwright-stick.id", Bytes("a Romwright stick\r\n"));
  Board.Shell->Fs0.AddFile(u"stick\\romwright.sha256", Bytes(Manifest));
}

TEST_P(StickCheckRun, ASealedStickGoesSayingWhichManifestItComparedWith) {
  for (const bool Enforcing : {true, false}) {
    CheckBoard Board(GetParam(), {u"-s", SEALED_IMAGE}, "RWA-0001");
    MakeSealedStick(Board);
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
    EXPECT_TRUE(Board.Shell->Fs0.Exists(u"stick\\" + BOARD_1));
    EXPECT_NE(std::string::npos, Text(Board.Shell->Fs0.ContentsOf(u"stick\\romwright.log"))
                                     .find("; manifest matches; model matches;"));
    Board.ExpectCleanReturn(OldFirmware());
  }
}

// Whoever changes the stick can write a manifest to fit the image: only the
// one the seal carries counts, and a file that is not it stops the check.
TEST_P(StickCheckRun, AChangedSealedStickStopsInOneLine) {
  const Part Other = WithBlocksChanged(NewFirmware(), {0x100});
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
    ASSERT_GE(Console.size(), Stop.size());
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
  }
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
