// The stick's manifest parser on any bytes, in a buffer of their exact size:
// nothing is read past them, and whatever it takes is exactly the text that
// make stick writes for what it took (so the grammar has one spelling of
// each manifest), with names that are terminated and within their limits.
//
// Input: the manifest's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "dump/stick_manifest.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool Terminated(const CHAR8 *Text, size_t Room) { return std::memchr(Text, 0, Room) != nullptr; }

// The manifest as make stick writes it.
std::string Written(const StickManifest &Manifest) {
  std::string Text = "# romwright manifest 1\n";
  for (UINTN Image = 0; Image < Manifest.ImageCount; ++Image) {
    const ManifestImage &Each = Manifest.Images[Image];
    Text += "# size " + std::to_string(Each.Size) + "\n";
    for (UINTN Index = 0; Index < Each.BoardCount; ++Index)
      Text += std::string("# board ") + Each.Boards[Index] + "\n";
    char Hex[SHA256_HEX_CHARS + 1];
    Sha256Hex(Each.Digest, SHA256_HEX_CHARS, Hex);
    Text += std::string(Hex) + "  " + Each.Name + "\n";
  }
  return Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<CHAR8> Text(Data, Data + Size);
  StickManifest Manifest;
  UINTN Line = 0;
  if (EFI_ERROR(ParseStickManifest(Text.data(), Text.size(), &Manifest, &Line))) {
    fuzz::Check(Line >= 1 && Line <= Size + 1, "a refusal names a line of the text");
    return 0;
  }
  fuzz::Check(Manifest.ImageCount >= 1 && Manifest.ImageCount <= MANIFEST_IMAGES_MAX,
              "between one and four images");
  for (UINTN Image = 0; Image < Manifest.ImageCount; ++Image) {
    const ManifestImage &Each = Manifest.Images[Image];
    fuzz::Check(Terminated(Each.Name, sizeof Each.Name) && Each.Name[0] != 0, "the image's name");
    fuzz::Check(Each.BoardCount <= MANIFEST_BOARDS_MAX, "too many boards");
    fuzz::Check(Manifest.ImageCount == 1 || Each.BoardCount != 0,
                "an image of several without boards");
    // Every board is its own image's, and no other's.
    for (UINTN Index = 0; Index < Each.BoardCount; ++Index)
      fuzz::Check(Terminated(Each.Boards[Index], sizeof Each.Boards[Index]) &&
                      ManifestImageForBoard(Manifest, Each.Boards[Index]) == &Each,
                  "a board name that does not match its image");
  }
  fuzz::Check(Written(Manifest) == std::string(Text.begin(), Text.end()),
              "taken text that make stick does not write");
  return 0;
}
