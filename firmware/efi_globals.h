// The firmware tables recorded once at image entry and read everywhere.
#pragma once

#include "firmware/efi_system_table.h"

extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_HANDLE gImageHandle;
extern EFI_BOOT_SERVICES *gBootServices;
extern EFI_RUNTIME_SERVICES *gRuntimeServices;

// Opens a protocol the way every open of this program does: for Agent (the
// image), no controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL.
EFI_STATUS OpenProtocolForAgent(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                                EFI_HANDLE Agent);

// Waits for ever; for the board after a power-off that did not happen.
// The image build spins here; a host build provides its own.
[[noreturn]] void WaitForever();
