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
bool IsBoardName(const CHAR8 *Name, UINTN Count) {
  if (Count == 0 || Count > MANIFEST_BOARD_MAX_CHARS || Name[0] == ' ' || Name[Count - 1] == ' ')
    return false;
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Name[Index] < 0x20 || Name[Index] > 0x7E) return false;
  return true;
}

bool SameBoard(const CHAR8 *Board, const CHAR8 *Name, UINTN Count) {
  return CompareMemory(Board, Name, Count) == 0 && Board[Count] == 0;
}

// A board named for an earlier image too would leave it two images.
bool ListedBefore(const StickManifest &Manifest, const CHAR8 *Name, UINTN Count) {
  for (UINTN Image = 0; Image + 1 < Manifest.ImageCount; ++Image)
    for (UINTN Index = 0; Index < Manifest.Images[Image].BoardCount; ++Index)
      if (SameBoard(Manifest.Images[Image].Boards[Index], Name, Count)) return true;
  return false;
}

bool TakeBoard(const CHAR8 *Name, UINTN Count, StickManifest *Manifest) {
  ManifestImage &Image = Manifest->Images[Manifest->ImageCount - 1];
  if (!IsBoardName(Name, Count) || Image.BoardCount == MANIFEST_BOARDS_MAX ||
      ListedBefore(*Manifest, Name, Count))
    return false;
  CHAR8 *Board = Image.Boards[Image.BoardCount++];
  CopyMemory(Board, Name, Count);
  Board[Count] = 0;
  return true;
}

int HexValue(CHAR8 Digit) {
  if (Digit >= '0' && Digit <= '9') return Digit - '0';
  if (Digit >= 'a' && Digit <= 'f') return Digit - 'a' + 10;
  return -1;
}

CHAR8 LowerAscii(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<CHAR8>(Character + 32) : Character;
}

// Two images whose names FAT would take for one file.
bool NamedBefore(const StickManifest &Manifest, const CHAR8 *Name) {
  for (UINTN Image = 0; Image + 1 < Manifest.ImageCount; ++Image) {
    const CHAR8 *Other = Manifest.Images[Image].Name;
    UINTN Index = 0;
    while (Other[Index] != 0 && LowerAscii(Other[Index]) == LowerAscii(Name[Index])) ++Index;
    if (Other[Index] == 0 && Name[Index] == 0) return true;
  }
  return false;
}

// "<64 lowercase hex digits>  <file name>", as sha256sum writes it.
bool TakeCheckLine(const Line &Taken, StickManifest *Manifest) {
  ManifestImage &Image = Manifest->Images[Manifest->ImageCount - 1];
  constexpr UINTN NAME_AT = SHA256_HEX_CHARS + 2;
  if (Taken.Length <= NAME_AT || Taken.Length > NAME_AT + MANIFEST_NAME_MAX_CHARS ||
      Taken.Text[SHA256_HEX_CHARS] != ' ' || Taken.Text[SHA256_HEX_CHARS + 1] != ' ')
    return false;
  for (UINTN Index = 0; Index < SHA256_DIGEST_BYTES; ++Index) {
    const int High = HexValue(Taken.Text[2 * Index]);
    const int Low = HexValue(Taken.Text[2 * Index + 1]);
    if (High < 0 || Low < 0) return false;
    Image.Digest[Index] = static_cast<UINT8>(High << 4 | Low);
  }
  const UINTN Length = Taken.Length - NAME_AT;
  for (UINTN Index = 0; Index < Length; ++Index)
    if (!IsNameCharacter(Taken.Text[NAME_AT + Index], Index == 0)) return false;
  CopyMemory(Image.Name, Taken.Text + NAME_AT, Length);
  Image.Name[Length] = 0;
  return !NamedBefore(*Manifest, Image.Name);
}

// One image: its size line (taken already), its boards, its check line.
bool ParseImage(LineReader *Reader, Line *Taken, StickManifest *Manifest) {
  constexpr UINTN SIZE_AT = sizeof SIZE_PREFIX - 1;
  if (Manifest->ImageCount == MANIFEST_IMAGES_MAX || !StartsWith(*Taken, SIZE_PREFIX)) return false;
  ManifestImage &Image = Manifest->Images[Manifest->ImageCount++];
  if (!ParseSize(Taken->Text + SIZE_AT, Taken->Length - SIZE_AT, &Image.Size)) return false;
  constexpr UINTN BOARD_AT = sizeof BOARD_PREFIX - 1;
  for (;;) {
    if (!Reader->Next(Taken)) return false;
    if (!StartsWith(*Taken, BOARD_PREFIX)) break;
    if (!TakeBoard(Taken->Text + BOARD_AT, Taken->Length - BOARD_AT, Manifest)) return false;
  }
  // Of several images, one without boards would be every board's.
  if (Image.BoardCount == 0 && Manifest->ImageCount > 1) return false;
  return TakeCheckLine(*Taken, Manifest);
}

bool ParseLines(LineReader *Reader, StickManifest *Manifest) {
  Line Taken{};
  if (!Reader->Next(&Taken) || !Is(Taken, HEADER)) return false;
  do {
    if (!Reader->Next(&Taken) || !ParseImage(Reader, &Taken, Manifest)) return false;
    // The first image's boards count once the second shows there are several.
    if (Manifest->ImageCount == 2 && Manifest->Images[0].BoardCount == 0) {
      Reader->Number = 3;
      return false;
    }
  } while (!Reader->AtEnd());
  return true;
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

const ManifestImage *ManifestImageNamed(const StickManifest &Manifest, const CHAR16 *ImagePath) {
  const CHAR16 *Leaf = ImagePath;
  for (const CHAR16 *At = ImagePath; *At != 0; ++At)
    if (*At == u'\\' || *At == u'/' || *At == u':') Leaf = At + 1;
  for (UINTN Image = 0; Image < Manifest.ImageCount; ++Image) {
    const CHAR8 *Name = Manifest.Images[Image].Name;
    UINTN Index = 0;
    while (Name[Index] != 0 && Lower(Leaf[Index]) == Lower(static_cast<CHAR16>(Name[Index])))
      ++Index;
    if (Name[Index] == 0 && Leaf[Index] == 0) return &Manifest.Images[Image];
  }
  return nullptr;
}

BOOLEAN ImageListsBoard(const ManifestImage &Image, const CHAR8 *Product) {
  UINTN Length = 0;
  while (Product[Length] != 0) ++Length;
  while (Length != 0 && Product[Length - 1] == ' ') --Length;
  if (Length == 0 || Length > MANIFEST_BOARD_MAX_CHARS) return FALSE;
  for (UINTN Index = 0; Index < Image.BoardCount; ++Index)
    if (SameBoard(Image.Boards[Index], Product, Length)) return TRUE;
  return FALSE;
}

const ManifestImage *ManifestImageForBoard(const StickManifest &Manifest, const CHAR8 *Product) {
  for (UINTN Image = 0; Image < Manifest.ImageCount; ++Image)
    if (ImageListsBoard(Manifest.Images[Image], Product)) return &Manifest.Images[Image];
  return nullptr;
}

UINTN ManifestBoardCount(const StickManifest &Manifest) {
  UINTN Count = 0;
  for (UINTN Image = 0; Image < Manifest.ImageCount; ++Image)
    Count += Manifest.Images[Image].BoardCount;
  return Count;
}
