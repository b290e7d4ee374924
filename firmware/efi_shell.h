// The UEFI shell's protocols, and the two protocols of the older EFI shell.
// As in efi_system_table.h, a member is typed where the product or a rig calls
// or implements it, and a VOID * slot that keeps its place otherwise.
#pragma once

#include "firmware/efi_file.h"

// Opaque: only the shell's own file functions may take it. It must not be used as an
// EFI_FILE_PROTOCOL, whose members may not be there.
typedef VOID *SHELL_FILE_HANDLE;

inline constexpr EFI_GUID EFI_SHELL_PROTOCOL_GUID = {
    0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};
inline constexpr EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

// Member signatures that the file-function table shares with the shell.
typedef EFI_FILE_INFO *(EFIAPI *EFI_SHELL_GET_FILE_INFO)(SHELL_FILE_HANDLE FileHandle);
// Takes a whole EFI_FILE_INFO, so the way to change one field is to get the record, alter it and
// set it again.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_FILE_INFO)(SHELL_FILE_HANDLE FileHandle,
                                                     const EFI_FILE_INFO *FileInfo);
// ReadSize is the room in Buffer on entry and the bytes read on return, so it must be set again
// before each call in a loop.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_READ_FILE)(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize,
                                                 VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_WRITE_FILE)(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize,
                                                  VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_CLOSE_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_DELETE_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_FILE_POSITION)(SHELL_FILE_HANDLE FileHandle,
                                                         UINT64 *Position);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_FILE_POSITION)(SHELL_FILE_HANDLE FileHandle,
                                                         UINT64 Position);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FLUSH_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_FILE_SIZE)(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);

// Member order of the published EFI_SHELL_PROTOCOL, Shell 2.0 to 2.2.
struct EFI_SHELL_PROTOCOL {
  // Each untyped slot is one pointer wide, as a function pointer is. Removing or adding one would
  // make every later call land in the wrong function.
  VOID *Execute;
  VOID *GetEnv;
  VOID *SetEnv;
  VOID *GetAlias;
  VOID *SetAlias;
  VOID *GetHelpText;
  VOID *GetDevicePathFromMap;
  VOID *GetMapFromDevicePath;
  VOID *GetDevicePathFromFilePath;
  // The returned string comes from pool memory and is the caller's to free.
  CHAR16 *(EFIAPI *GetFilePathFromDevicePath)(const EFI_DEVICE_PATH_PROTOCOL *Path);
  VOID *SetMap;
  VOID *GetCurDir;
  VOID *SetCurDir;
  VOID *OpenFileList;
  VOID *FreeFileList;
  VOID *RemoveDupInFileList;
  VOID *BatchIsActive;
  VOID *IsRootShell;
  VOID *EnablePageBreak;
  VOID *DisablePageBreak;
  VOID *GetPageBreak;
  VOID *GetDeviceName;
  // Returns a pool record that the caller frees, or null on failure; there is no status to tell
  // why.
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  // OpenMode takes the EFI_FILE_MODE_ bits of efi_file.h.
  EFI_STATUS(EFIAPI *OpenFileByName)(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                     UINT64 OpenMode);
  EFI_SHELL_CLOSE_FILE CloseFile;
  // FileAttribs takes the EFI_FILE_ attribute bits, not the open mode; the new file comes back
  // open and needs CloseFile.
  EFI_STATUS(EFIAPI *CreateFile)(const CHAR16 *FileName, UINT64 FileAttribs,
                                 SHELL_FILE_HANDLE *FileHandle);
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  VOID *DeleteFileByName;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  VOID *FindFiles;
  VOID *FindFilesInDir;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
  VOID *OpenRoot;
  VOID *OpenRootByHandle;
  // An event and not a function, signalled when the user asks to break off. It is still one
  // pointer wide.
  EFI_EVENT ExecutionBreak;
  // Together the two version numbers fill one pointer slot in a 64-bit build but two in a 32-bit
  // one, so no member after them can be checked by counting slots.
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  VOID *RegisterGuidName;
  VOID *GetGuidName;
  VOID *GetGuidFromName;
  VOID *GetEnvEx;
};
// These checks count from 0, so the 10th member lies behind nine pointers: byte 36 on IA32, byte
// 72 on a 64-bit build.
static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, GetFilePathFromDevicePath) ==
                  9 * sizeof(VOID *),
              "GetFilePathFromDevicePath is the 10th member");
static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, OpenFileByName) == 24 * sizeof(VOID *) &&
                  __builtin_offsetof(EFI_SHELL_PROTOCOL, CreateFile) == 26 * sizeof(VOID *),
              "OpenFileByName and CreateFile are the 25th and 27th members");
static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, GetFileInfo) == 22 * sizeof(VOID *),
              "GetFileInfo is the 23rd member");
// The last function before the version numbers that this table types; a slot lost or added between
// CreateFile and here would show in this check.
static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, GetFileSize) == 36 * sizeof(VOID *),
              "GetFileSize is the 37th member");

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  // Argv[0] is the program's own name, so the first argument is Argv[1] and Argc is at least 1
  // when the shell starts a program.
  CHAR16 **Argv;
  UINTN Argc;
  // Shell handles, to be used through the shell's file functions; they follow redirection, which
  // the system table's ConOut need not.
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};

// ------------------------------------------------------------ older shell --

inline constexpr EFI_GUID LegacyShellEnvironmentGuid = {
    0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Differs from the environment GUID only in the last digit of its first field, 3 in place of 1.
inline constexpr EFI_GUID LegacyShellInterfaceGuid = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The value that LegacyShellEnvironment::Signature holds in a shell with the extended table.
// Without a match, the members behind the signature cannot be relied on.
inline constexpr EFI_GUID LegacyEnvironmentSignature = {
    0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87}};

// FileName is not const, so a caller with constant text needs a cast or a copy.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *LegacyShellNameToPath)(CHAR16 *FileName);

// Only the signature and FileNameToDevicePath are used; the services around
// them are kept as plain pointers so that both fall where the shell puts them.
// The version numbers after the signature are 32 bits wide on every target,
// so a 64-bit build must not count them as one pointer slot.
struct LegacyShellEnvironment {
  // Twelve pointers put the signature at 12 * 4 = 48 on IA32 and at 12 * 8 = 96 on a 64-bit build.
  VOID *ServicesBeforeSignature[12];
  EFI_GUID Signature;
  INT32 MajorVersion;
  INT32 MinorVersion;
  // On IA32 this starts at 48 + 16 + 4 + 4 = 72, and 23 pointers of 4 bytes lead to
  // FileNameToDevicePath at 164.
  VOID *ServicesBeforeNameToPath[23];
  LegacyShellNameToPath FileNameToDevicePath;
};
// The first half is true wherever pointers are not 4 bytes wide, so these offsets are checked in
// the 32-bit build alone.
static_assert(sizeof(VOID *) != 4 || __builtin_offsetof(LegacyShellEnvironment, Signature) == 48,
              "IA32 signature at byte 48");
static_assert(sizeof(VOID *) != 4 ||
                  __builtin_offsetof(LegacyShellEnvironment, FileNameToDevicePath) == 164,
              "IA32 FileNameToDevicePath at byte 164");

// Found on the program's own image handle. Argv and Argc stand in the same order as in
// EFI_SHELL_PARAMETERS_PROTOCOL, but behind two pointers, so the two structs cannot stand in for
// each other.
struct LegacyShellInterface {
  EFI_HANDLE ImageHandle;
  VOID *Info;
  CHAR16 **Argv;
  UINTN Argc;
};
static_assert(sizeof(VOID *) != 4 || __builtin_offsetof(LegacyShellInterface, Argv) == 8,
              "IA32 Argv at byte 8");
static_assert(sizeof(VOID *) != 4 || __builtin_offsetof(LegacyShellInterface, Argc) == 12,
              "IA32 Argc at byte 12");
