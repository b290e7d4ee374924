#include "app/command_line.h"

#include "app/catalogue/message_catalogue.h"
#include "app/program_state.h"
#include "base/text.h"
#include "flash/flash_utility.h"
#include "flash/image_file.h"
#include "strings/message.h"

namespace {

constexpr UINTN MAC_ADDRESS_DIGITS = 12;

bool IsHelpOption(const CHAR16 *Argument) {
  return StrCompare(Argument, u"-h") == 0 || StrCompare(Argument, u"--help") == 0 ||
         StrCompare(Argument, u"/?") == 0 || StrCompare(Argument, u"/h") == 0;
}

bool IsMacOption(const CHAR16 *Argument) { return StrCompare(Argument, u"-m") == 0; }

EFI_STATUS AcceptImagePath(const CHAR16 *Path, UpdateRequest *Request) {
  const EFI_STATUS Status = CheckImagePath(Path, CatalogueHandle, UPDATER_IMAGE_FILE_TEXTS);
  if (EFI_ERROR(Status)) return Status;
  StrCopyBounded(Request->ImageFileName, IMAGE_FILE_NAME_CHARS, Path);
  Request->ImageFileGiven = TRUE;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ParseMacAddress(const CHAR16 *Text, UINT8 (&MacAddress)[6]) {
  if (Text == nullptr || StrLength(Text) != MAC_ADDRESS_DIGITS) return EFI_INVALID_PARAMETER;
  UINT8 Digits[MAC_ADDRESS_DIGITS];
  for (UINTN Index = 0; Index < MAC_ADDRESS_DIGITS; ++Index) {
    const INTN Value = HexDigitValue(Text[Index]);
    if (Value < 0) return EFI_INVALID_PARAMETER;
    Digits[Index] = static_cast<UINT8>(Value);
  }
  // Only a wholly valid value replaces the recorded address.
  for (UINTN Byte = 0; Byte < 6; ++Byte)
    MacAddress[Byte] = static_cast<UINT8>(Digits[2 * Byte] * 16 + Digits[2 * Byte + 1]);
  return EFI_SUCCESS;
}

EFI_STATUS ParseCommandLine(UINTN Argc, CHAR16 **Argv, UpdateRequest *Request) {
  if (Argc < 2 || Argc > 4) return EFI_INVALID_PARAMETER;

  for (UINTN Index = 1; Index < Argc; ++Index) {
    const CHAR16 *Argument = Argv[Index];
    if (Argument[0] == 0)
      return ReportStatus(EFI_INVALID_PARAMETER, STR_ZERO_LENGTH_ARGUMENT, CatalogueHandle);
    if (IsOptionLike(Argument)) {
      // Help and unknown options end the walk silently; the caller shows the usage.
      if (IsHelpOption(Argument)) {
        Request->HelpRequested = TRUE;
        return EFI_INVALID_PARAMETER;
      }
      if (!IsMacOption(Argument)) return EFI_INVALID_PARAMETER;
      const CHAR16 *Value = Index + 1 < Argc ? Argv[Index + 1] : nullptr;
      const EFI_STATUS Status = ParseMacAddress(Value, Request->MacAddress);
      if (EFI_ERROR(Status))
        return ReportStatus(Status, STR_INVALID_MAC_ADDRESS, CatalogueHandle);
      Request->MacAddressGiven = TRUE;
      ++Index;  // the value is never an argument of its own
    }
    // Only the last argument can name the image, and not when it is the "-m" value.
    if (Index == Argc - 1 && !IsMacOption(Argv[Index - 1])) {
      const EFI_STATUS Status = AcceptImagePath(Argv[Index], Request);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  return EFI_SUCCESS;
}
