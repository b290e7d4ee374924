/*
 * Checks the text formatter and its helpers for padding, digit conversion and 64-bit division.
 * Tables of cases run in each combination of one-byte and two-byte format and output: FormatText
 * supplies the format in the needed width, RenderCase passes the argument with the type its
 * directive expects, and OutputBuffer shows what was written and where writing stopped.
 * ExpectRendered joins these and repeats the call in measure-only mode, whose count must equal the
 * rendered length. The remaining tests cover cutting, rejected calls, width conversion and
 * argument order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/math.h"
#include "print/format_engine.h"
#include "print/print.h"

namespace {

constexpr UINT8 SENTINEL = 0xEE;

// The engine through its variadic door, under a short name.
constexpr auto &FormatWith = FormatToBufferVariadic;

// One combination of format width and output width.
struct Mode {
  const char *Name;
  bool Ucs2Format;
  bool Ucs2Output;

  UINTN Flags() const { return (Ucs2Format ? FMT_IN_UCS2 : 0) | (Ucs2Output ? FMT_OUT_UCS2 : 0); }
  UINTN CharSize() const { return Ucs2Output ? 2 : 1; }
};

const Mode Modes[] = {
    {"Ucs2ToUcs2", true, true},
    {"AsciiToAscii", false, false},
    {"Ucs2ToAscii", true, false},
    {"AsciiToUcs2", false, true},
};

// A format given as bytes, held in the width the mode asks for.
class FormatText {
 public:
  FormatText(const std::string &Text, bool Ucs2) : Ascii(Text), Ucs2(Ucs2) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
    // wide string.
    for (unsigned char Byte : Text) Wide.push_back(Byte);
  }
  const VOID *Get() const {
    return Ucs2 ? static_cast<const VOID *>(Wide.c_str()) : static_cast<const VOID *>(Ascii.c_str());
  }

 private:
  std::string Ascii;
  std::u16string Wide;
  bool Ucs2;
};

// An output buffer filled with a sentinel, read back as code units.
class OutputBuffer {
 public:
  // Four spare characters beyond the stated capacity keep a small overrun inside the vector, where
  // UntouchedFrom can see it.
  OutputBuffer(UINTN Chars, UINTN CharSize) : Bytes((Chars + 4) * CharSize, SENTINEL), Size(CharSize) {}
  VOID *Data() { return Bytes.data(); }
  UINTN Unit(UINTN Index) const {
    if (Size == 1) return Bytes[Index];
    return Bytes[2 * Index] | static_cast<UINTN>(Bytes[2 * Index + 1]) << 8;
  }
  std::u16string Text(UINTN Count) const {
    std::u16string Result;
    for (UINTN Index = 0; Index < Count; ++Index) Result.push_back(static_cast<char16_t>(Unit(Index)));
    return Result;
  }
  // True when no byte from the given character on was written.
  bool UntouchedFrom(UINTN Index) const {
    for (UINTN Byte = Index * Size; Byte < Bytes.size(); ++Byte)
      if (Bytes[Byte] != SENTINEL) return false;
    return true;
  }

 private:
  std::vector<UINT8> Bytes;
  UINTN Size;
};

std::u16string Widen(const std::string &Text) {
  std::u16string Result;
  for (unsigned char Byte : Text) Result.push_back(Byte);
  return Result;
}

// Names the argument a directive reads, because a variadic call carries no type: Int is a 32-bit
// value, Int64 a 64-bit one, and the Star kinds put an extra 32-bit value before the main
// argument.
enum class Arg { None, Int, Int64, Ucs2, Ascii, StarInt, StarUcs2 };

struct Case {
  const char *Format;
  Arg Kind;
  INT64 Value;          // Int, Int64, StarInt; the star value for StarUcs2
  const char *String;   // Ucs2, Ascii, StarUcs2; null passes a null pointer
  const char *Expected;
};

// Renders one case in one mode; Size characters of buffer, terminator included.
UINTN RenderCase(const Case &Item, const Mode &In, VOID *Buffer, UINTN Size, UINTN ExtraFlags) {
  const FormatText Format(Item.Format, In.Ucs2Format);
  const std::u16string Wide = Item.String != nullptr ? Widen(Item.String) : std::u16string();
  const CHAR16 *WideArg = Item.String != nullptr ? Wide.c_str() : nullptr;
  const UINTN Flags = In.Flags() | ExtraFlags;
  switch (Item.Kind) {
    case Arg::None: return FormatWith(Buffer, Size, Flags, Format.Get());
    // The cast keeps the low 32 bits, so table value 0xFFFFFFFF arrives as -1; %d prints -1 and %u
    // prints 4294967295.
    case Arg::Int: return FormatWith(Buffer, Size, Flags, Format.Get(), static_cast<INT32>(Item.Value));
    case Arg::Int64: return FormatWith(Buffer, Size, Flags, Format.Get(), Item.Value);
    case Arg::Ucs2: return FormatWith(Buffer, Size, Flags, Format.Get(), WideArg);
    case Arg::Ascii: return FormatWith(Buffer, Size, Flags, Format.Get(), Item.String);
    case Arg::StarInt:
      return FormatWith(Buffer, Size, Flags, Format.Get(), 5, static_cast<INT32>(Item.Value));
    case Arg::StarUcs2:
      return FormatWith(Buffer, Size, Flags, Format.Get(), static_cast<INT32>(Item.Value), WideArg);
  }
  return 0;
}

void ExpectRendered(const Case &Item, const Mode &In) {
  SCOPED_TRACE(std::string("format \"") + Item.Format + "\"");
  constexpr UINTN CHARS = 64;
  OutputBuffer Out(CHARS, In.CharSize());
  const UINTN Result = RenderCase(Item, In, Out.Data(), CHARS, 0);
  const std::u16string Expected = Widen(Item.Expected);
  // A wrong length ends this case here, since the later checks index by Result; the calling loop
  // still goes on to the next case.
  ASSERT_EQ(Expected.size(), Result);
  EXPECT_EQ(Expected, Out.Text(Result));
  EXPECT_EQ(0u, Out.Unit(Result)) << "terminator";
  EXPECT_TRUE(Out.UntouchedFrom(Result + 1));
  EXPECT_EQ(Result, RenderCase(Item, In, nullptr, CHARS, FMT_MEASURE_ONLY)) << "measure only";
}

// Several rows fix rules that differ from standard printf. Hex digits are upper case even for %x,
// while %X and %p also pad with zeros. An unknown directive prints its own letter, and a format
// ending inside a directive still pads: "%5" gives five spaces. A string precision above the
// length acts as a width, so "%.5s" of ab gives three spaces and ab. With commas the zero flag
// pads with spaces: 1234567 under "%,010d" is nine characters after one space. Flags may follow
// digits, and the later width counts, as in "%3-5d".
const Case EdgeCases[] = {
    {"%d", Arg::Int, 0, nullptr, "0"},
    {"%.0d", Arg::Int, 0, nullptr, ""},
    {"%+.0d", Arg::Int, 0, nullptr, "+"},
    {"% .0d", Arg::Int, 0, nullptr, " "},
    {"%5.0d", Arg::Int, 0, nullptr, "     "},
    {"%5d", Arg::Int, -42, nullptr, "  -42"},
    {"%-5d", Arg::Int, -42, nullptr, "-42  "},
    {"%05d", Arg::Int, -42, nullptr, "-0042"},
    {"%+05d", Arg::Int, 42, nullptr, "+0042"},
    {"%-05d", Arg::Int, 42, nullptr, "42   "},
    {"%5.3d", Arg::Int, 7, nullptr, "  007"},
    {"%05.3d", Arg::Int, 7, nullptr, "  007"},
    {"%.3d", Arg::Int, -7, nullptr, "-007"},
    {"%+5.3d", Arg::Int, 7, nullptr, " +007"},
    {"% +d", Arg::Int, 5, nullptr, "+5"},
    {"%3-5d", Arg::Int, 42, nullptr, "42   "},
    {"a%db", Arg::Int, 1, nullptr, "a1b"},
    {"%,d", Arg::Int, 1234567, nullptr, "1,234,567"},
    {"%,d", Arg::Int, -1234, nullptr, "-1,234"},
    {"%,d", Arg::Int, 123, nullptr, "123"},
    {"%,d", Arg::Int, 12345, nullptr, "12,345"},
    {"%,d", Arg::Int, 123456, nullptr, "123,456"},
    {"%,010d", Arg::Int, 1234567, nullptr, " 1,234,567"},
    {"%,.5d", Arg::Int, 7, nullptr, "7"},
    {"%,x", Arg::Int, 1234567, nullptr, "12D687"},
    {"%d", Arg::Int, 0xFFFFFFFF, nullptr, "-1"},
    {"%u", Arg::Int, 0xFFFFFFFF, nullptr, "4294967295"},
    {"%+u", Arg::Int, 5, nullptr, "5"},
    {"% u", Arg::Int, 5, nullptr, " 5"},
    {"%ld", Arg::Int64, LLONG_MIN, nullptr, "-9223372036854775808"},
    {"%lu", Arg::Int64, -1, nullptr, "18446744073709551615"},
    {"%,Lu", Arg::Int64, -1, nullptr, "18,446,744,073,709,551,615"},
    {"%x", Arg::Int, 255, nullptr, "FF"},
    {"%+x", Arg::Int, 255, nullptr, "+FF"},
    {"%4x", Arg::Int, 255, nullptr, "  FF"},
    {"%4X", Arg::Int, 255, nullptr, "00FF"},
    {"%08x", Arg::Int, 255, nullptr, "000000FF"},
    {"%x", Arg::Int, -1, nullptr, "FFFFFFFF"},
    {"%.0x", Arg::Int, 0, nullptr, ""},
    {"%lx", Arg::Int64, -1, nullptr, "FFFFFFFFFFFFFFFF"},
    {"%p", Arg::Int, 0x1234, nullptr, "1234"},
    {"%8p", Arg::Int, 0x1234, nullptr, "00001234"},
    {"%+ 8p", Arg::Int, 0x1234, nullptr, "00001234"},
    {"%*d", Arg::StarInt, 42, nullptr, "   42"},
    {"%c", Arg::Int, 0x41, nullptr, "A"},
    {"%c", Arg::Int, 0, nullptr, " "},
    {"%5c", Arg::Int, 0x10041, nullptr, "    A"},
    {"%-4c|", Arg::Int, 0x42, nullptr, "B   |"},
    {"%s", Arg::Ucs2, 0, nullptr, "<null string>"},
    {"%a", Arg::Ascii, 0, nullptr, "<null string>"},
    {"%S", Arg::Ucs2, 0, "ab", "ab"},
    {"%a", Arg::Ascii, 0, "bytes", "bytes"},
    {"%5s", Arg::Ucs2, 0, "ab", "   ab"},
    {"%05s", Arg::Ucs2, 0, "ab", "   ab"},
    {"%-5s", Arg::Ucs2, 0, "ab", "ab   "},
    {"%.3s", Arg::Ucs2, 0, "abcdef", "abc"},
    {"%.5s", Arg::Ucs2, 0, "ab", "   ab"},
    {"%.*s", Arg::StarUcs2, 2, "abcdef", "ab"},
    {"%-6.3a|", Arg::Ascii, 0, "abcdef", "abc   |"},
    {"%%", Arg::None, 0, nullptr, "%"},
    {"%q", Arg::None, 0, nullptr, "q"},
    {"%3q", Arg::None, 0, nullptr, "  q"},
    {"%", Arg::None, 0, nullptr, ""},
    {"%5", Arg::None, 0, nullptr, "     "},
    {"%-3", Arg::None, 0, nullptr, "   "},
    {"", Arg::None, 0, nullptr, ""},
};

// A line feed comes out as CR LF, and a CR next to it joins the same pair instead of adding
// another. Pairing runs left to right: in \n\r\n the first two make one pair and the last \n makes
// a second, while in \r\n\r the final CR stands alone. A pair counts as two characters for
// padding, so "%3\n" gets one space.
const Case LineBreaks[] = {
    {"\n", Arg::None, 0, nullptr, "\r\n"},
    {"\n\r", Arg::None, 0, nullptr, "\r\n"},
    {"\r\n", Arg::None, 0, nullptr, "\r\n"},
    {"\r", Arg::None, 0, nullptr, "\r"},
    {"a\rb", Arg::None, 0, nullptr, "a\rb"},
    {"\n\n", Arg::None, 0, nullptr, "\r\n\r\n"},
    {"\r\r", Arg::None, 0, nullptr, "\r\r"},
    {"\n\r\n", Arg::None, 0, nullptr, "\r\n\r\n"},
    {"\r\n\r", Arg::None, 0, nullptr, "\r\n\r"},
    {"%\n\r", Arg::None, 0, nullptr, "\r\n"},
    {"%3\n", Arg::None, 0, nullptr, " \r\n"},
    {"%-3\r|", Arg::None, 0, nullptr, "\r  |"},
};

class FormatEngine : public ::testing::TestWithParam<Mode> {};

TEST_P(FormatEngine, EdgeCases) {
  for (const Case &Item : EdgeCases) ExpectRendered(Item, GetParam());
}

TEST_P(FormatEngine, LineFeedsBecomeCrLfOnce) {
  for (const Case &Item : LineBreaks) ExpectRendered(Item, GetParam());
}

TEST_P(FormatEngine, SizeOneWritesOnlyTheTerminator) {
  const Mode &In = GetParam();
  const FormatText Format("abc%d", In.Ucs2Format);
  OutputBuffer Out(1, In.CharSize());
  EXPECT_EQ(0u, FormatWith(Out.Data(), 1, In.Flags(), Format.Get(), 5));
  EXPECT_EQ(0u, Out.Unit(0));
  EXPECT_TRUE(Out.UntouchedFrom(1));
}

TEST_P(FormatEngine, LongOutputIsCutBeforeTheLastSlot) {
  const Mode &In = GetParam();
  // Cut output keeps Size - 1 characters and a terminator, and the count is what was stored, not
  // the full length. 1234567 under %10d begins with three spaces, so size 4 yields just those;
  // ab\ncd at size 4 ends between CR and LF.
  const struct {
    const char *Format;
    UINTN Size;
    const char *Expected;
  } Cuts[] = {
      {"Hello, world", 6, "Hello"},
      {"%10d", 4, "   "},
      {"%,d!", 4, "1,2"},
      {"ab\ncd", 4, "ab\r"},
  };
  for (const auto &Cut : Cuts) {
    SCOPED_TRACE(Cut.Format);
    const FormatText Format(Cut.Format, In.Ucs2Format);
    OutputBuffer Out(Cut.Size, In.CharSize());
    EXPECT_EQ(Cut.Size - 1, FormatWith(Out.Data(), Cut.Size, In.Flags(), Format.Get(), 1234567));
    EXPECT_EQ(Widen(Cut.Expected), Out.Text(Cut.Size - 1));
    EXPECT_EQ(0u, Out.Unit(Cut.Size - 1));
    EXPECT_TRUE(Out.UntouchedFrom(Cut.Size));
  }
}

TEST_P(FormatEngine, MeasureOnlyCountsTheWholeOutputAndWritesNothing) {
  const Mode &In = GetParam();
  const FormatText Format("%s: %,d\n", In.Ucs2Format);
  OutputBuffer Out(4, In.CharSize());
  // The word blocks is 6, the colon and space 2, 1,234,567 is 9 and CR LF 2, together 19. The size
  // of 4 does not cut the count, and %s takes a two-byte string even when the format is one-byte.
  EXPECT_EQ(19u, FormatWith(Out.Data(), 4, In.Flags() | FMT_MEASURE_ONLY, Format.Get(), u"blocks",
                            1234567));
  EXPECT_TRUE(Out.UntouchedFrom(0));
  EXPECT_EQ(19u, FormatWith(nullptr, 0, In.Flags() | FMT_MEASURE_ONLY, Format.Get(), u"blocks",
                            1234567));
}

TEST_P(FormatEngine, MeasureOnlyCountStopsAtTheLargestValueInsteadOfWrapping) {
  const Mode &In = GetParam();
  const FormatText Format("%*c%*c%*c", In.Ucs2Format);
  // Three widths of 0x60000000 sum to 0x120000000, too large for 32 bits, so the count stays at
  // the maximum. The second call totals 0xC0000000 plus one character for width 0, which still
  // fits.
  EXPECT_EQ(MAX_UINTN, FormatWith(nullptr, 1, In.Flags() | FMT_MEASURE_ONLY, Format.Get(),
                                  0x60000000, 'a', 0x60000000, 'b', 0x60000000, 'c'));
  EXPECT_EQ(0xC0000001u,
            FormatWith(nullptr, 1, In.Flags() | FMT_MEASURE_ONLY, Format.Get(), 0x60000000, 'a',
                       0x60000000, 'b', 0, 'c'));
}

TEST_P(FormatEngine, RejectedCallsReturnZeroAndWriteNothing) {
  const Mode &In = GetParam();
  const FormatText Format("abc", In.Ucs2Format);
  OutputBuffer Out(8, In.CharSize());
  EXPECT_EQ(0u, FormatWith(Out.Data(), 8, In.Flags(), nullptr));
  EXPECT_EQ(0u, FormatWith(nullptr, 0, In.Flags() | FMT_MEASURE_ONLY, nullptr));
  EXPECT_EQ(0u, FormatWith(nullptr, 8, In.Flags(), Format.Get()));
  EXPECT_EQ(0u, FormatWith(Out.Data(), 0, In.Flags(), Format.Get()));
  EXPECT_EQ(0u, FormatWith(Out.Data(), FORMAT_MAX_CHARS + 1, In.Flags(), Format.Get()));
  EXPECT_EQ(0u, FormatWith(nullptr, FORMAT_MAX_CHARS + 1, In.Flags() | FMT_MEASURE_ONLY,
                           Format.Get()));
  EXPECT_TRUE(Out.UntouchedFrom(0));
}

TEST_P(FormatEngine, FormatOfOneMillionCharactersIsTheLongestAccepted) {
  const Mode &In = GetParam();
  const FormatText Longest(std::string(FORMAT_MAX_CHARS, 'x'), In.Ucs2Format);
  const FormatText TooLong(std::string(FORMAT_MAX_CHARS + 1, 'x'), In.Ucs2Format);
  OutputBuffer Out(10, In.CharSize());
  // Format length is checked apart from output size: ten slots would cut this text anyway, yet one
  // character too many gives 0 instead of 9.
  EXPECT_EQ(0u, FormatWith(Out.Data(), 10, In.Flags(), TooLong.Get()));
  EXPECT_EQ(0u, FormatWith(nullptr, 0, In.Flags() | FMT_MEASURE_ONLY, TooLong.Get()));
  EXPECT_TRUE(Out.UntouchedFrom(0));
  EXPECT_EQ(9u, FormatWith(Out.Data(), 10, In.Flags(), Longest.Get()));
  EXPECT_EQ(FORMAT_MAX_CHARS,
            FormatWith(nullptr, FORMAT_MAX_CHARS, In.Flags() | FMT_MEASURE_ONLY, Longest.Get()));
}

INSTANTIATE_TEST_SUITE_P(Widths, FormatEngine, ::testing::ValuesIn(Modes),
                         [](const ::testing::TestParamInfo<Mode> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST(FormatEngineWidths, ConversionBetweenWidthsKeepsTheLowByte) {
  UINT8 Ascii[8];
  // U+0141 keeps its low byte 0x41, which is A. In the same way U+20AC becomes 0xAC and 0x263A
  // becomes 0x3A, a colon. The compared lengths include the terminator.
  EXPECT_EQ(2u, FormatWith(Ascii, 8, FMT_IN_UCS2, u"\u0141x"));
  EXPECT_EQ(0, std::memcmp(Ascii, "Ax", 3));
  EXPECT_EQ(3u, FormatWith(Ascii, 8, FMT_IN_UCS2, u"%s%c", u"\u20ACz", 0x263A));
  EXPECT_EQ(0, std::memcmp(Ascii, "\xAC" "z:", 4));

  CHAR16 Wide[8];
  // Widening must zero-extend: byte 0xE9 becomes U+00E9, not U+FFE9. A %c value keeps its 16 bits
  // when the output is two-byte.
  EXPECT_EQ(3u, FormatWith(Wide, 8, FMT_OUT_UCS2, "\xE9%a%c", "\xFF", 0x263A));
  EXPECT_EQ(std::u16string(u"\u00E9\u00FF\u263A"), std::u16string(Wide));
}

TEST(FormatEngineArguments, TakenInDirectiveOrderWith64BitValuesInTwoSlots) {
  CHAR16 Out[64];
  // A 64-bit value read as one slot would shift the arguments after it. For the string, 6 is the
  // width and 2 the precision, giving ab and four spaces; -5000000000 does not fit 32 bits, so a
  // lost upper half would show.
  const UINTN Count =
      FormatWith(Out, 64, FMT_IN_UCS2 | FMT_OUT_UCS2, u"%lx|%d|%-*.*s|%c|%ld", 0x1122334455667788ULL,
                 -3, 6, 2, u"abcdef", 0x5A, static_cast<INT64>(-5000000000LL));
  const std::u16string Expected = u"1122334455667788|-3|ab    |Z|-5000000000";
  EXPECT_EQ(Expected.size(), Count);
  EXPECT_EQ(Expected, std::u16string(Out));
}

TEST(FillCharacters, WritesUnderTheLimitLowByteFirst) {
  UINT8 Bytes[8];
  std::memset(Bytes, SENTINEL, sizeof Bytes);
  // Partial characters are not written: of five bytes, two 2-byte characters use four and the
  // fifth stays untouched. The result points just past the last one.
  EXPECT_EQ(Bytes + 4, FillCharacters(Bytes, Bytes + 5, 10, 0x1234, 2));
  const UINT8 Wide[] = {0x34, 0x12, 0x34, 0x12, SENTINEL};
  EXPECT_EQ(0, std::memcmp(Bytes, Wide, sizeof Wide));

  std::memset(Bytes, SENTINEL, sizeof Bytes);
  EXPECT_EQ(Bytes + 3, FillCharacters(Bytes, Bytes + 3, 10, 0x141, 1));
  EXPECT_EQ(0, std::memcmp(Bytes, "AAA\xEE", 4));
  EXPECT_EQ(Bytes + 2, FillCharacters(Bytes, Bytes + 6, 2, '-', 1));
  EXPECT_EQ(0, std::memcmp(Bytes, "--A\xEE", 4));

  std::memset(Bytes, SENTINEL, sizeof Bytes);
  EXPECT_EQ(Bytes, FillCharacters(Bytes, Bytes + 8, 0, 'x', 1));
  EXPECT_EQ(Bytes, FillCharacters(Bytes, Bytes + 8, -1, 'x', 2));
  EXPECT_EQ(Bytes + 8, FillCharacters(Bytes + 8, Bytes + 8, 3, 'x', 1));
  for (UINT8 Byte : Bytes) EXPECT_EQ(SENTINEL, Byte);
}

TEST(ValueToReversedDigits, StoresDigitsBackwardsAfterAZeroByte) {
  // The zero byte at index 0 ends a backward walk from the returned pointer, which is at the most
  // significant digit. 1234 is stored as 4, 3, 2, 1 at indexes 1 to 4. The value 0 still gives one
  // digit.
  UINT8 Scratch[FORMAT_SCRATCH_SIZE];
  std::memset(Scratch, SENTINEL, sizeof Scratch);
  EXPECT_EQ(Scratch + 1, ValueToReversedDigits(Scratch, 10, 0));
  EXPECT_EQ(0, std::memcmp(Scratch, "\0" "0", 2));

  EXPECT_EQ(Scratch + 4, ValueToReversedDigits(Scratch, 10, 1234));
  EXPECT_EQ(0, std::memcmp(Scratch, "\0" "4321", 5));

  // The largest 64-bit value has 20 decimal digits, so the scratch needs at least 21 bytes with
  // the zero byte.
  const UINT8 *Top = ValueToReversedDigits(Scratch, 10, ~0ULL);
  ASSERT_EQ(Scratch + 20, Top);
  std::string Forward;
  for (const UINT8 *Digit = Top; *Digit != 0; --Digit) Forward.push_back(static_cast<char>(*Digit));
  EXPECT_EQ("18446744073709551615", Forward);

  EXPECT_EQ(Scratch + 16, ValueToReversedDigits(Scratch, 16, 0xFEDCBA9876543210ULL));
  EXPECT_EQ(0, std::memcmp(Scratch, "\0" "0123456789ABCDEF", 17));
}

TEST(DivU64x32Remainder, MatchesNativeDivision) {
  // The dividends lie on both sides of 2^32 and the divisors on both sides of 2^31.
  // 0x8000000000000000 divided by 0xFFFFFFFF leaves 0x80000000, a remainder with its top bit set.
  const UINT64 Dividends[] = {0,           1,           9,
                              10,          0xFFFFFFFFULL, 0x100000000ULL,
                              0x123456789ABCDEF0ULL, 0x8000000000000000ULL, 10000000000000000000ULL,
                              ~0ULL};
  const UINT32 Divisors[] = {1, 2, 3, 7, 10, 16, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                             0xFFFFFFFF};
  for (UINT64 Dividend : Dividends) {
    for (UINT32 Divisor : Divisors) {
      UINT32 Remainder = 0xDEADBEEF;
      EXPECT_EQ(Dividend / Divisor, DivU64x32Remainder(Dividend, Divisor, &Remainder))
          << Dividend << " / " << Divisor;
      EXPECT_EQ(Dividend % Divisor, Remainder) << Dividend << " % " << Divisor;
    }
  }
  // The remainder pointer may be null when just the quotient is wanted.
  EXPECT_EQ(0x1234567ULL, DivU64x32Remainder(0x12345678ULL, 16, nullptr));
}

}  // namespace
