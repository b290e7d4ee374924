// The format engine against the C library's snprintf, for every conversion,
// flag, width and precision whose meaning the two share. Where the engine
// means something else (hex digits are upper case, 'X' fills with zeros, 'l'
// is 64 bits, strings pad up to their precision) the C format is adjusted
// or the combination left out, as noted at each place.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "print/format_engine.h"
#include "print/print.h"

namespace {

constexpr UINTN CHARS = 128;

// The four combinations of format width and output width.
const struct {
  bool Ucs2Format;
  bool Ucs2Output;
} Widths[] = {{false, false}, {true, true}, {true, false}, {false, true}};

std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Renders Format with one argument in every width combination; returns a
// description of the first combination whose text differs from Expected.
template <typename... Args>
std::string Mismatch(const std::string &Format, const std::string &Expected, Args... Arguments) {
  const std::u16string WideFormat = Widen(Format);
  for (const auto &Width : Widths) {
    std::vector<char16_t> Out(CHARS, 0);
    const UINTN Flags =
        (Width.Ucs2Format ? FMT_IN_UCS2 : 0) | (Width.Ucs2Output ? FMT_OUT_UCS2 : 0);
    const VOID *Source = Width.Ucs2Format ? static_cast<const VOID *>(WideFormat.c_str())
                                          : static_cast<const VOID *>(Format.c_str());
    const UINTN Count = FormatToBufferVariadic(Out.data(), CHARS, Flags, Source, Arguments...);
    std::u16string Text;
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Out.data());
    for (UINTN Index = 0; Index < Count; ++Index)
      Text.push_back(Width.Ucs2Output ? Out[Index] : Bytes[Index]);
    if (Text != Widen(Expected) || Count != Expected.size())
      return "\"" + Format + "\" gave \"" + std::string(Text.begin(), Text.end()) +
             "\", C gave \"" + Expected + "\"";
  }
  return "";
}

template <typename... Args>
std::string CText(const std::string &Format, Args... Arguments) {
  char Out[CHARS];
  std::snprintf(Out, sizeof Out, Format.c_str(), Arguments...);
  return Out;
}

// Every subset of the flags both sides know, in one fixed order.
std::vector<std::string> FlagSets(const std::string &Allowed) {
  std::vector<std::string> Sets;
  for (unsigned Mask = 0; Mask < (1u << Allowed.size()); ++Mask) {
    std::string Set;
    for (size_t Bit = 0; Bit < Allowed.size(); ++Bit)
      if (Mask & (1u << Bit)) Set.push_back(Allowed[Bit]);
    Sets.push_back(Set);
  }
  return Sets;
}

const char *const FieldWidths[] = {"", "1", "5", "12", "25"};
// A lone '.' is left out: C reads it as precision 0, the engine keeps its default.
const char *const Precisions[] = {"", ".0", ".1", ".3", ".12"};

// Collects up to a screenful of mismatches, so one failure shows its pattern.
class Findings {
 public:
  void Add(const std::string &Mismatch) {
    if (Mismatch.empty()) return;
    if (++Count <= 20) Text += Mismatch + "\n";
  }
  ~Findings() { EXPECT_EQ(0u, Count) << Text; }

 private:
  unsigned Count = 0;
  std::string Text;
};

TEST(PrintfOracle, IntegersMatchTheCLibrary) {
  const INT32 Values[] = {0, 1, -1, 7, 42, -42, 999, -1000, 123456, INT_MAX, INT_MIN};
  const struct {
    const char *Engine;
    const char *C;
    const char *Flags;  // the engine's '+' and ' ' mean nothing to C for hex and for 'u' with ' '
  } Conversions[] = {
      {"d", "d", "-+ 0"},
      {"u", "u", "-+0"},
      {"x", "X", "-0"},
      {"X", "X", "-0"},  // the engine's 'X' always zero-fills: C's "0" flag added below
  };
  Findings Found;
  for (const auto &Conversion : Conversions) {
    for (const std::string &Flags : FlagSets(Conversion.Flags))
      for (const char *Width : FieldWidths)
        for (const char *Precision : Precisions)
          for (INT32 Value : Values) {
            const std::string Tail = std::string(Width) + Precision;
            const std::string CFlags = Flags + (std::string(Conversion.Engine) == "X" ? "0" : "");
            Found.Add(Mismatch("%" + Flags + Tail + Conversion.Engine,
                               CText("%" + CFlags + Tail + Conversion.C, Value), Value));
          }
  }
}

TEST(PrintfOracle, SixtyFourBitIntegersMatchTheCLibrary) {
  const INT64 Values[] = {0, -1, 5000000000LL, -5000000000LL, LLONG_MAX, LLONG_MIN};
  const struct {
    const char *Engine;
    const char *C;
    const char *Flags;
  } Conversions[] = {{"ld", "lld", "-+ 0"}, {"Lu", "llu", "-+0"}, {"lx", "llX", "-0"}};
  Findings Found;
  for (const auto &Conversion : Conversions)
    for (const std::string &Flags : FlagSets(Conversion.Flags))
      for (const char *Width : FieldWidths)
        for (const char *Precision : Precisions)
          for (INT64 Value : Values) {
            const std::string Tail = std::string(Width) + Precision;
            Found.Add(Mismatch("%" + Flags + Tail + Conversion.Engine,
                               CText("%" + Flags + Tail + Conversion.C, Value), Value));
          }
}

TEST(PrintfOracle, StarsTakeWidthAndPrecisionFromTheArguments) {
  Findings Found;
  for (INT32 Width : {0, 3, 9})
    for (INT32 Precision : {0, 2, 6})
      for (INT32 Value : {0, -42, 1234}) {
        Found.Add(Mismatch("%*d", CText("%*d", Width, Value), Width, Value));
        Found.Add(Mismatch("%-*.*d", CText("%-*.*d", Width, Precision, Value), Width, Precision,
                           Value));
      }
}

TEST(PrintfOracle, StringsAndCharactersMatchTheCLibrary) {
  const char *const Strings[] = {"", "a", "bytes", "a longer string"};
  Findings Found;
  for (const char *String : Strings) {
    const std::u16string Wide = Widen(String);
    for (const std::string &Flags : FlagSets("-"))
      for (const char *Width : FieldWidths)
        for (const char *Precision : Precisions) {
          // Both cut a string at its precision; only the engine pads it up to it.
          const bool Pads = Precision[0] == '.' && std::stoul(Precision + 1) > std::strlen(String);
          if (Pads) continue;
          const std::string Tail = Flags + Width + Precision;
          const std::string Expected = CText("%" + Tail + "s", String);
          Found.Add(Mismatch("%" + Tail + "a", Expected, String));
          Found.Add(Mismatch("%" + Tail + "s", Expected, Wide.c_str()));
        }
  }
  for (INT32 Character : {'A', 'z', '~'})
    for (const std::string &Flags : FlagSets("-"))
      for (const char *Width : FieldWidths) {
        const std::string Tail = Flags + Width;
        Found.Add(Mismatch("%" + Tail + "c", CText("%" + Tail + "c", Character), Character));
      }
  Found.Add(Mismatch("100%% of %a", CText("100%% of %s", "it"), "it"));
}

}  // namespace
