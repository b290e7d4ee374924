// The doors to the format engine: inline arguments, the fixed-size UCS-2
// print buffer, and printing to a text output or the console.
#pragma once

#include "firmware/efi_system_table.h"

constexpr UINTN PRINT_BUFFER_CHARS = 321;

UINTN FormatToBufferVariadic(VOID *Buffer, UINTN Size, UINTN Flags, const VOID *Format, ...);
UINTN FormatPrintBuffer(CHAR16 *Buffer, const CHAR16 *Format, VA_LIST ArgList);
// The one call that hands text to a console; false only when a console
// refuses it (no console: nothing to refuse).
bool WriteToTextOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput, CHAR16 *Text);
UINTN PrintToTextOutput(const CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput,
                        VA_LIST ArgList);
UINTN ConsolePrint(const CHAR16 *Format, ...);
