/*
 * Pins down the edge cases of the bounded and unbounded string helpers, the buffer overlap test
 * and the bounded copy. The helpers are called directly on literals and local arrays, and results
 * are checked by value, sign or pointer. The copy tests build on the overlap rule: a source that
 * only touches the destination is accepted, while one inside its capacity is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace {

TEST(StringLengths, PlainAndBounded) {
  EXPECT_EQ(0u, StrLength(u""));
  EXPECT_EQ(0u, AsciiStrLength(""));
  EXPECT_EQ(5u, StrLength(u"en-US"));
  const std::u16string Long(300, u'x');
  // A result equal to the bound means no terminator was met within it: 300 units give 256 here,
  // and the full 300 under a bound of 1000.
  EXPECT_EQ(256u, StrLengthBounded(Long.c_str(), 256));
  EXPECT_EQ(300u, StrLengthBounded(Long.c_str(), 1000));
  EXPECT_EQ(0u, StrLengthBounded(nullptr, 256));
  EXPECT_EQ(0u, AsciiStrLengthBounded(nullptr));
}

TEST(StringLengths, AsciiBoundIsOneMillionAndOne) {
  std::string Text(1000000, 'a');
  EXPECT_EQ(1000000u, AsciiStrLengthBounded(Text.c_str()));
  Text.append(5, 'a');
  // 1000005 characters are reported as 1000001, so a result above 1000000 means too long, not the
  // real length.
  EXPECT_EQ(1000001u, AsciiStrLengthBounded(Text.c_str()));
}

TEST(StrCompare, SignFollowsFirstDifferingUnit) {
  EXPECT_EQ(0, StrCompare(u"-h", u"-h"));
  EXPECT_LT(StrCompare(u"-h", u"-m"), 0);
  // The second unit decides, 'h' against '-', although the right string is longer.
  EXPECT_GT(StrCompare(u"-h", u"--help"), 0);
  // Units are compared unsigned: U+FFFF is above 'a'.
  EXPECT_GT(StrCompare(u"\uFFFF", u"a"), 0);
}

TEST(StrFind, Occurrences) {
  const CHAR16 *Text = u"fs0:\\dir\\..\\x";
  EXPECT_EQ(Text, StrFind(Text, u""));
  // The backslash at index 4 is followed by 'd', so the search must drop that partial match and go
  // on to index 8.
  EXPECT_EQ(Text + 8, StrFind(Text, u"\\.."));
  EXPECT_EQ(Text + 12, StrFind(Text, u"x"));       // at the very end
  EXPECT_EQ(nullptr, StrFind(Text, u"\\xy"));      // longer than what is left
  EXPECT_EQ(nullptr, StrFind(u"abc", u"abcd"));
  EXPECT_EQ(nullptr, StrFind(u"", u"a"));
}

TEST(AsciiStrnCompare, BoundedPrefixComparison) {
  EXPECT_EQ(0, AsciiStrnCompare("en-US", "en", 2));
  // The third character decides: '-' against the terminator of the shorter string.
  EXPECT_GT(AsciiStrnCompare("en-US", "en", 3), 0);
  EXPECT_EQ(0, AsciiStrnCompare("abc", "xyz", 0));
  EXPECT_LT(AsciiStrnCompare("fr", "fr-FR", 5), 0);
  // Characters are taken as signed bytes.
  EXPECT_LT(AsciiStrnCompare("\x80", "a", 1), 0);
}

TEST(BuffersOverlap, HalfOpenRanges) {
  char Memory[64] = {};
  EXPECT_TRUE(BuffersOverlap(Memory, 8, Memory, 8));
  EXPECT_TRUE(BuffersOverlap(Memory + 4, 8, Memory, 8));
  // Only byte 7 is shared, the smallest overlap there can be.
  EXPECT_TRUE(BuffersOverlap(Memory, 8, Memory + 7, 8));
  EXPECT_FALSE(BuffersOverlap(Memory + 8, 8, Memory, 8));  // touching only
  EXPECT_FALSE(BuffersOverlap(Memory, 8, Memory + 8, 8));
}

class StrCopyBoundedTest : public ::testing::Test {
 protected:
  CHAR16 Memory[600];
};

TEST_F(StrCopyBoundedTest, CopiesWhatFitsWithItsTerminator) {
  // 255 units and the terminator fill the 256 units exactly; the 256 units of the next test need
  // 257.
  const std::u16string Source(255, u'p');
  CHAR16 Target[256];
  EXPECT_EQ(EFI_SUCCESS, StrCopyBounded(Target, 256, Source.c_str()));
  EXPECT_EQ(Source, std::u16string(Target));
}

TEST_F(StrCopyBoundedTest, RefusalsLeaveTheDestinationUntouched) {
  CHAR16 Target[256];
  Target[0] = u'#';
  const std::u16string TooLong(256, u'p');
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, StrCopyBounded(Target, 256, TooLong.c_str()));
  EXPECT_EQ(EFI_INVALID_PARAMETER, StrCopyBounded(Target, 256, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, StrCopyBounded(nullptr, 256, u"x"));
  EXPECT_EQ(u'#', Target[0]);
}

TEST_F(StrCopyBoundedTest, SourceInsideTheDestinationCapacityIsDenied) {
  // The source starts far behind what the copy would write, but inside the
  // 512 bytes of the destination: refused all the same.
  CHAR16 *Destination = Memory;
  // Unit 200 lies below the capacity of 256 units, though the copy itself would write only units 0
  // and 1.
  CHAR16 *Source = Memory + 200;
  Source[0] = u'a';
  Source[1] = 0;
  Destination[0] = u'#';
  EXPECT_EQ(EFI_ACCESS_DENIED, StrCopyBounded(Destination, 256, Source));
  EXPECT_EQ(u'#', Destination[0]);
}

TEST_F(StrCopyBoundedTest, SourceEndingWhereTheDestinationBeginsIsCopied) {
  CHAR16 *Source = Memory;
  Source[0] = u'o';
  Source[1] = u'k';
  Source[2] = 0;
  // The source takes units 0 to 2 with its terminator, so the ranges touch at unit 3 without
  // overlapping.
  CHAR16 *Destination = Memory + 3;
  EXPECT_EQ(EFI_SUCCESS, StrCopyBounded(Destination, 256, Source));
  EXPECT_EQ(std::u16string(u"ok"), std::u16string(Destination));
}

}  // namespace
