// OpenFileByDevicePath under the older shell, walking the file system
// double, on device paths made from the input: the volume's own node, then
// nodes of any type, sub-type and body, then the end node, in a buffer of
// the path's exact size. Node lengths are true (or, on request, shorter
// than a header), so the path always ends where its bytes do. Whatever
// opens is closed; afterwards no handle is open and the pool is empty.
//
// Input: a mode byte (bit 0: create mode), then nodes: a kind byte (bit 7
// clear: a file-path node, else type and sub-type bytes follow; bit 6: the
// length field says 0-3; bit 5: the body is bytes widened to UCS-2 and
// terminated), a body length byte (0-63) and the body.
#include <vector>

#include "firmware/efi_globals.h"
#include "rig/host/device_path_builder.h"
#include "rig/host/shell_setup.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr UINT64 CREATE_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
constexpr size_t MOST_NODES = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();

  rig::HostFirmware Firmware;
  rig::ShellSetup Shell(Firmware, rig::ShellKind::Legacy);
  Shell.Fs0.AddFile(u"image.bin", {1, 2, 3});
  Shell.Fs0.AddFile(u"dir\\file.bin", {4, 5});
  ShellAccessInit(Firmware.ImageHandle());

  rig::DevicePathBuilder Built;
  Built.Nodes(Shell.Fs0.DevicePath());
  for (size_t Node = 0; Node < MOST_NODES && In.Left() != 0; ++Node) {
    const uint8_t Kind = In.Byte();
    UINT8 Type = MEDIA_DEVICE_PATH, SubType = MEDIA_FILEPATH_DP;
    if ((Kind & 0x80) != 0) {
      Type = In.Byte();
      SubType = In.Byte();
    }
    std::vector<UINT8> Body = In.Bytes(In.Byte() % 64);
    if ((Kind & 0x20) != 0) {
      std::vector<UINT8> Wide;
      for (UINT8 Unit : Body) Wide.insert(Wide.end(), {Unit, 0});
      Wide.insert(Wide.end(), {0, 0});
      Body = Wide;
    }
    // An end node inside the path stops the walk there; it stays in.
    Built.Node(Type, SubType, Body, (Kind & 0x40) != 0 ? Kind % 4 : -1);
  }
  Built.End();
  std::vector<UINT8> Bytes = Built.Data();

  EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  EFI_HANDLE Device = nullptr;
  SHELL_FILE_HANDLE File = nullptr;
  const bool Create = (Mode & 1) != 0;
  const EFI_STATUS Status = OpenFileByDevicePath(&Path, &Device, &File,
                                                 Create ? CREATE_MODE : EFI_FILE_MODE_READ,
                                                 Create ? EFI_FILE_ARCHIVE : 0);
  if (!EFI_ERROR(Status)) FileFunctionTable.CloseFile(File);
  ShellAccessShutdown(Firmware.ImageHandle());
  fuzz::Check(Shell.OpenHandles() == 0, "a file handle left open");
  fuzz::CheckPoolEmpty(Firmware);
  return 0;
}
