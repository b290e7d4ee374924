#include "app/update_sequence.h"

#include "app/catalogue/message_catalogue.h"
#include "app/command_line.h"
#include "app/flash_engine.h"
#include "app/program_state.h"
#include "app/update_run.h"
#include "firmware/efi_globals.h"
#include "print/print.h"
#include "strings/hii_registration.h"
#include "strings/message.h"

namespace {

void PrintBanner() {
  PrintMessage(STR_BANNER, CatalogueHandle);
  PrintMessage(STR_VERSION, CatalogueHandle);
  PrintMessage(STR_COPYRIGHT, CatalogueHandle);
}

// Every return after a successful registration comes through here.
EFI_STATUS Finish(EFI_STATUS Status, VOID *Image) {
  if (CatalogueHandle != nullptr)
    HiiDatabase->RemovePackageList(HiiDatabase, CatalogueHandle);
  if (Image != nullptr) gBootServices->FreePool(Image);
  return Status;
}

EFI_STATUS LoadAndRun() {
  UINT8 *Image = nullptr;
  const EFI_STATUS Status =
      LoadFlashImage(ImageFileName, CatalogueHandle, UPDATER_IMAGE_FILE_TEXTS, &Image);
  if (EFI_ERROR(Status)) return Finish(Status, nullptr);
  return Finish(RunFlashUpdate(Image), Image);
}

}  // namespace

VOID PrintUsage() {
  PrintBanner();
  ConsolePrint(u"\n");
  for (EFI_STRING_ID Id = STR_USAGE_1; Id <= STR_USAGE_5; ++Id) PrintMessage(Id, CatalogueHandle);
  ConsolePrint(u"\n");
}

EFI_STATUS UpdateMain(UINTN Argc, CHAR16 **Argv) {
  CatalogueHandle = RegisterStringPackages(&ROMWRIGHT_PACKAGE_LIST_GUID, nullptr,
                                           MessageCatalogue, nullptr);
  if (CatalogueHandle == nullptr) return EFI_OUT_OF_RESOURCES;

  // Even a request for help ends here on a board without the protocol.
  if (EFI_ERROR(LocateSpiFlash()))
    return Finish(ReportStatus(EFI_DEVICE_ERROR, STR_SPI_NOT_FOUND, CatalogueHandle), nullptr);

  // A refused command line fails the run, so that a script sees it; asking
  // for help is not a failure.
  const EFI_STATUS Status = ParseCommandLine(Argc, Argv);
  if (EFI_ERROR(Status)) {
    PrintUsage();
    return Finish(HelpRequested ? EFI_SUCCESS : Status, nullptr);
  }

  PrintBanner();
  if (!ImageFileGiven) return Finish(EFI_SUCCESS, nullptr);
  return LoadAndRun();
}
