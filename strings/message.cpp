#include "strings/message.h"

#include "base/memory.h"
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
    CHAR16 Scratch = 0;
    UINTN Size = 0;
    if (HiiString->GetString(HiiString, Language, HiiHandle, StringId, &Scratch, &Size,
                             nullptr) == EFI_BUFFER_TOO_SMALL) {
      Text = static_cast<CHAR16 *>(AllocateTerminatedBuffer(Size, sizeof(CHAR16)));
      if (Text != nullptr &&
          EFI_ERROR(HiiString->GetString(HiiString, Language, HiiHandle, StringId, Text, &Size,
                                         nullptr))) {
        gBootServices->FreePool(Text);
        Text = nullptr;
      }
    }
  }

  gBootServices->FreePool(Supported);
  if (Platform != nullptr) gBootServices->FreePool(Platform);
  if (Language != nullptr) gBootServices->FreePool(Language);
  return Text;
}

UINTN PrintMessage(UINTN StringId, EFI_HII_HANDLE HiiHandle, ...) {
  CHAR16 *Format = GetLocalizedString(HiiHandle, static_cast<EFI_STRING_ID>(StringId));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gSystemTable->ConOut;
  auto *Buffer = static_cast<CHAR16 *>(AllocateBuffer(PRINT_BUFFER_CHARS * sizeof(CHAR16)));

  VA_LIST Arguments;
  VA_START(Arguments, HiiHandle);
  UINTN Count = FormatPrintBuffer(Buffer, Format, Arguments);
  VA_END(Arguments);

  if (ConOut != nullptr && Count != 0 && EFI_ERROR(ConOut->OutputString(ConOut, Buffer)))
    Count = 0;
  // Either may be null; FreePool refuses a null pointer harmlessly.
  gBootServices->FreePool(Buffer);
  gBootServices->FreePool(Format);
  return Count;
}
