#include "print/print.h"

#include "base/memory.h"
#include "firmware/efi_globals.h"
#include "print/format_engine.h"

UINTN FormatToBufferVariadic(VOID *Buffer, UINTN Size, UINTN Flags, const VOID *Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Count = FormatToBuffer(Buffer, Size, Flags, Format, List);
  VA_END(List);
  return Count;
}

UINTN FormatPrintBuffer(CHAR16 *Buffer, const CHAR16 *Format, VA_LIST ArgList) {
  return FormatToBuffer(Buffer, PRINT_BUFFER_CHARS, FMT_OUT_UCS2 | FMT_IN_UCS2, Format, ArgList);
}

bool WriteToTextOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput, CHAR16 *Text) {
  return TextOutput == nullptr || !EFI_ERROR(TextOutput->OutputString(TextOutput, Text));
}

UINTN PrintToTextOutput(const CHAR16 *Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput,
                        VA_LIST ArgList) {
  // A failed allocation leaves Buffer null, which the engine refuses: 0.
  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocateBuffer(PRINT_BUFFER_CHARS * sizeof(CHAR16)));
  UINTN Count = FormatPrintBuffer(Buffer, Format, ArgList);
  if (Count != 0 && !WriteToTextOutput(TextOutput, Buffer)) Count = 0;
  gBootServices->FreePool(Buffer);
  return Count;
}

UINTN ConsolePrint(const CHAR16 *Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Count = PrintToTextOutput(Format, gSystemTable->ConOut, List);
  VA_END(List);
  return Count;
}
