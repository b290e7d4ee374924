/*
 * Builds device paths as a flat byte vector and reads such paths back. The builder calls chain,
 * each appending one node or a run of nodes, and End() closes the path. The free functions walk
 * nodes by the length in their headers. A pointer from Path() or At() goes stale once another node
 * is appended.
 */
#include "rig/host/device_path_builder.h"

#include <cstring>

namespace rig {

DevicePathBuilder &DevicePathBuilder::Node(UINT8 Type, UINT8 SubType,
                                           const std::vector<UINT8> &Body, int Length) {
  // The length covers the four header bytes: FilePath("ab") has a body of 6, so 10 is stored, as
  // 0A 00. A given Length changes only this field, and the body is still appended whole.
  const size_t Whole = Length >= 0 ? static_cast<size_t>(Length) : Body.size() + 4;
  Bytes.push_back(Type);
  Bytes.push_back(SubType);
  Bytes.push_back(static_cast<UINT8>(Whole));
  Bytes.push_back(static_cast<UINT8>(Whole >> 8));
  Bytes.insert(Bytes.end(), Body.begin(), Body.end());
  return *this;
}

DevicePathBuilder &DevicePathBuilder::FilePath(const std::u16string &Name) {
  std::vector<UINT8> Body;
  for (char16_t Unit : Name) {
    Body.push_back(static_cast<UINT8>(Unit));
    Body.push_back(static_cast<UINT8>(Unit >> 8));
  }
  Body.push_back(0);
  Body.push_back(0);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body);
}

DevicePathBuilder &DevicePathBuilder::Nodes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *From = reinterpret_cast<const UINT8 *>(Path);
  // Path must not point into this builder's own Bytes, since the insertion may move them.
  Bytes.insert(Bytes.end(), From, From + DevicePathBytesBeforeEnd(Path));
  return *this;
}

DevicePathBuilder &DevicePathBuilder::End() {
  return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
}

UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | static_cast<UINTN>(Node->Length[1]) << 8;
}

bool IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

bool IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP;
}

std::u16string FilePathNodeName(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINT8 *Body = reinterpret_cast<const UINT8 *>(Node) + 4;
  // Expects a node of at least four bytes, because the header is subtracted unchecked.
  const size_t Units = (DevicePathNodeLength(Node) - 4) / 2;
  std::u16string Name;
  for (size_t Index = 0; Index < Units; ++Index) {
    const char16_t Unit = static_cast<char16_t>(Body[2 * Index] | Body[2 * Index + 1] << 8);
    if (Unit == 0) break;
    Name.push_back(Unit);
  }
  return Name;
}

size_t DevicePathBytesBeforeEnd(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  for (;;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Start + Offset);
    const UINTN Length = DevicePathNodeLength(Node);
    // A length under 4 cannot lead to a next node, and 0 would keep the loop on the same node for
    // ever.
    if (IsDevicePathEnd(Node) || Length < 4) return Offset;
    Offset += Length;
  }
}

}  // namespace rig
