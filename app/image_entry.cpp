#include "app/image_entry.h"

#include "app/update_sequence.h"
#include "firmware/efi_globals.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"

namespace {

// Opens a protocol on the image handle the way every open of this program does.
EFI_STATUS OpenOnImage(EFI_HANDLE ImageHandle, const EFI_GUID &Protocol, VOID **Interface) {
  return gBootServices->OpenProtocol(ImageHandle, &Protocol, Interface, ImageHandle, nullptr,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

}  // namespace

EFI_STATUS RunWithShellArguments(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  if (!EFI_ERROR(OpenOnImage(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                             reinterpret_cast<VOID **>(&Parameters))))
    return UpdateMain(Parameters->Argc, Parameters->Argv);

  LegacyShellInterface *Interface = nullptr;
  if (!EFI_ERROR(OpenOnImage(ImageHandle, LegacyShellInterfaceGuid,
                             reinterpret_cast<VOID **>(&Interface))))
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
