// The firmware's HII database and HII string protocols for host tests. It
// parses every package list it is given as real firmware would, so a layout
// fault in what the product builds shows here rather than on the board.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "firmware/efi_hii.h"
#include "rig/host/host_firmware.h"

namespace rig {

// Makes a service fail: on every call, or on one call counted from now.
class CallFailure {
 public:
  void Always(EFI_STATUS Status);
  void OnCall(size_t Nth, EFI_STATUS Status);  // 1 = the next call
  void Clear();
  // Counts a call and gives the status it fails with, or EFI_SUCCESS.
  EFI_STATUS Next();

 private:
  EFI_STATUS Status = EFI_SUCCESS;
  bool Every = false;
  size_t Calls = 0;
  size_t FailAt = 0;
};

// A string-protocol answer that need not conform: a call answers "too
// small" with Size, the call after it writes Bytes (never more than the
// caller's size), reports Size again and succeeds; and so on in turn.
class RawAnswer {
 public:
  void Set(UINTN Size, std::vector<UINT8> Bytes);
  void Clear() { Active = false; }
  bool IsSet() const { return Active; }
  EFI_STATUS Answer(VOID *Buffer, UINTN *BufferSize);

 private:
  bool Active = false;
  bool Asked = false;
  UINTN Size = 0;
  std::vector<UINT8> Bytes;
};

// One call of GetString or GetLanguages as the product made it.
struct HiiCall {
  std::string Language;  // GetString only
  EFI_STRING_ID StringId = 0;
  UINTN SizeIn = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

class HiiDouble {
 public:
  // Installs both protocols on a new handle of the current HostFirmware,
  // which must outlive this double.
  HiiDouble();
  ~HiiDouble();
  HiiDouble(const HiiDouble &) = delete;
  HiiDouble &operator=(const HiiDouble &) = delete;

  EFI_HII_DATABASE_PROTOCOL *Database() { return &DatabaseInterface.Protocol; }
  EFI_HII_STRING_PROTOCOL *String() { return &StringInterface.Protocol; }
  EFI_HANDLE Handle() const { return ProtocolHandle; }

  CallFailure NewPackageListFailure;
  CallFailure RemovePackageListFailure;
  CallFailure GetLanguagesFailure;
  CallFailure GetStringFailure;
  // Set, they answer in place of the package lists (after any failure).
  RawAnswer LanguagesAnswer;
  RawAnswer StringAnswer;

  // Every list NewPackageList was given (PackageLength bytes), and what it answered.
  std::vector<std::vector<UINT8>> ListsReceived;
  std::vector<EFI_STATUS> NewPackageListStatuses;
  std::string LastRefusal;  // why the last list was refused, for test messages
  std::vector<HiiCall> GetLanguagesCalls;
  std::vector<HiiCall> GetStringCalls;
  size_t RemoveCalls = 0;
  // The pool's bytes in use at the last RemovePackageList, for finishing-order checks.
  size_t LiveBytesAtRemove = 0;

  // Package lists held now.
  size_t PackageListCount() const { return Lists.size(); }
  bool Holds(EFI_HII_HANDLE Handle) const { return Lists.count(Handle) != 0; }
  // The languages of the list's string packages, in package order.
  std::vector<std::string> Languages(EFI_HII_HANDLE Handle) const;
  // The text of an identifier in a language; false when there is none.
  bool Text(EFI_HII_HANDLE Handle, const std::string &Language, EFI_STRING_ID StringId,
            std::u16string *Found) const;

 private:
  struct StringPackage {
    std::string Language;
    size_t Blocks;  // offset of the first block in the list copy
    // Where each identifier's text lies in the list copy and its length in
    // units, by identifier (0, 0: none), found once when the list is
    // accepted: a whole run fetches some thirty.
    std::vector<std::pair<size_t, size_t>> Texts;
  };
  struct ListRecord {
    EFI_GUID Guid;
    std::vector<UINT8> Bytes;  // our own copy
    std::vector<StringPackage> Strings;
  };
  struct DatabaseRecord {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    HiiDouble *Owner;
  };
  struct StringRecord {
    EFI_HII_STRING_PROTOCOL Protocol;
    HiiDouble *Owner;
  };

  static HiiDouble &Of(const EFI_HII_DATABASE_PROTOCOL *This);
  static HiiDouble &Of(const EFI_HII_STRING_PROTOCOL *This);
  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                          const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                          EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                             EFI_HII_HANDLE Handle);
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This,
                                        EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                        UINTN *LanguagesSize);
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                     EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                     EFI_STRING String, UINTN *StringSize,
                                     EFI_FONT_INFO **StringFontInfo);

  const ListRecord *List(EFI_HII_HANDLE Handle) const;
  EFI_STATUS Accept(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HII_HANDLE *Handle);

  DatabaseRecord DatabaseInterface{};
  StringRecord StringInterface{};
  EFI_HANDLE ProtocolHandle = nullptr;
  std::map<EFI_HII_HANDLE, std::unique_ptr<ListRecord>> Lists;
};

}  // namespace rig
