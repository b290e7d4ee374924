/*
 * Keeps a list of named volumes and searches it by file name, by device path or by volume.
 * Searches run in the order of the Map calls and stop at the first match, so a later entry with
 * the same name is not reached by Resolve. Volumes are held by pointer and must outlive the
 * lookups.
 */
#include "rig/host/shell_mappings.h"

#include <cstring>

#include "rig/host/device_path_builder.h"

namespace rig {

bool SameNameIgnoringCase(const std::u16string &First, const std::u16string &Second) {
  // Folds only a to z, so 0x61 becomes 0x41; other letters must match exactly.
  auto Fold = [](char16_t Unit) { return Unit >= u'a' && Unit <= u'z' ? Unit - 0x20 : Unit; };
  if (First.size() != Second.size()) return false;
  for (size_t Index = 0; Index < First.size(); ++Index)
    if (Fold(First[Index]) != Fold(Second[Index])) return false;
  return true;
}

void ShellMappings::Map(const std::u16string &Name, FileSystemDouble &Volume) {
  Mappings.push_back({Name, &Volume});
  // The first name mapped becomes the current one unless one is already set.
  if (CurrentName.empty()) CurrentName = Name;
}

// Splits at the first colon: "fs0:/dir/a" looks up "fs0" and gives "\dir\a". Without a colon
// CurrentName is used. Path is written only on a match.
FileSystemDouble *ShellMappings::Resolve(const std::u16string &FileName,
                                         std::u16string *Path) const {
  std::u16string Name = CurrentName;
  std::u16string Rest = FileName;
  const size_t Colon = FileName.find(u':');
  if (Colon != std::u16string::npos) {
    Name = FileName.substr(0, Colon);
    Rest = FileName.substr(Colon + 1);
  }
  for (char16_t &Unit : Rest)
    if (Unit == u'/') Unit = u'\\';
  for (const Mapping &Entry : Mappings)
    if (SameNameIgnoringCase(Entry.Name, Name)) {
      *Path = Rest;
      return Entry.Volume;
    }
  return nullptr;
}

FileSystemDouble *ShellMappings::VolumeOf(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                          const EFI_DEVICE_PATH_PROTOCOL **Rest) const {
  const size_t Available = DevicePathBytesBeforeEnd(Path);
  for (const Mapping &Entry : Mappings) {
    const size_t Own = DevicePathBytesBeforeEnd(Entry.Volume->DevicePath());
    // The length test comes first so that memcmp does not read beyond the nodes of Path. On a
    // match, Rest points just after the volume's own nodes.
    if (Own > Available || std::memcmp(Entry.Volume->DevicePath(), Path, Own) != 0) continue;
    *Rest = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        reinterpret_cast<const UINT8 *>(Path) + Own);
    return Entry.Volume;
  }
  return nullptr;
}

std::u16string ShellMappings::NameOf(const FileSystemDouble &Volume) const {
  for (const Mapping &Entry : Mappings)
    if (Entry.Volume == &Volume) return Entry.Name;
  return u"";
}

std::vector<FileSystemDouble *> ShellMappings::Volumes() const {
  std::vector<FileSystemDouble *> Result;
  for (const Mapping &Entry : Mappings) Result.push_back(Entry.Volume);
  return Result;
}

}  // namespace rig
