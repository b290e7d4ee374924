/*
 * Turns a GUID, a time or a status into ASCII text for the format engine. Fixed answers come back
 * as string literals and leave Scratch untouched; the others are rendered into Scratch by a nested
 * call of the engine. Callers must therefore read the returned pointer, not Scratch. Status names
 * come from a table indexed directly by status, whose order is checked at compile time.
 */
#include "print/value_conversions.h"

#include "print/format_engine.h"
#include "print/print.h"

namespace {

struct StatusName {
  EFI_STATUS Status;
  const CHAR8 *Name;
};

constexpr StatusName StatusNameTable[STATUS_NAME_COUNT] = {
    {EFI_SUCCESS, "Success"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "Warning Stale Data"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {EfiErrorCode(29), "Reserved (29)"},
    {EfiErrorCode(30), "Reserved (30)"},
    {EFI_END_OF_FILE, "End of File"},
    {EFI_INVALID_LANGUAGE, "Invalid Language"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
};

constexpr UINTN LAST_NAMED_WARNING = 5;
// One row is taken by success and five by warnings, so 39 - 5 - 1 leaves 33 errors. A new error
// name needs STATUS_NAME_COUNT raised as well.
constexpr UINTN LAST_NAMED_ERROR = STATUS_NAME_COUNT - LAST_NAMED_WARNING - 1;  // 33

// The row of a status that has a name: the warnings 0 to 5 by their value,
// then the errors 1 to 33 by their code.
constexpr UINTN RowOf(EFI_STATUS Status) {
  // Error code 1 lands on row 5 + 1 = 6, just after the last warning. Statuses without a name must
  // be ruled out first: warning 6 would also give row 6.
  return EFI_ERROR(Status) ? LAST_NAMED_WARNING + (Status & ~EFI_ERROR_BIT) : Status;
}

// Catches a swapped row and also a forgotten one: the array's unfilled tail is zeroed, and status
// 0 maps to row 0 instead of its own position.
constexpr bool EachNameInItsRow() {
  for (UINTN Row = 0; Row < STATUS_NAME_COUNT; ++Row)
    if (RowOf(StatusNameTable[Row].Status) != Row) return false;
  return true;
}
static_assert(EachNameInItsRow(), "StatusToText finds a name by its status's row");

}  // namespace

const CHAR8 *GuidToText(CHAR8 *Scratch, const EFI_GUID *Guid) {
  if (Guid == nullptr) return "<null guid>";
  // The text takes 36 characters and a terminator, 37 of the 38 scratch bytes. Data4 is printed
  // byte by byte in memory order, its first two bytes as a group of their own.
  FormatToBufferVariadic(Scratch, FORMAT_SCRATCH_SIZE, 0,
                         "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                         static_cast<UINT32>(Guid->Data1), static_cast<UINT32>(Guid->Data2),
                         static_cast<UINT32>(Guid->Data3), static_cast<UINT32>(Guid->Data4[0]),
                         static_cast<UINT32>(Guid->Data4[1]), static_cast<UINT32>(Guid->Data4[2]),
                         static_cast<UINT32>(Guid->Data4[3]), static_cast<UINT32>(Guid->Data4[4]),
                         static_cast<UINT32>(Guid->Data4[5]), static_cast<UINT32>(Guid->Data4[6]),
                         static_cast<UINT32>(Guid->Data4[7]));
  return Scratch;
}

const CHAR8 *TimeToText(CHAR8 *Scratch, const EFI_TIME *Time) {
  if (Time == nullptr) return "<null time>";
  // Month comes before day, and seconds are left out. With fields in their usual ranges the text
  // has 17 characters.
  FormatToBufferVariadic(Scratch, FORMAT_SCRATCH_SIZE, 0, "%02d/%02d/%04d  %02d:%02d",
                         static_cast<UINT32>(Time->Month), static_cast<UINT32>(Time->Day),
                         static_cast<UINT32>(Time->Year), static_cast<UINT32>(Time->Hour),
                         static_cast<UINT32>(Time->Minute));
  return Scratch;
}

const CHAR8 *StatusToText(CHAR8 *Scratch, EFI_STATUS Status) {
  const UINTN Code = Status & ~EFI_ERROR_BIT;
  // The lower bound matters for errors: the error bit with code 0 would otherwise select row 5, a
  // warning. An error with code 34 is past the last name and is shown in hexadecimal.
  const bool Named =
      EFI_ERROR(Status) ? Code >= 1 && Code <= LAST_NAMED_ERROR : Status <= LAST_NAMED_WARNING;
  if (Named) return StatusNameTable[RowOf(Status)].Name;
  // Passed as 64 bits so that an x64 status keeps its top half; on the
  // board this is the status's eight digits.
  FormatToBufferVariadic(Scratch, FORMAT_SCRATCH_SIZE, 0, "%08lX", static_cast<UINT64>(Status));
  return Scratch;
}
