/*
 * Builds the bytes of a small PE image in memory, laid out as loaded, so that a section's address
 * is also its index in the vector. The headers and an empty code section fill the first 0x400
 * bytes, and the seal section follows. A test makes the seal's bytes first, may spoil them, then
 * passes them on to be wrapped in the image.
 */
#include "rig/host/sealed_image.h"

#include <cstring>

#include "dump/stick_seal.h"

namespace rig {

namespace {

constexpr size_t PE_AT = 0x40;
constexpr size_t OPTIONAL_BYTES = 96;
constexpr size_t TABLE_AT = PE_AT + 24 + OPTIONAL_BYTES;
constexpr size_t CODE_AT = 0x200;
static_assert(TABLE_AT + 40 == SEAL_SECTION_TABLE_ENTRY, "the seal's entry follows the code's");

void Put32(std::vector<UINT8> &Bytes, size_t At, UINT32 Value) {
  for (int Index = 0; Index < 4; ++Index)
    Bytes[At + Index] = static_cast<UINT8>(Value >> (8 * Index));
}

void Put16(std::vector<UINT8> &Bytes, size_t At, UINT16 Value) {
  Bytes[At] = static_cast<UINT8>(Value);
  Bytes[At + 1] = static_cast<UINT8>(Value >> 8);
}

void PutSection(std::vector<UINT8> &Bytes, size_t Entry, const char *Name, UINT32 Address,
                UINT32 Size) {
  // Copies at most 8 bytes, the width of the name field. A shorter name gets no terminator here
  // and relies on the zeros already in the image.
  std::memcpy(&Bytes[Entry], Name, std::min<size_t>(std::strlen(Name), 8));
  Put32(Bytes, Entry + 8, Size);
  Put32(Bytes, Entry + 12, Address);
  Put32(Bytes, Entry + 16, Size);
  Put32(Bytes, Entry + 20, Address);
}

}  // namespace

std::vector<UINT8> SealSectionBytes(const std::string &Manifest) {
  std::vector<UINT8> Section(sizeof(SealSection), 0);
  std::memcpy(Section.data(), SEAL_MAGIC, SEAL_MAGIC_BYTES);
  Put32(Section, SEAL_MAGIC_BYTES, static_cast<UINT32>(Manifest.size()));
  std::memcpy(Section.data() + SEAL_HEADER_BYTES, Manifest.data(),
              std::min(Manifest.size(), Section.size() - SEAL_HEADER_BYTES));
  return Section;
}

std::vector<UINT8> ImageWithSeal(const std::vector<UINT8> &Seal, const char *SectionName) {
  std::vector<UINT8> Image(SEAL_SECTION_AT, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  Put32(Image, 0x3C, PE_AT);
  std::memcpy(&Image[PE_AT], "PE\0\0", 4);
  Put16(Image, PE_AT + 4, 0x014C);
  Put16(Image, PE_AT + 6, 2);
  Put16(Image, PE_AT + 20, OPTIONAL_BYTES);
  PutSection(Image, TABLE_AT, ".text", CODE_AT, 0x10);
  PutSection(Image, TABLE_AT + 40, SectionName, SEAL_SECTION_AT, static_cast<UINT32>(Seal.size()));
  // Image is exactly SEAL_SECTION_AT bytes long here, so appending puts the seal at the address
  // its header gives.
  Image.insert(Image.end(), Seal.begin(), Seal.end());
  return Image;
}

}  // namespace rig
