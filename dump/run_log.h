// The log on the stick: one line of plain ASCII text per safe-to-update run,
// appended, so that any PC can read what each board met and what was done.
#pragma once

#include "firmware/efi_system_table.h"

// No line comes near this; a longer one is cut, still ending in CR LF.
constexpr UINTN LOG_LINE_MAX_CHARS = 512;
// Where no comparison was made.
constexpr UINTN LOG_NOT_COMPARED = MAX_UINTN;

struct RunRecord {
  const CHAR16 *Board;  // the backup's name, or words for a board without identity
  const CHAR16 *Image;  // the image's path as given
  const CHAR8 *Found;
  const CHAR8 *Done;
  UINTN Differing;  // updatable blocks that differ from the image
};

// "2026-12-22 10:51:05; board SN-RWA-0001; image new.bin; found not yet
// updated; done backed up, update may go on; 4 blocks differ" and CR LF;
// "time unknown" for a null Time. Text outside printable ASCII shows as '?'.
// Returns the line's length; Line holds LOG_LINE_MAX_CHARS + 1 bytes.
UINTN FormatLogLine(const EFI_TIME *Time, const RunRecord &Record, CHAR8 *Line);

// Appends the line with the firmware clock's time to the file at Path,
// creating it; a log that ends inside a line (a power cut during a
// write) gets a line break first, so that every whole line stays whole. A failure is reported in one line and is not the run's:
// it returns nothing.
VOID AppendRunLog(const CHAR16 *Path, const RunRecord &Record);
