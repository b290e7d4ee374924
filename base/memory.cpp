#include "base/memory.h"

#include "firmware/efi_globals.h"

UINT32 ReadUint32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 |
         static_cast<UINT32>(Bytes[2]) << 16 | static_cast<UINT32>(Bytes[3]) << 24;
}

namespace {

constexpr UINTN WORD_BYTES = sizeof(UINTN);
// The copy and compare loops take four words a step, which leaves about two
// instructions a word for the loads, stores and compares.
constexpr UINTN GROUP_WORDS = 4;
constexpr UINTN GROUP_BYTES = GROUP_WORDS * WORD_BYTES;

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

// Each word is loaded before it is stored and before any later one, so a
// source above an overlapping destination is copied whole.
void CopyWords(UINT8 *To, const UINT8 *From, UINTN Count) {
  for (UINTN Word = 0; Word < Count; ++Word)
    StoreWord(To + Word * WORD_BYTES, LoadWord(From + Word * WORD_BYTES));
}

bool SameWords(const UINT8 *Left, const UINT8 *Right, UINTN Count) {
  for (UINTN Word = 0; Word < Count; ++Word)
    if (LoadWord(Left + Word * WORD_BYTES) != LoadWord(Right + Word * WORD_BYTES)) return false;
  return true;
}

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
  for (; Length - Index >= GROUP_BYTES; Index += GROUP_BYTES)
    CopyWords(To + Index, From + Index, GROUP_WORDS);
  for (; Length - Index >= WORD_BYTES; Index += WORD_BYTES) CopyWords(To + Index, From + Index, 1);
  for (; Index < Length; ++Index) To[Index] = From[Index];
  return Destination;
}

VOID *ZeroMemory(VOID *Buffer, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  UINTN Index = 0;
  for (; Length - Index >= WORD_BYTES; Index += WORD_BYTES) StoreWord(To + Index, 0);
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
  while (Length - Index >= GROUP_BYTES && SameWords(Left + Index, Right + Index, GROUP_WORDS))
    Index += GROUP_BYTES;
  while (Length - Index >= WORD_BYTES && SameWords(Left + Index, Right + Index, 1))
    Index += WORD_BYTES;
  while (Index < Length && Left[Index] == Right[Index]) ++Index;
  if (Index == Length) return 0;
  return static_cast<INTN>(Left[Index]) - static_cast<INTN>(Right[Index]);
}

EFI_GUID *CopyGuidValue(EFI_GUID *Destination, const EFI_GUID *Source) {
  // Through bytes: the GUID's own members are not machine words.
  CopyWords(reinterpret_cast<UINT8 *>(Destination), reinterpret_cast<const UINT8 *>(Source),
            sizeof(EFI_GUID) / WORD_BYTES);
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
