// Romdump whole, from its image entry, under either shell on any argument
// vector (each argument in a buffer of its exact size; a null vector or a
// null entry as a shell might hand on): it returns, clean, having only read
// the flash at the application's level; every entry that was on the volume
// is as it was; and every file the run made and left is a whole backup,
// unless the run said that it could not delete it.
//
// Input: a mode byte (bit 0: the older shell; bits 1-3: the argument count
// with the program's name, 0 to 7; bits 4-6: 0, or 1 to 6 for a null entry
// at that index, or 7 for a null vector), then the arguments, each ended by
// a zero byte, widened to UCS-2. fs0: holds image.bin (the flash's
// contents), keep.bin, dir\file.bin and the directory empty.
#include <string>
#include <vector>

#include "dump/dump_entry.h"
#include "flash/flash_access.h"
#include "rig/host/hii_double.h"
#include "rig/host/shell_setup.h"
#include "rig/host/spi_flash_double.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::vector<UINT8> &FlashContents() {
  static const std::vector<UINT8> Flash = [] {
    std::vector<UINT8> Bytes(FLASH_SIZE);
    for (size_t Index = 0; Index < Bytes.size(); ++Index)
      Bytes[Index] = static_cast<UINT8>(Index * 7 + (Index >> 12));
    return Bytes;
  }();
  return Flash;
}

const std::vector<UINT8> KEEP = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<UINT8> INSIDE = {4, 5};

void PointArguments(rig::ShellSetup &Shell, UINTN Count, CHAR16 **Vector) {
  if (Shell.Uefi() != nullptr) {
    Shell.Uefi()->Parameters()->Argc = Count;
    Shell.Uefi()->Parameters()->Argv = Vector;
  } else {
    Shell.Legacy()->Interface()->Argc = Count;
    Shell.Legacy()->Interface()->Argv = Vector;
  }
}

// The files on the volume that were not there before the run.
std::vector<std::u16string> FilesMade(const rig::FileSystemDouble &Volume) {
  std::vector<std::u16string> Made;
  for (const std::u16string &Path : Volume.FilePaths())
    if (Path != u"image.bin" && Path != u"keep.bin" && Path != u"dir\\file.bin")
      Made.push_back(Path);
  return Made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();
  const rig::ShellKind Kind = (Mode & 1) != 0 ? rig::ShellKind::Legacy : rig::ShellKind::Uefi;
  const size_t Count = (Mode >> 1) & 7;
  const size_t Null = (Mode >> 4) & 7;
  std::vector<std::vector<CHAR16>> Arguments;
  for (size_t Index = 0; Index < Count; ++Index) Arguments.push_back(fuzz::Wide(In.Field()));
  std::vector<CHAR16 *> Argv;
  for (auto &Argument : Arguments) Argv.push_back(Argument.data());
  if (Null >= 1 && Null <= 6 && Null - 1 < Argv.size()) Argv[Null - 1] = nullptr;

  {
    rig::HostFirmware Firmware;
    rig::HiiDouble Hii;
    rig::SpiFlashDouble Flash(Firmware);
    Flash.Contents = FlashContents();
    Flash.LogToFirmware = false;
    rig::ShellSetup Shell(Firmware, Kind);
    Shell.Fs0.AddFile(u"image.bin", FlashContents());
    Shell.Fs0.AddFile(u"keep.bin", KEEP);
    Shell.Fs0.AddFile(u"dir\\file.bin", INSIDE);
    Shell.Fs0.AddDirectory(u"empty");
    PointArguments(Shell, Argv.size(), Null == 7 ? nullptr : Argv.data());

    const rig::RunOutcome Outcome = Firmware.Run(
        [&] { return DumpImageEntry(Firmware.ImageHandle(), Firmware.SystemTable()); });

    fuzz::Check(Outcome.Returned, "the run did not return");
    fuzz::Check(Hii.PackageListCount() == 0, "the package list left registered");
    fuzz::Check(Shell.OpenHandles() == 0, "a file handle left open");
    fuzz::Check(Firmware.OpenCount(Firmware.ImageHandle(), EFI_SHELL_PROTOCOL_GUID) == 0 &&
                    Firmware.OpenCount(Firmware.ImageHandle(), LegacyShellEnvironmentGuid) == 0,
                "a shell protocol left open");
    fuzz::Check(Firmware.TplHistory.empty(), "the task priority level was raised");
    fuzz::Check(Flash.Count(rig::SpiOperation::Write) == 0 &&
                    Flash.Count(rig::SpiOperation::Erase) == 0 && Flash.Contents == FlashContents(),
                "the flash was written");

    fuzz::Check(Shell.Fs0.ContentsOf(u"image.bin") == FlashContents() &&
                    Shell.Fs0.ContentsOf(u"keep.bin") == KEEP &&
                    Shell.Fs0.ContentsOf(u"dir\\file.bin") == INSIDE &&
                    Shell.Fs0.IsDirectory(u"dir") && Shell.Fs0.IsDirectory(u"empty"),
                "an entry that was there changed");
    const bool SaidKept =
        Firmware.Console.find(u"could not be deleted") != std::u16string::npos;
    const std::vector<std::u16string> Made = FilesMade(Shell.Fs0);
    for (const std::u16string &Path : Made)
      fuzz::Check(SaidKept || Shell.Fs0.ContentsOf(Path) == FlashContents(),
                  "a file was left that is no whole backup");
    if (Outcome.Status == EFI_SUCCESS && Firmware.Console.find(u"saved in") != std::u16string::npos)
      fuzz::Check(Made.size() == 1, "a backup said saved is not there");
    fuzz::CheckPoolEmpty(Firmware);
  }
  return 0;
}
