// The seal: the stick's manifest carried inside Romdump.efi itself. Every
// build reserves the section empty; `make stick KEY= CERT=` fills its own
// copy with the bytes of the manifest file it writes, then signs that copy,
// so that on a board enforcing Secure Boot the firmware vouches for the
// manifest before Romdump runs. Romdump finds the section in its own loaded
// image (the loaded image protocol's ImageBase and the PE headers there).
//
// The section, named SEAL_SECTION_NAME:
//   16 bytes  SEAL_MAGIC ("romwright-seal1" and its zero)
//    4 bytes  the manifest's length, little-endian; 0: not sealed
//    4 bytes  zero
//   the manifest's bytes, then zeros to the end
#pragma once

#include "dump/stick_manifest.h"
#include "firmware/efi_types.h"

inline constexpr CHAR8 SEAL_SECTION_NAME[8] = {'.', 'r', 'w', 's', 'e', 'a', 'l', 0};
constexpr UINTN SEAL_MAGIC_BYTES = 16;
inline constexpr CHAR8 SEAL_MAGIC[SEAL_MAGIC_BYTES] = "romwright-seal1";
constexpr UINTN SEAL_HEADER_BYTES = SEAL_MAGIC_BYTES + 8;

struct SealSection {
  CHAR8 Magic[SEAL_MAGIC_BYTES];
  UINT32 ManifestBytes;
  UINT32 Reserved;
  CHAR8 Manifest[MANIFEST_MAX_BYTES];
};
static_assert(sizeof(SealSection) == SEAL_HEADER_BYTES + MANIFEST_MAX_BYTES,
              "make stick writes the manifest right after the header");

enum class SealState {
  None,     // this Romdump carries no manifest: the stick's file is the one checked
  Sealed,   // it carries one, which the stick's file must equal
  Damaged,  // its own image, its section or the manifest in it is not as built
};

struct StickSeal {
  SealState State;
  StickManifest Manifest;  // Sealed: the carried manifest, parsed
  const CHAR8 *Bytes;      // Sealed: its bytes, inside the loaded image
  UINTN Size;
};

// What the image at ImageBase (ImageSize bytes, as loaded) carries.
VOID ReadSealFromImage(const UINT8 *ImageBase, UINT64 ImageSize, StickSeal *Seal);

// What this running Romdump carries, found through its image handle.
VOID ReadStickSeal(StickSeal *Seal);

// Whether Text (Size bytes, a manifest file's) is the carried manifest byte
// for byte.
BOOLEAN SealHoldsText(const StickSeal &Seal, const CHAR8 *Text, UINTN Size);

// Whether this board enforces Secure Boot: SecureBoot 1 and SetupMode 0.
// The values found (0xFF: not there) for the message that shows them.
struct SecureBootState {
  BOOLEAN Enforcing;
  UINT8 SecureBoot;
  UINT8 SetupMode;
};
VOID FindSecureBootState(SecureBootState *State);
