// What `Romdump -s` checks before any go, besides the flash: that the image
// is the one the stick was made with (its manifest), and that the board is
// one the image is meant for (the manifest's boards against SMBIOS).
#pragma once

#include "base/sha256.h"
#include "dump/stick_manifest.h"
#include "dump/stick_seal.h"
#include "firmware/efi_types.h"
#include "flash/image_file.h"

// The image is not the one the stick was made with: its size or hash is not
// the manifest's, or the manifest names another file.
constexpr EFI_STATUS IMAGE_NOT_AS_MADE_STATUS = EFI_COMPROMISED_DATA;
// A stick made by make stick whose manifest is missing or unreadable.
constexpr EFI_STATUS MANIFEST_LOST_STATUS = EFI_PROTOCOL_ERROR;
// The board's model is not one the image is for: another image's on the
// stick, none the manifest lists, or it gives none.
constexpr EFI_STATUS WRONG_BOARD_STATUS = EFI_INCOMPATIBLE_VERSION;

// A board of no model of the stick's stops naming this many of the stick's
// models, and counting the rest: the message stays whole however long and
// however many the names are.
constexpr UINTN STICK_BOARDS_NAMED = 3;
// "\"NAME\", " for each, the last without its ", ".
constexpr UINTN STICK_BOARD_LIST_MAX_CHARS =
    STICK_BOARDS_NAMED * (MANIFEST_BOARD_MAX_CHARS + 4) - 2;

// The image path up to its last separator: "fs1:\new.bin" gives "fs1:\".
UINTN ImageFolderLength(const CHAR16 *ImagePath);

constexpr UINTN STICK_FILE_PATH_MAX_CHARS = IMAGE_PATH_MAX_CHARS + 32;

// Changed: this Romdump carries a sealed manifest and the stick's file is not
// it (or is not there); SealDamaged: the seal itself cannot be read.
enum class ManifestFinding { None, Present, Missing, Unreadable, Changed, SealDamaged };

// What one run found; the words go into the log line.
struct StickCheck {
  ManifestFinding Finding;
  StickManifest Manifest;  // a sealed Romdump's: the carried one
  const ManifestImage *Image;  // the manifest's entry for the image, once found
  StickSeal Seal;
  CHAR16 ManifestPath[STICK_FILE_PATH_MAX_CHARS];
  CHAR16 MarkerPath[STICK_FILE_PATH_MAX_CHARS];
  EFI_STATUS ReadStatus;    // Unreadable: the read's failure, or EFI_SUCCESS and...
  UINTN FaultLine;          // ...the first line the parser refused
  EFI_STATUS MarkerStatus;  // the look for the marker, where the manifest is not there
  BOOLEAN Hashed;
  UINT8 ImageDigest[SHA256_DIGEST_BYTES];
  const CHAR8 *ManifestWord;  // matches, differs, missing, unreadable, none, not checked
  const CHAR8 *ModelWord;     // matches, for another image, not listed, unknown, not checked
};

// The manifest beside the image, or the stick's marker there without one,
// or neither (a stick made by hand); for a sealed Romdump, the manifest it
// carries, and whether the file beside the image is that one byte for
// byte. Prints nothing.
VOID FindStickManifest(const CHAR16 *ImagePath, StickCheck *Check);

// After the image was loaded (Image) or was not (LoadStatus, Image null):
// hashes it, then checks it against the manifest and the board against its
// boards. EFI_SUCCESS to go on; otherwise the stop's status, its reason and
// what to do printed, and nothing written.
EFI_STATUS CheckStickImage(const CHAR16 *ImagePath, const UINT8 *Image, EFI_STATUS LoadStatus,
                           StickCheck *Check);

// `Romdump -c`: the image's hash and, with a manifest beside it, whether the
// image is the one it names.
VOID ShowImageHash(const CHAR16 *ImagePath, const UINT8 *Image);

// `Romdump -i`: the board's product names, as BOARD= takes them.
VOID ShowBoardProducts();
// `Romdump -i`: "Firmware: VENDOR VERSION, DATE" from BIOS Information.
VOID ShowBoardFirmware();

// `Romdump -i`: whether the board enforces Secure Boot, and what manifest
// this Romdump carries.
VOID ShowSealState();
