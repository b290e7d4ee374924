#include "strings/message.h"

#include "base/memory.h"
#include "base/sized_fetch.h"
#include "firmware/efi_globals.h"
#include "print/print.h"
#include "strings/hii_registration.h"
#include "strings/language.h"

CHAR16 *GetLocalizedString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId) {
  CHAR8 *Supported = GetSupportedLanguages(HiiHandle);
  if (Supported == nullptr) return nullptr;
  CHAR8 *Platform = nullptr;
  GetPlatformLanguage(&Platform);
  // The supported list as last candidate: its first language is the fallback.
  CHAR8 *Language = SelectBestLanguage(Supported, FALSE, "", Platform != nullptr ? Platform : "",
                                       Supported, nullptr);

  CHAR16 *Text = nullptr;
  if (Language != nullptr) {
    // The first call gets a one-unit scratch, not null, with its size of 0.
    CHAR16 Scratch = 0;
    UINTN Size = 0;
    FetchSized(
        [&](UINTN *Size, CHAR16 *Buffer) {
          return HiiString->GetString(HiiString, Language, HiiHandle, StringId,
                                      Buffer ? Buffer : &Scratch, Size, nullptr);
        },
        Fetched::Text, &Text, &Size);
  }

  gBootServices->FreePool(Supported);
  if (Platform != nullptr) gBootServices->FreePool(Platform);
  if (Language != nullptr) gBootServices->FreePool(Language);
  return Text;
}

UINTN PrintMessage(UINTN StringId, EFI_HII_HANDLE HiiHandle, ...) {
  // A message without text is a null format, which prints nothing: 0.
  CHAR16 *Format = GetLocalizedString(HiiHandle, static_cast<EFI_STRING_ID>(StringId));
  VA_LIST Arguments;
  VA_START(Arguments, HiiHandle);
  const UINTN Count = PrintToTextOutput(Format, gSystemTable->ConOut, Arguments);
  VA_END(Arguments);
  // Null when the message has no text; FreePool refuses that harmlessly.
  gBootServices->FreePool(Format);
  return Count;
}

CHAR16 *RenderMessage(UINTN StringId, EFI_HII_HANDLE HiiHandle, ...) {
  CHAR16 *Format = GetLocalizedString(HiiHandle, static_cast<EFI_STRING_ID>(StringId));
  if (Format == nullptr) return nullptr;
  auto *Rendered = static_cast<CHAR16 *>(AllocateBuffer(PRINT_BUFFER_CHARS * sizeof(CHAR16)));
  if (Rendered != nullptr) {
    VA_LIST Arguments;
    VA_START(Arguments, HiiHandle);
    if (FormatPrintBuffer(Rendered, Format, Arguments) == 0) Rendered[0] = 0;
    VA_END(Arguments);
  }
  gBootServices->FreePool(Format);
  return Rendered;
}

VOID PrintRenderedMessage(CHAR16 *Rendered) {
  if (Rendered == nullptr) return;
  if (Rendered[0] != 0) WriteToTextOutput(gSystemTable->ConOut, Rendered);
  gBootServices->FreePool(Rendered);
}
