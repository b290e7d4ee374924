#include "flash/flash_utility.h"

#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "print/print.h"
#include "strings/hii_registration.h"
#include "strings/message.h"

EFI_STATUS RunFlashUtility(const FlashUtility &Utility, UINTN Argc, CHAR16 **Argv) {
  EFI_HII_HANDLE &Handle = *Utility.CatalogueHandle;
  Handle = RegisterStringPackages(Utility.PackageListGuid, nullptr, *Utility.Catalogue, nullptr);
  if (Handle == nullptr) return EFI_OUT_OF_RESOURCES;

  VOID *Loaded = nullptr;
  const bool Needed = Utility.FlashNotNeeded == nullptr || !Utility.FlashNotNeeded(Argc, Argv);
  const EFI_STATUS Status = Needed && EFI_ERROR(LocateSpiFlash())
                                ? ReportStatus(EFI_DEVICE_ERROR, Utility.SpiNotFound, Handle)
                                : Utility.Run(Argc, Argv, &Loaded);
  HiiDatabase->RemovePackageList(HiiDatabase, Handle);
  if (Loaded != nullptr) gBootServices->FreePool(Loaded);
  return Status;
}

VOID PrintUtilityBanner(const FlashUtility &Utility) {
  for (EFI_STRING_ID Id : Utility.Banner) PrintMessage(Id, *Utility.CatalogueHandle);
}

VOID PrintUtilityUsage(const FlashUtility &Utility) {
  PrintUtilityBanner(Utility);
  ConsolePrint(u"\n");
  for (UINTN Line = 0; Line < Utility.UsageLines; ++Line)
    PrintMessage(Utility.Usage[Line], *Utility.CatalogueHandle);
  ConsolePrint(u"\n");
}

// Only the first unit counts: an empty argument is no option, a path starting with a slash is.
bool IsOptionLike(const CHAR16 *Argument) { return Argument[0] == u'-' || Argument[0] == u'/'; }
