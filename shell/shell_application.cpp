/*
 * Wraps an application's main routine in set-up and clean-up. RunShellApplication fills the
 * firmware globals, prepares HII and shell access, and calls RunMainWithShellArguments, which
 * passes Main the first argument vector it can open. Main's status comes back unchanged.
 */
#include "shell/shell_application.h"

#include "firmware/efi_globals.h"
#include "firmware/open_protocol.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"

namespace {

// The arguments end at the first null: a null vector, or a null entry, is
// no argument rather than a pointer for Main to follow.
EFI_STATUS RunMain(ShellApplicationMain Main, UINTN Argc, CHAR16 **Argv) {
  UINTN Count = 0;
  if (Argv != nullptr)
    while (Count < Argc && Argv[Count] != nullptr) ++Count;
  // With Argc 3 and a null second entry, Main gets a count of 1; with a null vector it gets 0 and
  // the null pointer itself.
  return Main(Count, Argv);
}

}  // namespace

EFI_STATUS RunMainWithShellArguments(EFI_HANDLE ImageHandle, ShellApplicationMain Main) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  if (!EFI_ERROR(OpenProtocolForAgent(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&Parameters), ImageHandle)))
    return RunMain(Main, Parameters->Argc, Parameters->Argv);

  LegacyShellInterface *Interface = nullptr;
  if (!EFI_ERROR(OpenProtocolForAgent(ImageHandle, LegacyShellInterfaceGuid,
                                      reinterpret_cast<VOID **>(&Interface), ImageHandle)))
    return RunMain(Main, Interface->Argc, Interface->Argv);

  // Main has not run here.
  return NO_SHELL_ARGUMENTS_STATUS;
}

EFI_STATUS RunShellApplication(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                               ShellApplicationMain Main) {
  // These globals come first because LocateHiiProtocols calls through gBootServices.
  gSystemTable = SystemTable;
  gImageHandle = ImageHandle;
  gBootServices = SystemTable->BootServices;
  gRuntimeServices = SystemTable->RuntimeServices;

  LocateHiiProtocols();
  ShellAccessInit(ImageHandle);
  // The status is held so that the shutdown follows failures too.
  const EFI_STATUS Status = RunMainWithShellArguments(ImageHandle, Main);
  ShellAccessShutdown(ImageHandle);
  return Status;
}
