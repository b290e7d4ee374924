#include "dump/dump_command_line.h"

#include "base/text.h"
#include "dump/dump_state.h"
#include "flash/flash_utility.h"
#include "flash/image_file.h"
#include "strings/message.h"

namespace {

// An empty argument is refused with the updater's message.
bool RefusedAsEmpty(const CHAR16 *Argument) {
  if (Argument[0] != 0) return false;
  PrintMessage(STR_DUMP_ZERO_LENGTH_ARGUMENT, DumpCatalogueHandle);
  return true;
}

// A path whose messages would not fit whole is refused with the updater's
// message; the usage that follows gives the limit.
bool RefusedAsTooLong(const CHAR16 *Argument) {
  if (StrLength(Argument) <= DUMP_PATH_MAX_CHARS) return false;
  PrintMessage(STR_DUMP_PATH_TOO_LONG, DumpCatalogueHandle);
  return true;
}

}  // namespace

DumpRequest ParseDumpCommandLine(UINTN Argc, CHAR16 **Argv, const CHAR16 **Path) {
  if (Argc == 2 && StrCompare(Argv[1], u"-i") == 0) return DumpRequest::Identity;
  if (Argc == 2) {
    if (RefusedAsEmpty(Argv[1]) || IsOptionLike(Argv[1]) || RefusedAsTooLong(Argv[1]))
      return DumpRequest::Usage;
    *Path = Argv[1];
    return DumpRequest::Backup;
  }
  const bool Compare = Argc == 3 && StrCompare(Argv[1], u"-c") == 0;
  const bool Check = Argc == 3 && StrCompare(Argv[1], u"-s") == 0;
  if (Compare || Check) {
    if (RefusedAsEmpty(Argv[2]) || RefusedAsTooLong(Argv[2])) return DumpRequest::Usage;
    if (EFI_ERROR(CheckImagePath(Argv[2], DumpCatalogueHandle, DUMP_IMAGE_FILE_TEXTS)))
      return DumpRequest::Usage;
    *Path = Argv[2];
    return Compare ? DumpRequest::Compare : DumpRequest::Check;
  }
  return DumpRequest::Usage;
}
