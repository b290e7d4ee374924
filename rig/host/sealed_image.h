// Romdump's own image as the firmware would have loaded it, for the host
// tests: as much of a PE image as Romdump reads of itself (the headers and
// the seal section), with the seal empty, filled or spoilt at will.
#pragma once

#include <string>
#include <vector>

#include "firmware/efi_loaded_image.h"

namespace rig {

// The seal section's bytes as make stick leaves them: the magic, Manifest's
// length and bytes, zeros to the end ("" for the section every build has).
std::vector<UINT8> SealSectionBytes(const std::string &Manifest);

// Headers, a code section, then Seal as the section named .rwseal
// (SectionName in its place, to spoil it).
std::vector<UINT8> ImageWithSeal(const std::vector<UINT8> &Seal,
                                 const char *SectionName = ".rwseal");

// Where the image's seal section starts, for tests that spoil its headers.
constexpr size_t SEAL_SECTION_TABLE_ENTRY = 0x40 + 24 + 96 + 40;
constexpr size_t SEAL_SECTION_AT = 0x400;

// The loaded image protocol over an image the caller keeps.
struct LoadedImage {
  EFI_LOADED_IMAGE_PROTOCOL Protocol{};
  std::vector<UINT8> Image;
  void Use(std::vector<UINT8> Bytes) {
    Image = std::move(Bytes);
    Protocol.ImageBase = Image.data();
    Protocol.ImageSize = Image.size();
  }
};

}  // namespace rig
