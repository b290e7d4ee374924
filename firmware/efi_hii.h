// HII database and HII string protocols, and the package layouts that the
// message catalogue and its registration produce. As in efi_system_table.h,
// a member is typed where the product or a rig calls or implements it, and a
// VOID * slot that keeps its place otherwise.
#pragma once

#include "firmware/efi_types.h"

inline constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID = {
    0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};
inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

// Package types go into the top byte of LengthAndType: a string package of 0x134 bytes has
// 0x04000134 there.
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
// Closes a package list; it is a bare header of 4 bytes, so its LengthAndType is 0xDF000004.
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;

// String blocks carry no ids. A reader counts them from 1 as the blocks go by, so the order of
// blocks fixes the id of each string.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
// Followed by a 16-bit count of ids to pass over, which keeps later ids in place where a language
// lacks a string.
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;

// Length in the low 24 bits, type in the high 8 (little-endian bytes).
struct EFI_HII_PACKAGE_HEADER {
  UINT32 LengthAndType;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "EFI_HII_PACKAGE_HEADER layout");

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  // Counts the whole list in bytes: this header, the packages and the end package.
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "EFI_HII_PACKAGE_LIST_HEADER layout");

#pragma pack(push, 1)
// Packing moves no member here (4 + 4 + 4 + 32 = 44, then 2 + 6 = 52); it drops the alignment to
// 1, so the header can lie anywhere in a byte buffer.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  // Counted from the start of the package to its first string block.
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // The published layout lets this text vary in length; fixed at 6 bytes, it cannot hold a longer
  // tag such as "zh-Hans", which needs 8.
  CHAR8 Language[6];  // "en-US" or "fr-FR" with its terminator
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 52, "EFI_HII_STRING_PACKAGE_HDR layout");
static_assert(__builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44,
              "LanguageName offset");

// Left incomplete, since it is only passed by pointer.
struct EFI_FONT_INFO;

struct EFI_HII_DATABASE_PROTOCOL {
  // Handle receives the key to the registered list, which GetString and RemovePackageList then
  // take.
  EFI_STATUS(EFIAPI *NewPackageList)(const EFI_HII_DATABASE_PROTOCOL *This,
                                     const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                     EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  EFI_STATUS(EFIAPI *RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL *This,
                                        EFI_HII_HANDLE Handle);
  VOID *UpdatePackageList;
  VOID *ListPackageLists;
  VOID *ExportPackageLists;
  VOID *RegisterPackageNotify;
  VOID *UnregisterPackageNotify;
  VOID *FindKeyboardLayouts;
  VOID *GetKeyboardLayout;
  VOID *SetKeyboardLayout;
  VOID *GetPackageListHandle;
};
static_assert(__builtin_offsetof(EFI_HII_DATABASE_PROTOCOL, RemovePackageList) == sizeof(VOID *),
              "RemovePackageList is the second member");

struct EFI_HII_STRING_PROTOCOL {
  VOID *NewString;
  // StringSize is in bytes, not characters: room on entry, size on return. If String is too small,
  // the call fails with the size needed. StringFontInfo may be null.
  EFI_STATUS(EFIAPI *GetString)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                EFI_STRING String, UINTN *StringSize,
                                EFI_FONT_INFO **StringFontInfo);
  VOID *SetString;
  // Languages receives one ASCII list with semicolons between the tags; LanguagesSize works as
  // StringSize does above.
  EFI_STATUS(EFIAPI *GetLanguages)(const EFI_HII_STRING_PROTOCOL *This,
                                   EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                   UINTN *LanguagesSize);
  VOID *GetSecondaryLanguages;
};
static_assert(__builtin_offsetof(EFI_HII_STRING_PROTOCOL, GetString) == 1 * sizeof(VOID *) &&
                  __builtin_offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 3 * sizeof(VOID *),
              "GetString and GetLanguages are the second and fourth members");
