/*
 * Answers as the older EFI shell would: a file name goes through Mappings to a volume and a path
 * on it, and comes back as device path bytes kept in Paths. The service function receives no
 * object, so it reaches the double through one file-level pointer that the constructor sets and
 * the destructor clears. The Install methods publish pointers to members, so the double must
 * outlive their use.
 */
#include "rig/host/legacy_shell_double.h"

#include <gtest/gtest.h>

#include "rig/host/device_path_builder.h"

namespace rig {

namespace {

LegacyShellDouble *CurrentLegacyShell = nullptr;

// The added backslash flushes the last item, and empty items are dropped: "\dir\\file.bin" gives
// "dir" and "file.bin", while "\" gives none.
std::vector<std::u16string> PathItems(const std::u16string &Path) {
  std::vector<std::u16string> Items;
  std::u16string Item;
  for (char16_t Unit : Path + u"\\") {
    if (Unit != u'\\') {
      Item.push_back(Unit);
      continue;
    }
    if (!Item.empty()) Items.push_back(Item);
    Item.clear();
  }
  return Items;
}

}  // namespace

struct LegacyShellServices {
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI FileNameToDevicePath(CHAR16 *FileName) {
    if (CurrentLegacyShell == nullptr) {
      ADD_FAILURE() << "FileNameToDevicePath with no LegacyShellDouble alive";
      return nullptr;
    }
    LegacyShellDouble &Self = *CurrentLegacyShell;
    Current().Log("Legacy.FileNameToDevicePath " +
                  (FileName != nullptr ? Narrow(FileName) : std::string("-")));
    if (FileName == nullptr) return nullptr;
    // Recorded before the lookup, so names that resolve to no volume are listed too; a null name
    // is only logged, as "-".
    Self.NamesAsked.push_back(FileName);

    std::u16string Path;
    FileSystemDouble *Volume = Self.Mappings.Resolve(FileName, &Path);
    if (Volume == nullptr) return nullptr;
    DevicePathBuilder Built;
    Built.Nodes(Volume->DevicePath());
    const std::vector<std::u16string> Items = PathItems(Path);
    if (Self.Layout == LegacyShellDouble::FileNodes::OneForAll) {
      std::u16string Whole;
      for (const auto &Item : Items) Whole += u"\\" + Item;
      if (!Whole.empty()) Built.FilePath(Whole);
    } else {
      // Only the first node carries a leading backslash. With no items, the volume's nodes are
      // followed directly by the end node.
      for (size_t Index = 0; Index < Items.size(); ++Index)
        Built.FilePath(Index == 0 ? u"\\" + Items[Index] : Items[Index]);
    }
    Built.End();
    // A deque does not move its elements when it grows at the end, so paths handed out earlier
    // stay valid.
    Self.Paths.push_back(Built.Data());
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Self.Paths.back().data());
  }
};

LegacyShellDouble::LegacyShellDouble() {
  if (CurrentLegacyShell != nullptr) ADD_FAILURE() << "two LegacyShellDouble instances at once";
  CurrentLegacyShell = this;
  Environment_.Signature = LegacyEnvironmentSignature;
  Environment_.MajorVersion = 1;
  Environment_.MinorVersion = 0;
  Environment_.FileNameToDevicePath = LegacyShellServices::FileNameToDevicePath;
  SetArguments({u"Romwright.efi"});
}

LegacyShellDouble::~LegacyShellDouble() { CurrentLegacyShell = nullptr; }

void LegacyShellDouble::SetArguments(const std::vector<std::u16string> &Argv) {
  Arguments.Set(Argv);
  Interface_.Argv = Arguments.Argv();
  Interface_.Argc = Arguments.Argc();
}

void LegacyShellDouble::InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  InstallEnvironmentOn(Firmware, Handle);
  InstallInterfaceOn(Firmware, Handle);
}

void LegacyShellDouble::InstallEnvironmentOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  Firmware.Install(Handle, LegacyShellEnvironmentGuid, &Environment_);
}

void LegacyShellDouble::InstallInterfaceOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  // There is one interface object, so installing it on a second handle also changes the
  // ImageHandle seen through the first.
  Interface_.ImageHandle = Handle;
  Firmware.Install(Handle, LegacyShellInterfaceGuid, &Interface_);
}

const std::vector<UINT8> &LegacyShellDouble::LastPath() const {
  static const std::vector<UINT8> None;
  return Paths.empty() ? None : Paths.back();
}

}  // namespace rig
