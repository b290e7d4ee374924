// Romdump's command line: a file to back the flash up to, -c and an image to
// compare the flash with, -s and an image to check the board against before
// an update, or -i alone; anything else asks for the usage.
#pragma once

#include "firmware/efi_types.h"

// The longest path Romdump takes for FILE or IMAGEFILE: with the board's
// backup name added beside it, every message that shows a path still fits
// the console's 320 characters whole (a longer one would be cut).
constexpr UINTN DUMP_PATH_MAX_CHARS = 128;

enum class DumpRequest { Usage, Backup, Compare, Check, Identity };

// Help options, unknown options and a wrong number of arguments all come to
// the usage; a path that starts like an option is taken for one. An empty
// argument, a missing image or a path longer than DUMP_PATH_MAX_CHARS is reported before
// the usage. For a backup, a compare or a check, *Path is the argument that
// names the file.
DumpRequest ParseDumpCommandLine(UINTN Argc, CHAR16 **Argv, const CHAR16 **Path);
