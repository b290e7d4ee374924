// The frame both flash utilities' main routines run in: the catalogue
// registered before anything is printed, the SPI flash protocol found before
// the command line is looked at, the banner and the usage, and the catalogue
// removed again on every way out.
#pragma once

#include "firmware/efi_types.h"

struct FlashUtility {
  const EFI_GUID *PackageListGuid;
  // The catalogue's packages as RegisterStringPackages takes them.
  const UINT8 *const *Catalogue;
  // Where the registered handle is kept for every PrintMessage of the run.
  EFI_HII_HANDLE *CatalogueHandle;
  // The banner's lines, in the order they are printed.
  EFI_STRING_ID Banner[3];
  const EFI_STRING_ID *Usage;
  UINTN UsageLines;
  EFI_STRING_ID SpiNotFound;
  // What the utility does once its catalogue and the protocol are there. A
  // pool buffer it leaves in *Loaded is freed after the catalogue is removed,
  // the order in which the updater finishes.
  EFI_STATUS (*Run)(UINTN Argc, CHAR16 **Argv, VOID **Loaded);
  // A command line that never touches the flash, and so runs on a board
  // without the protocol; null: none does.
  bool (*FlashNotNeeded)(UINTN Argc, CHAR16 **Argv) = nullptr;
};

// EFI_OUT_OF_RESOURCES, silently, when the catalogue cannot be registered;
// EFI_DEVICE_ERROR, with its message, on a board without the protocol (even
// a request for help ends there, unless FlashNotNeeded says otherwise); else
// what Run returns.
EFI_STATUS RunFlashUtility(const FlashUtility &Utility, UINTN Argc, CHAR16 **Argv);

VOID PrintUtilityBanner(const FlashUtility &Utility);
// The banner, a line break, the usage lines, a line break.
VOID PrintUtilityUsage(const FlashUtility &Utility);

// An argument either utility takes for an option rather than a path.
bool IsOptionLike(const CHAR16 *Argument);
