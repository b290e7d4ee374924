// Romdump's command line: a file to back the flash up to, -c and an image to
// compare the flash with, -s and an image to check the board against before
// an update, -u, the status an update returned with and its image, or -i
// alone; anything else asks for the usage.
#pragma once

#include "firmware/efi_types.h"

// The longest path Romdump takes for FILE or IMAGEFILE: with the board's
// backup name added beside it, every message that shows a path still fits
// the console's 320 characters whole (a longer one would be cut).
constexpr UINTN DUMP_PATH_MAX_CHARS = 128;

enum class DumpRequest { Usage, Backup, Compare, Check, Identity, UpdateFailure };

// Help options, unknown options and a wrong number of arguments all come to
// the usage; a path that starts like an option is taken for one. An empty
// argument, a missing image or a path longer than DUMP_PATH_MAX_CHARS is reported before
// the usage, and so is a STATUS that is not one as a shell shows it. For a
// backup, a compare, a check or an update's failure, *Path is the argument
// that names the file; for the failure, *Status is its status in the 32-bit
// form the log writes (0: the update did not fail).
DumpRequest ParseDumpCommandLine(UINTN Argc, CHAR16 **Argv, const CHAR16 **Path, UINT32 *Status);

// STATUS as the shells show %lasterror%: "0x80000007" (the UEFI shell),
// "80000007" (the older one), "8000000000000007" (the older one on x64) and
// "0x7" (the UEFI shell on x64, which shows the low 32 bits only). The
// updater returns no warnings, so a value without the error bit is an
// error's low bits. *Logged is 0x80000000 and the error's code, or 0 for
// success; false for text that is no status.
bool ParseShellStatus(const CHAR16 *Text, UINT32 *Logged);
