// A small application that checks the emulated board itself, independent of
// the product: what a shell passed it, the flash driver's answers, file access
// through whichever shell started it, and PlatformLang. Each command is an
// argument; results are printed as "probe-...:" lines for the harness.
#include "firmware/efi_shell.h"
#include "firmware/spi_flash.h"
#include "rig/board/board_runtime.h"

namespace board {
namespace {

// ProbeEntry looks for Environment only when Shell is null, and ShowFile asks them in that order.
// With both null, the file command reports that there is no shell.
EFI_SHELL_PROTOCOL *Shell;
LegacyShellEnvironment *Environment;

// The equal lengths turn a prefix match into a whole-word match: "flash2" begins with "flash" but
// is not that command.
bool Is(const CHAR16 *Text, const CHAR16 *Word) {
  return Length(Text) == Length(Word) && StartsWithNoCase(Text, Word);
}

// The prefix 0x is optional and an empty text gives 0. A character that is no hex digit counts as
// digit 0 instead of ending the number, so "1g" gives 0x10. Beyond 16 digits the leading ones are
// shifted out.
UINT64 ParseHex(const CHAR16 *Text) {
  UINT64 Value = 0;
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) Text += 2;
  for (; *Text != 0; ++Text) {
    CHAR16 Unit = *Text;
    UINT32 Digit = Unit >= u'0' && Unit <= u'9'   ? Unit - u'0'
                   : Unit >= u'a' && Unit <= u'f' ? Unit - u'a' + 10
                   : Unit >= u'A' && Unit <= u'F' ? Unit - u'A' + 10
                                                  : 0;
    Value = (Value << 4) | Digit;
  }
  return Value;
}

// The brackets make empty arguments and blanks at either end visible to the harness. Argument 0 is
// listed too.
void PrintArguments(CHAR16 **Argv, UINTN Argc) {
  Print(u"probe-argc: ");
  PrintDecimal(Argc);
  Print(u"\r\n");
  for (UINTN Index = 0; Index < Argc; ++Index) {
    Print(u"probe-arg: [");
    Print(Argv[Index]);
    Print(u"]\r\n");
  }
}

// A fixed sequence whose answers and effects the harness knows.
void ExerciseFlash() {
  SpiFlashProtocol *Flash = nullptr;
  EFI_STATUS Status = Boot->LocateProtocol(&SpiFlashProtocolGuid, nullptr,
                                           reinterpret_cast<VOID **>(&Flash));
  PrintLine(u"probe-flash-locate: ", Status);
  if (EFI_ERROR(Status)) return;
  // Static, so that the 4 KiB block stays off the stack.
  static UINT8 Buffer[0x1000];
  // The driver refuses the first three calls: region 4 is not the one it answers for, 0x7FF001 +
  // 0x1000 ends at 0x800001, one byte past the part, and 0x1001 is not on a 4 KiB boundary.
  // Refused calls still count, so the erase at 0x1000 is erase call 2. Adding or moving a call
  // here shifts the numbers that a fault plan or power cut refers to.
  PrintLine(u"probe-flash-bad-region: ", Flash->Read(Flash, 4, 0, 0x1000, Buffer));
  PrintLine(u"probe-flash-past-end: ", Flash->Read(Flash, 5, 0x7FF001, 0x1000, Buffer));
  PrintLine(u"probe-flash-unaligned-erase: ", Flash->Erase(Flash, 5, 0x1001, 0x1000));
  PrintLine(u"probe-flash-erase: ", Flash->Erase(Flash, 5, 0x1000, 0x1000));
  Fill(Buffer, 16, 0x0F);
  PrintLine(u"probe-flash-write: ", Flash->Write(Flash, 5, 0x1000, 16, Buffer));
  // No erase comes between the two writes, so the bits combine: 0x0F & 0xF0 leaves 0x00 in the
  // first 16 bytes.
  Fill(Buffer, 16, 0xF0);
  PrintLine(u"probe-flash-overwrite: ", Flash->Write(Flash, 5, 0x1000, 16, Buffer));
  // The filler differs from both expected values, 00 and FF, so a read that fails and leaves the
  // buffer alone shows up as 55.
  Fill(Buffer, sizeof(Buffer), 0x55);
  PrintLine(u"probe-flash-read: ", Flash->Read(Flash, 5, 0x1000, 0x1000, Buffer));
  Print(u"probe-flash-bytes:");
  // First and last written byte, first byte after them, last byte of the block. With no fault
  // planned and no write protection they read 00 00 FF FF.
  static constexpr UINTN Offsets[] = {0, 15, 16, 0xFFF};
  for (UINTN Offset : Offsets) {
    Print(u" ");
    PrintHex(Buffer[Offset], 2);
  }
  Print(u"\r\n");
  PrintLine(u"probe-flash-top-read: ", Flash->Read(Flash, 5, 0x7FF000, 0x1000, Buffer));
}

// Turns the name into a device path, finds the volume it lies on and opens the remaining path one
// node at a time. Returns null on any failure; otherwise the caller closes the handle.
EFI_FILE_PROTOCOL *OpenLegacy(CHAR16 *Name) {
  EFI_DEVICE_PATH_PROTOCOL *Path = Environment->FileNameToDevicePath(Name);
  if (Path == nullptr) return nullptr;
  EFI_HANDLE Device = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_FILE_PROTOCOL *Directory = nullptr;
  // LocateDevicePath moves Path past the nodes that belong to Device, so the loop below starts at
  // the first node after the volume. If nothing is left, the volume's root directory is returned.
  if (EFI_ERROR(Boot->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Path, &Device)) ||
      EFI_ERROR(Boot->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                     reinterpret_cast<VOID **>(&FileSystem))) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Directory))) {
    return nullptr;
  }
  for (; !IsEndNode(Path); Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                               reinterpret_cast<UINT8 *>(Path) + DevicePathNodeLength(Path))) {
    const CHAR16 *Item = reinterpret_cast<FILEPATH_DEVICE_PATH *>(Path)->PathName;
    Print(u"probe-node: [");
    Print(Item);
    Print(u"]\r\n");
    EFI_FILE_PROTOCOL *Next = nullptr;
    EFI_STATUS Status = Directory->Open(Directory, &Next, Item, EFI_FILE_MODE_READ, 0);
    // The parent is closed whether or not the open succeeded, after its last use. One handle at
    // most is held from one round to the next, and none on the failure return.
    Directory->Close(Directory);
    if (EFI_ERROR(Status)) return nullptr;
    Directory = Next;
  }
  return Directory;
}

void ShowFile(CHAR16 *Name) {
  EFI_FILE_PROTOCOL *File = nullptr;
  if (Shell != nullptr) {
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = Shell->OpenFileByName(Name, &Handle, EFI_FILE_MODE_READ);
    PrintLine(u"probe-open: ", Status);
    if (EFI_ERROR(Status)) return;
    UINT64 Size = 0;
    PrintLine(u"probe-size-status: ", Shell->GetFileSize(Handle, &Size));
    Print(u"probe-size: ");
    PrintDecimal(Size);
    Print(u"\r\n");
    EFI_FILE_INFO *Info = Shell->GetFileInfo(Handle);
    Print(u"probe-directory: ");
    Print(Info != nullptr && (Info->Attribute & EFI_FILE_DIRECTORY) != 0 ? u"yes\r\n" : u"no\r\n");
    // GetFileInfo hands over a buffer that the caller must free.
    Free(Info);
    PrintLine(u"probe-close: ", Shell->CloseFile(Handle));
    return;
  }
  if (Environment != nullptr) {
    File = OpenLegacy(Name);
    // OpenLegacy gives no status, so every failure on this path is printed as EFI_NOT_FOUND,
    // whatever the cause.
    PrintLine(u"probe-open: ", File == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS);
    if (File == nullptr) return;
    // The file name follows the fixed fields of EFI_FILE_INFO, hence the spare room.
    UINTN InfoSize = 512;
    EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(AllocateZero(InfoSize));
    File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, Info);
    Print(u"probe-size: ");
    PrintDecimal(Info->FileSize);
    Print(u"\r\n");
    Free(Info);
    File->Close(File);
    return;
  }
  Print(u"probe-open: no shell\r\n");
}

void ShowLanguage() {
  CHAR8 Value[64];
  // GetVariable takes the buffer's capacity here and puts the value's real size in its place,
  // which then bounds the loop. A value over 64 bytes yields an error status and no byte line.
  UINTN Size = sizeof(Value);
  EFI_STATUS Status = Runtime->GetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE, nullptr, &Size,
                                           Value);
  PrintLine(u"probe-lang-status: ", Status);
  if (EFI_ERROR(Status)) return;
  Print(u"probe-lang:");
  for (UINTN Index = 0; Index < Size; ++Index) {
    Print(u" ");
    // Raw bytes show a terminator or its absence: "en" with its null prints as 65 6E 00.
    PrintHex(static_cast<UINT8>(Value[Index]), 2);
  }
  Print(u"\r\n");
}

}  // namespace
}  // namespace board

using namespace board;

extern "C" EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordTables(ImageHandle, SystemTable);
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  LegacyShellInterface *Interface = nullptr;
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  // The arguments hang on the image's own handle, in one of two forms depending on the shell. With
  // neither there are no commands to run, so the probe ends here.
  if (!EFI_ERROR(Boot->HandleProtocol(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&Parameters)))) {
    Print(u"probe-shell: uefi\r\n");
    Argv = Parameters->Argv;
    Argc = Parameters->Argc;
  } else if (!EFI_ERROR(Boot->HandleProtocol(ImageHandle, &LegacyShellInterfaceGuid,
                                             reinterpret_cast<VOID **>(&Interface)))) {
    Print(u"probe-shell: legacy\r\n");
    Argv = Interface->Argv;
    Argc = Interface->Argc;
  } else {
    Print(u"probe-shell: none\r\n");
    return 0xFFFFFFFF;
  }
  Boot->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Shell));
  if (Shell == nullptr) {
    // The environment with the genuine signature, on whichever handle it is.
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    Boot->LocateHandleBuffer(ByProtocol, &LegacyShellEnvironmentGuid, nullptr, &Count, &Handles);
    for (UINTN Index = 0; Index < Count && Environment == nullptr; ++Index) {
      LegacyShellEnvironment *Candidate = nullptr;
      Boot->HandleProtocol(Handles[Index], &LegacyShellEnvironmentGuid,
                           reinterpret_cast<VOID **>(&Candidate));
      // The GUID alone does not settle it: the first candidate whose Signature also matches is
      // kept, and the loop then ends.
      if (Candidate != nullptr && SameGuid(Candidate->Signature, LegacyEnvironmentSignature)) {
        Environment = Candidate;
      }
    }
    Free(Handles);
  }
  PrintArguments(Argv, Argc);
  EFI_STATUS Result = EFI_SUCCESS;
  // Argument 0 is skipped as the program's name. Commands run in the order given, and an unknown
  // word is passed over.
  for (UINTN Index = 1; Index < Argc; ++Index) {
    if (Is(Argv[Index], u"flash")) {
      ExerciseFlash();
    } else if (Is(Argv[Index], u"accents")) {
      // How the console carries the catalogue's French letters.
      Print(u"probe-accents: Fran\u00E7ais z\u00E9ro \u00EAtre \u00E0 pl\u00EEt\r\n");
    } else if (Is(Argv[Index], u"lang")) {
      ShowLanguage();
    } else if (Is(Argv[Index], u"file") && Index + 1 < Argc) {
      // The increment consumes the operand, so a file called "flash" is not also run as a command.
      ShowFile(Argv[++Index]);
    } else if (Is(Argv[Index], u"status") && Index + 1 < Argc) {
      // The value is returned as typed, without moving the error bit: 0x80000002 is an error on
      // IA32 but not on x64. If status is given twice, the last one counts.
      Result = static_cast<EFI_STATUS>(ParseHex(Argv[++Index]));
    }
  }
  return Result;
}
