/*
 * Stands between programs and the firmware's console and reset service, so that printed text also
 * ends up in a file. OutputString converts each text to UTF-8 in a growing memory buffer, then
 * passes it to the real console. FlushConsoleLog writes out what the file does not have yet, and
 * ResetSystem calls it before the real reset. StartConsoleLog must run first, and only once: a
 * second run would save the proxies as the real services, and they would call themselves without
 * end.
 */
#include "rig/board/standin_console.h"

#include "rig/board/standin_volumes.h"

namespace board {
namespace {

constexpr const CHAR16 *LOG_NAME = u"\\console.log";

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Proxy;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real;
decltype(EFI_RUNTIME_SERVICES::ResetSystem) RealReset;

// LogFlushed <= LogUsed <= LogCapacity holds throughout; the bytes between the first two are still
// to be written.
UINT8 *Log;         // UTF-8
UINTN LogUsed;
UINTN LogCapacity;
UINTN LogFlushed;   // bytes already in the file

void Append(const UINT8 *Bytes, UINTN Count) {
  if (LogUsed + Count > LogCapacity) {
    UINTN Larger = LogCapacity == 0 ? 65536 : LogCapacity * 2;
    while (Larger < LogUsed + Count) Larger *= 2;
    UINT8 *Grown = static_cast<UINT8 *>(Allocate(Larger));
    // Without memory the new bytes are dropped, while the log so far stays intact.
    if (Grown == nullptr) return;
    Copy(Grown, Log, LogUsed);
    Free(Log);
    Log = Grown;
    LogCapacity = Larger;
  }
  Copy(Log + LogUsed, Bytes, Count);
  LogUsed += Count;
}

// Each 16-bit unit is encoded by itself into one to three bytes; U+00E9 becomes C3 A9.
void AppendText(const CHAR16 *Text) {
  for (; *Text != 0; ++Text) {
    UINT32 Unit = *Text;
    UINT8 Bytes[3];
    UINTN Count;
    if (Unit < 0x80) {
      Bytes[0] = static_cast<UINT8>(Unit);
      Count = 1;
    } else if (Unit < 0x800) {
      Bytes[0] = static_cast<UINT8>(0xC0 | (Unit >> 6));
      Bytes[1] = static_cast<UINT8>(0x80 | (Unit & 0x3F));
      Count = 2;
    } else {
      Bytes[0] = static_cast<UINT8>(0xE0 | (Unit >> 12));
      Bytes[1] = static_cast<UINT8>(0x80 | ((Unit >> 6) & 0x3F));
      Bytes[2] = static_cast<UINT8>(0x80 | (Unit & 0x3F));
      Count = 3;
    }
    Append(Bytes, Count);
  }
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *Text) {
  if (Text != nullptr) AppendText(Text);
  // A null text is not logged but still goes to the firmware, so the caller gets the firmware's
  // own answer.
  return Real->OutputString(Real, Text);
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN Extended) {
  // The firmware's functions must be given their own instance, Real, not the proxy the caller
  // passed; the same goes for the forwarders below.
  return Real->Reset(Real, Extended);
}
EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *Text) {
  return Real->TestString(Real, Text);
}
EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns,
                            UINTN *Rows) {
  return Real->QueryMode(Real, Mode, Columns, Rows);
}
EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  return Real->SetMode(Real, Mode);
}
EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Attribute) {
  return Real->SetAttribute(Real, Attribute);
}
EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  return Real->ClearScreen(Real);
}
EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row) {
  return Real->SetCursorPosition(Real, Column, Row);
}
EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN Visible) {
  return Real->EnableCursor(Real, Visible);
}

VOID EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, VOID *Data) {
  // File I/O needs a task priority level at or below TPL_CALLBACK; a program
  // that resets from higher up is reported instead of flushed.
  EFI_TPL Level = Boot->RaiseTPL(TPL_HIGH_LEVEL);
  // RaiseTPL returns the level it replaced, which is how the caller's level is learned; it is put
  // back at once.
  Boot->RestoreTPL(Level);
  if (Level <= TPL_CALLBACK) {
    FlushConsoleLog();
  } else {
    Print(u"\r\nstandin: ResetSystem called at TPL ");
    PrintDecimal(Level);
    Print(u"\r\n");
  }
  RealReset(Type, Status, DataSize, Data);
}

void UpdateCrc(EFI_TABLE_HEADER *Header) {
  // The checksum is defined with its own field as zero, so the field is cleared before the sum is
  // taken.
  Header->CRC32 = 0;
  UINT32 Crc = 0;
  Boot->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
}

}  // namespace

void StartConsoleLog() {
  Real = System->ConOut;
  Proxy.Reset = Reset;
  Proxy.OutputString = OutputString;
  Proxy.TestString = TestString;
  Proxy.QueryMode = QueryMode;
  Proxy.SetMode = SetMode;
  Proxy.SetAttribute = SetAttribute;
  Proxy.ClearScreen = ClearScreen;
  Proxy.SetCursorPosition = SetCursorPosition;
  Proxy.EnableCursor = EnableCursor;
  // Mode is shared, not copied, so cursor and attribute changes made by the firmware show through
  // the proxy.
  Proxy.Mode = Real->Mode;
  System->ConOut = &Proxy;
  UpdateCrc(&System->Hdr);
  RealReset = Runtime->ResetSystem;
  Runtime->ResetSystem = ResetSystem;
  UpdateCrc(&Runtime->Hdr);
}

void FlushConsoleLog() {
  if (LogUsed == LogFlushed) return;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(OpenByName(LOG_NAME, &File,
                           EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    return;
  }
  // The log only grows: append what the file lacks.
  File->SetPosition(File, LogFlushed);
  UINTN Count = LogUsed - LogFlushed;
  // Only bytes reported as written are counted, so after a failed write the next flush tries the
  // same bytes again.
  if (!EFI_ERROR(File->Write(File, &Count, Log + LogFlushed))) LogFlushed += Count;
  File->Close(File);
}

}  // namespace board
