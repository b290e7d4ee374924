// Romdump's command line: a file to back the flash up to, -c and an image to
// compare the flash with, -s and an image to check the board against before
// an update, or -i alone; anything else asks for the usage.
#pragma once

#include "firmware/efi_types.h"

enum class DumpRequest { Usage, Backup, Compare, Check, Identity };

// Help options, unknown options and a wrong number of arguments all come to
// the usage; a path that starts like an option is taken for one. An empty
// argument, a missing image or an over-long image path is reported before
// the usage. For a backup, a compare or a check, *Path is the argument that
// names the file.
DumpRequest ParseDumpCommandLine(UINTN Argc, CHAR16 **Argv, const CHAR16 **Path);
