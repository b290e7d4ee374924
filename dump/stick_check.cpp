#include "dump/stick_check.h"

#include "base/memory.h"
#include "base/text.h"
#include "dump/board_identity.h"
#include "dump/dump_state.h"
#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

// The manifest's boards as the stop message lists them.
constexpr UINTN BOARD_LIST_MAX_CHARS = MANIFEST_BOARDS_MAX * (MANIFEST_BOARD_MAX_CHARS + 4);

bool BesideImage(const CHAR16 *ImagePath, const CHAR16 *Name, CHAR16 *Path) {
  const UINTN Folder = ImageFolderLength(ImagePath);
  const UINTN Length = StrLength(Name);
  if (Folder + Length >= STICK_FILE_PATH_MAX_CHARS) return false;
  CopyMemory(Path, ImagePath, Folder * sizeof(CHAR16));
  CopyMemory(Path + Folder, Name, (Length + 1) * sizeof(CHAR16));
  return true;
}

// EFI_SUCCESS when the file is there, EFI_NOT_FOUND when it is not, or the
// failure that kept the open from telling.
EFI_STATUS LookForFile(const CHAR16 *Path) {
  SHELL_FILE_HANDLE File = nullptr;
  const EFI_STATUS Status = OpenShellFile(Path, &File, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) FileFunctionTable.CloseFile(File);
  return Status;
}

VOID ListBoards(const StickManifest &Manifest, CHAR8 *List) {
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Manifest.BoardCount; ++Index) {
    const CHAR8 *Pieces[] = {Index == 0 ? "\"" : ", \"", Manifest.Boards[Index], "\""};
    for (const CHAR8 *Piece : Pieces)
      for (; *Piece != 0; ++Piece) List[Used++] = *Piece;
  }
  List[Used] = 0;
}

bool MatchesManifest(const CHAR16 *ImagePath, const StickCheck &Check) {
  return ManifestNamesImage(Check.Manifest, ImagePath) && Check.Manifest.ImageSize == FLASH_SIZE &&
         CompareMemory(Check.Manifest.Digest, Check.ImageDigest, SHA256_DIGEST_BYTES) == 0;
}

VOID ShowHash(const UINT8 *Image, StickCheck *Check) {
  Sha256Of(Image, FLASH_SIZE, Check->ImageDigest);
  Check->Hashed = TRUE;
  CHAR8 Hex[SHA256_HEX_CHARS + 1];
  Sha256Hex(Check->ImageDigest, SHA256_HEX_CHARS, Hex);
  PrintMessage(STR_DUMP_IMAGE_HASH, DumpCatalogueHandle, Hex);
}

bool IsSealed(const StickCheck &Check) { return Check.Seal.State == SealState::Sealed; }

// Which manifest the image was compared with: the file's, or the one sealed
// in this Romdump (which the file equals).
VOID ShowComparison(const CHAR16 *ImagePath, const StickCheck &Check, bool Matches) {
  if (Matches)
    PrintMessage(IsSealed(Check) ? STR_DUMP_SEALED_MATCHES : STR_DUMP_MANIFEST_MATCHES,
                 DumpCatalogueHandle, Check.ManifestPath);
  else
    PrintMessage(IsSealed(Check) ? STR_DUMP_SEALED_DIFFERS : STR_DUMP_MANIFEST_DIFFERS,
                 DumpCatalogueHandle, ImagePath);
}

EFI_STATUS StopAsNotMade(const CHAR16 *ImagePath, StickCheck *Check) {
  Check->ManifestWord = "differs";
  ShowComparison(ImagePath, *Check, false);
  return ReportStatus(IMAGE_NOT_AS_MADE_STATUS, STR_DUMP_REBUILD_ADVICE, DumpCatalogueHandle);
}

// A seal only the firmware's signature check makes worth anything.
VOID WarnIfSealNotEnforced(const StickCheck &Check) {
  if (!IsSealed(Check)) return;
  SecureBootState State;
  FindSecureBootState(&State);
  if (!State.Enforcing) PrintMessage(STR_DUMP_SEAL_NOT_ENFORCED, DumpCatalogueHandle);
}

const CHAR8 *FlagText(UINT8 Value) {
  if (Value == 0) return "0";
  if (Value == 1) return "1";
  return Value == 0xFF ? "not set" : "neither 0 nor 1";
}

// Either product name listed goes; none, or none listed, stops.
EFI_STATUS CheckBoardModel(StickCheck *Check) {
  BoardProducts Products;
  FindBoardProducts(&Products);
  CHAR8 Listed[BOARD_LIST_MAX_CHARS + 1];
  ListBoards(Check->Manifest, Listed);
  const CHAR8 *const Names[] = {Products.System, Products.Baseboard};
  for (const CHAR8 *Name : Names) {
    if (!ManifestListsBoard(Check->Manifest, Name)) continue;
    Check->ModelWord = "matches";
    PrintMessage(STR_DUMP_MODEL_MATCHES, DumpCatalogueHandle, Name);
    return EFI_SUCCESS;
  }
  if (Products.System[0] == 0 && Products.Baseboard[0] == 0) {
    Check->ModelWord = "unknown";
    PrintMessage(STR_DUMP_MODEL_UNKNOWN, DumpCatalogueHandle, Listed);
  } else {
    Check->ModelWord = "not listed";
    PrintMessage(STR_DUMP_MODEL_NOT_LISTED, DumpCatalogueHandle, Products.System,
                 Products.Baseboard, Listed);
  }
  return ReportStatus(WRONG_BOARD_STATUS, STR_DUMP_MODEL_ADVICE, DumpCatalogueHandle);
}

// Why the manifest cannot be used, for a stick that should have one.
VOID ShowManifestFault(const StickCheck &Check) {
  if (Check.Finding == ManifestFinding::Missing)
    PrintMessage(STR_DUMP_MANIFEST_MISSING, DumpCatalogueHandle, Check.ManifestPath);
  else if (EFI_ERROR(Check.MarkerStatus))
    PrintMessage(STR_DUMP_READ_FILE_FAILED, DumpCatalogueHandle, Check.MarkerPath);
  else if (Check.ReadStatus != EFI_NOT_FOUND && EFI_ERROR(Check.ReadStatus))
    PrintMessage(STR_DUMP_MANIFEST_UNREADABLE, DumpCatalogueHandle, Check.ManifestPath,
                 Check.ReadStatus);
  else
    PrintMessage(STR_DUMP_MANIFEST_REFUSED, DumpCatalogueHandle, Check.ManifestPath,
                 static_cast<UINT32>(Check.FaultLine));
}

// What the file beside the image is; true when it is the manifest this
// Romdump carries, byte for byte.
bool FindManifestFile(const CHAR16 *ImagePath, StickCheck *Check) {
  // The command line has kept the image's path short enough for both.
  if (!BesideImage(ImagePath, MANIFEST_FILE_NAME, Check->ManifestPath) ||
      !BesideImage(ImagePath, STICK_MARKER_FILE_NAME, Check->MarkerPath))
    return false;
  VOID *Text = nullptr;
  UINTN Size = 0;
  Check->ReadStatus = ReadImageFile(Check->ManifestPath, &Text, &Size);
  if (Check->ReadStatus == EFI_NOT_FOUND) {
    // Only a marker that is surely not there makes a stick made by hand: a
    // volume that fails here may well be a stick that make stick made.
    Check->MarkerStatus = LookForFile(Check->MarkerPath);
    Check->Finding = Check->MarkerStatus == EFI_NOT_FOUND ? ManifestFinding::None
                     : EFI_ERROR(Check->MarkerStatus)     ? ManifestFinding::Unreadable
                                                          : ManifestFinding::Missing;
    return false;
  }
  Check->Finding = ManifestFinding::Unreadable;
  if (EFI_ERROR(Check->ReadStatus)) return false;
  if (!EFI_ERROR(ParseStickManifest(static_cast<const CHAR8 *>(Text), Size, &Check->Manifest,
                                    &Check->FaultLine)))
    Check->Finding = ManifestFinding::Present;
  const bool Sealed = SealHoldsText(Check->Seal, static_cast<const CHAR8 *>(Text), Size);
  gBootServices->FreePool(Text);
  return Sealed;
}

}  // namespace

UINTN ImageFolderLength(const CHAR16 *ImagePath) {
  UINTN Length = 0;
  for (UINTN Index = 0; ImagePath[Index] != 0; ++Index)
    if (ImagePath[Index] == u'\\' || ImagePath[Index] == u'/' || ImagePath[Index] == u':')
      Length = Index + 1;
  return Length;
}

VOID FindStickManifest(const CHAR16 *ImagePath, StickCheck *Check) {
  ZeroMemory(Check, sizeof *Check);
  Check->ManifestWord = "not checked";
  Check->ModelWord = "not checked";
  ReadStickSeal(&Check->Seal);
  const bool FileIsSealed = FindManifestFile(ImagePath, Check);
  // A sealed Romdump trusts what it carries, and only with the same file
  // beside the image: a stick whose file was replaced, removed, or removed
  // with the marker stops.
  if (Check->Seal.State == SealState::Damaged) {
    Check->Finding = ManifestFinding::SealDamaged;
  } else if (Check->Seal.State == SealState::Sealed) {
    Check->Manifest = Check->Seal.Manifest;
    Check->Finding = FileIsSealed ? ManifestFinding::Present : ManifestFinding::Changed;
  }
}

EFI_STATUS CheckStickImage(const CHAR16 *ImagePath, const UINT8 *Image, EFI_STATUS LoadStatus,
                           StickCheck *Check) {
  if (Image != nullptr) ShowHash(Image, Check);
  WarnIfSealNotEnforced(*Check);
  switch (Check->Finding) {
    case ManifestFinding::Changed:
    case ManifestFinding::SealDamaged:
      // One line: whatever else the stick says was written by whoever changed it.
      Check->ManifestWord = "differs";
      return ReportStatus(IMAGE_NOT_AS_MADE_STATUS,
                          Check->Finding == ManifestFinding::Changed ? STR_DUMP_STICK_CHANGED
                                                                     : STR_DUMP_SEAL_DAMAGED,
                          DumpCatalogueHandle);
    case ManifestFinding::Missing:
    case ManifestFinding::Unreadable:
      Check->ManifestWord = Check->Finding == ManifestFinding::Missing ? "missing" : "unreadable";
      ShowManifestFault(*Check);
      return ReportStatus(MANIFEST_LOST_STATUS, STR_DUMP_REBUILD_ADVICE, DumpCatalogueHandle);
    case ManifestFinding::None:
      // A stick made by hand: only the image's own checks, as without manifests.
      Check->ManifestWord = Image != nullptr ? "none" : "not checked";
      return LoadStatus;
    case ManifestFinding::Present: break;
  }
  // An image of another size is as much not the stick's as one of other bytes.
  if (Image == nullptr)
    return LoadStatus == EFI_UNSUPPORTED ? StopAsNotMade(ImagePath, Check) : LoadStatus;
  if (!MatchesManifest(ImagePath, *Check)) return StopAsNotMade(ImagePath, Check);
  Check->ManifestWord = "matches";
  ShowComparison(ImagePath, *Check, true);
  return Check->Manifest.BoardCount == 0 ? EFI_SUCCESS : CheckBoardModel(Check);
}

VOID ShowImageHash(const CHAR16 *ImagePath, const UINT8 *Image) {
  StickCheck Check;
  FindStickManifest(ImagePath, &Check);
  ShowHash(Image, &Check);
  WarnIfSealNotEnforced(Check);
  if (Check.Finding == ManifestFinding::Missing || Check.Finding == ManifestFinding::Unreadable)
    ShowManifestFault(Check);
  if (Check.Finding == ManifestFinding::SealDamaged)
    PrintMessage(STR_DUMP_SEAL_DAMAGED, DumpCatalogueHandle);
  // The image is still compared with what the seal carries.
  if (Check.Finding == ManifestFinding::Changed)
    PrintMessage(STR_DUMP_SEAL_FILE_DIFFERS, DumpCatalogueHandle, Check.ManifestPath);
  if (Check.Finding != ManifestFinding::Present && Check.Finding != ManifestFinding::Changed)
    return;
  ShowComparison(ImagePath, Check, MatchesManifest(ImagePath, Check));
}

VOID ShowBoardProducts() {
  BoardProducts Products;
  FindBoardProducts(&Products);
  if (Products.System[0] != 0)
    PrintMessage(STR_DUMP_BOARD_PRODUCT, DumpCatalogueHandle, Products.System);
  if (Products.Baseboard[0] != 0)
    PrintMessage(STR_DUMP_BOARD_BASEBOARD, DumpCatalogueHandle, Products.Baseboard);
  if (Products.System[0] == 0 && Products.Baseboard[0] == 0)
    PrintMessage(STR_DUMP_NO_PRODUCT, DumpCatalogueHandle);
}

VOID ShowSealState() {
  SecureBootState State;
  FindSecureBootState(&State);
  if (State.Enforcing)
    PrintMessage(STR_DUMP_SECURE_BOOT_ENFORCING, DumpCatalogueHandle);
  else
    PrintMessage(STR_DUMP_SECURE_BOOT_OFF, DumpCatalogueHandle, FlagText(State.SecureBoot),
                 FlagText(State.SetupMode));
  StickSeal Seal;
  ReadStickSeal(&Seal);
  if (Seal.State == SealState::Sealed)
    PrintMessage(STR_DUMP_SEALED_FOR, DumpCatalogueHandle, Seal.Manifest.ImageName);
  else
    PrintMessage(Seal.State == SealState::None ? STR_DUMP_NOT_SEALED : STR_DUMP_SEAL_DAMAGED,
                 DumpCatalogueHandle);
}
