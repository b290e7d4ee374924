// The manifest that `make stick` writes beside the images: each image's
// file name, size and SHA-256, and the boards it is meant for. Plain text
// that a person can read and that `sha256sum -c romwright.sha256` checks too
// (it skips the lines that start with '#'):
//
//   # romwright manifest 1
//   # size 8388608
//   # board Corvina 3            (none or more: SMBIOS product names)
//   3b5d...64 lowercase hex digits...  new-firmware.bin
//   # size 8388608              (a stick for a mixed box: up to four images,
//   # board Corvina 4             each with its size, its boards and its
//   9c0e...  corvina-4.bin        check line)
//
// Every line ends in LF. The parser takes exactly that and refuses anything
// else: the file comes from a stick that anyone may have edited. A stick of
// several images names boards for each, and a board for one image only, so
// that whichever image a board tries, the manifest says which is its own.
#pragma once

#include "base/sha256.h"
#include "firmware/efi_types.h"

// What the stick carries beside the image, in the image's folder.
inline constexpr const CHAR16 *MANIFEST_FILE_NAME = u"romwright.sha256";
// Every stick `make stick` makes carries it, so a manifest that went
// missing is told apart from a stick made by hand.
inline constexpr const CHAR16 *STICK_MARKER_FILE_NAME = u"romwright-stick.id";

// A longer file is not a manifest: the longest one is about 3 KB.
constexpr UINTN MANIFEST_MAX_BYTES = 4096;
// make stick's limits: images on a stick, an image's file name, boards.
constexpr UINTN MANIFEST_IMAGES_MAX = 4;
constexpr UINTN MANIFEST_NAME_MAX_CHARS = 64;
constexpr UINTN MANIFEST_BOARDS_MAX = 8;  // for each image
constexpr UINTN MANIFEST_BOARD_MAX_CHARS = 64;

struct ManifestImage {
  CHAR8 Name[MANIFEST_NAME_MAX_CHARS + 1];
  UINT64 Size;
  UINT8 Digest[SHA256_DIGEST_BYTES];
  UINTN BoardCount;
  CHAR8 Boards[MANIFEST_BOARDS_MAX][MANIFEST_BOARD_MAX_CHARS + 1];
};

struct StickManifest {
  UINTN ImageCount;  // 1 to MANIFEST_IMAGES_MAX, in the file's order
  ManifestImage Images[MANIFEST_IMAGES_MAX];
};

// EFI_SUCCESS and *Manifest, or EFI_INVALID_PARAMETER with *FaultLine the
// number (from 1) of the first line that is not as above.
EFI_STATUS ParseStickManifest(const CHAR8 *Text, UINTN Size, StickManifest *Manifest,
                              UINTN *FaultLine);

// The manifest's image whose name is the path's last part, with no regard
// to case, as a FAT volume finds it; null when it names none such.
const ManifestImage *ManifestImageNamed(const StickManifest &Manifest, const CHAR16 *ImagePath);

// Whether Product (trailing spaces aside) is one of the image's boards.
BOOLEAN ImageListsBoard(const ManifestImage &Image, const CHAR8 *Product);

// The image that lists Product, or null.
const ManifestImage *ManifestImageForBoard(const StickManifest &Manifest, const CHAR8 *Product);

// How many boards the manifest lists, over all its images.
UINTN ManifestBoardCount(const StickManifest &Manifest);
