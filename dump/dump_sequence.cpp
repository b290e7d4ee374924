#include "dump/dump_sequence.h"

#include "base/text.h"
#include "dump/board_check.h"
#include "dump/flash_backup.h"
#include "dump/flash_compare.h"
#include "firmware/efi_globals.h"
#include "flash/flash_access.h"
#include "print/print.h"
#include "strings/hii_registration.h"
#include "strings/message.h"

EFI_HII_HANDLE DumpCatalogueHandle;

namespace {

enum class DumpRequest { Usage, Backup, Compare, Check, Identity };

bool IsOptionLike(const CHAR16 *Argument) { return Argument[0] == u'-' || Argument[0] == u'/'; }

// An empty argument is refused with the updater's message.
bool RefusedAsEmpty(const CHAR16 *Argument) {
  if (Argument[0] != 0) return false;
  PrintMessage(STR_DUMP_ZERO_LENGTH_ARGUMENT, DumpCatalogueHandle);
  return true;
}

// Help options, unknown options and a wrong number of arguments all come
// to the usage; a path that starts like an option is taken for one. "-i"
// is the one option that stands alone.
DumpRequest ParseDumpCommandLine(UINTN Argc, CHAR16 **Argv, const CHAR16 **Path) {
  if (Argc == 2 && StrCompare(Argv[1], u"-i") != 0) {
    if (RefusedAsEmpty(Argv[1]) || IsOptionLike(Argv[1])) return DumpRequest::Usage;
    *Path = Argv[1];
    return DumpRequest::Backup;
  }
  if (Argc == 2 && StrCompare(Argv[1], u"-i") == 0) return DumpRequest::Identity;
  const bool Compare = Argc == 3 && StrCompare(Argv[1], u"-c") == 0;
  const bool Check = Argc == 3 && StrCompare(Argv[1], u"-s") == 0;
  if (Compare || Check) {
    if (RefusedAsEmpty(Argv[2])) return DumpRequest::Usage;
    if (EFI_ERROR(CheckImagePath(Argv[2], DumpCatalogueHandle, DUMP_IMAGE_FILE_TEXTS)))
      return DumpRequest::Usage;
    *Path = Argv[2];
    return Compare ? DumpRequest::Compare : DumpRequest::Check;
  }
  return DumpRequest::Usage;
}

void PrintDumpBanner() {
  PrintMessage(STR_DUMP_BANNER, DumpCatalogueHandle);
  PrintMessage(STR_DUMP_VERSION, DumpCatalogueHandle);
  PrintMessage(STR_DUMP_COPYRIGHT, DumpCatalogueHandle);
}

// Every return after a successful registration comes through here.
EFI_STATUS Finish(EFI_STATUS Status) {
  HiiDatabase->RemovePackageList(HiiDatabase, DumpCatalogueHandle);
  return Status;
}

}  // namespace

VOID PrintDumpUsage() {
  PrintDumpBanner();
  ConsolePrint(u"\n");
  constexpr EFI_STRING_ID USAGE_LINES[] = {
      STR_DUMP_USAGE_BACKUP, STR_DUMP_USAGE_COMPARE, STR_DUMP_USAGE_CHECK, STR_DUMP_USAGE_IDENTITY,
      STR_DUMP_USAGE_UPDATE, STR_DUMP_USAGE_STATUS,  STR_DUMP_USAGE_CHECK_STATUS};
  for (EFI_STRING_ID Id : USAGE_LINES) PrintMessage(Id, DumpCatalogueHandle);
  ConsolePrint(u"\n");
}

EFI_STATUS DumpMain(UINTN Argc, CHAR16 **Argv) {
  DumpCatalogueHandle =
      RegisterStringPackages(&ROMDUMP_PACKAGE_LIST_GUID, nullptr, DumpCatalogue, nullptr);
  if (DumpCatalogueHandle == nullptr) return EFI_OUT_OF_RESOURCES;

  // As with the updater, even a request for help ends here without the protocol.
  if (EFI_ERROR(LocateSpiFlash()))
    return Finish(ReportStatus(EFI_DEVICE_ERROR, STR_DUMP_SPI_NOT_FOUND, DumpCatalogueHandle));

  const CHAR16 *Path = nullptr;
  const DumpRequest Request = ParseDumpCommandLine(Argc, Argv, &Path);
  // Only a verified backup, or a flash that already equals the image, is a
  // success: a script that called for either must not mistake the usage for it.
  if (Request == DumpRequest::Usage) {
    PrintDumpUsage();
    return Finish(EFI_INVALID_PARAMETER);
  }
  PrintDumpBanner();
  if (Request == DumpRequest::Backup) return Finish(BackUpFlash(Path));
  if (Request == DumpRequest::Check) return Finish(CheckUpdateSafety(Path));
  if (Request == DumpRequest::Identity) return Finish(ShowBoardIdentity());
  return Finish(CompareFlashWithImage(Path));
}
