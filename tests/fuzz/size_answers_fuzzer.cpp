// Sizes that firmware reports, conforming or not, under either shell: the
// file-information record's size (a record cut short or padded) and the
// file's size, the sizes GetLanguages and GetString report and how much of
// the true text they then write, and PlatformLang's value and reported
// size. The product must refuse what does not fit and never read or write
// past a buffer; afterwards no handle is open and the pool is empty.
//
// Input: a mode byte (bit 0: the older shell; bit 1: cut the information
// record; bit 2: report another file size; bit 3: answer GetLanguages raw;
// bit 4: answer GetString raw; bit 5: PlatformLang from the input; bit 6:
// PlatformLang's size from the input), then the values in that order.
#include <cstring>
#include <string>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "flash/image_file.h"
#include "app/program_state.h"
#include "firmware/efi_globals.h"
#include "rig/host/hii_double.h"
#include "rig/host/shell_setup.h"
#include "shell/file_query.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"
#include "strings/language.h"
#include "strings/message.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr EFI_GUID LIST_GUID = {
    0x7B2F3D4E, 0x1C50, 0x4F32, {0x9B, 0xA1, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72}};

// A size from the input: mostly small, sometimes any 32-bit value.
UINTN SizeFrom(fuzz::Input &In) {
  const uint8_t Kind = In.Byte();
  const UINT32 Value = In.Word();
  return (Kind & 0x80) != 0 ? Value : Value % 512;
}

// The first Count bytes of Text's true encoding, terminator included.
template <typename CharT>
std::vector<UINT8> Prefix(const std::basic_string<CharT> &Text, size_t Count) {
  std::vector<UINT8> Bytes((Text.size() + 1) * sizeof(CharT));
  std::memcpy(Bytes.data(), Text.c_str(), Bytes.size());
  if (Count < Bytes.size()) Bytes.resize(Count);
  return Bytes;
}

// A variable service that reports the input's size for PlatformLang and
// then writes the true value, as far as the buffer it is told of reaches.
UINTN ReportedLanguageSize = 0;
std::vector<UINT8> LanguageValue;
EFI_STATUS EFIAPI GetVariableOfAnySize(const CHAR16 *, const EFI_GUID *, UINT32 *,
                                       UINTN *DataSize, VOID *Data) {
  if (*DataSize < ReportedLanguageSize || Data == nullptr) {
    *DataSize = ReportedLanguageSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  const size_t Written = std::min<size_t>(*DataSize, LanguageValue.size());
  if (Written != 0) std::memcpy(Data, LanguageValue.data(), Written);
  *DataSize = ReportedLanguageSize;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();
  const rig::ShellKind Kind = (Mode & 1) != 0 ? rig::ShellKind::Legacy : rig::ShellKind::Uefi;

  rig::HostFirmware Firmware;
  Firmware.PoolLimit = fuzz::POOL_LIMIT;
  rig::HiiDouble Hii;
  rig::ShellSetup Shell(Firmware, Kind);
  Shell.Fs0.AddFile(u"image.bin", std::vector<UINT8>(64, 0x5A));
  Shell.Fs0.AddDirectory(u"dir");
  if ((Mode & 2) != 0) {
    const UINTN Record = SizeFrom(In);
    Shell.Fs0.SetInfoRecordSize(u"image.bin", Record);
    Shell.Fs0.SetInfoRecordSize(u"dir", Record);
  }
  if ((Mode & 4) != 0) Shell.Fs0.SetReportedSize(u"image.bin", In.Word() | (UINT64{In.Byte()} << 32));
  if ((Mode & 8) != 0) {
    const UINTN Reported = SizeFrom(In);
    Hii.LanguagesAnswer.Set(Reported, Prefix(std::string("en-US;fr-FR"), In.Byte()));
  }
  if ((Mode & 16) != 0) {
    const UINTN Reported = SizeFrom(In);
    Hii.StringAnswer.Set(Reported, Prefix(std::u16string(u"Version 0.61\r\n"), In.Byte()));
  }
  if ((Mode & 32) != 0) {
    LanguageValue = In.Bytes(In.Byte() % 16);
    Firmware.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, LanguageValue);
    if ((Mode & 64) != 0) {
      ReportedLanguageSize = SizeFrom(In);
      Firmware.RuntimeServices()->GetVariable = GetVariableOfAnySize;
    }
  }

  LocateHiiProtocols();
  ShellAccessInit(Firmware.ImageHandle());
  CatalogueHandle = RegisterStringPackages(&LIST_GUID, nullptr, MessageCatalogue, nullptr);

  IsRegularFile(u"fs0:\\dir");
  VOID *Image = nullptr;
  UINTN ImageSize = 0;
  if (!EFI_ERROR(ReadImageFile(u"fs0:\\image.bin", &Image, &ImageSize))) {
    fuzz::Check(Image != nullptr, "a read image without a buffer");
    gBootServices->FreePool(Image);
  }
  CHAR16 *Text = GetLocalizedString(CatalogueHandle, STR_VERSION);
  if (Text != nullptr) gBootServices->FreePool(Text);
  PrintMessage(STR_READING_FILE, CatalogueHandle, u"fs0:\\image.bin");
  CHAR8 *Language = nullptr;
  if (!EFI_ERROR(GetPlatformLanguage(&Language))) gBootServices->FreePool(Language);

  if (CatalogueHandle != nullptr) HiiDatabase->RemovePackageList(HiiDatabase, CatalogueHandle);
  ShellAccessShutdown(Firmware.ImageHandle());
  fuzz::Check(Shell.OpenHandles() == 0, "a file handle left open");
  fuzz::CheckPoolEmpty(Firmware);
  return 0;
}
