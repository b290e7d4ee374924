// Memory copy, clear and compare, and the pool allocators (boot-services
// data). Buffers are released with the boot service FreePool directly.
#pragma once

#include "firmware/efi_types.h"

VOID *CopyMemory(VOID *Destination, const VOID *Source, UINTN Length);
VOID *ZeroMemory(VOID *Buffer, UINTN Length);
INTN CompareMemory(const VOID *First, const VOID *Second, UINTN Length);
EFI_GUID *CopyGuidValue(EFI_GUID *Destination, const EFI_GUID *Source);
// A little-endian 32-bit word from four bytes with no alignment promise.
UINT32 ReadUint32(const UINT8 *Bytes);

VOID *AllocateBuffer(UINTN Size);
VOID *AllocateZeroBuffer(UINTN Size);
VOID *AllocateCopyBuffer(UINTN Size, const VOID *Source);
// A zeroed buffer for firmware to fill with up to Size bytes of text in
// Unit-byte characters: Size rounded up to whole characters and one more,
// so that the text ends inside it whatever the firmware writes. Null, with
// nothing allocated, when that size does not fit in a UINTN.
VOID *AllocateTerminatedBuffer(UINTN Size, UINTN Unit);
