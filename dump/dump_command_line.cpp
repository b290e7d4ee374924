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

// An image path as -c, -s and -u take it.
bool AcceptedImagePath(const CHAR16 *Argument) {
  if (RefusedAsEmpty(Argument) || RefusedAsTooLong(Argument)) return false;
  return !EFI_ERROR(CheckImagePath(Argument, DumpCatalogueHandle, DUMP_IMAGE_FILE_TEXTS));
}

constexpr UINTN STATUS_MAX_DIGITS = 16;
constexpr UINT32 ERROR_BIT = 0x80000000u;

}  // namespace

bool ParseShellStatus(const CHAR16 *Text, UINT32 *Logged) {
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) Text += 2;
  const UINTN Digits = StrLengthBounded(Text, STATUS_MAX_DIGITS + 1);
  if (Digits == 0 || Digits > STATUS_MAX_DIGITS) return false;
  // Two halves: the IA32 image has no 64-bit shifts of its own to call on.
  UINT32 High = 0;
  UINT32 Low = 0;
  for (UINTN Index = 0; Index < Digits; ++Index) {
    const INTN Value = HexDigitValue(Text[Index]);
    if (Value < 0) return false;
    High = (High << 4) | (Low >> 28);
    Low = (Low << 4) | static_cast<UINT32>(Value);
  }
  // Only the error bit may stand above the low 32 bits, and then as x64's.
  if (High != 0 && (High != ERROR_BIT || (Low & ERROR_BIT) != 0)) return false;
  const UINT32 Code = Low & ~ERROR_BIT;
  *Logged = Code == 0 ? 0 : ERROR_BIT | Code;
  return true;
}

DumpRequest ParseDumpCommandLine(UINTN Argc, CHAR16 **Argv, const CHAR16 **Path, UINT32 *Status) {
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
    if (!AcceptedImagePath(Argv[2])) return DumpRequest::Usage;
    *Path = Argv[2];
    return Compare ? DumpRequest::Compare : DumpRequest::Check;
  }
  if (Argc == 4 && StrCompare(Argv[1], u"-u") == 0) {
    if (RefusedAsEmpty(Argv[2]) || RefusedAsTooLong(Argv[2])) return DumpRequest::Usage;
    if (!ParseShellStatus(Argv[2], Status)) {
      PrintMessage(STR_DUMP_STATUS_REFUSED, DumpCatalogueHandle, Argv[2]);
      return DumpRequest::Usage;
    }
    if (!AcceptedImagePath(Argv[3])) return DumpRequest::Usage;
    *Path = Argv[3];
    return DumpRequest::UpdateFailure;
  }
  return DumpRequest::Usage;
}
