// The mapping names ("fs0", "fs1", ...) that both shell doubles resolve, as
// a shell's map table does. A name without a mapping is taken from the root
// of the current mapping (the first one made unless set otherwise).
#pragma once

#include <string>
#include <vector>

#include "rig/host/file_system_double.h"

namespace rig {

class ShellMappings {
 public:
  void Map(const std::u16string &Name, FileSystemDouble &Volume);

  // Splits "fs0:\dir\file" into its volume and "\dir\file" ('/' taken as
  // '\'); null for an unknown mapping.
  FileSystemDouble *Resolve(const std::u16string &FileName, std::u16string *Path) const;
  // The volume whose device path starts Path, and the node after its part.
  FileSystemDouble *VolumeOf(const EFI_DEVICE_PATH_PROTOCOL *Path,
                             const EFI_DEVICE_PATH_PROTOCOL **Rest) const;
  std::u16string NameOf(const FileSystemDouble &Volume) const;
  std::vector<FileSystemDouble *> Volumes() const;

 private:
  struct Mapping {
    std::u16string Name;
    FileSystemDouble *Volume;
  };
  std::vector<Mapping> Mappings;
  std::u16string CurrentName;
};

bool SameNameIgnoringCase(const std::u16string &First, const std::u16string &Second);

}  // namespace rig
