// The log on the stick: one line of plain ASCII text per safe-to-update run,
// appended, so that any PC can read what each board met and what was done.
#pragma once

#include "base/sha256.h"
#include "dump/board_identity.h"
#include "firmware/efi_system_table.h"

// No line of plain ASCII names comes near this (an image path whose every
// character is escaped may); a longer one is cut, still ending in CR LF.
constexpr UINTN LOG_LINE_MAX_CHARS = 1024;
// Where no comparison was made.
constexpr UINTN LOG_NOT_COMPARED = MAX_UINTN;
// A hash in the log names a version; the check itself compares all 256
// bits. 64 bits tell even a million images apart (two share a prefix with
// odds of about 3 in 100 million) and match the start of sha256sum's output.
constexpr UINTN LOG_HASH_HEX_DIGITS = 16;

struct RunRecord {
  const CHAR16 *Board;  // the backup's name, or words for a board without identity
  const CHAR16 *Image;  // the image's path as given
  const CHAR8 *Found;
  const CHAR8 *Done;
  UINTN Differing;  // updatable blocks that differ from the image
  const UINT8 *ImageDigest = nullptr;  // null: the image was not hashed
  const CHAR8 *Manifest = "not checked";
  const CHAR8 *Model = "not checked";
  const FirmwareInformation *Firmware = nullptr;  // null: not read
  BOOLEAN BackupHashed = FALSE;  // this run made the backup
  UINT8 BackupDigest[SHA256_DIGEST_BYTES] = {};
};

// "2026-12-22 10:51:05; board SN-RWA-0001; image new.bin; found not yet
// updated; done backed up, update may go on; 4 blocks differ; image sha256
// 1f3a09c2b7d4e588; manifest matches; model not checked; firmware "0.58"
// 11/02/2026; backup sha256 6b0e5d1f9a2c3e47" and CR LF (the backup's hash
// only when this run made it; "image sha256 none" for an image that did not
// load; "firmware unknown" without BIOS Information, "no version" and "no
// date" for its strings that are absent); "time unknown" for a null Time.
// The board and the image are written as EscapeLogField writes them, the
// firmware's strings as EscapeText does. Returns the line's length; Line
// holds LOG_LINE_MAX_CHARS + 1 bytes.
UINTN FormatLogLine(const EFI_TIME *Time, const RunRecord &Record, CHAR8 *Line);

// Text (ASCII or UCS-2) as a field of the log: printable ASCII as it is, and
// every other character, the backslash too, as \xHH (\uHHHH above 0xFF), in
// lower-case hex. No field then holds a control character or a byte above
// 0x7E, and every field reads back to the text it was. Field holds Room
// bytes: an escape that does not fit whole ends the field there. Returns its
// length; a null Text is an empty field. The characters of Also are escaped
// too: the firmware's version, in quotes, has its quote escaped.
template <typename CharT>
UINTN EscapeLogField(const CharT *Text, CHAR8 *Field, UINTN Room, const CHAR8 *Also = "");

// A firmware string shows in the log and on the console at most this long.
constexpr UINTN FIRMWARE_SHOWN_MAX_CHARS = 64;

// A firmware string as the log and the console show it: escaped as
// EscapeLogField does, and where that does not fit in Room characters, or
// Longer says the text went on, cut and ended with "\...", which no escaped
// text holds otherwise (its backslash would be \x5c). Shown holds Room + 1
// characters; returns the length.
UINTN EscapeText(const CHAR8 *Text, BOOLEAN Longer, const CHAR8 *Also, CHAR8 *Shown, UINTN Room);

// Appends the line with the firmware clock's time to the file at Path,
// creating it; a log that ends inside a line (a power cut during a
// write) gets a line break first, so that every whole line stays whole. A
// failure is reported in one line; it is the run's only where the line is
// all the run does.
EFI_STATUS AppendRunLog(const CHAR16 *Path, const RunRecord &Record);
