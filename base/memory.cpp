#include "base/memory.h"

#include "firmware/efi_globals.h"

UINT32 ReadUint32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 |
         static_cast<UINT32>(Bytes[2]) << 16 | static_cast<UINT32>(Bytes[3]) << 24;
}

namespace {

// Word moves need no alignment on x86; go through byte-wise reads and writes
// so the compiler does not assume one.
void StoreWord(UINT8 *To, UINT32 Word) {
  To[0] = static_cast<UINT8>(Word);
  To[1] = static_cast<UINT8>(Word >> 8);
  To[2] = static_cast<UINT8>(Word >> 16);
  To[3] = static_cast<UINT8>(Word >> 24);
}

}  // namespace

VOID *CopyMemory(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To == From || Length == 0) return Destination;

  // Only a source below an overlapping destination must run backwards.
  const bool Forward = From >= To || From + (Length - 1) < To;
  if (!Forward) {
    for (UINTN Index = Length; Index-- != 0;) To[Index] = From[Index];
    return Destination;
  }
  UINTN Index = 0;
  for (; Index + 4 <= Length; Index += 4) StoreWord(To + Index, ReadUint32(From + Index));
  for (; Index < Length; ++Index) To[Index] = From[Index];
  return Destination;
}

VOID *ZeroMemory(VOID *Buffer, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  UINTN Index = 0;
  for (; Index + 4 <= Length; Index += 4) StoreWord(To + Index, 0);
  for (; Index < Length; ++Index) To[Index] = 0;
  return Buffer;
}

INTN CompareMemory(const VOID *First, const VOID *Second, UINTN Length) {
  if (First == Second || Length == 0) return 0;
  const UINT8 *Left = static_cast<const UINT8 *>(First);
  const UINT8 *Right = static_cast<const UINT8 *>(Second);
  UINTN Index = 0;
  while (Index + 1 < Length && Left[Index] == Right[Index]) ++Index;
  return static_cast<INTN>(Left[Index]) - static_cast<INTN>(Right[Index]);
}

EFI_GUID *CopyGuidValue(EFI_GUID *Destination, const EFI_GUID *Source) {
  // Word by word through bytes: the GUID's own members are not 32-bit words.
  UINT8 *To = reinterpret_cast<UINT8 *>(Destination);
  const UINT8 *From = reinterpret_cast<const UINT8 *>(Source);
  for (UINTN Offset = 0; Offset < sizeof(EFI_GUID); Offset += 4)
    StoreWord(To + Offset, ReadUint32(From + Offset));
  return Destination;
}

VOID *AllocateBuffer(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocateZeroBuffer(UINTN Size) {
  VOID *Buffer = AllocateBuffer(Size);
  if (Buffer != nullptr) ZeroMemory(Buffer, Size);
  return Buffer;
}

VOID *AllocateCopyBuffer(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocateBuffer(Size);
  if (Buffer != nullptr && Size != 0) CopyMemory(Buffer, Source, Size);
  return Buffer;
}

VOID *AllocateTerminatedBuffer(UINTN Size, UINTN Unit) {
  if (Size > MAX_UINTN - 2 * Unit) return nullptr;
  return AllocateZeroBuffer((Size + Unit - 1) / Unit * Unit + Unit);
}
