// The manifest that `make stick` writes beside the image: the image's file
// name, size and SHA-256, and the boards it is meant for. Plain text that a
// person can read and that `sha256sum -c romwright.sha256` checks too (it
// skips the lines that start with '#'):
//
//   # romwright manifest 1
//   # size 8388608
//   # board Corvina 3            (none or more: SMBIOS product names)
//   3b5d...64 lowercase hex digits...  new-firmware.bin
//
// Every line ends in LF. The parser takes exactly that and refuses anything
// else: the file comes from a stick that anyone may have edited.
#pragma once

#include "base/sha256.h"
#include "firmware/efi_types.h"

// What the stick carries beside the image, in the image's folder.
inline constexpr const CHAR16 *MANIFEST_FILE_NAME = u"romwright.sha256";
// Every stick `make stick` makes carries it, so a manifest that went
// missing is told apart from a stick made by hand.
inline constexpr const CHAR16 *STICK_MARKER_FILE_NAME = u"romwright-stick.id";

// A longer file is not a manifest: the longest one is about 1 KB.
constexpr UINTN MANIFEST_MAX_BYTES = 4096;
// make stick's limits on an image's file name.
constexpr UINTN MANIFEST_NAME_MAX_CHARS = 64;
constexpr UINTN MANIFEST_BOARDS_MAX = 8;
constexpr UINTN MANIFEST_BOARD_MAX_CHARS = 64;

struct StickManifest {
  CHAR8 ImageName[MANIFEST_NAME_MAX_CHARS + 1];
  UINT64 ImageSize;
  UINT8 Digest[SHA256_DIGEST_BYTES];
  UINTN BoardCount;
  CHAR8 Boards[MANIFEST_BOARDS_MAX][MANIFEST_BOARD_MAX_CHARS + 1];
};

// EFI_SUCCESS and *Manifest, or EFI_INVALID_PARAMETER with *FaultLine the
// number (from 1) of the first line that is not as above.
EFI_STATUS ParseStickManifest(const CHAR8 *Text, UINTN Size, StickManifest *Manifest,
                              UINTN *FaultLine);

// The image's file name (the path's last part) is the manifest's, with no
// regard to case, as a FAT volume finds it.
BOOLEAN ManifestNamesImage(const StickManifest &Manifest, const CHAR16 *ImagePath);

// Whether Product (trailing spaces aside) is one of the boards listed.
BOOLEAN ManifestListsBoard(const StickManifest &Manifest, const CHAR8 *Product);
