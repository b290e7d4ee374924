#include "dump/run_log.h"

#include "base/memory.h"
#include "dump/dump_state.h"
#include "firmware/efi_file.h"
#include "firmware/efi_globals.h"
#include "print/print.h"
#include "shell/file_open.h"
#include "shell/shell_access.h"
#include "strings/message.h"

namespace {

constexpr UINT64 APPEND_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
// A field never needs more room than the line it goes into.
constexpr UINTN FIELD_ROOM = LOG_LINE_MAX_CHARS + 1;
constexpr CHAR8 HEX_DIGITS[] = "0123456789abcdef";

// The escape of Unit ("\x1b", "\u2028") into Escape; its length.
UINTN EscapeOf(UINT32 Unit, CHAR8 *Escape) {
  const UINTN Digits = Unit > 0xFF ? 4 : 2;
  Escape[0] = '\\';
  Escape[1] = Digits == 4 ? 'u' : 'x';
  for (UINTN Index = 0; Index < Digits; ++Index)
    Escape[2 + Index] = HEX_DIGITS[(Unit >> (4 * (Digits - 1 - Index))) & 0xF];
  return 2 + Digits;
}

// Printable ASCII but the backslash and the characters of Also goes as it is.
bool IsKept(UINT32 Unit, const CHAR8 *Also) {
  if (Unit < 0x20 || Unit > 0x7E || Unit == '\\') return false;
  for (; *Also != 0; ++Also)
    if (static_cast<UINT32>(*Also) == Unit) return false;
  return true;
}

}  // namespace

template <typename CharT>
UINTN EscapeLogField(const CharT *Text, CHAR8 *Field, UINTN Room, const CHAR8 *Also) {
  UINTN Used = 0;
  for (; Text != nullptr && *Text != 0; ++Text) {
    // CHAR8 is signed: a byte above 0x7F is that byte, not a negative unit.
    const UINT32 Unit = sizeof(CharT) == 1 ? static_cast<UINT8>(*Text) : static_cast<UINT32>(*Text);
    CHAR8 Escape[6] = {static_cast<CHAR8>(Unit)};
    const UINTN Length = IsKept(Unit, Also) ? 1 : EscapeOf(Unit, Escape);
    if (Used + Length >= Room) break;
    CopyMemory(Field + Used, Escape, Length);
    Used += Length;
  }
  Field[Used] = 0;
  return Used;
}

template UINTN EscapeLogField<CHAR8>(const CHAR8 *Text, CHAR8 *Field, UINTN Room,
                                     const CHAR8 *Also);
template UINTN EscapeLogField<CHAR16>(const CHAR16 *Text, CHAR8 *Field, UINTN Room,
                                      const CHAR8 *Also);

UINTN EscapeText(const CHAR8 *Text, BOOLEAN Longer, const CHAR8 *Also, CHAR8 *Shown, UINTN Room) {
  constexpr CHAR8 CUT[] = "\\...";
  // A byte's escape is 4 characters: room for the longest firmware string.
  CHAR8 Whole[4 * FIRMWARE_STRING_MAX_BYTES + 1];
  const UINTN Length = EscapeLogField(Text, Whole, sizeof Whole, Also);
  if (!Longer && Length <= Room) {
    CopyMemory(Shown, Whole, Length + 1);
    return Length;
  }
  const UINTN Kept = EscapeLogField(Text, Shown, Room - (sizeof CUT - 1) + 1, Also);
  CopyMemory(Shown + Kept, CUT, sizeof CUT);
  return Kept + sizeof CUT - 1;
}

namespace {

// "firmware" and what BIOS Information gives: the version quoted, so that
// no "; " in it splits the line, and the date as one word.
VOID FormatFirmware(const FirmwareInformation *Firmware, CHAR8 *Field, UINTN Room) {
  if (Firmware == nullptr || !Firmware->Found) {
    FormatToBufferVariadic(Field, Room, 0, "; firmware unknown");
    return;
  }
  CHAR8 Version[FIRMWARE_SHOWN_MAX_CHARS + 3] = "no version";
  CHAR8 Date[FIRMWARE_SHOWN_MAX_CHARS + 1] = "no date";
  if (Firmware->Version.Text[0] != 0) {
    const UINTN Length = EscapeText(Firmware->Version.Text, Firmware->Version.Longer, "\"",
                                    Version + 1, FIRMWARE_SHOWN_MAX_CHARS);
    Version[0] = '"';
    Version[Length + 1] = '"';
    Version[Length + 2] = 0;
  }
  if (Firmware->Date.Text[0] != 0)
    EscapeText(Firmware->Date.Text, Firmware->Date.Longer, " ;\"", Date, FIRMWARE_SHOWN_MAX_CHARS);
  FormatToBufferVariadic(Field, Room, 0, "; firmware %a %a", Version, Date);
}

// The clock's time, or null when the firmware has none to give.
const EFI_TIME *ClockTime(EFI_TIME *Time) {
  if (gRuntimeServices->GetTime == nullptr) return nullptr;
  return EFI_ERROR(gRuntimeServices->GetTime(Time, nullptr)) ? nullptr : Time;
}

// Cuts the file back to Size bytes. Best effort: the write's own failure
// is what gets reported.
VOID CutBack(SHELL_FILE_HANDLE File, UINT64 Size) {
  EFI_FILE_INFO *Info = FileFunctionTable.GetFileInfo(File);
  if (Info == nullptr) return;
  Info->FileSize = Size;
  FileFunctionTable.SetFileInfo(File, Info);
  gBootServices->FreePool(Info);
}

// Whether the log ends inside a line: a power cut during an earlier run's
// write leaves part of one, which the next line must not continue.
EFI_STATUS EndsInsideALine(SHELL_FILE_HANDLE File, UINT64 Size, bool *Inside) {
  *Inside = false;
  if (Size == 0) return EFI_SUCCESS;
  EFI_STATUS Status = FileFunctionTable.SetFilePosition(File, Size - 1);
  CHAR8 Last = 0;
  UINTN Count = 1;
  if (!EFI_ERROR(Status)) Status = FileFunctionTable.ReadFile(File, &Count, &Last);
  if (!EFI_ERROR(Status) && Count != 1) Status = EFI_VOLUME_CORRUPTED;
  *Inside = Last != '\n';
  return Status;
}

// Line has room for a line break in front of its Length bytes, at Line[-2].
EFI_STATUS AppendLine(SHELL_FILE_HANDLE File, CHAR8 *Line, UINTN Length) {
  UINT64 Size = 0;
  bool Inside = false;
  EFI_STATUS Status = FileFunctionTable.GetFileSize(File, &Size);
  if (!EFI_ERROR(Status)) Status = EndsInsideALine(File, Size, &Inside);
  if (!EFI_ERROR(Status)) Status = FileFunctionTable.SetFilePosition(File, Size);
  if (EFI_ERROR(Status)) return Status;
  if (Inside) {
    Line -= 2;
    Length += 2;
    Line[0] = '\r';
    Line[1] = '\n';
  }
  UINTN Count = Length;
  Status = FileFunctionTable.WriteFile(File, &Count, Line);
  // Fewer bytes than asked for, on success: a volume that filled up.
  if (!EFI_ERROR(Status) && Count != Length) Status = EFI_VOLUME_FULL;
  // A part of a line would run into the next run's line.
  if (EFI_ERROR(Status)) {
    CutBack(File, Size);
    return Status;
  }
  return FileFunctionTable.FlushFile(File);
}

}  // namespace

UINTN FormatLogLine(const EFI_TIME *Time, const RunRecord &Record, CHAR8 *Line) {
  CHAR8 When[32];
  if (Time == nullptr)
    FormatToBufferVariadic(When, sizeof When, 0, "time unknown");
  else
    FormatToBufferVariadic(When, sizeof When, 0, "%04d-%02d-%02d %02d:%02d:%02d",
                           static_cast<UINT32>(Time->Year), static_cast<UINT32>(Time->Month),
                           static_cast<UINT32>(Time->Day), static_cast<UINT32>(Time->Hour),
                           static_cast<UINT32>(Time->Minute), static_cast<UINT32>(Time->Second));
  CHAR8 Board[FIELD_ROOM];
  CHAR8 Image[FIELD_ROOM];
  EscapeLogField(Record.Board, Board, sizeof Board);
  EscapeLogField(Record.Image, Image, sizeof Image);
  CHAR8 Differing[40];
  if (Record.Differing == LOG_NOT_COMPARED)
    FormatToBufferVariadic(Differing, sizeof Differing, 0, "not compared");
  else
    FormatToBufferVariadic(Differing, sizeof Differing, 0, "%d blocks differ",
                           static_cast<UINT32>(Record.Differing));
  CHAR8 ImageHash[LOG_HASH_HEX_DIGITS + 1] = "none";
  if (Record.ImageDigest != nullptr) Sha256Hex(Record.ImageDigest, LOG_HASH_HEX_DIGITS, ImageHash);
  CHAR8 BackupHash[LOG_HASH_HEX_DIGITS + 32] = "";
  if (Record.BackupHashed) {
    CHAR8 Digits[LOG_HASH_HEX_DIGITS + 1];
    Sha256Hex(Record.BackupDigest, LOG_HASH_HEX_DIGITS, Digits);
    FormatToBufferVariadic(BackupHash, sizeof BackupHash, 0, "; backup sha256 %a", Digits);
  }
  CHAR8 Firmware[2 * FIRMWARE_SHOWN_MAX_CHARS + 32];
  FormatFirmware(Record.Firmware, Firmware, sizeof Firmware);
  // The line break is kept whatever the length, so that lines stay lines.
  const UINTN Length = FormatToBufferVariadic(
      Line, LOG_LINE_MAX_CHARS - 1, 0,
      "%a; board %a; image %a; found %a; done %a; %a; image sha256 %a; manifest %a; model %a%a%a",
      When, Board, Image, Record.Found, Record.Done, Differing, ImageHash, Record.Manifest,
      Record.Model, Firmware, BackupHash);
  Line[Length] = '\r';
  Line[Length + 1] = '\n';
  Line[Length + 2] = 0;
  return Length + 2;
}

EFI_STATUS AppendRunLog(const CHAR16 *Path, const RunRecord &Record) {
  EFI_TIME Time;
  // Two bytes in front for the line break that ends a torn line.
  CHAR8 Buffer[2 + LOG_LINE_MAX_CHARS + 1];
  CHAR8 *Line = Buffer + 2;
  const UINTN Length = FormatLogLine(ClockTime(&Time), Record, Line);
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = OpenShellFile(Path, &File, APPEND_MODE, 0);
  if (!EFI_ERROR(Status)) {
    Status = AppendLine(File, Line, Length);
    FileFunctionTable.CloseFile(File);
  }
  if (EFI_ERROR(Status)) PrintMessage(STR_DUMP_LOG_FAILED, DumpCatalogueHandle, Path, Status);
  return Status;
}
