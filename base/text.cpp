#include "base/text.h"

namespace {

// Examines at most MaxCount units, so an unterminated string costs no more.
template <typename CharT>
UINTN BoundedLengthOf(const CharT *String, UINTN MaxCount) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (Length < MaxCount && String[Length] != 0) ++Length;
  return Length;
}

}  // namespace

UINTN StrLength(const CHAR16 *String) { return LengthOf(String); }

INTN HexDigitValue(CHAR16 Digit) {
  if (Digit >= u'0' && Digit <= u'9') return Digit - u'0';
  if (Digit >= u'A' && Digit <= u'F') return Digit - u'A' + 10;
  if (Digit >= u'a' && Digit <= u'f') return Digit - u'a' + 10;
  return -1;
}

UINTN AsciiStrLength(const CHAR8 *String) { return LengthOf(String); }

UINTN StrLengthBounded(const CHAR16 *String, UINTN MaxCount) {
  return BoundedLengthOf(String, MaxCount);
}

UINTN AsciiStrLengthBounded(const CHAR8 *String) {
  return BoundedLengthOf(String, STRING_LENGTH_BOUND);
}

// Neither pointer may be null. A string that is a prefix of the other sorts first, since its
// terminator is the lower unit.
INTN StrCompare(const CHAR16 *First, const CHAR16 *Second) {
  while (*First != 0 && *First == *Second) {
    ++First;
    ++Second;
  }
  return static_cast<INTN>(static_cast<UINT16>(*First)) -
         static_cast<INTN>(static_cast<UINT16>(*Second));
}

CHAR16 *StrFind(const CHAR16 *String, const CHAR16 *SearchString) {
  if (*SearchString == 0) return const_cast<CHAR16 *>(String);
  for (const CHAR16 *Start = String; *Start != 0; ++Start) {
    UINTN Index = 0;
    while (Start[Index] != 0 && SearchString[Index] != 0 && Start[Index] == SearchString[Index])
      ++Index;
    if (SearchString[Index] == 0) return const_cast<CHAR16 *>(Start);
    // The searched string ran out first: no later start can hold the rest.
    if (Start[Index] == 0) return nullptr;
  }
  return nullptr;
}

INTN AsciiStrnCompare(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  if (Length == 0) return 0;
  UINTN Index = 0;
  // Stopping at Length - 1 leaves Index on the last unit that counts: "abc" and "abd" with Length
  // 2 stop at the equal 'b' and give 0.
  while (First[Index] != 0 && Second[Index] != 0 && First[Index] == Second[Index] &&
         Index != Length - 1)
    ++Index;
  return static_cast<INTN>(static_cast<INT8>(First[Index])) -
         static_cast<INTN>(static_cast<INT8>(Second[Index]));
}

BOOLEAN BuffersOverlap(const VOID *Destination, UINTN DestinationBytes, const VOID *Source,
                       UINTN SourceBytes) {
  const UINTN To = reinterpret_cast<UINTN>(Destination);
  const UINTN From = reinterpret_cast<UINTN>(Source);
  // Compared as distances so that a range at the top of memory cannot wrap.
  if (From <= To && To - From < SourceBytes) return TRUE;
  // Each test subtracts the lower address from the higher, so the unsigned distance cannot go
  // below zero.
  if (To <= From && From - To < DestinationBytes) return TRUE;
  return FALSE;
}

EFI_STATUS StrCopyBounded(CHAR16 *Destination, UINTN DestinationMax, const CHAR16 *Source) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN SourceLength = StrLengthBounded(Source, DestinationMax);
  // A length equal to DestinationMax means no room for the terminator: with 4 units, "abc" fits
  // and "abcd" is refused.
  if (SourceLength >= DestinationMax) return EFI_BUFFER_TOO_SMALL;
  // The destination counts with its full capacity, not just the units written, at two bytes each.
  if (BuffersOverlap(Destination, 2 * DestinationMax, Source, 2 * (SourceLength + 1)))
    return EFI_ACCESS_DENIED;
  for (UINTN Index = 0; Index <= SourceLength; ++Index) Destination[Index] = Source[Index];
  return EFI_SUCCESS;
}
