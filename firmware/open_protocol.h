// Opening a protocol the one way this program does.
#pragma once

#include "firmware/efi_system_table.h"

// For Agent (the image), no controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL.
EFI_STATUS OpenProtocolForAgent(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                                EFI_HANDLE Agent);
