// The mapping names ("fs0", "fs1", ...) that both shell doubles resolve, as
// a shell's map table does. A name without a mapping is taken from the root
// of the current mapping (the first one made unless set otherwise).
#pragma once

#include <string>
#include <vector>

#include "rig/host/fake_file_system.h"

namespace rig {

class ShellMappings {
 public:
  void Map(const std::u16string &Name, FakeFileSystem &Volume);
  void SetCurrent(const std::u16string &Name) { CurrentName = Name; }

  // Splits "fs0:\dir\file" into its volume and "\dir\file" ('/' taken as
  // '\'); null for an unknown mapping.
  FakeFileSystem *Resolve(const std::u16string &FileName, std::u16string *Path) const;
  // The volume whose device path starts Path, and the node after its part.
  FakeFileSystem *VolumeOf(const EFI_DEVICE_PATH_PROTOCOL *Path,
                           const EFI_DEVICE_PATH_PROTOCOL **Rest) const;
  std::u16string NameOf(const FakeFileSystem &Volume) const;
  std::vector<FakeFileSystem *> Volumes() const;

 private:
  struct Mapping {
    std::u16string Name;
    FakeFileSystem *Volume;
  };
  std::vector<Mapping> Mappings;
  std::u16string CurrentName;
};

bool SameNameIgnoringCase(const std::u16string &First, const std::u16string &Second);

}  // namespace rig
