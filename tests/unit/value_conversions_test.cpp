/*
 * Checks the texts that the format engine gives for a status (%r), a GUID (%g) and a time (%t).
 * Render and RenderAscii pass their variable arguments through FormatToBuffer into a 128-character
 * buffer and return a copy, so each test compares whole strings, in UCS-2 or in ASCII.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "firmware/efi_system_table.h"
#include "print/format_engine.h"
#include "print/value_conversions.h"

namespace {

// Formats as a message is formatted: UCS-2 format into a UCS-2 buffer.
std::u16string Render(const CHAR16 *Format, ...) {
  CHAR16 Buffer[128];
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Count = FormatToBuffer(Buffer, 128, FMT_IN_UCS2 | FMT_OUT_UCS2, Format, List);
  VA_END(List);
  // The returned count leaves out the terminating null.
  EXPECT_EQ(Count, std::u16string(Buffer).size());
  return Buffer;
}

std::string RenderAscii(const CHAR8 *Format, ...) {
  CHAR8 Buffer[128];
  VA_LIST List;
  VA_START(List, Format);
  FormatToBuffer(Buffer, 128, 0, Format, List);
  VA_END(List);
  return Buffer;
}

TEST(StatusConversion, NamesAndHexadecimalFallback) {
  // The rows sit at the edges of the named ranges: 5 is the last named warning and 6 falls back to
  // eight hex digits; error 33 (0x80000021) has a name and 34 does not.
  const struct {
    EFI_STATUS Status;
    const char16_t *Text;
  } Cases[] = {
      {0, u"Success"},
      {5, u"Warning Stale Data"},
      {6, u"00000006"},
      {0x80000000, u"80000000"},
      {0x80000001, u"Load Error"},
      {0x80000002, u"Invalid Parameter"},
      {0x8000000E, u"Not Found"},
      {0x8000001D, u"Reserved (29)"},
      {0x8000001F, u"End of File"},
      {0x80000021, u"Compromised Data"},
      {0x80000022, u"80000022"},
      {0x7FFFFFFF, u"7FFFFFFF"},
      {0xFFFFFFFF, u"FFFFFFFF"},
  };
  for (const auto &Case : Cases) EXPECT_EQ(Case.Text, Render(u"%r", Case.Status)) << Case.Status;
}

TEST(StatusConversion, EveryNamedStatusHasItsOwnName) {
  // The set drops duplicates, so two statuses sharing a text would make it smaller than the 6 + 33
  // = 39 renderings put in.
  std::set<std::u16string> Names;
  for (EFI_STATUS Status = 0; Status <= 5; ++Status) Names.insert(Render(u"%r", Status));
  for (EFI_STATUS Code = 1; Code <= 33; ++Code) Names.insert(Render(u"%r", EFI_ERROR_BIT | Code));
  EXPECT_EQ(STATUS_NAME_COUNT, Names.size());
  for (const std::u16string &Name : Names) EXPECT_FALSE(Name.empty() || Name[0] == u'0');
}

TEST(StatusConversion, LaidOutLikeAString) {
  // Precision cuts the name, width pads it on the left and a minus pads on the right: Success has
  // 7 characters, so width 12 adds 5 spaces.
  EXPECT_EQ(u"Not", Render(u"%.3r", EFI_NOT_FOUND));
  EXPECT_EQ(u"     Success", Render(u"%12r", EFI_SUCCESS));
  EXPECT_EQ(u"00000006  |", Render(u"%-10r|", static_cast<EFI_STATUS>(6)));
}

TEST(GuidConversion, ThirtySixCapitalHexDigitsInFiveGroups) {
  EXPECT_EQ(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", Render(u"%g", &EFI_GLOBAL_VARIABLE));
  const EFI_GUID Small = {1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 4}};
  EXPECT_EQ(u"00000001-0002-0003-0000-000000000004", Render(u"%g", &Small));
  const EFI_GUID Full = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(u"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", Render(u"%g", &Full));
  // 32 digits and 4 hyphens make 36 characters, so width 40 adds 4 spaces.
  EXPECT_EQ("[    8BE4DF61-93CA-11D2-AA0D-00E098032B8C]", RenderAscii("[%40g]", &EFI_GLOBAL_VARIABLE));
}

TEST(TimeConversion, MonthDayYearHourMinute) {
  EFI_TIME Time = {};
  Time.Year = 2024;
  Time.Month = 3;
  Time.Day = 9;
  Time.Hour = 8;
  Time.Minute = 5;
  Time.Second = 7;
  EXPECT_EQ(u"03/09/2024  08:05", Render(u"%t", &Time));
  // A year of five digits is printed whole, not cut to four.
  Time.Year = 12345;
  EXPECT_EQ(u"03/09/12345  08:05", Render(u"%t", &Time));
  EXPECT_EQ("03/09/12345  08:05", RenderAscii("%t", &Time));
}

TEST(ValueConversions, NullPointersHaveTheirOwnTexts) {
  EXPECT_EQ(u"<null guid>", Render(u"%g", static_cast<EFI_GUID *>(nullptr)));
  EXPECT_EQ(u"<null time>", Render(u"%t", static_cast<EFI_TIME *>(nullptr)));
}

TEST(ValueConversions, NestedRenderingLeavesTheOuterArgumentsInOrder) {
  EFI_TIME Time = {};
  Time.Year = 2024;
  Time.Month = 12;
  Time.Day = 31;
  Time.Hour = 23;
  Time.Minute = 59;
  // The numbers 1 to 4 stand between the other conversions as markers: if one of those took too
  // few or too many arguments, the values after it would shift.
  EXPECT_EQ(u"1 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 2 Access Denied 3 12/31/2024  23:59 4",
            Render(u"%d %g %d %r %d %t %d", 1, &EFI_GLOBAL_VARIABLE, 2, EFI_ACCESS_DENIED, 3, &Time,
                   4));
}

}  // namespace
