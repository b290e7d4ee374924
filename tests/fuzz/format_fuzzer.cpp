// The format engine in both character widths, with arguments drawn from the
// input to suit each directive. The real count must equal the measure-only
// count cut to the buffer, the text must end at that count, and nothing may
// be written past it (a canary follows the buffer).
//
// Input: a mode byte (bit 0: UCS-2 format, bit 1: UCS-2 output, bit 2: the
// format's units are two bytes each), the buffer size in characters, the
// format's length, its units, then the bytes the arguments are drawn from.
#include <cstring>
#include <memory>
#include <vector>

#include "print/format_engine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t CANARY_BYTES = 32;
constexpr uint8_t CANARY = 0xCD;

// The argument slots of one call, as the 32-bit calling convention lays
// out variadic arguments: 4-byte slots, a 64-bit value in two.
class Arguments {
 public:
  explicit Arguments(fuzz::Input &From) : From(From) {}

  void Number32() { Slots.push_back(From.Word()); }
  void Number64() {
    Slots.push_back(From.Word());
    Slots.push_back(From.Word());
  }
  // A pointer to Bytes of the input (zeros after it), or null when the
  // selector byte is 0.
  void Pointer(size_t Minimum, size_t UnitBytes) {
    const uint8_t Selector = From.Byte();
    if (Selector == 0) {
      Slots.push_back(0);
      return;
    }
    std::vector<uint8_t> Bytes = From.Bytes(Selector % 48 * UnitBytes);
    if (Bytes.size() < Minimum) Bytes.resize(Minimum, 0x41);
    // Whole characters, then a string's terminator.
    Bytes.resize((Bytes.size() + UnitBytes - 1) / UnitBytes * UnitBytes + UnitBytes, 0);
    Owned.push_back(std::make_unique<uint8_t[]>(Bytes.size()));
    std::memcpy(Owned.back().get(), Bytes.data(), Bytes.size());
    Slots.push_back(static_cast<UINT32>(reinterpret_cast<uintptr_t>(Owned.back().get())));
  }
  VA_LIST List() {
    // Surplus zero slots: a directive this harness misread takes 0 or null.
    Slots.resize(Slots.size() + 16, 0);
    VA_LIST Result;
    const UINT32 *Start = Slots.data();
    static_assert(sizeof(VA_LIST) == sizeof(Start), "the 32-bit argument list is a pointer");
    std::memcpy(&Result, &Start, sizeof Result);
    return Result;
  }

 private:
  fuzz::Input &From;
  std::vector<UINT32> Slots;
  std::vector<std::unique_ptr<uint8_t[]>> Owned;
};

// Walks the directives as the engine reads them and draws each one's
// arguments: '*' a 32-bit width or precision, then the conversion's value.
template <typename CharT>
void DrawArguments(const CharT *Format, Arguments &Into) {
  for (size_t Index = 0; Format[Index] != 0; ++Index) {
    if (Format[Index] != '%') continue;
    bool Long = false;
    UINTN Conversion = 0;
    for (;;) {
      Conversion = static_cast<UINTN>(Format[++Index]);
      if (Conversion == 'l' || Conversion == 'L') Long = true;
      if (Conversion == '*') Into.Number32();
      const bool Modifier = Conversion == ' ' || Conversion == '+' || Conversion == ',' ||
                            Conversion == '-' || Conversion == '.' || Conversion == 'l' ||
                            Conversion == 'L' || Conversion == '*' ||
                            (Conversion >= '0' && Conversion <= '9');
      if (!Modifier) break;
    }
    switch (Conversion) {
      case 0: return;
      case 's':
      case 'S': Into.Pointer(0, sizeof(CHAR16)); break;
      case 'a': Into.Pointer(0, sizeof(CHAR8)); break;
      case 'g': Into.Pointer(sizeof(EFI_GUID), 1); break;
      case 't': Into.Pointer(sizeof(EFI_TIME), 1); break;
      case 'c':
      case 'r':
      case 'p': Into.Number32(); break;
      case 'd':
      case 'u':
      case 'x':
      case 'X':
        if (Long)
          Into.Number64();
        else
          Into.Number32();
        break;
      default: break;
    }
  }
}

template <typename CharT>
void RunEngine(const std::vector<CharT> &Format, UINTN Flags, UINTN Chars, fuzz::Input &In) {
  const UINTN CharSize = (Flags & FMT_OUT_UCS2) != 0 ? 2 : 1;
  Arguments Measured(In);
  DrawArguments(Format.data(), Measured);
  // The same argument values for both calls: the second list reads the
  // same slots, so the draw is made once and the list copied.
  VA_LIST First = Measured.List();
  VA_LIST Second;
  std::memcpy(&Second, &First, sizeof Second);

  const UINTN Measure = FormatToBuffer(nullptr, Chars, Flags | FMT_MEASURE_ONLY, Format.data(), First);

  const size_t Bytes = Chars * CharSize;
  std::vector<uint8_t> Store(Bytes + CANARY_BYTES, CANARY);
  const UINTN Count = FormatToBuffer(Store.data(), Chars, Flags, Format.data(), Second);
  for (size_t Byte = Bytes; Byte < Store.size(); ++Byte)
    fuzz::Check(Store[Byte] == CANARY, "written past the buffer");
  if (Chars == 0) {
    fuzz::Check(Count == 0, "a buffer of no characters took some");
    return;
  }
  fuzz::Check(Count == (Measure < Chars - 1 ? Measure : Chars - 1),
              "the count differs from the measure cut to the buffer");
  for (size_t Byte = 0; Byte < CharSize; ++Byte)
    fuzz::Check(Store[Count * CharSize + Byte] == 0, "the text does not end at its count");
  for (size_t Byte = (Count + 1) * CharSize; Byte < Bytes; ++Byte)
    fuzz::Check(Store[Byte] == CANARY, "written past the terminator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();
  const UINTN Chars = In.Byte();
  const size_t Units = In.Byte();
  const UINTN Flags = ((Mode & 1) != 0 ? FMT_IN_UCS2 : 0) | ((Mode & 2) != 0 ? FMT_OUT_UCS2 : 0);
  if ((Mode & 1) != 0) {
    std::vector<CHAR16> Format;
    for (size_t Unit = 0; Unit < Units && In.Left() != 0; ++Unit)
      Format.push_back((Mode & 4) != 0 ? In.Half() : In.Byte());
    Format.push_back(0);
    RunEngine(Format, Flags, Chars, In);
  } else {
    std::vector<CHAR8> Format;
    for (size_t Unit = 0; Unit < Units && In.Left() != 0; ++Unit)
      Format.push_back(static_cast<CHAR8>(In.Byte()));
    Format.push_back(0);
    RunEngine(Format, Flags, Chars, In);
  }
  return 0;
}
