// The stand-in shell: a boot application (EFI/BOOT/BOOTIA32.EFI or
// BOOTX64.EFI) that runs the script \script.txt of its own disk, one command
// per line, and powers the machine off at the end. The language is described
// in rig/board/README.md.
#include "firmware/efi_shell.h"
#include "rig/board/standin_console.h"
#include "rig/board/standin_shells.h"
#include "rig/board/standin_volumes.h"

namespace board {
namespace {

constexpr const CHAR16 *SCRIPT_NAME = u"\\script.txt";
constexpr UINTN MAX_ARGUMENTS = 32;

EFI_HANDLE BootDevice;
ShellMode Mode = ShellMode::Uefi;
// How the last `run` ended.
EFI_STATUS LastRun = EFI_SUCCESS;

// A line cut into arguments: blanks separate, double quotes group ("" is an
// empty argument), nothing else has a meaning of its own, so backslashes stay as typed.
struct Arguments {
  CHAR16 *Argv[MAX_ARGUMENTS + 1];
  UINTN Argc;
};

bool IsBlank(CHAR16 Unit) { return Unit == u' ' || Unit == u'\t'; }

bool Split(const CHAR16 *Line, Arguments *Result) {
  Result->Argc = 0;
  UINTN Index = 0;
  for (;;) {
    while (IsBlank(Line[Index])) ++Index;
    if (Line[Index] == 0) break;
    if (Result->Argc == MAX_ARGUMENTS) return false;
    CHAR16 *Argument = static_cast<CHAR16 *>(Allocate((Length(Line) + 1) * sizeof(CHAR16)));
    if (Argument == nullptr) return false;
    UINTN Used = 0;
    bool Quoted = false;
    while (Line[Index] != 0 && (Quoted || !IsBlank(Line[Index]))) {
      if (Line[Index] == u'"') Quoted = !Quoted;
      else Argument[Used++] = Line[Index];
      ++Index;
    }
    Argument[Used] = 0;
    Result->Argv[Result->Argc++] = Argument;
  }
  Result->Argv[Result->Argc] = nullptr;
  return true;
}

void Release(Arguments *Line) {
  for (UINTN Index = 0; Index < Line->Argc; ++Index) Free(Line->Argv[Index]);
  Line->Argc = 0;
}

bool Is(const CHAR16 *Text, const CHAR16 *Word) {
  return Length(Text) == Length(Word) && StartsWithNoCase(Text, Word);
}

// An argument %lasterror% becomes the last run's status as the shell of the
// mode shows it: 0x80000007 (the UEFI shell), 80000007 (the older one).
void ExpandLastStatus(Arguments *Line) {
  const bool Older = Mode == ShellMode::Legacy || Mode == ShellMode::LegacySearch;
  CHAR16 Shown[24];
  UINTN Used = 0;
  if (!Older) {
    Shown[Used++] = u'0';
    Shown[Used++] = u'x';
  }
  const UINT64 Value = static_cast<UINT64>(LastRun);
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) ++Digits;
  for (UINTN Digit = Digits; Digit-- > 0;)
    Shown[Used++] = u"0123456789ABCDEF"[(Value >> (4 * Digit)) & 0xF];
  Shown[Used] = 0;
  for (UINTN Index = 0; Index < Line->Argc; ++Index) {
    if (!Is(Line->Argv[Index], u"%lasterror%")) continue;
    CHAR16 *Status = Duplicate(Shown);
    if (Status == nullptr) continue;
    Free(Line->Argv[Index]);
    Line->Argv[Index] = Status;
  }
}

// The command line as the UEFI shell would put it in LoadOptions.
CHAR16 *JoinArguments(const Arguments &Line, UINTN First) {
  CHAR16 *Joined = Duplicate(u"");
  for (UINTN Index = First; Joined != nullptr && Index < Line.Argc; ++Index) {
    CHAR16 *Longer = Concatenate(Joined, Index == First ? u"" : u" ");
    Free(Joined);
    Joined = Longer == nullptr ? nullptr : Concatenate(Longer, Line.Argv[Index]);
    Free(Longer);
  }
  return Joined;
}

EFI_STATUS LoadByName(const CHAR16 *Name, EFI_HANDLE *Image) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfName(Name);
  if (Path == nullptr) return EFI_NOT_FOUND;
  *Image = nullptr;
  EFI_STATUS Status = Boot->LoadImage(FALSE, Self, Path, nullptr, 0, Image);
  Free(Path);
  // An image whose signature the firmware refused may still have been loaded
  // and given a handle, which cannot be started and has to be unloaded.
  if (Status == EFI_SECURITY_VIOLATION && *Image != nullptr) Boot->UnloadImage(*Image);
  return Status;
}

// load PATH: a driver, loaded and started; it stays if its entry succeeds.
void LoadDriver(const Arguments &Line) {
  if (Line.Argc != 2) {
    Print(u"standin: load takes one path\r\n");
    return;
  }
  EFI_HANDLE Image;
  EFI_STATUS Status = LoadByName(Line.Argv[1], &Image);
  if (!EFI_ERROR(Status)) Status = Boot->StartImage(Image, nullptr, nullptr);
  PrintLine(u"load-status: ", Status);
}

// run PATH ARGS...: a program started as the current shell mode says. Argv[0]
// is the path as written, like the UEFI shell gives it. Returns how the run
// ended, for poweroff-on-error.
EFI_STATUS RunProgram(const Arguments &Line) {
  if (Line.Argc < 2) {
    Print(u"standin: run takes a path\r\n");
    return EFI_INVALID_PARAMETER;
  }
  RefreshVolumes(BootDevice);
  EFI_HANDLE Image;
  EFI_STATUS Status = LoadByName(Line.Argv[1], &Image);
  if (EFI_ERROR(Status)) {
    PrintLine(u"standin: cannot load the program: ", Status);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
  CHAR16 *Options = JoinArguments(Line, 1);
  if (Options != nullptr && !EFI_ERROR(Boot->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                            reinterpret_cast<VOID **>(&Info)))) {
    Info->LoadOptions = Options;
    Info->LoadOptionsSize = static_cast<UINT32>((Length(Options) + 1) * sizeof(CHAR16));
  }
  ShellInstallation Installed;
  Status = InstallShell(Mode, Image, const_cast<CHAR16 **>(Line.Argv + 1), Line.Argc - 1,
                        &Installed);
  if (EFI_ERROR(Status)) {
    PrintLine(u"standin: cannot install the shell protocols: ", Status);
    Boot->UnloadImage(Image);
    Free(Options);
    return Status;
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = Boot->StartImage(Image, &ExitDataSize, &ExitData);
  RemoveShell(&Installed);
  Free(ExitData);
  Free(Options);
  PrintLine(u"romwright-status: ", Status);
  return Status;
}

// setvar NAME VALUE / setvar-unterminated NAME VALUE: a global variable
// (non-volatile, boot and runtime access) holding the ASCII VALUE, with or
// without its terminating zero. delvar NAME deletes it.
void SetVariable(const Arguments &Line, bool Terminated) {
  if (Line.Argc != 3) {
    Print(u"standin: setvar takes a name and a value\r\n");
    return;
  }
  UINTN Count = Length(Line.Argv[2]);
  CHAR8 *Value = static_cast<CHAR8 *>(Allocate(Count + 1));
  if (Value == nullptr) return;
  for (UINTN Index = 0; Index <= Count; ++Index) Value[Index] = static_cast<CHAR8>(Line.Argv[2][Index]);
  EFI_STATUS Status = Runtime->SetVariable(
      Line.Argv[1], &EFI_GLOBAL_VARIABLE,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      Terminated ? Count + 1 : Count, Value);
  Free(Value);
  PrintLine(u"setvar-status: ", Status);
}

// A whole file's bytes in a new pool buffer; null when it cannot be read.
CHAR8 *ReadWholeFile(const CHAR16 *Name, UINTN *Size) {
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(OpenByName(Name, &File, EFI_FILE_MODE_READ, 0))) return nullptr;
  CHAR8 *Bytes = nullptr;
  UINTN Used = 0;
  UINTN Capacity = 0;
  for (;;) {
    if (Used == Capacity) {
      UINTN Larger = Capacity == 0 ? 4096 : Capacity * 2;
      CHAR8 *Grown = static_cast<CHAR8 *>(Allocate(Larger));
      if (Grown == nullptr) {
        Free(Bytes);
        Bytes = nullptr;
        break;
      }
      Copy(Grown, Bytes, Used);
      Free(Bytes);
      Bytes = Grown;
      Capacity = Larger;
    }
    UINTN Chunk = Capacity - Used;
    EFI_STATUS Status = File->Read(File, &Chunk, Bytes + Used);
    if (EFI_ERROR(Status)) {
      Free(Bytes);
      Bytes = nullptr;
      break;
    }
    if (Chunk == 0) break;
    Used += Chunk;
  }
  File->Close(File);
  *Size = Used;
  return Bytes;
}

// setvar-auth NAME FILE: the variable NAME (db and dbx under the signature
// database GUID, anything else as a global variable) written from FILE, whose
// bytes carry the authentication header the firmware checks; in setup mode
// this is how the keys are enrolled, db and KEK first, PK last.
void SetAuthenticatedVariable(const Arguments &Line) {
  if (Line.Argc != 3) {
    Print(u"standin: setvar-auth takes a name and a file\r\n");
    return;
  }
  UINTN Size = 0;
  CHAR8 *Data = ReadWholeFile(Line.Argv[2], &Size);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Data != nullptr) {
    bool Database = Is(Line.Argv[1], u"db") || Is(Line.Argv[1], u"dbx");
    Status = Runtime->SetVariable(
        Line.Argv[1], Database ? &EFI_IMAGE_SECURITY_DATABASE_GUID : &EFI_GLOBAL_VARIABLE,
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
        Size, Data);
    Free(Data);
  }
  PrintLine(u"setvar-status: ", Status);
}

void DeleteVariable(const Arguments &Line) {
  if (Line.Argc != 2) {
    Print(u"standin: delvar takes a name\r\n");
    return;
  }
  EFI_STATUS Status = Runtime->SetVariable(Line.Argv[1], &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
  PrintLine(u"setvar-status: ", Status);
}

// pause: says so as the real shell's pause does, then waits for a key. The
// host presses it once it has set the board up for what follows.
void Pause() {
  Print(u"standin: paused, any other key to continue\r\n");
  FlushConsoleLog();
  auto *Input = reinterpret_cast<BoardTextInput *>(System->ConIn);
  auto WaitForEvent = reinterpret_cast<WaitForEventFunction>(Boot->WaitForEvent);
  for (;;) {
    UINTN Index = 0;
    if (EFI_ERROR(WaitForEvent(1, &Input->WaitForKey, &Index))) return;
    EFI_INPUT_KEY Key;
    if (!EFI_ERROR(Input->ReadKeyStroke(Input, &Key))) return;
  }
}

[[noreturn]] void PowerOff() {
  Runtime->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) __asm__ __volatile__("pause");
}

void RunLine(const CHAR16 *Text) {
  UINTN Start = 0;
  while (IsBlank(Text[Start])) ++Start;
  if (Text[Start] == 0 || Text[Start] == u'#') return;
  if (StartsWithNoCase(Text + Start, u"echo") &&
      (Text[Start + 4] == 0 || IsBlank(Text[Start + 4]))) {
    const CHAR16 *Rest = Text + Start + 4;
    if (*Rest != 0) ++Rest;
    Print(Rest);
    Print(u"\r\n");
    return;
  }
  Arguments Line;
  if (!Split(Text, &Line)) {
    Print(u"standin: line too long\r\n");
    return;
  }
  ExpandLastStatus(&Line);
  const CHAR16 *Command = Line.Argv[0];
  if (Is(Command, u"run")) {
    LastRun = RunProgram(Line);
  } else if (Is(Command, u"load")) {
    LoadDriver(Line);
  } else if (Is(Command, u"setvar")) {
    SetVariable(Line, true);
  } else if (Is(Command, u"setvar-unterminated")) {
    SetVariable(Line, false);
  } else if (Is(Command, u"setvar-auth")) {
    SetAuthenticatedVariable(Line);
  } else if (Is(Command, u"delvar")) {
    DeleteVariable(Line);
  } else if (Is(Command, u"shell")) {
    if (Line.Argc != 2 || !ParseShellMode(Line.Argv[1], &Mode)) {
      Print(u"standin: unknown shell mode\r\n");
    }
  } else if (Is(Command, u"pause")) {
    Pause();
  } else if (Is(Command, u"poweroff")) {
    PowerOff();
  } else if (Is(Command, u"poweroff-on-error")) {
    // What a script's `if not %lasterror% == 0` does: no further step after a failed run.
    if (LastRun != EFI_SUCCESS) PowerOff();
  } else if (Is(Command, u"poweroff-unless-go")) {
    // What the stick's script does after Romdump -s: the update follows its go (5) only.
    if (LastRun != EFI_WARN_STALE_DATA) PowerOff();
  } else {
    Print(u"standin: unknown command: ");
    Print(Command);
    Print(u"\r\n");
  }
  Release(&Line);
}

// The whole script as UCS-2 text, from the stand-in's own volume.
CHAR16 *ReadScript() {
  UINTN Size = 0;
  CHAR8 *Bytes = ReadWholeFile(SCRIPT_NAME, &Size);
  CHAR16 *Text = Bytes == nullptr ? nullptr : FromUtf8(Bytes, Size);
  Free(Bytes);
  return Text;
}

}  // namespace
}  // namespace board

using namespace board;

extern "C" EFI_STATUS EFIAPI StandinShellEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  RecordTables(ImageHandle, SystemTable);
  // The firmware's watchdog would reset the board after five minutes.
  Boot->SetWatchdogTimer(0, 0, 0, nullptr);
  EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
  if (!EFI_ERROR(Boot->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&Info)))) {
    BootDevice = Info->DeviceHandle;
  }
  RefreshVolumes(BootDevice);
  StartConsoleLog();
  CHAR16 *Script = ReadScript();
  if (Script == nullptr) {
    Print(u"standin: no \\script.txt on the boot volume\r\n");
    PowerOff();
  }
  for (CHAR16 *Line = Script; *Line != 0;) {
    CHAR16 *End = Line;
    while (*End != 0 && *End != u'\n' && *End != u'\r') ++End;
    CHAR16 Stop = *End;
    *End = 0;
    RunLine(Line);
    FlushConsoleLog();
    Line = Stop == 0 ? End : End + 1;
  }
  PowerOff();
}
