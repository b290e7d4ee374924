// Device paths assembled byte by byte for the doubles and for tests, well
// formed or deliberately not.
#pragma once

#include <string>
#include <vector>

#include "firmware/efi_file.h"

namespace rig {

constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 HW_VENDOR_DP = 0x04;

class DevicePathBuilder {
 public:
  // A node with its header; Length, when given, replaces the true length.
  DevicePathBuilder &Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Body,
                          int Length = -1);
  // A file-path node holding Name and its terminator.
  DevicePathBuilder &FilePath(const std::u16string &Name);
  // Nodes copied from another path, up to (not including) its end node.
  DevicePathBuilder &Nodes(const EFI_DEVICE_PATH_PROTOCOL *Path);
  DevicePathBuilder &End();

  EFI_DEVICE_PATH_PROTOCOL *Path() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  }
  const std::vector<UINT8> &Data() const { return Bytes; }
  // The address of the node that starts Offset bytes into the path.
  EFI_DEVICE_PATH_PROTOCOL *At(size_t Offset) {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data() + Offset);
  }
  size_t Size() const { return Bytes.size(); }

 private:
  std::vector<UINT8> Bytes;
};

// Node helpers for reading paths back.
UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
bool IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node);
bool IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
std::u16string FilePathNodeName(const EFI_DEVICE_PATH_PROTOCOL *Node);
// Bytes of the path before its end node; stops at a node shorter than its header.
size_t DevicePathBytesBeforeEnd(const EFI_DEVICE_PATH_PROTOCOL *Path);

}  // namespace rig
