// What the compiler may call in an image that links no runtime: block copies
// and clears of large objects. Only the EFI images link this file; the host
// builds take the C library's. Plain byte loops, because -ffreestanding keeps
// the compiler from turning them back into calls to themselves.
#include "firmware/efi_image_support.h"

#include "firmware/efi_types.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  while (Length-- != 0) *To++ = *From++;
  return Destination;
}

void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  while (Length-- != 0) *To++ = static_cast<UINT8>(Value);
  return Buffer;
}

}  // extern "C"

void WaitForever() {
  for (;;) __asm__ __volatile__("pause");
}
