// The seal's reader on any bytes taken for Romdump's loaded image, in a
// buffer of their exact size: nothing is read past them, and a seal it takes
// lies inside them, within the manifest's limit, and is a manifest the
// parser takes as it stands.
//
// Input: the image's bytes.
#include <vector>

#include "dump/stick_seal.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<UINT8> Image(Data, Data + Size);
  StickSeal Seal;
  ReadSealFromImage(Image.data(), Image.size(), &Seal);
  if (Seal.State != SealState::Sealed) {
    fuzz::Check(Seal.Bytes == nullptr && Seal.Size == 0, "an unsealed image's manifest");
    return 0;
  }
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Seal.Bytes);
  fuzz::Check(Seal.Size != 0 && Seal.Size <= MANIFEST_MAX_BYTES, "the manifest's length");
  fuzz::Check(Start >= Image.data() && Start + Seal.Size <= Image.data() + Image.size(),
              "a manifest outside the image");
  StickManifest Again;
  UINTN Line = 0;
  fuzz::Check(!EFI_ERROR(ParseStickManifest(Seal.Bytes, Seal.Size, &Again, &Line)) &&
                  SealHoldsText(Seal, Seal.Bytes, Seal.Size),
              "a sealed manifest the parser refuses");
  return 0;
}
