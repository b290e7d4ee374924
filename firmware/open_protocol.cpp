/*
 * Forwards one boot service call and hands its status back unchanged.
 */
#include "firmware/open_protocol.h"

#include "firmware/efi_globals.h"

EFI_STATUS OpenProtocolForAgent(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                                EFI_HANDLE Agent) {
  // An open with this attribute needs no matching CloseProtocol.
  return gBootServices->OpenProtocol(Handle, &Protocol, Interface, Agent, nullptr,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}
