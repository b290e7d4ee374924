#include "dump/stick_check.h"

#include "base/memory.h"
#include "base/text.h"
#include "dump/board_identity.h"
#include "dump/dump_state.h"
#include "dump/run_log.h"
#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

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

// The first STICK_BOARDS_NAMED boards of the stick, quoted; returns how many
// more there are.
UINTN ListBoards(const StickManifest &Manifest, CHAR8 *List) {
  UINTN Used = 0;
  UINTN Named = 0;
  for (UINTN Image = 0; Image < Manifest.ImageCount; ++Image)
    for (UINTN Index = 0; Index < Manifest.Images[Image].BoardCount && Named < STICK_BOARDS_NAMED;
         ++Index) {
      const CHAR8 *Pieces[] = {Named++ == 0 ? "\"" : ", \"", Manifest.Images[Image].Boards[Index],
                               "\""};
      for (const CHAR8 *Piece : Pieces)
        for (; *Piece != 0; ++Piece) List[Used++] = *Piece;
    }
  List[Used] = 0;
  return ManifestBoardCount(Manifest) - Named;
}

VOID ShowStickBoards(const StickManifest &Manifest) {
  CHAR8 Listed[STICK_BOARD_LIST_MAX_CHARS + 1];
  const UINTN More = ListBoards(Manifest, Listed);
  if (More == 0)
    PrintMessage(STR_DUMP_STICK_MODELS, DumpCatalogueHandle, Listed);
  else
    PrintMessage(STR_DUMP_STICK_MODELS_MORE, DumpCatalogueHandle, Listed,
                 static_cast<UINT32>(More));
}

// The manifest's entry for the image when the image is that entry's.
const ManifestImage *MatchingEntry(const CHAR16 *ImagePath, const StickCheck &Check) {
  const ManifestImage *Entry = ManifestImageNamed(Check.Manifest, ImagePath);
  if (Entry == nullptr || Entry->Size != FLASH_SIZE ||
      CompareMemory(Entry->Digest, Check.ImageDigest, SHA256_DIGEST_BYTES) != 0)
    return nullptr;
  return Entry;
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

// Either product name listed for the image goes; one listed for another
// image stops naming that one; none listed, or none given, stops naming the
// stick's models.
EFI_STATUS CheckBoardModel(StickCheck *Check) {
  BoardProducts Products;
  FindBoardProducts(&Products);
  const CHAR8 *const Names[] = {Products.System, Products.Baseboard};
  for (const CHAR8 *Name : Names) {
    if (!ImageListsBoard(*Check->Image, Name)) continue;
    Check->ModelWord = "matches";
    PrintMessage(STR_DUMP_MODEL_MATCHES, DumpCatalogueHandle, Name);
    return EFI_SUCCESS;
  }
  for (const CHAR8 *Name : Names) {
    const ManifestImage *Other = ManifestImageForBoard(Check->Manifest, Name);
    if (Other == nullptr) continue;
    Check->ModelWord = "for another image";
    PrintMessage(STR_DUMP_MODEL_OTHER_IMAGE, DumpCatalogueHandle, Name, Other->Name);
    return ReportStatus(WRONG_BOARD_STATUS, STR_DUMP_MODEL_OTHER_ADVICE, DumpCatalogueHandle,
                        Other->Name);
  }
  if (Products.System[0] == 0 && Products.Baseboard[0] == 0) {
    Check->ModelWord = "unknown";
    PrintMessage(STR_DUMP_MODEL_UNKNOWN, DumpCatalogueHandle);
  } else {
    Check->ModelWord = "not listed";
    PrintMessage(STR_DUMP_MODEL_NOT_LISTED, DumpCatalogueHandle, Products.System,
                 Products.Baseboard);
  }
  ShowStickBoards(Check->Manifest);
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
  Check->Image = MatchingEntry(ImagePath, *Check);
  if (Check->Image == nullptr) return StopAsNotMade(ImagePath, Check);
  Check->ManifestWord = "matches";
  ShowComparison(ImagePath, *Check, true);
  return Check->Image->BoardCount == 0 ? EFI_SUCCESS : CheckBoardModel(Check);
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
  ShowComparison(ImagePath, Check, MatchingEntry(ImagePath, Check) != nullptr);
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

namespace {

// A firmware string as the console shows it: escaped, or the words for an
// absent one.
VOID ShownFirmwareString(const FirmwareString &Given, const CHAR16 *NotGiven, CHAR16 *Shown) {
  if (Given.Text[0] == 0) {
    UINTN Used = 0;
    for (; NotGiven[Used] != 0 && Used < FIRMWARE_SHOWN_MAX_CHARS; ++Used)
      Shown[Used] = NotGiven[Used];
    Shown[Used] = 0;
    return;
  }
  CHAR8 Escaped[FIRMWARE_SHOWN_MAX_CHARS + 1];
  const UINTN Length = EscapeText(Given.Text, Given.Longer, "", Escaped, FIRMWARE_SHOWN_MAX_CHARS);
  for (UINTN Index = 0; Index <= Length; ++Index)
    Shown[Index] = static_cast<CHAR16>(Escaped[Index]);
}

}  // namespace

VOID ShowBoardFirmware() {
  FirmwareInformation Firmware;
  FindFirmwareInformation(&Firmware);
  if (!Firmware.Found || (Firmware.Vendor.Text[0] == 0 && Firmware.Version.Text[0] == 0 &&
                          Firmware.Date.Text[0] == 0)) {
    PrintMessage(STR_DUMP_NO_FIRMWARE, DumpCatalogueHandle);
    return;
  }
  CHAR16 *Words = GetLocalizedString(DumpCatalogueHandle, STR_DUMP_NOT_GIVEN);
  const CHAR16 *NotGiven = Words != nullptr ? Words : u"-";
  CHAR16 Vendor[FIRMWARE_SHOWN_MAX_CHARS + 1];
  CHAR16 Version[FIRMWARE_SHOWN_MAX_CHARS + 1];
  CHAR16 Date[FIRMWARE_SHOWN_MAX_CHARS + 1];
  ShownFirmwareString(Firmware.Vendor, NotGiven, Vendor);
  ShownFirmwareString(Firmware.Version, NotGiven, Version);
  ShownFirmwareString(Firmware.Date, NotGiven, Date);
  PrintMessage(STR_DUMP_FIRMWARE, DumpCatalogueHandle, Vendor, Version, Date);
  gBootServices->FreePool(Words);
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
  if (Seal.State == SealState::Sealed) {
    // A mixed box's seal names every image the stick may write.
    PrintMessage(STR_DUMP_SEALED_FOR, DumpCatalogueHandle, Seal.Manifest.Images[0].Name);
    for (UINTN Index = 1; Index < Seal.Manifest.ImageCount; ++Index)
      PrintMessage(STR_DUMP_SEALED_ALSO, DumpCatalogueHandle, Seal.Manifest.Images[Index].Name);
  } else
    PrintMessage(Seal.State == SealState::None ? STR_DUMP_NOT_SEALED : STR_DUMP_SEAL_DAMAGED,
                 DumpCatalogueHandle);
}
