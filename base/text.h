// UCS-2 and ASCII string helpers: lengths, comparisons, search, and one
// bounded copy that refuses to overflow or to copy between overlapping buffers.
#pragma once

#include "firmware/efi_types.h"

// The units before String's terminator; constexpr, so that tables built at
// compile time measure their strings with it too.
template <typename CharT>
constexpr UINTN LengthOf(const CharT *String) {
  UINTN Length = 0;
  while (String[Length] != 0) ++Length;
  return Length;
}

UINTN StrLength(const CHAR16 *String);
// The value of one hexadecimal digit, or -1.
INTN HexDigitValue(CHAR16 Digit);
INTN StrCompare(const CHAR16 *First, const CHAR16 *Second);
CHAR16 *StrFind(const CHAR16 *String, const CHAR16 *SearchString);
UINTN StrLengthBounded(const CHAR16 *String, UINTN MaxCount);
EFI_STATUS StrCopyBounded(CHAR16 *Destination, UINTN DestinationMax, const CHAR16 *Source);

UINTN AsciiStrLength(const CHAR8 *String);
INTN AsciiStrnCompare(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
UINTN AsciiStrLengthBounded(const CHAR8 *String);

BOOLEAN BuffersOverlap(const VOID *Destination, UINTN DestinationBytes, const VOID *Source,
                       UINTN SourceBytes);

// The bound of AsciiStrLengthBounded, and of the format engine's UCS-2 scans.
constexpr UINTN STRING_LENGTH_BOUND = 1000001;
