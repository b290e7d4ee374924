#include "print/format_engine.h"

#include "base/math.h"
#include "base/text.h"
#include "print/value_conversions.h"

namespace {

constexpr CHAR8 HEX_DIGITS[] = "0123456789ABCDEF";
constexpr UINTN CALLER_FLAGS = FMT_OUT_UCS2 | FMT_IN_UCS2 | FMT_MEASURE_ONLY;
constexpr UINTN LINE_FEED = 0x0A;
constexpr UINTN CARRIAGE_RETURN = 0x0D;
// FillCharacters takes an INTN count; no fill can usefully be longer.
constexpr INT64 LONGEST_FILL = 0x7FFFFFFF;

// A format or text code unit as a number: an ASCII byte is 0-255, never
// negative.
inline UINTN CodeUnitValue(CHAR8 Character) { return static_cast<UINT8>(Character); }
inline UINTN CodeUnitValue(CHAR16 Character) { return Character; }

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
    return Ucs2 ? CodeUnitValue(static_cast<const CHAR16 *>(Start)[Index])
                : CodeUnitValue(static_cast<const CHAR8 *>(Start)[Index]);
  }
};

// One item's state: the state bits, and the width and precision as read.
struct Directive {
  UINTN State;
  INT64 Width;
  INT64 Precision;
};

void LayOutString(Output &Out, const Directive &Item, Text String) {
  const bool Bounded = (Item.State & FMT_HAS_PRECISION) != 0;
  INT64 Length = 0;
  while ((!Bounded || Length < Item.Precision) && String.At(static_cast<UINTN>(Length)) != 0)
    ++Length;
  const INT64 Padded = Item.Precision > Length ? Item.Precision : Length;
  const bool HasWidth = (Item.State & FMT_HAS_WIDTH) != 0;
  const bool LeftAlign = (Item.State & FMT_LEFT_ALIGN) != 0;

  if (HasWidth && !LeftAlign) Out.Put(' ', Item.Width - Padded);
  Out.Put(' ', Padded - Length);
  for (INT64 Index = 0; Index < Length; ++Index) Out.Put(String.At(static_cast<UINTN>(Index)), 1);
  if (HasWidth && LeftAlign) Out.Put(' ', Item.Width - Padded);
}

// Precision here is the least number of characters between the sign and the
// end of the digits; zeros make up the difference.
void LayOutNumber(Output &Out, Directive Item, UINT64 Value, bool Signed, UINT8 *Scratch) {
  UINTN Sign = 0;
  if (Item.State & FMT_SHOW_SPACE) Sign = ' ';
  if (Item.State & FMT_SHOW_PLUS) Sign = '+';

  UINTN Radix = 16;
  bool Grouping = false;
  if ((Item.State & FMT_HEX) == 0) {
    Radix = 10;
    if (Item.State & FMT_GROUP_THOUSANDS) {
      // Leading zeros would need commas of their own, so grouping drops zero
      // fill and any precision given; 1 still prints a zero value as "0".
      Grouping = true;
      Item.State &= ~FMT_ZERO_FILL;
      Item.Precision = 1;
    }
    if (Signed && static_cast<INT64>(Value) < 0) {
      Sign = '-';
      Value = 0 - Value;
    }
  }

  const UINT8 *MostSignificant = ValueToReversedDigits(Scratch, Radix, Value);
  UINT32 Digits = static_cast<UINT32>(MostSignificant - Scratch);
  if (Value == 0 && Item.Precision == 0) Digits = 0;

  // Digits written before the first comma make a short group: starting the
  // count part way through a group puts the comma after them (1,234).
  UINT32 Phase = (3 - Digits % 3) % 3;
  INT64 Length = Digits;
  if (Grouping && Digits > 0) Length += (Digits - 1) / 3;
  if (Sign != 0) {
    // The sign is one of the Length characters; the precision counts digits
    // only, so it grows by the same one and the zeros stay as many.
    ++Length;
    ++Item.Precision;
  }
  const bool HasWidth = (Item.State & FMT_HAS_WIDTH) != 0;
  const bool LeftAlign = (Item.State & FMT_LEFT_ALIGN) != 0;
  // Zero fill is a precision as wide as the field (sign included).
  if (HasWidth && (Item.State & FMT_ZERO_FILL) && !LeftAlign &&
      (Item.State & FMT_HAS_PRECISION) == 0)
    Item.Precision = Item.Width;
  const INT64 Padded = Item.Precision > Length ? Item.Precision : Length;

  if (HasWidth && !LeftAlign) Out.Put(' ', Item.Width - Padded);
  if (Sign != 0) Out.Put(Sign, 1);
  Out.Put('0', Padded - Length);
  for (UINT32 Index = 0; Index < Digits; ++Index) {
    Out.Put(*(MostSignificant - Index), 1);
    if (Grouping && ++Phase == 3) {
      Phase = 0;
      if (Index + 1 < Digits) Out.Put(',', 1);
    }
  }
  if (HasWidth && LeftAlign) Out.Put(' ', Item.Width - Padded);
}

// What a conversion takes from the argument list.
enum class Takes : UINT8 {
  Nothing,  // the conversion character is its own text
  Ucs2String,
  AsciiString,
  Character,
  Guid,
  Time,
  Status,
  Number,
  SignedNumber,
  Pointer,
  LineBreak,  // nothing either; the text is the line break at the conversion
};

inline bool IsNumber(Takes Argument) {
  return Argument == Takes::Number || Argument == Takes::SignedNumber || Argument == Takes::Pointer;
}

struct Conversion {
  UINTN Character;
  Takes Argument;
  UINTN Sets;    // state bits the conversion adds to the directive's
  UINTN Clears;  // state bits it takes away
};

constexpr Conversion Conversions[] = {
    {'s', Takes::Ucs2String, 0, 0},
    {'S', Takes::Ucs2String, 0, 0},
    {'a', Takes::AsciiString, 0, 0},
    {'c', Takes::Character, 0, 0},
    {'g', Takes::Guid, 0, 0},
    {'t', Takes::Time, 0, 0},
    {'r', Takes::Status, 0, 0},
    {'d', Takes::SignedNumber, 0, 0},
    {'u', Takes::Number, 0, FMT_SHOW_PLUS},
    {'x', Takes::Number, FMT_HEX, 0},
    {'X', Takes::Number, FMT_HEX | FMT_ZERO_FILL, 0},
    {'p', Takes::Pointer, FMT_HEX | FMT_ZERO_FILL, FMT_SHOW_PLUS | FMT_SHOW_SPACE | FMT_VALUE_64},
    {LINE_FEED, Takes::LineBreak, 0, 0},
    {CARRIAGE_RETURN, Takes::LineBreak, 0, 0},
};

constexpr bool EachCharacterOnce() {
  for (const Conversion &First : Conversions)
    for (const Conversion &Second : Conversions)
      if (&First != &Second && First.Character == Second.Character) return false;
  return true;
}
static_assert(EachCharacterOnce(), "a conversion character has one meaning");

// A character the table does not name, '%' included, prints as itself.
constexpr Conversion Literal = {0, Takes::Nothing, 0, 0};

const Conversion &ConversionFor(UINTN Character) {
  for (const Conversion &Entry : Conversions)
    if (Entry.Character == Character) return Entry;
  return Literal;
}

// What an item lays out: a number, or a text.
struct Field {
  bool IsNumber;
  bool Signed;
  UINT64 Number;
  Text String;
};

// A line break at Index: LF, LF CR and CR LF are one CR LF; a lone CR stays.
// Moves Index onto the second character when it belongs to the break.
template <typename CharT>
const CHAR8 *LineBreak(const CharT *Format, UINTN &Index) {
  const UINTN First = CodeUnitValue(Format[Index]);
  const UINTN Second = CodeUnitValue(Format[Index + 1]);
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

// One pass over a format: each item is parsed, its argument fetched, and its
// text or number laid out.
template <typename CharT>
class Renderer {
 public:
  Renderer(Output &Out, UINTN Flags, const CharT *Format, VA_LIST &Args)
      : Out(Out), Flags(Flags), Format(Format), Args(Args) {}

  void Run() {
    while (CodeUnitValue(Format[Index]) != 0) {
      if (!Out.MeasureOnly && Out.Cursor >= Out.Limit) return;

      Directive Item = {Flags & CALLER_FLAGS, 0, 1};
      UINTN Character = CodeUnitValue(Format[Index]);
      const bool Directed = Character == '%';
      if (Directed) {
        Character = ReadDirective(Item);
        if (Character == 0) {
          // The format ended inside the directive: only a width shows.
          Item.Precision = 0;
          LayOutString(Out, Item, Text::Ascii(""));
          return;
        }
      }
      const Conversion &Rule = Directed ? ConversionFor(Character) : LiteralFor(Character);
      Item.State = (Item.State | Rule.Sets) & ~Rule.Clears;
      const Field Value = Fetch(Rule, Character, Item);
      if (Value.IsNumber)
        LayOutNumber(Out, Item, Value.Number, Value.Signed, Scratch);
      else
        LayOutString(Out, Item, Value.String);
      ++Index;
    }
  }

 private:
  // Outside a directive only a line break is more than its own character.
  static const Conversion &LiteralFor(UINTN Character) {
    return Character == LINE_FEED || Character == CARRIAGE_RETURN ? ConversionFor(Character)
                                                                  : Literal;
  }

  // Reads the flags, width and precision after a '%'; leaves Index on the
  // conversion character (or on the format's terminator) and returns it.
  UINTN ReadDirective(Directive &Item) {
    for (;;) {
      const UINTN Character = CodeUnitValue(Format[++Index]);
      UINT32 Number = 0;
      switch (Character) {
        case ' ': Item.State |= FMT_SHOW_SPACE; continue;
        case '+': Item.State |= FMT_SHOW_PLUS; continue;
        case ',': Item.State |= FMT_GROUP_THOUSANDS; continue;
        case '-': Item.State |= FMT_LEFT_ALIGN; continue;
        case '.': Item.State |= FMT_HAS_PRECISION; continue;
        case 'l':
        case 'L': Item.State |= FMT_VALUE_64; continue;
        case '*': Number = VA_ARG(Args, UINT32); break;
        case '0':
          if ((Item.State & FMT_HAS_PRECISION) == 0) Item.State |= FMT_ZERO_FILL;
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
          while (IsDigit(CodeUnitValue(Format[Index])))
            Number = Number * 10 + (CodeUnitValue(Format[Index++]) - '0');
          --Index;
          break;
        default:
          return Character;
      }
      if (Item.State & FMT_HAS_PRECISION) {
        Item.Precision = static_cast<INT32>(Number);
      } else {
        Item.Width = static_cast<INT32>(Number);
        Item.State |= FMT_HAS_WIDTH;
      }
    }
  }

  // Takes the conversion's argument, if any; Item's state already holds the
  // conversion's bits.
  Field Fetch(const Conversion &Rule, UINTN Character, Directive &Item) {
    CHAR8 *ScratchText = reinterpret_cast<CHAR8 *>(Scratch);
    const bool Signed = Rule.Argument == Takes::SignedNumber;
    Field Value = {IsNumber(Rule.Argument), Signed, 0, Text::Wide(Single)};
    Single[0] = 0;
    switch (Rule.Argument) {
      case Takes::Nothing:
        Single[0] = static_cast<CHAR16>(Character);
        break;
      case Takes::Ucs2String: {
        const CHAR16 *Argument = VA_ARG(Args, const CHAR16 *);
        Value.String = Argument != nullptr ? Text::Wide(Argument) : Text::Ascii("<null string>");
        break;
      }
      case Takes::AsciiString: {
        const CHAR8 *Argument = VA_ARG(Args, const CHAR8 *);
        Value.String = Text::Ascii(Argument != nullptr ? Argument : "<null string>");
        break;
      }
      case Takes::Character:
        Single[0] = static_cast<CHAR16>(VA_ARG(Args, UINT32) & 0xFFFF);
        break;
      case Takes::Guid:
        Value.String = Text::Ascii(GuidToText(ScratchText, VA_ARG(Args, const EFI_GUID *)));
        break;
      case Takes::Time:
        Value.String = Text::Ascii(TimeToText(ScratchText, VA_ARG(Args, const EFI_TIME *)));
        break;
      case Takes::Status:
        Value.String = Text::Ascii(StatusToText(ScratchText, VA_ARG(Args, EFI_STATUS)));
        break;
      case Takes::Number:
      case Takes::SignedNumber:
        if (Item.State & FMT_VALUE_64)
          Value.Number = VA_ARG(Args, UINT64);
        else if (Signed)
          Value.Number = static_cast<UINT64>(static_cast<INT32>(VA_ARG(Args, UINT32)));
        else
          Value.Number = VA_ARG(Args, UINT32);
        break;
      case Takes::Pointer:
        // Pointer-sized: the board's one slot, and a whole address on x64.
        Value.Number = VA_ARG(Args, UINTN);
        break;
      case Takes::LineBreak:
        Value.String = Text::Ascii(LineBreak(Format, Index));
        break;
    }
    // A string shows whole unless a precision cuts it; every other text keeps
    // the precision 1, so an empty one ('c' of 0) still takes one place.
    const bool IsString = Rule.Argument == Takes::Ucs2String || Rule.Argument == Takes::AsciiString;
    if (IsString && (Item.State & FMT_HAS_PRECISION) == 0) Item.Precision = 0;
    return Value;
  }

  Output &Out;
  const UINTN Flags;
  const CharT *const Format;
  VA_LIST &Args;
  UINTN Index = 0;
  UINT8 Scratch[FORMAT_SCRATCH_SIZE];
  CHAR16 Single[2] = {0, 0};  // the text of a one-character item
};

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
    *++Digit = static_cast<UINT8>(HEX_DIGITS[Remainder]);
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
    Renderer<CHAR16>(Out, Flags, WideFormat, ArgList).Run();
  else
    Renderer<CHAR8>(Out, Flags, AsciiFormat, ArgList).Run();

  if (MeasureOnly) return Out.Count;
  // The text never fills the last slot, so the terminator always fits.
  for (UINTN Byte = 0; Byte < Out.CharSize; ++Byte) Out.Cursor[Byte] = 0;
  return static_cast<UINTN>(Out.Cursor - Start) >> (Out.CharSize - 1);
}
