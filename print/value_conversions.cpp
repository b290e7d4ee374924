#include "print/value_conversions.h"

#include "print/format_engine.h"
#include "print/print.h"

const CHAR8 *const StatusNameTable[STATUS_NAME_COUNT] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};

namespace {

constexpr UINTN LAST_NAMED_WARNING = 5;
constexpr UINTN LAST_NAMED_ERROR = STATUS_NAME_COUNT - LAST_NAMED_WARNING - 1;  // 33

}  // namespace

const CHAR8 *GuidToText(CHAR8 *Scratch, const EFI_GUID *Guid) {
  if (Guid == nullptr) return "<null guid>";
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
  FormatToBufferVariadic(Scratch, FORMAT_SCRATCH_SIZE, 0, "%02d/%02d/%04d  %02d:%02d",
                         static_cast<UINT32>(Time->Month), static_cast<UINT32>(Time->Day),
                         static_cast<UINT32>(Time->Year), static_cast<UINT32>(Time->Hour),
                         static_cast<UINT32>(Time->Minute));
  return Scratch;
}

const CHAR8 *StatusToText(CHAR8 *Scratch, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    const UINTN Code = Status & ~EFI_ERROR_BIT;
    if (Code >= 1 && Code <= LAST_NAMED_ERROR) return StatusNameTable[LAST_NAMED_WARNING + Code];
  } else if (Status <= LAST_NAMED_WARNING) {
    return StatusNameTable[Status];
  }
  // Passed as 64 bits so that an x64 status keeps its top half; on the
  // board this is the status's eight digits.
  FormatToBufferVariadic(Scratch, FORMAT_SCRATCH_SIZE, 0, "%08lX", static_cast<UINT64>(Status));
  return Scratch;
}
