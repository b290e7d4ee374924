// The loaded image protocol, which the firmware installs on every image it
// starts: where the image lies in memory. Written from the published UEFI
// interface definition, in its member order.
#pragma once

#include "firmware/efi_system_table.h"

struct EFI_DEVICE_PATH_PROTOCOL;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  // Eight-byte aligned as the firmware's compiler lays it out, on IA32 too.
  alignas(8) UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};

static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) ==
                  (sizeof(VOID *) == 8 ? 64 : 32),
              "ImageBase where the firmware puts it");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) ==
                  (sizeof(VOID *) == 8 ? 72 : 40),
              "ImageSize where the firmware puts it");

inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
