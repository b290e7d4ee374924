// What the emulated board's own images (flash driver, stand-in shell, probe)
// share: the firmware tables, pool, console text, small string helpers and
// device path building. The board judges the product, so it keeps its own
// copies of helpers the product also has (GUID compare, pool, lengths, device
// path walks) rather than share a fault with it; the one product object its
// images link is firmware/efi_image_support (the compiler's memcpy, memset).
#pragma once

#include "rig/board/board_efi.h"

namespace board {

extern EFI_SYSTEM_TABLE *System;
extern EFI_BOOT_SERVICES *Boot;
extern EFI_RUNTIME_SERVICES *Runtime;
extern EFI_HANDLE Self;

void RecordTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second);

// Pool (boot-services data); null on failure.
VOID *Allocate(UINTN Size);
VOID *AllocateZero(UINTN Size);
void Free(VOID *Buffer);
void Copy(VOID *Destination, const VOID *Source, UINTN Length);
void Fill(VOID *Buffer, UINTN Length, UINT8 Value);

// UCS-2 helpers.
UINTN Length(const CHAR16 *Text);
CHAR16 *Duplicate(const CHAR16 *Text);
CHAR16 *Concatenate(const CHAR16 *First, const CHAR16 *Second);
bool StartsWithNoCase(const CHAR16 *Text, const CHAR16 *Prefix);
CHAR16 *FromAscii(const CHAR8 *Text, UINTN Count);
CHAR16 *FromUtf8(const CHAR8 *Text, UINTN Count);

// Console output, straight to ConOut.
void Print(const CHAR16 *Text);
void PrintAscii(const CHAR8 *Text);
void PrintHex(UINT64 Value, UINTN Digits);
void PrintDecimal(UINT64 Value);
void PrintLine(const CHAR16 *Label, EFI_STATUS Status);  // "Label0x80000002\r\n"

// The status in the width the firmware reports it: 8 hex digits on IA32, 16 on x64.
constexpr UINTN STATUS_DIGITS = sizeof(UINTN) * 2;

// Device paths.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);  // end node included
// A new path: Volume's nodes (without its end), one file path node per
// backslash-separated item of FilePath, the end node. Null on failure.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Volume,
                                         const CHAR16 *FilePath);

}  // namespace board
