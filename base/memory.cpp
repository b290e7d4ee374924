#include "base/memory.h"

#include "firmware/efi_globals.h"

UINT32 ReadUint32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 |
         static_cast<UINT32>(Bytes[2]) << 16 | static_cast<UINT32>(Bytes[3]) << 24;
}

namespace {

constexpr UINTN WORD_BYTES = sizeof(UINTN);
// The copy and compare loops take four words a step, so that the loop's own
// count and branch come once for four words' moves or compares.
constexpr UINTN GROUP_BYTES = 4 * WORD_BYTES;

// Words are read and written through their bytes, so that no word type
// aliases the caller's bytes and no alignment is assumed; the compiler makes
// each one a single move, which x86 allows at any address, and never a call.
UINTN LoadWord(const UINT8 *Bytes) {
  UINTN Word = 0;
  for (UINTN Byte = 0; Byte < WORD_BYTES; ++Byte)
    Word |= static_cast<UINTN>(Bytes[Byte]) << (8 * Byte);
  return Word;
}

void StoreWord(UINT8 *To, UINTN Word) {
  for (UINTN Byte = 0; Byte < WORD_BYTES; ++Byte)
    To[Byte] = static_cast<UINT8>(Word >> (8 * Byte));
}

void CopyWord(UINT8 *To, const UINT8 *From) { StoreWord(To, LoadWord(From)); }

// Spelled out, not a loop, so that the group does not depend on the
// compiler's choice to unroll. Each word is loaded before it is stored and
// before any later one, so a source above an overlapping destination is
// copied whole.
void CopyGroup(UINT8 *To, const UINT8 *From) {
  CopyWord(To, From);
  CopyWord(To + WORD_BYTES, From + WORD_BYTES);
  CopyWord(To + 2 * WORD_BYTES, From + 2 * WORD_BYTES);
  CopyWord(To + 3 * WORD_BYTES, From + 3 * WORD_BYTES);
}

bool SameWord(const UINT8 *Left, const UINT8 *Right) { return LoadWord(Left) == LoadWord(Right); }

bool SameGroup(const UINT8 *Left, const UINT8 *Right) {
  return SameWord(Left, Right) && SameWord(Left + WORD_BYTES, Right + WORD_BYTES) &&
         SameWord(Left + 2 * WORD_BYTES, Right + 2 * WORD_BYTES) &&
         SameWord(Left + 3 * WORD_BYTES, Right + 3 * WORD_BYTES);
}

// Where the whole groups and the whole words of Length bytes end.
UINTN GroupsEnd(UINTN Length) { return Length - Length % GROUP_BYTES; }
UINTN WordsEnd(UINTN Length) { return Length - Length % WORD_BYTES; }

}  // namespace

VOID *CopyMemory(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To == From || Length == 0) return Destination;

  // Only a source below an overlapping destination must run backwards.
  const bool Forward = From >= To || From + (Length - 1) < To;
  if (!Forward) {
    for (UINTN Index = Length; Index-- != 0;) To[Index] = From[Index];
    return Destination;
  }
  UINTN Index = 0;
  for (const UINTN End = GroupsEnd(Length); Index != End; Index += GROUP_BYTES)
    CopyGroup(To + Index, From + Index);
  for (const UINTN End = WordsEnd(Length); Index != End; Index += WORD_BYTES)
    CopyWord(To + Index, From + Index);
  for (; Index < Length; ++Index) To[Index] = From[Index];
  return Destination;
}

VOID *ZeroMemory(VOID *Buffer, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  UINTN Index = 0;
  for (const UINTN End = WordsEnd(Length); Index != End; Index += WORD_BYTES)
    StoreWord(To + Index, 0);
  for (; Index < Length; ++Index) To[Index] = 0;
  return Buffer;
}

INTN CompareMemory(const VOID *First, const VOID *Second, UINTN Length) {
  if (First == Second || Length == 0) return 0;
  const UINT8 *Left = static_cast<const UINT8 *>(First);
  const UINT8 *Right = static_cast<const UINT8 *>(Second);
  // Whole groups, then whole words, while they agree: the first difference,
  // if there is one, lies in the next word or in the tail, taken byte by byte.
  UINTN Index = 0;
  const UINTN Groups = GroupsEnd(Length), Words = WordsEnd(Length);
  while (Index != Groups && SameGroup(Left + Index, Right + Index)) Index += GROUP_BYTES;
  while (Index != Words && SameWord(Left + Index, Right + Index)) Index += WORD_BYTES;
  while (Index < Length && Left[Index] == Right[Index]) ++Index;
  if (Index == Length) return 0;
  return static_cast<INTN>(Left[Index]) - static_cast<INTN>(Right[Index]);
}

EFI_GUID *CopyGuidValue(EFI_GUID *Destination, const EFI_GUID *Source) {
  // Through bytes: the GUID's own members are not machine words.
  UINT8 *To = reinterpret_cast<UINT8 *>(Destination);
  const UINT8 *From = reinterpret_cast<const UINT8 *>(Source);
  for (UINTN Offset = 0; Offset != sizeof(EFI_GUID); Offset += WORD_BYTES)
    CopyWord(To + Offset, From + Offset);
  return Destination;
}

VOID *AllocateBuffer(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocateZeroBuffer(UINTN Size) {
  VOID *Buffer = AllocateBuffer(Size);
  if (Buffer != nullptr) ZeroMemory(Buffer, Size);
  return Buffer;
}

VOID *AllocateCopyBuffer(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocateBuffer(Size);
  if (Buffer != nullptr && Size != 0) CopyMemory(Buffer, Source, Size);
  return Buffer;
}

VOID *AllocateTerminatedBuffer(UINTN Size, UINTN Unit) {
  if (Size > MAX_UINTN - 2 * Unit) return nullptr;
  return AllocateZeroBuffer((Size + Unit - 1) / Unit * Unit + Unit);
}
