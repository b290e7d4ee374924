#include "dump/dump_sequence.h"

#include "base/text.h"
#include "dump/backup_run.h"
#include "dump/board_check.h"
#include "dump/dump_command_line.h"
#include "dump/dump_state.h"
#include "dump/flash_compare.h"
#include "flash/flash_utility.h"

namespace {

constexpr EFI_STRING_ID USAGE_LINES[] = {
    STR_DUMP_USAGE_BACKUP, STR_DUMP_USAGE_COMPARE, STR_DUMP_USAGE_CHECK,
    STR_DUMP_USAGE_FAILURE, STR_DUMP_USAGE_IDENTITY, STR_DUMP_USAGE_UPDATE, STR_DUMP_USAGE_PATHS,
    STR_DUMP_USAGE_STATUS, STR_DUMP_USAGE_CHECK_STATUS};

EFI_STATUS RunDump(UINTN Argc, CHAR16 **Argv, VOID **);

// An update's failure is recorded on a board without the flash protocol too:
// "SPI Protocol is not found." is one of the failures it records.
bool RecordsAFailure(UINTN Argc, CHAR16 **Argv) {
  return Argc >= 2 && StrCompare(Argv[1], u"-u") == 0;
}

constexpr FlashUtility ROMDUMP = {
    &ROMDUMP_PACKAGE_LIST_GUID,
    &DumpCatalogue,
    &DumpCatalogueHandle,
    {STR_DUMP_BANNER, STR_DUMP_VERSION, STR_DUMP_COPYRIGHT},
    USAGE_LINES,
    sizeof USAGE_LINES / sizeof USAGE_LINES[0],
    STR_DUMP_SPI_NOT_FOUND,
    RunDump,
    RecordsAFailure,
};

EFI_STATUS RunDump(UINTN Argc, CHAR16 **Argv, VOID **) {
  const CHAR16 *Path = nullptr;
  UINT32 Status = 0;
  const DumpRequest Request = ParseDumpCommandLine(Argc, Argv, &Path, &Status);
  // Only a verified backup, or a flash that already equals the image, is a
  // success: a script that called for either must not mistake the usage for it.
  if (Request == DumpRequest::Usage) {
    PrintUtilityUsage(ROMDUMP);
    return EFI_INVALID_PARAMETER;
  }
  PrintUtilityBanner(ROMDUMP);
  if (Request == DumpRequest::Backup) return BackUpFlash(Path);
  if (Request == DumpRequest::Check) return CheckUpdateSafety(Path);
  if (Request == DumpRequest::Identity) return ShowBoardIdentity();
  if (Request == DumpRequest::UpdateFailure) return RecordUpdateFailure(Status, Path);
  return CompareFlashWithImage(Path);
}

}  // namespace

EFI_STATUS DumpMain(UINTN Argc, CHAR16 **Argv) { return RunFlashUtility(ROMDUMP, Argc, Argv); }
