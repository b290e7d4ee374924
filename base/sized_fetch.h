// The firmware's size-then-fetch idiom, in one place. Asked with a size of 0,
// a service answers EFI_BUFFER_TOO_SMALL and the size it needs; asked again
// with a pool buffer of that size, it fills it.
#pragma once

#include "base/memory.h"
#include "firmware/efi_globals.h"

// A Text buffer gets room for a terminator behind what the firmware writes
// (AllocateTerminatedBuffer), so text not terminated within its reported size
// still ends inside the buffer; a Record buffer is exactly the size asked.
enum class Fetched { Record, Text };

// Fetch(UINTN *Size, T *Buffer) makes one call; the first has a null Buffer
// (a service that refuses null gets the caller's own scratch unit instead).
// On return *Buffer is the filled pool buffer, the caller's to free, or null
// with nothing left allocated; *Size is the size the last call reported,
// and with a buffer never more than was allocated. The result is the first
// call's status when it was not EFI_BUFFER_TOO_SMALL, EFI_OUT_OF_RESOURCES
// without a buffer, and otherwise the second call's.
template <typename T, typename Call>
EFI_STATUS FetchSized(Call &&Fetch, Fetched Kind, T **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  EFI_STATUS Status = Fetch(Size, static_cast<T *>(nullptr));
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  const UINTN Capacity = *Size;
  VOID *Space = Kind == Fetched::Text ? AllocateTerminatedBuffer(Capacity, sizeof(T))
                                      : AllocateZeroBuffer(Capacity);
  if (Space == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = Fetch(Size, static_cast<T *>(Space));
  if (EFI_ERROR(Status)) {
    gBootServices->FreePool(Space);
    return Status;
  }
  if (*Size > Capacity) *Size = Capacity;
  *Buffer = static_cast<T *>(Space);
  return Status;
}
