#include "app/update_sequence.h"

#include "app/catalogue/message_catalogue.h"
#include "app/command_line.h"
#include "app/flash_engine.h"
#include "app/image_file.h"
#include "app/program_state.h"
#include "app/report.h"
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
  PrintMessage(STR_READING_FILE, CatalogueHandle, ImageFileName);
  VOID *Image = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = ReadImageFile(ImageFileName, &Image, &Size);
  if (EFI_ERROR(Status))
    return Finish(ReportStatus(Status, STR_READ_FILE_FAILED, ImageFileName), nullptr);
  // Exactly the part's size; STR_WRONG_FILE_SIZE speaks of 16 MB, but the
  // part holds 8 MiB.
  if (Size != FLASH_SIZE) return Finish(ReportStatus(EFI_UNSUPPORTED, STR_WRONG_FILE_SIZE), Image);
  return Finish(RunFlashUpdate(static_cast<const UINT8 *>(Image)), Image);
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
  if (EFI_ERROR(gBootServices->LocateProtocol(&SpiFlashProtocolGuid, nullptr,
                                              reinterpret_cast<VOID **>(&SpiFlash))))
    return Finish(ReportStatus(EFI_DEVICE_ERROR, STR_SPI_NOT_FOUND), nullptr);

  if (EFI_ERROR(ParseCommandLine(Argc, Argv))) {
    PrintUsage();
    return Finish(EFI_SUCCESS, nullptr);
  }

  PrintBanner();
  if (!ImageFileGiven) return Finish(EFI_SUCCESS, nullptr);
  return LoadAndRun();
}
