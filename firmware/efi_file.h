// Device paths, file systems, files, file information and Unicode collation.
// As in efi_system_table.h, a member is typed where the product or a rig calls
// or implements it, and a VOID * slot that keeps its place otherwise.
#pragma once

#include "firmware/efi_system_table.h"

// Overlaid on each node of a path. The nodes lie end to end, so the next one starts Length bytes
// after this one, up to an end node.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes and not a UINT16, so the struct needs no alignment and may lie at an odd address.
  // Bytes 0x2C, 0x01 read as 0x012C, 300 bytes.
  UINT8 Length[2];  // little-endian, the whole node including this header
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header is 4 bytes");

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
// With END_DEVICE_PATH_TYPE this ends the whole path; a walk has to stop here, because nothing
// valid need follow.
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Not a protocol to locate but the InformationType for GetInfo and SetInfo. It differs from the
// device path GUID only in the last digit of its first field.
inline constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID EFI_UNICODE_COLLATION2_PROTOCOL_GUID = {
    0xA4C751FC, 0x23AE, 0x4C3E, {0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49}};

constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
// Valid only together with read and write; the Attributes given to Open count only when a file is
// created.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
constexpr UINT64 EFI_FILE_RESERVED = 0x08;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;

struct EFI_FILE_INFO {
  UINT64 Size;  // of this record, the file name and its terminator included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  // The name runs on past the end of the struct, so sizeof does not tell how large a record is;
  // Size does.
  CHAR16 FileName[1];
};
static_assert(__builtin_offsetof(EFI_FILE_INFO, Attribute) == 72, "EFI_FILE_INFO Attribute offset");
static_assert(__builtin_offsetof(EFI_FILE_INFO, FileName) == 80, "EFI_FILE_INFO FileName offset");
// The fixed part without the name. A record for "new.bin" takes 80 + 8 * 2 = 96 bytes, terminator
// included.
constexpr UINTN SIZE_OF_EFI_FILE_INFO = __builtin_offsetof(EFI_FILE_INFO, FileName);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  // NewHandle is a handle of its own and needs its own Close, whatever becomes of This.
  EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                           const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Closes the handle too, even when the file could not be deleted, so no Close may follow.
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  // BufferSize holds the room in Buffer on entry and the bytes read on return; 0 with success
  // means the end of the file.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  // A position with all 64 bits set means the end of the file, which is how to append.
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  // When Buffer is too small the call fails with EFI_BUFFER_TOO_SMALL and sets BufferSize to the
  // bytes needed, so a caller can allocate and ask again.
  EFI_STATUS(EFIAPI *GetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                              UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                              UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
  // Revision 2 members.
  VOID *OpenEx;
  VOID *ReadEx;
  VOID *WriteEx;
  VOID *FlushEx;
};
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Open) == 8, "Open follows the 64-bit Revision");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

struct EFI_UNICODE_COLLATION2_PROTOCOL {
  // Compares without regard to case; 0 means equal, and the sign gives the order otherwise.
  INTN(EFIAPI *StriColl)(EFI_UNICODE_COLLATION2_PROTOCOL *This, const CHAR16 *Str1,
                         const CHAR16 *Str2);
  VOID *MetaiMatch;
  // StrLwr and StrUpr change the string in place, so they must not be given a literal.
  VOID(EFIAPI *StrLwr)(EFI_UNICODE_COLLATION2_PROTOCOL *This, CHAR16 *Str);
  VOID(EFIAPI *StrUpr)(EFI_UNICODE_COLLATION2_PROTOCOL *This, CHAR16 *Str);
  VOID *FatToStr;
  VOID *StrToFat;
  CHAR8 *SupportedLanguages;
};
static_assert(__builtin_offsetof(EFI_UNICODE_COLLATION2_PROTOCOL, SupportedLanguages) ==
                  6 * sizeof(VOID *),
              "six functions before the language list");
