/*
 * Covers how a language is chosen: SelectBestLanguage matches wanted tags against a supported
 * list, GetSupportedLanguages gets that list from HII, and GetPlatformLanguage reads the
 * PlatformLang variable. The matching tests need just the firmware double; those that touch HII or
 * variables mostly use StringsTest. Results are pool buffers owned by the caller, so tests free
 * them and count what is still live. Several tests feed in data without a terminating zero or with
 * an extreme size, because the code must add its own terminator without running past a buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/efi_globals.h"
#include "strings/language.h"
#include "tests/unit/strings_fixture.h"

namespace {

using strings_test::Bytes;
using strings_test::StringsTest;

// Up to three candidates; a null one ends the list early. "(null)" stands
// for no result.
std::string Select(const CHAR8 *Supported, BOOLEAN ThreeLetter, const CHAR8 *First,
                   const CHAR8 *Second = nullptr, const CHAR8 *Third = nullptr) {
  // The closing null is what ends the variable arguments. A null Second makes the call stop there,
  // even if a Third were given.
  CHAR8 *Best = SelectBestLanguage(Supported, ThreeLetter, First, Second, Third, nullptr);
  if (Best == nullptr) return "(null)";
  // The text is copied before the buffer is freed, so callers can compare it without owning
  // anything.
  const std::string Result = Best;
  gBootServices->FreePool(Best);
  return Result;
}

class SelectBestLanguageTest : public ::testing::Test {
 protected:
  rig::HostFirmware Fw;
  // Runs while Fw still exists, so a result that a test forgot to free shows up as a failure of
  // that test.
  void TearDown() override { EXPECT_EQ(0u, Fw.LiveAllocationCount()); }
};

TEST_F(SelectBestLanguageTest, MatchesTagsByPrefixShorteningAtHyphens) {
  // Candidates are tried in order, and a candidate is used up before the next one is taken.
  // "fr-CA" starts no supported entry, so it is cut at the hyphen to "fr", which starts "fr-FR".
  // "de-DE" fails even as "de", so the third candidate decides, and its first tag gives "en-US". A
  // match is a plain prefix, which is why "f" finds "fr-FR" while "Fr" finds nothing.
  const struct {
    const char *Supported;
    const char *First, *Second, *Third;
    const char *Expected;
  } Cases[] = {
      // As message lookup asks: an empty language, the platform's, the list.
      {"en-US;fr-FR", "", "fr-FR", "en-US;fr-FR", "fr-FR"},
      {"en-US;fr-FR", "", "fr", "en-US;fr-FR", "fr-FR"},
      {"en-US;fr-FR", "", "fr-CA", "en-US;fr-FR", "fr-FR"},
      {"en-US;fr-FR", "", "de-DE", "en-US;fr-FR", "en-US"},
      {"en-US;fr-FR", "", "", "en-US;fr-FR", "en-US"},
      {"en-US;fr-FR", "", "FR-fr", "en-US;fr-FR", "en-US"},  // case matters
      {"en-US;fr-FR", "Fr", nullptr, nullptr, "(null)"},
      {"en-US;fr-FR", "f", nullptr, nullptr, "fr-FR"},
      {"en;fr", "en-US", nullptr, nullptr, "en"},
      {"en-US;fr-FR", "fr-FR-x-board", nullptr, nullptr, "fr-FR"},
      {"en-US;fr-FR", ";fr-FR", "en", nullptr, "en-US"},  // a leading ';' is passed over
      {";;en-US;;fr-FR;", "fr-FR", nullptr, nullptr, "fr-FR"},
      {"en-US;fr-FR", "de", "it-IT", nullptr, "(null)"},
      {"", "", "fr-FR", ";en-US", "(null)"},
      {";", "en-US", nullptr, nullptr, "(null)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Supported << " | " << Case.First << " | "
                                    << (Case.Second ? Case.Second : "-"));
    EXPECT_EQ(Case.Expected, Select(Case.Supported, FALSE, Case.First, Case.Second, Case.Third));
  }
}

TEST_F(SelectBestLanguageTest, ResultIsTheWholeEntryInItsOwnBuffer) {
  CHAR8 *Best = SelectBestLanguage("en-US;fr-FR", FALSE, "fr", nullptr);
  ASSERT_NE(nullptr, Best);
  ASSERT_EQ(1u, Fw.LiveAllocationCount());
  // Five characters and a zero: the matched entry alone is copied, neither the short request nor
  // the rest of the list.
  EXPECT_EQ(6u, Fw.LiveAllocations()[0].Size);
  EXPECT_EQ(0, std::memcmp(Best, "fr-FR", 6));
  gBootServices->FreePool(Best);
}

TEST_F(SelectBestLanguageTest, ThreeLetterCodesMatchInThreeCharacterSteps) {
  // The list has no separators, so entries start at offsets 0, 3 and so on. "gfr" does occur in
  // "engfra", but at offset 2, and is no match. A request of four letters is cut to three, and a
  // shorter one matches as a prefix and yields the full code.
  const struct {
    const char *First, *Second;
    const char *Expected;
  } Cases[] = {
      {"fra", nullptr, "fra"}, {"eng", nullptr, "eng"},  {"fr", nullptr, "fra"},
      {"fraX", nullptr, "fra"}, {"deu", "fra", "fra"},   {"deu", nullptr, "(null)"},
      {"", "eng", "eng"},       {"gfr", nullptr, "(null)"},  // only whole steps
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.First);
    EXPECT_EQ(Case.Expected, Select("engfra", TRUE, Case.First, Case.Second));
  }
}

TEST_F(SelectBestLanguageTest, ThreeLetterScanStopsAtTheTerminatorOfAnOddLengthList) {
  // "engfr" then bytes that a walk past the terminator would take for "fra".
  const char Storage[] = {'e', 'n', 'g', 'f', 'r', 0, 'f', 'r', 'a', 0};
  // Entries start at 0 and 3; the next step would be offset 6, beyond the zero at 5, where the
  // planted "fra" begins.
  EXPECT_EQ("(null)", Select(Storage, TRUE, "fra"));
  // The last entry has two letters, and the result must end there too instead of being filled up
  // to three.
  EXPECT_EQ("fr", Select(Storage, TRUE, "fr"));
  // Exactly as long as the list, so that a sanitizer sees any read beyond it.
  std::vector<char> Tight = {'e', 'n', 'g', 'f', 0};
  // After "eng" a single letter remains. Stepping three further would reach offset 6 in a buffer
  // of five bytes.
  EXPECT_EQ("(null)", Select(Tight.data(), TRUE, "xyz"));
}

TEST_F(SelectBestLanguageTest, NoPoolForTheResultEndsTheSearch) {
  Fw.FailAllocation(1);
  // The first candidate matches but cannot be copied. The second would match as well, yet the
  // single allocation call shows that it is not tried.
  EXPECT_EQ(nullptr, SelectBestLanguage("en-US;fr-FR", FALSE, "fr-FR", "en-US", nullptr));
  EXPECT_EQ(1u, Fw.AllocationCalls);
}

TEST_F(StringsTest, SupportedLanguagesComeFromTwoCallsOfGetLanguages) {
  const EFI_HII_HANDLE Handle = RegisterCatalogue();
  // Registering the catalogue has already allocated, so the count is taken relative to this point.
  const size_t Before = Fw.AllocationCalls;
  CHAR8 *Languages = GetSupportedLanguages(Handle);
  ASSERT_NE(nullptr, Languages);
  EXPECT_STREQ("en-US;fr-FR", Languages);
  ASSERT_EQ(2u, Hii.GetLanguagesCalls.size());
  EXPECT_EQ(0u, Hii.GetLanguagesCalls[0].SizeIn);
  // The list has 11 characters and a zero, so the size-only first call reports 12.
  EXPECT_EQ(12u, Hii.GetLanguagesCalls[1].SizeIn);
  EXPECT_EQ(Before + 1, Fw.AllocationCalls);
  EXPECT_EQ(13u, Fw.LiveAllocations()[0].Size);  // and one byte for a terminator
  gBootServices->FreePool(Languages);
}

TEST_F(StringsTest, SupportedLanguagesFailuresGiveNull) {
  const EFI_HII_HANDLE Handle = RegisterCatalogue();
  // Calls tells where the work stopped. The buffer is allocated between the two calls, so running
  // out of pool leaves the count at 1, while a failing second call must also give the buffer back.
  const struct {
    const char *Situation;
    std::function<void()> Arrange;
    EFI_HII_HANDLE Handle;
    size_t Calls;
  } Cases[] = {
      {"first call fails", [&] { Hii.GetLanguagesFailure.OnCall(1, EFI_DEVICE_ERROR); }, Handle,
       1},
      {"unknown handle", [] {}, reinterpret_cast<EFI_HII_HANDLE>(0x1234), 1},
      {"second call fails", [&] { Hii.GetLanguagesFailure.OnCall(2, EFI_DEVICE_ERROR); }, Handle,
       2},
      {"no pool", [&] { Fw.FailAllocation(1); }, Handle, 1},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Situation);
    Hii.GetLanguagesCalls.clear();
    Case.Arrange();
    EXPECT_EQ(nullptr, GetSupportedLanguages(Case.Handle));
    EXPECT_EQ(Case.Calls, Hii.GetLanguagesCalls.size());
    EXPECT_EQ(0u, Fw.LiveAllocationCount());
    // Removes the planned failure so that it cannot leak into the next situation.
    Hii.GetLanguagesFailure.Clear();
  }
}

TEST_F(StringsTest, PlatformLanguageIsReadFromTheVariable) {
  // One byte is added to the stored size whether or not the value has its own zero: 6 + 1 = 7 for
  // a terminated "fr-FR", 5 + 1 = 6 without the zero, and 1 + 1 = 2 for an empty string.
  const struct {
    const char *Situation;
    std::vector<UINT8> Value;
    EFI_STATUS Status;
    const char *Expected;  // null: no value
    size_t Allocated;
  } Cases[] = {
      {"terminated", Bytes("fr-FR"), EFI_SUCCESS, "fr-FR", 7},
      {"stored without its zero", Bytes("fr-FR", false), EFI_SUCCESS, "fr-FR", 6},
      {"empty", Bytes(""), EFI_SUCCESS, "", 2},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Situation);
    Fw.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, Case.Value);
    // Starts as a non-null marker, which proves that the call itself stores the pointer.
    CHAR8 *Value = reinterpret_cast<CHAR8 *>(1);
    EXPECT_EQ(Case.Status, GetPlatformLanguage(&Value));
    ASSERT_NE(nullptr, Value);
    EXPECT_STREQ(Case.Expected, Value);
    ASSERT_EQ(1u, Fw.LiveAllocationCount());
    EXPECT_EQ(Case.Allocated, Fw.LiveAllocations()[0].Size);
    gBootServices->FreePool(Value);
  }
}

TEST_F(StringsTest, LanguageListWithoutTerminatorEndsInsideItsBuffer) {
  const EFI_HII_HANDLE Handle = RegisterCatalogue();
  // The double now answers with five bytes and no zero, so the string ends solely because of the
  // byte added to the buffer.
  Hii.LanguagesAnswer.Set(5, Bytes("en-US", false));
  CHAR8 *Languages = GetSupportedLanguages(Handle);
  ASSERT_NE(nullptr, Languages);
  EXPECT_STREQ("en-US", Languages);
  // The list is both the supported set and the last candidate, as in message lookup; a missing
  // terminator would send either scan out of the buffer.
  EXPECT_EQ("en-US", Select(Languages, FALSE, "fr-FR", Languages));
  gBootServices->FreePool(Languages);
}

// A variable service that reports the largest size there is, then writes
// a short value into whatever it was given.
EFI_STATUS EFIAPI WrappingGetVariable(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *DataSize,
                                      VOID *Data) {
  // Any other size gets the "too small" answer. Adding one terminator byte to MAX_UINTN wraps to
  // 0, and a caller that went on with such a buffer would have six bytes written into it.
  if (*DataSize != MAX_UINTN) {
    *DataSize = MAX_UINTN;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, "fr-FR", 6);
  return EFI_SUCCESS;
}

TEST_F(StringsTest, PlatformLanguageOfTheLargestSizeIsNone) {
  Fw.RuntimeServices()->GetVariable = WrappingGetVariable;
  CHAR8 *Value = reinterpret_cast<CHAR8 *>(1);
  EXPECT_TRUE(EFI_ERROR(GetPlatformLanguage(&Value)));
  EXPECT_EQ(nullptr, Value);
  // The size has to be refused before the pool is asked for anything.
  EXPECT_EQ(0u, Fw.AllocationCalls);
}

TEST_F(StringsTest, PlatformLanguageFailuresGiveNull) {
  CHAR8 *Value = reinterpret_cast<CHAR8 *>(1);
  EXPECT_EQ(EFI_NOT_FOUND, GetPlatformLanguage(&Value));
  EXPECT_EQ(nullptr, Value);

  // The variable exists from here on, so the call gets past the size query and fails at the
  // allocation.
  SetPlatformLang("fr-FR");
  Fw.FailAllocation(1);
  Value = reinterpret_cast<CHAR8 *>(1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, GetPlatformLanguage(&Value));
  EXPECT_EQ(nullptr, Value);

  Fw.VariableStatus = EFI_DEVICE_ERROR;
  Value = reinterpret_cast<CHAR8 *>(1);
  EXPECT_EQ(EFI_DEVICE_ERROR, GetPlatformLanguage(&Value));
  EXPECT_EQ(nullptr, Value);
  EXPECT_EQ(1u, Fw.AllocationCalls);  // only the refused one
}

TEST(SupportedLanguages, WithoutTheStringProtocolGiveNull) {
  rig::HostFirmware Fw;
  // With no HII double present HiiString stays null, so the made-up handle is not passed to a
  // protocol.
  LocateHiiProtocols();
  EXPECT_EQ(nullptr, GetSupportedLanguages(reinterpret_cast<EFI_HII_HANDLE>(0x1234)));
  EXPECT_EQ(0u, Fw.AllocationCalls);
}

}  // namespace
