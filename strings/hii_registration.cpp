#include "strings/hii_registration.h"

#include "base/memory.h"
#include "firmware/efi_globals.h"

EFI_HII_STRING_PROTOCOL *HiiString;
EFI_HII_DATABASE_PROTOCOL *HiiDatabase;

namespace {

constexpr UINTN ARRAY_LENGTH_BYTES = sizeof(UINT32);
constexpr UINT8 END_PACKAGE[] = {4, 0, 0, EFI_HII_PACKAGE_END};

// The packages behind an array's length word (the array is plain bytes with
// no alignment promise). A length word below its own
// four bytes would make the copy run wild, so such an array counts as empty.
UINTN PackageBytesOf(const UINT8 *Array) {
  const UINT32 Total = ReadUint32(Array);
  return Total < ARRAY_LENGTH_BYTES ? 0 : Total - ARRAY_LENGTH_BYTES;
}

// Firmware need not clear the pointer it was given when the protocol is absent.
VOID LocateInto(const EFI_GUID &Protocol, VOID **Interface) {
  if (EFI_ERROR(gBootServices->LocateProtocol(&Protocol, nullptr, Interface)))
    *Interface = nullptr;
}

}  // namespace

EFI_STATUS LocateHiiProtocols() {
  LocateInto(EFI_HII_STRING_PROTOCOL_GUID, reinterpret_cast<VOID **>(&HiiString));
  LocateInto(EFI_HII_DATABASE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&HiiDatabase));
  return EFI_SUCCESS;
}

EFI_HII_HANDLE RegisterStringPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                      ...) {
  // Without a database there is nothing to register with.
  if (HiiDatabase == nullptr) return nullptr;

  VA_LIST Arrays;
  VA_START(Arrays, DeviceHandle);
  UINTN PackageBytes = 0;
  for (const UINT8 *Array = VA_ARG(Arrays, const UINT8 *); Array != nullptr;
       Array = VA_ARG(Arrays, const UINT8 *))
    PackageBytes += PackageBytesOf(Array);
  VA_END(Arrays);
  if (PackageBytes == 0) return nullptr;

  const UINTN ListBytes = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackageBytes + sizeof END_PACKAGE;
  auto *List = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocateZeroBuffer(ListBytes));
  if (List == nullptr) return nullptr;
  CopyGuidValue(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = static_cast<UINT32>(ListBytes);

  UINT8 *Next = reinterpret_cast<UINT8 *>(List + 1);
  VA_START(Arrays, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Arrays, const UINT8 *); Array != nullptr;
       Array = VA_ARG(Arrays, const UINT8 *)) {
    const UINTN Bytes = PackageBytesOf(Array);
    CopyMemory(Next, Array + ARRAY_LENGTH_BYTES, Bytes);
    Next += Bytes;
  }
  VA_END(Arrays);
  CopyMemory(Next, END_PACKAGE, sizeof END_PACKAGE);

  EFI_HII_HANDLE Handle = nullptr;
  if (EFI_ERROR(HiiDatabase->NewPackageList(HiiDatabase, List, DeviceHandle, &Handle)))
    Handle = nullptr;
  gBootServices->FreePool(List);
  return Handle;
}
