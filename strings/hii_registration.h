// Finding the HII protocols and registering string packages as one list.
#pragma once

#include "firmware/efi_hii.h"

extern EFI_HII_STRING_PROTOCOL *HiiString;
extern EFI_HII_DATABASE_PROTOCOL *HiiDatabase;

EFI_STATUS LocateHiiProtocols();

// Package arrays (a UINT32 total length, then packages) ended by nullptr.
EFI_HII_HANDLE RegisterStringPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                      ...);
