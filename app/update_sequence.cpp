#include "app/update_sequence.h"

#include "app/catalogue/message_catalogue.h"
#include "app/command_line.h"
#include "app/program_state.h"
#include "app/update_run.h"
#include "flash/flash_utility.h"

namespace {

constexpr EFI_STRING_ID USAGE_LINES[] = {STR_USAGE_1, STR_USAGE_2, STR_USAGE_3, STR_USAGE_4,
                                         STR_USAGE_5};

EFI_STATUS RunUpdate(UINTN Argc, CHAR16 **Argv, VOID **Loaded);

constexpr FlashUtility ROMWRIGHT = {
    &ROMWRIGHT_PACKAGE_LIST_GUID,
    &MessageCatalogue,
    &CatalogueHandle,
    {STR_BANNER, STR_VERSION, STR_COPYRIGHT},
    USAGE_LINES,
    sizeof USAGE_LINES / sizeof USAGE_LINES[0],
    STR_SPI_NOT_FOUND,
    RunUpdate,
};

// The image stays loaded until the frame has removed the catalogue.
EFI_STATUS LoadAndRun(const CHAR16 *ImageFileName, VOID **Loaded) {
  UINT8 *Image = nullptr;
  const EFI_STATUS Status =
      LoadFlashImage(ImageFileName, CatalogueHandle, UPDATER_IMAGE_FILE_TEXTS, &Image);
  if (EFI_ERROR(Status)) return Status;
  *Loaded = Image;
  return RunFlashUpdate(Image);
}

EFI_STATUS RunUpdate(UINTN Argc, CHAR16 **Argv, VOID **Loaded) {
  // A refused command line fails the run, so that a script sees it; asking
  // for help is not a failure.
  UpdateRequest Request = {};
  const EFI_STATUS Status = ParseCommandLine(Argc, Argv, &Request);
  if (EFI_ERROR(Status)) {
    PrintUsage();
    return Request.HelpRequested ? EFI_SUCCESS : Status;
  }
  PrintUtilityBanner(ROMWRIGHT);
  if (!Request.ImageFileGiven) return EFI_SUCCESS;
  return LoadAndRun(Request.ImageFileName, Loaded);
}

}  // namespace

VOID PrintUsage() { PrintUtilityUsage(ROMWRIGHT); }

EFI_STATUS UpdateMain(UINTN Argc, CHAR16 **Argv) { return RunFlashUtility(ROMWRIGHT, Argc, Argv); }
