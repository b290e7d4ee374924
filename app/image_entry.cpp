#include "app/image_entry.h"

#include "app/update_sequence.h"
#include "firmware/efi_globals.h"
#include "firmware/open_protocol.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"

EFI_STATUS RunWithShellArguments(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  if (!EFI_ERROR(OpenProtocolForAgent(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&Parameters), ImageHandle)))
    return UpdateMain(Parameters->Argc, Parameters->Argv);

  LegacyShellInterface *Interface = nullptr;
  if (!EFI_ERROR(OpenProtocolForAgent(ImageHandle, LegacyShellInterfaceGuid,
                                      reinterpret_cast<VOID **>(&Interface), ImageHandle)))
    return UpdateMain(Interface->Argc, Interface->Argv);

  return NO_SHELL_ARGUMENTS_STATUS;
}

extern "C" EFI_STATUS EFIAPI UpdateImageEntry(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  gSystemTable = SystemTable;
  gImageHandle = ImageHandle;
  gBootServices = SystemTable->BootServices;
  gRuntimeServices = SystemTable->RuntimeServices;

  LocateHiiProtocols();
  ShellAccessInit(ImageHandle);
  const EFI_STATUS Status = RunWithShellArguments(ImageHandle, SystemTable);
  ShellAccessShutdown(ImageHandle);
  return Status;
}
