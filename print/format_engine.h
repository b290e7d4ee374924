// The format engine: renders a format string and its arguments into a
// buffer of bytes or CHAR16 units, never past its end, always terminated.
#pragma once

#include "firmware/efi_types.h"

// Caller's flags.
constexpr UINTN FMT_OUT_UCS2 = 0x0040;
constexpr UINTN FMT_IN_UCS2 = 0x0100;
constexpr UINTN FMT_MEASURE_ONLY = 0x2000;

// Item state bits, in the same word. What each conversion takes and adds
// lives in the engine's table of conversions.
constexpr UINTN FMT_LEFT_ALIGN = 0x0001;
constexpr UINTN FMT_SHOW_PLUS = 0x0002;
constexpr UINTN FMT_SHOW_SPACE = 0x0004;
constexpr UINTN FMT_GROUP_THOUSANDS = 0x0008;
constexpr UINTN FMT_VALUE_64 = 0x0010;
constexpr UINTN FMT_ZERO_FILL = 0x0020;
constexpr UINTN FMT_HEX = 0x0080;
constexpr UINTN FMT_HAS_WIDTH = 0x0200;
constexpr UINTN FMT_HAS_PRECISION = 0x0800;

constexpr UINTN FORMAT_SCRATCH_SIZE = 38;
constexpr UINTN FORMAT_MAX_CHARS = 1000000;

// Returns the characters written before the terminator; with
// FMT_MEASURE_ONLY, the characters the whole output has, counted up to
// MAX_UINTN and no further (the count saturates instead of wrapping).
UINTN FormatToBuffer(VOID *Buffer, UINTN Size, UINTN Flags, const VOID *Format, VA_LIST ArgList);

// Writes Count copies of Character (1 or 2 bytes each) from Cursor, never at
// or past Limit; returns the address after the last character written.
UINT8 *FillCharacters(UINT8 *Cursor, const UINT8 *Limit, INTN Count, UINTN Character,
                      UINTN CharSize);

// Stores a zero byte and then Value's digits, least significant first;
// returns the address of the most significant digit.
UINT8 *ValueToReversedDigits(UINT8 *Scratch, UINTN Radix, UINT64 Value);
