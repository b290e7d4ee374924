#include "dump/stick_manifest.h"

#include "base/memory.h"

namespace {

constexpr CHAR8 HEADER[] = "# romwright manifest 1";
constexpr CHAR8 SIZE_PREFIX[] = "# size ";
constexpr CHAR8 BOARD_PREFIX[] = "# board ";

// One line of the text, without its LF.
struct Line {
  const CHAR8 *Text;
  UINTN Length;
};

// The lines in turn; false at the end, or for a last line without its LF.
class LineReader {
 public:
  LineReader(const CHAR8 *Text, UINTN Size) : Text(Text), Size(Size) {}
  // Number is then that of the line taken, or of the one that was not.
  bool Next(Line *Taken) {
    ++Number;
    if (At >= Size) return false;
    UINTN End = At;
    while (End < Size && Text[End] != '\n') ++End;
    if (End == Size) return false;
    *Taken = {Text + At, End - At};
    At = End + 1;
    return true;
  }
  bool AtEnd() const { return At == Size; }
  UINTN Number = 0;

 private:
  const CHAR8 *Text;
  UINTN Size;
  UINTN At = 0;
};

template <UINTN N>
bool StartsWith(const Line &Taken, const CHAR8 (&Prefix)[N]) {
  return Taken.Length >= N - 1 && CompareMemory(Taken.Text, Prefix, N - 1) == 0;
}

template <UINTN N>
bool Is(const Line &Taken, const CHAR8 (&Whole)[N]) {
  return Taken.Length == N - 1 && StartsWith(Taken, Whole);
}

bool IsNameCharacter(CHAR8 Character, bool First) {
  return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z') ||
         (Character >= '0' && Character <= '9') || Character == '_' ||
         (!First && (Character == '.' || Character == '+' || Character == '-'));
}

// Decimal digits, no leading zero, no more than an 8 MiB image needs.
bool ParseSize(const CHAR8 *Digits, UINTN Count, UINT64 *Size) {
  if (Count == 0 || Count > 10 || (Digits[0] == '0' && Count > 1)) return false;
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Digits[Index] < '0' || Digits[Index] > '9') return false;
    Value = Value * 10 + static_cast<UINT64>(Digits[Index] - '0');
  }
  *Size = Value;
  return true;
}

// Printable ASCII, without a blank at either end.
bool TakeBoard(const CHAR8 *Name, UINTN Count, StickManifest *Manifest) {
  if (Count == 0 || Count > MANIFEST_BOARD_MAX_CHARS || Name[0] == ' ' || Name[Count - 1] == ' ' ||
      Manifest->BoardCount == MANIFEST_BOARDS_MAX)
    return false;
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Name[Index] < 0x20 || Name[Index] > 0x7E) return false;
  CHAR8 *Board = Manifest->Boards[Manifest->BoardCount++];
  CopyMemory(Board, Name, Count);
  Board[Count] = 0;
  return true;
}

int HexValue(CHAR8 Digit) {
  if (Digit >= '0' && Digit <= '9') return Digit - '0';
  if (Digit >= 'a' && Digit <= 'f') return Digit - 'a' + 10;
  return -1;
}

// "<64 lowercase hex digits>  <file name>", as sha256sum writes it.
bool TakeCheckLine(const Line &Taken, StickManifest *Manifest) {
  constexpr UINTN NAME_AT = SHA256_HEX_CHARS + 2;
  if (Taken.Length <= NAME_AT || Taken.Length > NAME_AT + MANIFEST_NAME_MAX_CHARS ||
      Taken.Text[SHA256_HEX_CHARS] != ' ' || Taken.Text[SHA256_HEX_CHARS + 1] != ' ')
    return false;
  for (UINTN Index = 0; Index < SHA256_DIGEST_BYTES; ++Index) {
    const int High = HexValue(Taken.Text[2 * Index]);
    const int Low = HexValue(Taken.Text[2 * Index + 1]);
    if (High < 0 || Low < 0) return false;
    Manifest->Digest[Index] = static_cast<UINT8>(High << 4 | Low);
  }
  const UINTN Length = Taken.Length - NAME_AT;
  for (UINTN Index = 0; Index < Length; ++Index)
    if (!IsNameCharacter(Taken.Text[NAME_AT + Index], Index == 0)) return false;
  CopyMemory(Manifest->ImageName, Taken.Text + NAME_AT, Length);
  Manifest->ImageName[Length] = 0;
  return true;
}

bool ParseLines(LineReader *Reader, StickManifest *Manifest) {
  Line Taken{};
  if (!Reader->Next(&Taken) || !Is(Taken, HEADER)) return false;
  constexpr UINTN SIZE_AT = sizeof SIZE_PREFIX - 1;
  if (!Reader->Next(&Taken) || !StartsWith(Taken, SIZE_PREFIX) ||
      !ParseSize(Taken.Text + SIZE_AT, Taken.Length - SIZE_AT, &Manifest->ImageSize))
    return false;
  constexpr UINTN BOARD_AT = sizeof BOARD_PREFIX - 1;
  for (;;) {
    if (!Reader->Next(&Taken)) return false;
    if (!StartsWith(Taken, BOARD_PREFIX)) break;
    if (!TakeBoard(Taken.Text + BOARD_AT, Taken.Length - BOARD_AT, Manifest)) return false;
  }
  if (!TakeCheckLine(Taken, Manifest)) return false;
  // Nothing after the check line: a second one could name another file.
  ++Reader->Number;
  return Reader->AtEnd();
}

CHAR16 Lower(CHAR16 Character) {
  return Character >= u'A' && Character <= u'Z' ? static_cast<CHAR16>(Character + 32) : Character;
}

}  // namespace

EFI_STATUS ParseStickManifest(const CHAR8 *Text, UINTN Size, StickManifest *Manifest,
                              UINTN *FaultLine) {
  ZeroMemory(Manifest, sizeof *Manifest);
  LineReader Reader(Text, Size > MANIFEST_MAX_BYTES ? 0 : Size);
  if (Size <= MANIFEST_MAX_BYTES && ParseLines(&Reader, Manifest)) return EFI_SUCCESS;
  ZeroMemory(Manifest, sizeof *Manifest);
  *FaultLine = Reader.Number == 0 ? 1 : Reader.Number;
  return EFI_INVALID_PARAMETER;
}

BOOLEAN ManifestNamesImage(const StickManifest &Manifest, const CHAR16 *ImagePath) {
  const CHAR16 *Leaf = ImagePath;
  for (const CHAR16 *At = ImagePath; *At != 0; ++At)
    if (*At == u'\\' || *At == u'/' || *At == u':') Leaf = At + 1;
  UINTN Index = 0;
  for (; Manifest.ImageName[Index] != 0; ++Index)
    if (Lower(Leaf[Index]) != Lower(static_cast<CHAR16>(Manifest.ImageName[Index]))) return FALSE;
  return Leaf[Index] == 0;
}

BOOLEAN ManifestListsBoard(const StickManifest &Manifest, const CHAR8 *Product) {
  UINTN Length = 0;
  while (Product[Length] != 0) ++Length;
  while (Length != 0 && Product[Length - 1] == ' ') --Length;
  if (Length == 0 || Length > MANIFEST_BOARD_MAX_CHARS) return FALSE;
  for (UINTN Index = 0; Index < Manifest.BoardCount; ++Index) {
    const CHAR8 *Board = Manifest.Boards[Index];
    if (CompareMemory(Board, Product, Length) == 0 && Board[Length] == 0) return TRUE;
  }
  return FALSE;
}
