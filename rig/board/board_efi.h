// UEFI definitions that only the emulated board's images need: PCI I/O and a
// few device path node types (the loaded image protocol is the product's).
// Written from the published interface definitions, in their member order.
#pragma once

#include "firmware/efi_loaded_image.h"
#include "firmware/efi_shell.h"

namespace board {

// ------------------------------------------------------------------ PCI I/O --

enum EFI_PCI_IO_PROTOCOL_WIDTH {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
};

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_STATUS(EFIAPI *Read)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                           UINT32 Offset, UINTN Count, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                            UINT32 Offset, UINTN Count, VOID *Buffer);
};

// Members up to the configuration space access are typed; the rest are kept as
// plain pointers so that the structure keeps its published shape.
struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  VOID *MemRead;
  VOID *MemWrite;
  VOID *IoRead;
  VOID *IoWrite;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  VOID *GetLocation;
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  UINT64 RomSize;
  VOID *RomImage;
};
static_assert(__builtin_offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 6 * sizeof(VOID *),
              "configuration access is the seventh member");

inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

// ------------------------------------------------------------ console input --

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

// EFI_SIMPLE_TEXT_INPUT_PROTOCOL, which the product leaves opaque.
struct BoardTextInput {
  EFI_STATUS(EFIAPI *Reset)(BoardTextInput *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStroke)(BoardTextInput *This, EFI_INPUT_KEY *Key);
  EFI_EVENT WaitForKey;
};
static_assert(__builtin_offsetof(BoardTextInput, WaitForKey) == 2 * sizeof(VOID *),
              "the key event follows the two functions");

// Boot services' WaitForEvent, kept as a plain pointer in the product's table.
using WaitForEventFunction = EFI_STATUS(EFIAPI *)(UINTN NumberOfEvents, EFI_EVENT *Event,
                                                  UINTN *Index);

// ------------------------------------------------------------- loaded image --

// The product's own definition (firmware/efi_loaded_image.h).
using ::EFI_LOADED_IMAGE_PROTOCOL;
using ::EFI_LOADED_IMAGE_PROTOCOL_GUID;

// ------------------------------------------------------------ Secure Boot --

// A variable written with an EFI_VARIABLE_AUTHENTICATION_2 header (time stamp
// and PKCS#7 signature) in front of its data, as PK, KEK and db are.
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20;

// The vendor GUID of the signature databases db and dbx.
inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

// The older shell's per-image interface beyond the four members the utility
// reads: redirected arguments, standard files and the echo flag.
struct LegacyShellInterfaceFull {
  EFI_HANDLE ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Info;
  CHAR16 **Argv;
  UINTN Argc;
  CHAR16 **RedirArgv;
  UINTN RedirArgc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
  UINTN EchoOn;
};
static_assert(__builtin_offsetof(LegacyShellInterfaceFull, Argv) ==
                  __builtin_offsetof(LegacyShellInterface, Argv),
              "same Argv position as the utility reads");
static_assert(__builtin_offsetof(LegacyShellInterfaceFull, Argc) ==
                  __builtin_offsetof(LegacyShellInterface, Argc),
              "same Argc position as the utility reads");

// -------------------------------------------------------------- device path --

struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
};

constexpr UINTN DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

constexpr bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

}  // namespace board
