// The stick's manifest and the board's model, checked by `Romdump -s` before
// any backup or go, and shown by `-c` and `-i`: the parser's grammar case by
// case, the product names from SMBIOS, then whole runs under either shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump/board_identity.h"
#include "dump/stick_check.h"
#include "dump/stick_manifest.h"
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
                  Said("DUMP_MANIFEST_DIFFERS", {u"fs0:\\bad.bin", u"fs0:\\romwright.sha256"}) +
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
      {"Missing", Said("DUMP_MANIFEST_MISSING", {u"fs0:\\romwright-stick.id", Manifest}),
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
                           (Flipped ? Said("DUMP_MANIFEST_DIFFERS", {u"fs0:\\copy.bin", Manifest})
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

}  // namespace
