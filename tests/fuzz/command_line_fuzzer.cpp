// ParseCommandLine and ParseMacAddress under either shell on any argument
// vector, each argument in a buffer of its exact size, with the catalogue
// registered so that every message prints: no crash, and afterwards no
// file handle open and nothing left in the pool.
//
// Input: a mode byte (bit 0: the older shell; bits 1-3: the argument
// count, 0 to 7), then the arguments, each ended by a zero byte, widened
// to UCS-2. fs0: holds image.bin, dir\file.bin and the directory dir.
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "app/command_line.h"
#include "app/program_state.h"
#include "base/text.h"
#include "rig/host/hii_double.h"
#include "rig/host/shell_setup.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr EFI_GUID LIST_GUID = {
    0x6A1E2C3D, 0x0B4F, 0x4E21, {0x8A, 0x90, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();
  const rig::ShellKind Kind = (Mode & 1) != 0 ? rig::ShellKind::Legacy : rig::ShellKind::Uefi;
  const size_t Count = (Mode >> 1) & 7;
  std::vector<std::vector<CHAR16>> Arguments;
  for (size_t Index = 0; Index < Count; ++Index) Arguments.push_back(fuzz::Wide(In.Field()));
  std::vector<CHAR16 *> Argv;
  for (auto &Argument : Arguments) Argv.push_back(Argument.data());

  {
    rig::HostFirmware Firmware;
    rig::HiiDouble Hii;
    rig::ShellSetup Shell(Firmware, Kind);
    Shell.Fs0.AddFile(u"image.bin", {1, 2, 3});
    Shell.Fs0.AddFile(u"dir\\file.bin", {4, 5});
    LocateHiiProtocols();
    ShellAccessInit(Firmware.ImageHandle());
    CatalogueHandle = RegisterStringPackages(&LIST_GUID, nullptr, MessageCatalogue, nullptr);

    UpdateRequest Request = {};
    const EFI_STATUS Status = ParseCommandLine(Argv.size(), Argv.data(), &Request);
    if (!EFI_ERROR(Status) && Request.ImageFileGiven)
      fuzz::Check(StrLength(Request.ImageFileName) < IMAGE_FILE_NAME_CHARS, "image path not ended");
    if (!Arguments.empty()) ParseMacAddress(Arguments[0].data(), Request.MacAddress);

    if (CatalogueHandle != nullptr) HiiDatabase->RemovePackageList(HiiDatabase, CatalogueHandle);
    ShellAccessShutdown(Firmware.ImageHandle());
    fuzz::Check(Shell.OpenHandles() == 0, "a file handle left open");
    fuzz::CheckPoolEmpty(Firmware);
  }
  return 0;
}
