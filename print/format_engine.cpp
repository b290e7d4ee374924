#include "print/format_engine.h"

#include "base/math.h"
#include "base/text.h"
#include "print/value_conversions.h"

namespace {

constexpr CHAR8 DigitTable[] = "0123456789ABCDEF";
constexpr UINTN CALLER_FLAGS = FMT_OUT_UCS2 | FMT_IN_UCS2 | FMT_MEASURE_ONLY;
constexpr UINTN LINE_FEED = 0x0A;
constexpr UINTN CARRIAGE_RETURN = 0x0D;
// FillCharacters takes an INTN count; no fill can usefully be longer.
constexpr INT64 LONGEST_FILL = 0x7FFFFFFF;

// A format or text unit as a number: an ASCII byte is 0-255, never negative.
inline UINTN Unit(CHAR8 Character) { return static_cast<UINT8>(Character); }
inline UINTN Unit(CHAR16 Character) { return Character; }

// Where the characters go, and how many the whole output has so far.
struct Output {
  UINT8 *Cursor;
  UINT8 *Limit;  // the last slot, kept for the terminator
  UINTN CharSize;
  bool MeasureOnly;
  UINTN Count;

  void Put(UINTN Character, INT64 Repeat) {
    if (Repeat <= 0) return;
    if (Repeat > LONGEST_FILL) Repeat = LONGEST_FILL;
    // Saturates: a measure of more than MAX_UINTN characters is MAX_UINTN.
    const UINTN Added = static_cast<UINTN>(Repeat);
    Count = Count > MAX_UINTN - Added ? MAX_UINTN : Count + Added;
    if (!MeasureOnly)
      Cursor = FillCharacters(Cursor, Limit, static_cast<INTN>(Repeat), Character, CharSize);
  }
};

// An item's text when it is not a number: a zero-terminated string.
struct Text {
  const VOID *Start;
  bool Ucs2;

  static Text Ascii(const CHAR8 *String) { return {String, false}; }
  static Text Wide(const CHAR16 *String) { return {String, true}; }
  UINTN At(UINTN Index) const {
    return Ucs2 ? Unit(static_cast<const CHAR16 *>(Start)[Index])
                : Unit(static_cast<const CHAR8 *>(Start)[Index]);
  }
};

struct Item {
  UINTN State;
  INT64 Width;
  INT64 Precision;
};

void LayOutString(Output &Out, const Item &Directive, Text String) {
  const bool Bounded = (Directive.State & FMT_HAS_PRECISION) != 0;
  INT64 Length = 0;
  while ((!Bounded || Length < Directive.Precision) && String.At(static_cast<UINTN>(Length)) != 0)
    ++Length;
  const INT64 Padded = Directive.Precision > Length ? Directive.Precision : Length;
  const bool HasWidth = (Directive.State & FMT_HAS_WIDTH) != 0;
  const bool LeftAlign = (Directive.State & FMT_LEFT_ALIGN) != 0;

  if (HasWidth && !LeftAlign) Out.Put(' ', Directive.Width - Padded);
  Out.Put(' ', Padded - Length);
  for (INT64 Index = 0; Index < Length; ++Index) Out.Put(String.At(static_cast<UINTN>(Index)), 1);
  if (HasWidth && LeftAlign) Out.Put(' ', Directive.Width - Padded);
}

void LayOutNumber(Output &Out, Item Directive, UINT64 Value, bool Signed, UINT8 *Scratch) {
  UINTN Sign = 0;
  if (Directive.State & FMT_SHOW_SPACE) Sign = ' ';
  if (Directive.State & FMT_SHOW_PLUS) Sign = '+';

  UINTN Radix = 16;
  bool Grouping = false;
  if ((Directive.State & FMT_HEX) == 0) {
    Radix = 10;
    if (Directive.State & FMT_GROUP_THOUSANDS) {
      Grouping = true;
      Directive.State &= ~FMT_ZERO_FILL;
      Directive.Precision = 1;
    }
    if (Signed && static_cast<INT64>(Value) < 0) {
      Sign = '-';
      Value = 0 - Value;
    }
  }

  const UINT8 *MostSignificant = ValueToReversedDigits(Scratch, Radix, Value);
  UINT32 Digits = static_cast<UINT32>(MostSignificant - Scratch);
  if (Value == 0 && Directive.Precision == 0) Digits = 0;

  UINT32 Phase = (3 - Digits % 3) % 3;
  INT64 Length = Digits;
  if (Grouping && Digits > 0) Length += (Digits - 1) / 3;
  if (Sign != 0) {
    ++Length;
    ++Directive.Precision;
  }
  const bool HasWidth = (Directive.State & FMT_HAS_WIDTH) != 0;
  const bool LeftAlign = (Directive.State & FMT_LEFT_ALIGN) != 0;
  if (HasWidth && (Directive.State & FMT_ZERO_FILL) && !LeftAlign &&
      (Directive.State & FMT_HAS_PRECISION) == 0)
    Directive.Precision = Directive.Width;
  const INT64 Padded = Directive.Precision > Length ? Directive.Precision : Length;

  if (HasWidth && !LeftAlign) Out.Put(' ', Directive.Width - Padded);
  if (Sign != 0) Out.Put(Sign, 1);
  Out.Put('0', Padded - Length);
  for (UINT32 Index = 0; Index < Digits; ++Index) {
    Out.Put(*(MostSignificant - Index), 1);
    if (Grouping && ++Phase == 3) {
      Phase = 0;
      if (Index + 1 < Digits) Out.Put(',', 1);
    }
  }
  if (HasWidth && LeftAlign) Out.Put(' ', Directive.Width - Padded);
}

// A line break at Index: LF, LF CR and CR LF are one CR LF; a lone CR stays.
// Moves Index onto the second character when it belongs to the break.
template <typename CharT>
const CHAR8 *LineBreak(const CharT *Format, UINTN &Index) {
  const UINTN First = Unit(Format[Index]);
  const UINTN Second = Unit(Format[Index + 1]);
  if (First == LINE_FEED) {
    if (Second == CARRIAGE_RETURN) ++Index;
    return "\r\n";
  }
  if (Second == LINE_FEED) {
    ++Index;
    return "\r\n";
  }
  return "\r";
}

inline bool IsDigit(UINTN Character) { return Character >= '0' && Character <= '9'; }

// Reads the flags, width and precision after a '%' at Index; leaves Index on
// the conversion character (or on the format's terminator) and returns it.
template <typename CharT>
UINTN ReadDirective(const CharT *Format, UINTN &Index, Item &Directive, VA_LIST &Args) {
  for (;;) {
    const UINTN Character = Unit(Format[++Index]);
    UINT32 Number = 0;
    switch (Character) {
      case ' ': Directive.State |= FMT_SHOW_SPACE; continue;
      case '+': Directive.State |= FMT_SHOW_PLUS; continue;
      case ',': Directive.State |= FMT_GROUP_THOUSANDS; continue;
      case '-': Directive.State |= FMT_LEFT_ALIGN; continue;
      case '.': Directive.State |= FMT_HAS_PRECISION; continue;
      case 'l':
      case 'L': Directive.State |= FMT_VALUE_64; continue;
      case '*': Number = VA_ARG(Args, UINT32); break;
      case '0':
        if ((Directive.State & FMT_HAS_PRECISION) == 0) Directive.State |= FMT_ZERO_FILL;
        [[fallthrough]];
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        // Wraps instead of overflowing on a run too long to mean anything.
        while (IsDigit(Unit(Format[Index]))) Number = Number * 10 + (Unit(Format[Index++]) - '0');
        --Index;
        break;
      default:
        return Character;
    }
    if (Directive.State & FMT_HAS_PRECISION) {
      Directive.Precision = static_cast<INT32>(Number);
    } else {
      Directive.Width = static_cast<INT32>(Number);
      Directive.State |= FMT_HAS_WIDTH;
    }
  }
}

template <typename CharT>
void Render(Output &Out, UINTN Flags, const CharT *Format, VA_LIST &Args) {
  UINT8 Scratch[FORMAT_SCRATCH_SIZE];
  CHAR8 *ScratchText = reinterpret_cast<CHAR8 *>(Scratch);
  UINTN Index = 0;

  while (Unit(Format[Index]) != 0) {
    if (!Out.MeasureOnly && Out.Cursor >= Out.Limit) break;

    Item Directive = {Flags & CALLER_FLAGS, 0, 1};
    CHAR16 Single[2] = {0, 0};
    Text String = Text::Wide(Single);
    const UINTN Character = Unit(Format[Index]);

    if (Character == LINE_FEED || Character == CARRIAGE_RETURN) {
      String = Text::Ascii(LineBreak(Format, Index));
      LayOutString(Out, Directive, String);
      ++Index;
      continue;
    }
    if (Character != '%') {
      Single[0] = static_cast<CHAR16>(Character);
      LayOutString(Out, Directive, String);
      ++Index;
      continue;
    }

    const UINTN Conversion = ReadDirective(Format, Index, Directive, Args);
    UINT64 Number = 0;
    bool Signed = false;
    switch (Conversion) {
      case 0:
        // The format ended inside the directive: only a width shows.
        Directive.Precision = 0;
        LayOutString(Out, Directive, Text::Ascii(""));
        return;
      case 's':
      case 'S': {
        Directive.State |= FMT_ARG_UCS2;
        const CHAR16 *Argument = VA_ARG(Args, const CHAR16 *);
        String = Argument != nullptr ? Text::Wide(Argument) : Text::Ascii("<null string>");
        if ((Directive.State & FMT_HAS_PRECISION) == 0) Directive.Precision = 0;
        break;
      }
      case 'a': {
        const CHAR8 *Argument = VA_ARG(Args, const CHAR8 *);
        String = Text::Ascii(Argument != nullptr ? Argument : "<null string>");
        if ((Directive.State & FMT_HAS_PRECISION) == 0) Directive.Precision = 0;
        break;
      }
      case 'c':
        Directive.State |= FMT_ARG_UCS2;
        Single[0] = static_cast<CHAR16>(VA_ARG(Args, UINT32) & 0xFFFF);
        break;
      case 'g':
        String = Text::Ascii(GuidToText(ScratchText, VA_ARG(Args, const EFI_GUID *)));
        break;
      case 't':
        String = Text::Ascii(TimeToText(ScratchText, VA_ARG(Args, const EFI_TIME *)));
        break;
      case 'r':
        String = Text::Ascii(StatusToText(ScratchText, VA_ARG(Args, EFI_STATUS)));
        break;
      case LINE_FEED:
      case CARRIAGE_RETURN:
        String = Text::Ascii(LineBreak(Format, Index));
        break;
      case 'd':
        Signed = true;
        [[fallthrough]];
      case 'u':
      case 'x':
      case 'X':
        if (Conversion == 'u') {
          Directive.State &= ~FMT_SHOW_PLUS;
          Directive.State |= FMT_UNSIGNED_VALUE;
        }
        if (Conversion == 'x') Directive.State |= FMT_HEX;
        if (Conversion == 'X') Directive.State |= FMT_HEX | FMT_ZERO_FILL;
        if (Directive.State & FMT_VALUE_64)
          Number = VA_ARG(Args, UINT64);
        else if (Signed)
          Number = static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(VA_ARG(Args, UINT32))));
        else
          Number = VA_ARG(Args, UINT32);
        Directive.State |= FMT_DIGITS_REVERSED;
        break;
      case 'p':
        Directive.State &= ~(FMT_SHOW_PLUS | FMT_SHOW_SPACE | FMT_VALUE_64);
        Directive.State |= FMT_ZERO_FILL | FMT_HEX | FMT_DIGITS_REVERSED;
        // Pointer-sized: the board's one slot, and a whole address on x64.
        Number = VA_ARG(Args, UINTN);
        break;
      default:
        Single[0] = static_cast<CHAR16>(Conversion);
        break;
    }

    if (Directive.State & FMT_DIGITS_REVERSED)
      LayOutNumber(Out, Directive, Number, Signed, Scratch);
    else
      LayOutString(Out, Directive, String);
    ++Index;
  }
}

}  // namespace

UINT8 *FillCharacters(UINT8 *Cursor, const UINT8 *Limit, INTN Count, UINTN Character,
                      UINTN CharSize) {
  for (; Count > 0 && Cursor < Limit && static_cast<UINTN>(Limit - Cursor) >= CharSize; --Count) {
    Cursor[0] = static_cast<UINT8>(Character);
    if (CharSize == 2) Cursor[1] = static_cast<UINT8>(Character >> 8);
    Cursor += CharSize;
  }
  return Cursor;
}

UINT8 *ValueToReversedDigits(UINT8 *Scratch, UINTN Radix, UINT64 Value) {
  UINT8 *Digit = Scratch;
  *Digit = 0;
  do {
    UINT32 Remainder;
    Value = DivU64x32Remainder(Value, static_cast<UINT32>(Radix), &Remainder);
    *++Digit = static_cast<UINT8>(DigitTable[Remainder]);
  } while (Value != 0);
  return Digit;
}

UINTN FormatToBuffer(VOID *Buffer, UINTN Size, UINTN Flags, const VOID *Format, VA_LIST ArgList) {
  if (Format == nullptr) return 0;
  const bool MeasureOnly = (Flags & FMT_MEASURE_ONLY) != 0;
  if (!MeasureOnly && (Buffer == nullptr || Size == 0)) return 0;
  if (Size > FORMAT_MAX_CHARS) return 0;
  const bool Ucs2Format = (Flags & FMT_IN_UCS2) != 0;
  const CHAR16 *WideFormat = static_cast<const CHAR16 *>(Format);
  const CHAR8 *AsciiFormat = static_cast<const CHAR8 *>(Format);
  if (Ucs2Format ? StrLengthBounded(WideFormat, STRING_LENGTH_BOUND) > FORMAT_MAX_CHARS
                 : AsciiStrLengthBounded(AsciiFormat) > FORMAT_MAX_CHARS)
    return 0;

  UINT8 *Start = static_cast<UINT8 *>(Buffer);
  Output Out;
  Out.CharSize = (Flags & FMT_OUT_UCS2) != 0 ? 2 : 1;
  Out.MeasureOnly = MeasureOnly;
  Out.Count = 0;
  Out.Cursor = Start;
  // Nothing is written when measuring, and Buffer may then be null.
  Out.Limit = MeasureOnly ? nullptr : Start + (Size - 1) * Out.CharSize;

  if (Ucs2Format)
    Render(Out, Flags, WideFormat, ArgList);
  else
    Render(Out, Flags, AsciiFormat, ArgList);

  if (MeasureOnly) return Out.Count;
  // The text never fills the last slot, so the terminator always fits.
  for (UINTN Byte = 0; Byte < Out.CharSize; ++Byte) Out.Cursor[Byte] = 0;
  return static_cast<UINTN>(Out.Cursor - Start) >> (Out.CharSize - 1);
}
