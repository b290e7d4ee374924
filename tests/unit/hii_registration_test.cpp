/*
 * Drives LocateHiiProtocols and RegisterStringPackages against a firmware double and an HII double
 * that keeps a copy of the lists it receives. Most tests use the StringsTest fixture; the two that
 * need a missing protocol build their own firmware and look the protocols up again. A registration
 * turns package arrays, which open with a length word, into one package list with a header in
 * front and an end package behind. The helpers at the top build and read these bytes, so the
 * expected lists are computed independently of the code under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "strings/hii_registration.h"
#include "tests/unit/strings_fixture.h"

namespace {

using strings_test::StringsTest;
using strings_test::TEST_LIST_GUID;

// Appends the low 16 bits, low byte first; higher bits of Value are dropped, so 0x12345 is stored
// as 45 23.
void Put16(std::vector<UINT8> &Out, UINT32 Value) {
  Out.push_back(static_cast<UINT8>(Value));
  Out.push_back(static_cast<UINT8>(Value >> 8));
}
void Put32(std::vector<UINT8> &Out, UINT32 Value) {
  Put16(Out, Value & 0xFFFF);
  Put16(Out, Value >> 16);
}
// The top byte is widened before the shift because a value of 0x80 or more would otherwise move
// into the sign bit of an int.
UINT32 Read32(const UINT8 *Bytes) {
  return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<UINT32>(Bytes[3]) << 24;
}

// A package array holding one string package with the given texts.
std::vector<UINT8> StringArray(const char *Language, const std::vector<std::u16string> &Texts) {
  // The header size depends on the language tag: 46 fixed bytes, the tag and its zero. For "de-DE"
  // that is 46 + 5 + 1 = 52, which serves both as header size and as the offset of the first
  // string block.
  std::vector<UINT8> Package;
  Put32(Package, 0);  // length and type, filled in below
  Put32(Package, 46 + std::strlen(Language) + 1);
  Put32(Package, 46 + std::strlen(Language) + 1);
  // Twelve bytes are written so far; growing to 44 supplies the 32 zero bytes that precede the
  // language name identifier.
  Package.resize(44, 0);
  Put16(Package, 1);
  for (const char *Each = Language; *Each != 0; ++Each) Package.push_back(*Each);
  Package.push_back(0);
  for (const auto &Text : Texts) {
    Package.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t Unit : Text) Put16(Package, Unit);
    Put16(Package, 0);
  }
  Package.push_back(EFI_HII_SIBT_END);
  // The length is known only now. It fills the low 24 bits and the package type the top 8, and it
  // covers the package including this word.
  const UINT32 Word = static_cast<UINT32>(Package.size()) | EFI_HII_PACKAGE_STRINGS << 24;
  std::memcpy(Package.data(), &Word, 4);
  std::vector<UINT8> Array;
  // The array's length word counts itself, hence the added 4.
  Put32(Array, static_cast<UINT32>(Package.size() + 4));
  Array.insert(Array.end(), Package.begin(), Package.end());
  return Array;
}

TEST(LocateHiiProtocols, FindsBothProtocolsOrLeavesTheAbsentOneNull) {
  // A missing protocol is not an error for the lookup: with the string protocol absent, the status
  // is still EFI_SUCCESS, HiiString is null and HiiDatabase points to the double.
  const struct {
    bool StringAbsent, DatabaseAbsent;
  } Cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.StringAbsent << Case.DatabaseAbsent);
    rig::HostFirmware Fw;
    rig::HiiDouble Hii;
    if (Case.StringAbsent) Fw.FailLocate(EFI_HII_STRING_PROTOCOL_GUID, EFI_NOT_FOUND);
    if (Case.DatabaseAbsent) Fw.FailLocate(EFI_HII_DATABASE_PROTOCOL_GUID, EFI_NOT_FOUND);
    EXPECT_EQ(EFI_SUCCESS, LocateHiiProtocols());
    EXPECT_EQ(Case.StringAbsent ? nullptr : Hii.String(), HiiString);
    EXPECT_EQ(Case.DatabaseAbsent ? nullptr : Hii.Database(), HiiDatabase);
  }
}

TEST_F(StringsTest, CatalogueIsRegisteredAsOneListWithAnEndPackage) {
  const EFI_HII_HANDLE Handle = RegisterCatalogue();
  ASSERT_NE(nullptr, Handle) << Hii.LastRefusal;
  EXPECT_TRUE(Hii.Holds(Handle));
  EXPECT_EQ((std::vector<std::string>{"en-US", "fr-FR"}), Hii.Languages(Handle));

  ASSERT_EQ(1u, Hii.ListsReceived.size());
  const std::vector<UINT8> &List = Hii.ListsReceived[0];
  const UINT32 Total = Read32(MessageCatalogue);
  // The array's own 4-byte length word is dropped, a 20-byte list header and a 4-byte end package
  // are added: Total - 4 + 20 + 4 = Total + 20.
  ASSERT_EQ(Total + 20, List.size());
  EXPECT_EQ(0, std::memcmp(List.data(), &TEST_LIST_GUID, 16));
  EXPECT_EQ(Total + 20, Read32(List.data() + 16));
  EXPECT_EQ(0, std::memcmp(List.data() + 20, MessageCatalogue + 4, Total - 4));
  // The end package is a bare header: length 4 in the low three bytes, type 0xDF in the last.
  EXPECT_EQ((std::vector<UINT8>{0x04, 0x00, 0x00, 0xDF}),
            std::vector<UINT8>(List.end() - 4, List.end()));
  // One allocation means that the lengths are summed first and the list is then built in a single
  // buffer.
  EXPECT_EQ(1u, Fw.AllocationCalls);
}

TEST_F(StringsTest, ArraysAreJoinedInArgumentOrderBehindOneHeader) {
  const auto German = StringArray("de-DE", {u"Deutsch", u"Hallo"});
  const std::vector<UINT8> Empty = {4, 0, 0, 0};
  const auto Italian = StringArray("it-IT", {u"Italiano"});
  // The null after the GUID is an argument of its own and does not end the arrays; the last null
  // does. The empty array between the two languages must not stop the walk or leave bytes behind.
  const EFI_HII_HANDLE Handle = RegisterStringPackages(&TEST_LIST_GUID, nullptr, German.data(),
                                                       Empty.data(), Italian.data(), nullptr);
  ASSERT_NE(nullptr, Handle) << Hii.LastRefusal;
  EXPECT_EQ((std::vector<std::string>{"de-DE", "it-IT"}), Hii.Languages(Handle));

  std::vector<UINT8> Expected(20, 0);
  std::memcpy(Expected.data(), &TEST_LIST_GUID, 16);
  // For these texts the German packages take 83 bytes and the Italian 72, so the list is 20 + 83 +
  // 72 + 4 = 179 bytes long.
  const UINT32 Length = 20 + (German.size() - 4) + (Italian.size() - 4) + 4;
  std::memcpy(Expected.data() + 16, &Length, 4);
  Expected.insert(Expected.end(), German.begin() + 4, German.end());
  Expected.insert(Expected.end(), Italian.begin() + 4, Italian.end());
  Expected.insert(Expected.end(), {0x04, 0x00, 0x00, 0xDF});
  ASSERT_EQ(1u, Hii.ListsReceived.size());
  EXPECT_EQ(Expected, Hii.ListsReceived[0]);
}

TEST_F(StringsTest, NothingToRegisterGivesNullWithoutAllocating) {
  const std::vector<UINT8> Empty = {4, 0, 0, 0};
  const std::vector<UINT8> BrokenLength = {0, 0, 0, 0};  // below its own four bytes
  // An array whose length word is 4 holds no packages. A length of 0 must count the same way,
  // since taking 4 from it would wrap to a huge size.
  EXPECT_EQ(nullptr, RegisterStringPackages(&TEST_LIST_GUID, nullptr, nullptr));
  EXPECT_EQ(nullptr, RegisterStringPackages(&TEST_LIST_GUID, nullptr, Empty.data(), nullptr));
  EXPECT_EQ(nullptr, RegisterStringPackages(&TEST_LIST_GUID, nullptr, Empty.data(),
                                            BrokenLength.data(), nullptr));
  EXPECT_EQ(0u, Fw.AllocationCalls);
  EXPECT_TRUE(Hii.ListsReceived.empty());
}

TEST_F(StringsTest, FailedRegistrationGivesNullAndReleasesTheList) {
  // The refused allocation stops the call before the database is reached. The second call gets its
  // buffer, and there the database itself refuses the list.
  Fw.FailAllocation(1);
  EXPECT_EQ(nullptr, RegisterCatalogue());
  EXPECT_TRUE(Hii.ListsReceived.empty());

  Hii.NewPackageListFailure.Always(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(nullptr, RegisterCatalogue());
  EXPECT_EQ(1u, Hii.ListsReceived.size());
  EXPECT_EQ(0u, Hii.PackageListCount());
  // The fixture checks that the list buffer went back to the pool.
}

TEST(RegisterStringPackages, WithoutTheDatabaseGivesNull) {
  rig::HostFirmware Fw;
  // No HII double exists here, so the lookup leaves HiiDatabase null. Registration has to notice
  // that before it allocates.
  LocateHiiProtocols();
  EXPECT_EQ(nullptr,
            RegisterStringPackages(&TEST_LIST_GUID, nullptr, MessageCatalogue, nullptr));
  EXPECT_EQ(0u, Fw.AllocationCalls);
}

// The double parses what it is given; a list with a layout fault is refused.
TEST_F(StringsTest, HiiDoubleRefusesMalformedLists) {
  ASSERT_NE(nullptr, RegisterCatalogue());
  const std::vector<UINT8> Good = Hii.ListsReceived[0];
  // The list header takes 20 bytes and the header of a package with a five-letter tag 52, so index
  // 72 is the type byte of the first English block.
  const size_t FirstBlock = 20 + 52;
  // The French package begins where the English one ends; the mask removes the type from the
  // length word. Its tag fills bytes 46 to 50, which puts the tag's zero at 51.
  const size_t FrenchStart = 20 + (Read32(Good.data() + 20) & 0xFFFFFF);
  // The faults rely on the list's tail: the last four bytes are the end package, so the byte at
  // size - 5 is the French end block and the very last one is the end package's type.
  const struct {
    const char *Fault;
    std::function<void(std::vector<UINT8> &)> Spoil;
  } Cases[] = {
      {"unknown block type", [&](std::vector<UINT8> &List) { List[FirstBlock] = 0x15; }},
      {"package longer than its blocks", [&](std::vector<UINT8> &List) { List[20] += 2; }},
      {"French end block missing",
       [&](std::vector<UINT8> &List) { List[List.size() - 5] = EFI_HII_SIBT_SKIP2; }},
      {"language unterminated",
       [&](std::vector<UINT8> &List) { List[FrenchStart + 51] = 'x'; }},
      {"no end package", [&](std::vector<UINT8> &List) { List[List.size() - 1] = 0x05; }},
      {"PackageLength past the end package",
       [&](std::vector<UINT8> &List) {
         // The byte and the length grow together, so the length still agrees with the buffer and
         // the sole fault is data behind the end package.
         List.push_back(0);
         List[16] += 1;
       }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Fault);
    std::vector<UINT8> List = Good;
    Case.Spoil(List);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              Hii.Database()->NewPackageList(
                  Hii.Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                  nullptr, &Handle));
    EXPECT_EQ(nullptr, Handle);
  }
  // The one list left is the good one registered at the start; no refused list was stored.
  EXPECT_EQ(1u, Hii.PackageListCount());
}

TEST_F(StringsTest, RemovedListIsGone) {
  const EFI_HII_HANDLE Handle = RegisterCatalogue();
  ASSERT_NE(nullptr, Handle);
  EXPECT_EQ(EFI_SUCCESS, HiiDatabase->RemovePackageList(HiiDatabase, Handle));
  EXPECT_FALSE(Hii.Holds(Handle));
  EXPECT_EQ(EFI_NOT_FOUND, HiiDatabase->RemovePackageList(HiiDatabase, Handle));
  // The buffer size is zero, yet the answer must be EFI_NOT_FOUND: the handle is judged before the
  // size.
  CHAR8 Scratch = 0;
  UINTN Size = 0;
  EXPECT_EQ(EFI_NOT_FOUND, HiiString->GetLanguages(HiiString, Handle, &Scratch, &Size));
}

}  // namespace
