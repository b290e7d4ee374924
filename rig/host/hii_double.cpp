#include "rig/host/hii_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace rig {

namespace {

constexpr size_t LIST_HEADER_BYTES = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t PACKAGE_HEADER_BYTES = sizeof(EFI_HII_PACKAGE_HEADER);
// The offset is used and not sizeof, since the structure ends in a placeholder for a language of
// varying length. A header therefore takes this offset plus the language and its null.
constexpr size_t LANGUAGE_OFFSET = __builtin_offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

// Assembles little-endian bytes one by one, so At need not be aligned: the bytes 34 12 give
// 0x1234. The caller must already have checked that At + 1 lies inside Bytes.
UINT32 Read16(const std::vector<UINT8> &Bytes, size_t At) {
  return static_cast<UINT32>(Bytes[At]) | static_cast<UINT32>(Bytes[At + 1]) << 8;
}

UINT32 Read32(const std::vector<UINT8> &Bytes, size_t At) {
  return Read16(Bytes, At) | Read16(Bytes, At + 2) << 16;
}

// A text found by the block walk: its identifier and where its units start.
using TextVisitor = std::function<void(UINTN Id, size_t At, size_t Units)>;

// Walks string blocks from At; only text, two-byte skip and end blocks are
// known. Fills *AfterEnd with the offset after the end block. Every block
// must lie before Limit.
bool WalkBlocks(const std::vector<UINT8> &Bytes, size_t At, size_t Limit,
                const TextVisitor &Visit, size_t *AfterEnd, std::string *Why) {
  // The blocks do not store identifiers. They count up from 1, so identifier 0 never matches a
  // text.
  UINTN Id = 1;
  while (At < Limit) {
    const UINT8 Type = Bytes[At++];
    switch (Type) {
      case EFI_HII_SIBT_END:
        *AfterEnd = At;
        return true;
      case EFI_HII_SIBT_STRING_UCS2: {
        size_t Units = 0;
        for (;;) {
          // The whole next unit must fit before Read16 touches it, so a text without a terminator
          // is refused and not read past Limit.
          if (At + 2 * Units + 2 > Limit) {
            *Why = "text of identifier " + std::to_string(Id) + " runs past its package";
            return false;
          }
          if (Read16(Bytes, At + 2 * Units) == 0) break;
          ++Units;
        }
        Visit(Id, At, Units);
        // The terminator is stepped over too: a text of 2 units moves At by 6 bytes.
        At += 2 * (Units + 1);
        ++Id;
        break;
      }
      case EFI_HII_SIBT_SKIP2:
        if (At + 2 > Limit) {
          *Why = "skip block runs past its package";
          return false;
        }
        // With Id at 2, a skip of 3 gives the next text identifier 5.
        Id += Read16(Bytes, At);
        At += 2;
        break;
      default:
        *Why = "unknown string block type " + std::to_string(Type);
        return false;
    }
    // EFI_STRING_ID has 16 bits while Id is wider, so a large skip is caught here and does not
    // wrap round to a number already used.
    if (Id > 0xFFFF) {
      *Why = "identifiers beyond 0xFFFF";
      return false;
    }
  }
  *Why = "string blocks without an end block";
  return false;
}

}  // namespace

// Replaces a failure set by OnCall; the two modes never hold together.
void CallFailure::Always(EFI_STATUS Failure) {
  Status = Failure;
  Every = true;
  FailAt = 0;
}

// The number is relative to the calls already counted: after 4 calls, OnCall(1) sets FailAt to 5
// and the fifth call fails.
void CallFailure::OnCall(size_t Nth, EFI_STATUS Failure) {
  Status = Failure;
  Every = false;
  FailAt = Calls + Nth;
}

// Calls keeps its value, so a later OnCall still counts from the right place.
void CallFailure::Clear() {
  Every = false;
  FailAt = 0;
}

// A FailAt of 0 stands for no chosen call. Since Calls only grows, a failure set by OnCall fires
// once and the calls after it succeed again.
EFI_STATUS CallFailure::Next() {
  ++Calls;
  if (Every || (FailAt != 0 && Calls == FailAt)) return Status;
  return EFI_SUCCESS;
}

// Resetting Asked makes the next call a size question, even if the answer set before was left
// halfway through its pair of calls.
void RawAnswer::Set(UINTN ReportedSize, std::vector<UINT8> Written) {
  Active = true;
  Asked = false;
  Size = ReportedSize;
  Bytes = std::move(Written);
}

// Only the turn decides the reply, not the size passed in: a caller that offers a large enough
// buffer at once is still told "too small" the first time.
EFI_STATUS RawAnswer::Answer(VOID *Buffer, UINTN *BufferSize) {
  Asked = !Asked;
  if (Asked) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Bytes and Size may disagree: with Size 10, 6 bytes to write and a buffer of 10, 6 bytes are
  // copied and 10 is reported. The copy is skipped for 0 bytes, when either pointer may be null.
  const size_t Written = std::min<size_t>(Bytes.size(), *BufferSize);
  if (Written != 0) std::memcpy(Buffer, Bytes.data(), Written);
  *BufferSize = Size;
  return EFI_SUCCESS;
}

// The records point back to this object and the firmware holds pointers into them, so the object
// must stay at its address while installed.
HiiDouble::HiiDouble() {
  DatabaseInterface.Owner = this;
  DatabaseInterface.Protocol.NewPackageList = NewPackageList;
  DatabaseInterface.Protocol.RemovePackageList = RemovePackageList;
  StringInterface.Owner = this;
  StringInterface.Protocol.GetString = GetString;
  StringInterface.Protocol.GetLanguages = GetLanguages;

  HostFirmware &Fw = Current();
  ProtocolHandle = Fw.NewHandle();
  Fw.Install(ProtocolHandle, EFI_HII_DATABASE_PROTOCOL_GUID, Database());
  Fw.Install(ProtocolHandle, EFI_HII_STRING_PROTOCOL_GUID, String());
}

// The interfaces live inside this object, so they are withdrawn before its memory goes. The handle
// itself stays with the firmware.
HiiDouble::~HiiDouble() {
  HostFirmware &Fw = Current();
  Fw.Uninstall(ProtocolHandle, EFI_HII_DATABASE_PROTOCOL_GUID);
  Fw.Uninstall(ProtocolHandle, EFI_HII_STRING_PROTOCOL_GUID);
}

// This points at the Protocol member, which is the first in its record, so both share one address
// and the cast reaches Owner. Protocol must stay first in both record types.
HiiDouble &HiiDouble::Of(const EFI_HII_DATABASE_PROTOCOL *This) {
  EXPECT_NE(This, nullptr) << "HII database called without This";
  return *reinterpret_cast<const DatabaseRecord *>(This)->Owner;
}

HiiDouble &HiiDouble::Of(const EFI_HII_STRING_PROTOCOL *This) {
  EXPECT_NE(This, nullptr) << "HII string protocol called without This";
  return *reinterpret_cast<const StringRecord *>(This)->Owner;
}

const HiiDouble::ListRecord *HiiDouble::List(EFI_HII_HANDLE Handle) const {
  auto Entry = Lists.find(Handle);
  return Entry == Lists.end() ? nullptr : Entry->second.get();
}

std::vector<std::string> HiiDouble::Languages(EFI_HII_HANDLE Handle) const {
  std::vector<std::string> Result;
  if (const ListRecord *Found = List(Handle))
    for (const auto &Package : Found->Strings) Result.push_back(Package.Language);
  return Result;
}

bool HiiDouble::Text(EFI_HII_HANDLE Handle, const std::string &Language, EFI_STRING_ID StringId,
                     std::u16string *Found) const {
  const ListRecord *Record = List(Handle);
  if (Record == nullptr) return false;
  for (const auto &Package : Record->Strings) {
    if (Package.Language != Language) continue;
    if (StringId >= Package.Texts.size() || Package.Texts[StringId].first == 0) return false;
    const auto [At, Units] = Package.Texts[StringId];
    Found->assign(Units, u'\0');
    for (size_t Unit = 0; Unit < Units; ++Unit)
      (*Found)[Unit] = static_cast<char16_t>(Read16(Record->Bytes, At + 2 * Unit));
    return true;
  }
  return false;
}

// Checks the list as firmware parses it and keeps a copy. Stricter than the
// firmware in one point: each package must end exactly where its end block
// does, and the list exactly after its end package.
EFI_STATUS HiiDouble::Accept(const EFI_HII_PACKAGE_LIST_HEADER *Header, EFI_HII_HANDLE *Handle) {
  LastRefusal.clear();
  if (Header == nullptr || Handle == nullptr) {
    LastRefusal = "null list or handle address";
    return EFI_INVALID_PARAMETER;
  }
  const size_t Length = Header->PackageLength;
  if (Length < LIST_HEADER_BYTES + PACKAGE_HEADER_BYTES) {
    LastRefusal = "PackageLength " + std::to_string(Length) + " leaves no room for an end package";
    ListsReceived.emplace_back();
    return EFI_INVALID_PARAMETER;
  }
  auto Copy = std::make_unique<ListRecord>();
  Copy->Guid = Header->PackageListGuid;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Header);
  Copy->Bytes.assign(Bytes, Bytes + Length);
  ListsReceived.push_back(Copy->Bytes);
  const std::vector<UINT8> &List = Copy->Bytes;

  size_t At = LIST_HEADER_BYTES;
  for (;;) {
    if (At + PACKAGE_HEADER_BYTES > Length) {
      LastRefusal = "no end package within PackageLength";
      return EFI_INVALID_PARAMETER;
    }
    const UINT32 Word = Read32(List, At);
    const size_t PackageLength = Word & 0xFFFFFF;
    const UINT8 Type = static_cast<UINT8>(Word >> 24);
    if (PackageLength < PACKAGE_HEADER_BYTES || At + PackageLength > Length) {
      LastRefusal = "package at " + std::to_string(At) + " has length " +
                    std::to_string(PackageLength);
      return EFI_INVALID_PARAMETER;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      if (PackageLength != PACKAGE_HEADER_BYTES || At + PackageLength != Length) {
        LastRefusal = "end package is not the last four bytes of the list";
        return EFI_INVALID_PARAMETER;
      }
      break;
    }
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      const size_t End = At + PackageLength;
      if (PackageLength < LANGUAGE_OFFSET + 1) {
        LastRefusal = "string package shorter than its header";
        return EFI_INVALID_PARAMETER;
      }
      const size_t HdrSize = Read32(List, At + 4);
      const size_t StringInfoOffset = Read32(List, At + 8);
      if (HdrSize < LANGUAGE_OFFSET + 1 || HdrSize > PackageLength ||
          StringInfoOffset < HdrSize || StringInfoOffset >= PackageLength) {
        LastRefusal = "string package with HdrSize " + std::to_string(HdrSize) +
                      " and StringInfoOffset " + std::to_string(StringInfoOffset);
        return EFI_INVALID_PARAMETER;
      }
      std::string Language;
      size_t Index = At + LANGUAGE_OFFSET;
      for (; Index < At + HdrSize && List[Index] != 0; ++Index)
        Language.push_back(static_cast<char>(List[Index]));
      if (Index == At + HdrSize || Language.empty()) {
        LastRefusal = "string package language not terminated inside its header";
        return EFI_INVALID_PARAMETER;
      }
      size_t AfterEnd = 0;
      std::vector<std::pair<size_t, size_t>> Texts;
      const auto Keep = [&](UINTN Id, size_t From, size_t Units) {
        if (Texts.size() <= Id) Texts.resize(Id + 1);
        Texts[Id] = {From, Units};
      };
      if (!WalkBlocks(List, At + StringInfoOffset, End, Keep, &AfterEnd, &LastRefusal)) {
        LastRefusal = Language + ": " + LastRefusal;
        return EFI_INVALID_PARAMETER;
      }
      if (AfterEnd != End) {
        LastRefusal = Language + ": " + std::to_string(End - AfterEnd) +
                      " bytes between the end block and the package's end";
        return EFI_INVALID_PARAMETER;
      }
      Copy->Strings.push_back({Language, At + StringInfoOffset, std::move(Texts)});
    }
    At += PackageLength;
  }

  *Handle = Copy.get();
  Lists[Copy.get()] = std::move(Copy);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiDouble::NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                            const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                            EFI_HANDLE, EFI_HII_HANDLE *Handle) {
  HiiDouble &Hii = Of(This);
  EFI_STATUS Status = Hii.NewPackageListFailure.Next();
  if (EFI_ERROR(Status)) {
    // A forced failure still records the list but skips Accept, so LastRefusal keeps its earlier
    // text and Handle is not written.
    if (PackageList != nullptr) {
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(PackageList);
      Hii.ListsReceived.emplace_back(Bytes, Bytes + PackageList->PackageLength);
    }
  } else {
    Status = Hii.Accept(PackageList, Handle);
  }
  Hii.NewPackageListStatuses.push_back(Status);
  return Status;
}

EFI_STATUS EFIAPI HiiDouble::RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                               EFI_HII_HANDLE Handle) {
  HiiDouble &Hii = Of(This);
  // The count and the pool reading are taken before the failure check, so a call made to fail
  // leaves them too.
  ++Hii.RemoveCalls;
  Hii.LiveBytesAtRemove = Current().LiveBytes;
  const EFI_STATUS Status = Hii.RemovePackageListFailure.Next();
  if (EFI_ERROR(Status)) return Status;
  return Hii.Lists.erase(Handle) == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiDouble::GetLanguages(const EFI_HII_STRING_PROTOCOL *This,
                                          EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                          UINTN *LanguagesSize) {
  HiiDouble &Hii = Of(This);
  Hii.GetLanguagesCalls.push_back({});
  HiiCall &Call = Hii.GetLanguagesCalls.back();
  Call.SizeIn = LanguagesSize != nullptr ? *LanguagesSize : 0;
  // The lambda gathers every exit into one status for the log. Call stays valid because nothing
  // inside adds to GetLanguagesCalls.
  Call.Status = [&]() -> EFI_STATUS {
    const EFI_STATUS Failure = Hii.GetLanguagesFailure.Next();
    if (EFI_ERROR(Failure)) return Failure;
    // The product promises a buffer even when it only asks for the size.
    if (Languages == nullptr || LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
    if (Hii.LanguagesAnswer.IsSet()) return Hii.LanguagesAnswer.Answer(Languages, LanguagesSize);
    const ListRecord *Found = Hii.List(PackageList);
    if (Found == nullptr) return EFI_NOT_FOUND;
    std::string Joined;
    for (const auto &Package : Found->Strings) {
      if (!Joined.empty()) Joined.push_back(';');
      Joined += Package.Language;
    }
    // "en-US;de-DE" has 11 characters and needs 12 bytes with its null.
    const UINTN Needed = Joined.size() + 1;
    if (*LanguagesSize < Needed) {
      *LanguagesSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Languages, Joined.c_str(), Needed);
    *LanguagesSize = Needed;
    return EFI_SUCCESS;
  }();
  return Call.Status;
}

EFI_STATUS EFIAPI HiiDouble::GetString(const EFI_HII_STRING_PROTOCOL *This,
                                       const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                       EFI_STRING_ID StringId, EFI_STRING String,
                                       UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  HiiDouble &Hii = Of(This);
  Hii.GetStringCalls.push_back({});
  HiiCall &Call = Hii.GetStringCalls.back();
  Call.Language = Language != nullptr ? Language : "(null)";
  Call.StringId = StringId;
  Call.SizeIn = StringSize != nullptr ? *StringSize : 0;
  Call.Status = [&]() -> EFI_STATUS {
    const EFI_STATUS Failure = Hii.GetStringFailure.Next();
    if (EFI_ERROR(Failure)) return Failure;
    if (Language == nullptr || String == nullptr || StringSize == nullptr)
      return EFI_INVALID_PARAMETER;
    if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
    if (Hii.StringAnswer.IsSet()) return Hii.StringAnswer.Answer(String, StringSize);
    const ListRecord *Found = Hii.List(PackageList);
    if (Found == nullptr) return EFI_NOT_FOUND;
    bool Known = false;
    // Tells an unknown language (EFI_INVALID_LANGUAGE) from a known one that lacks the identifier
    // (EFI_NOT_FOUND).
    for (const auto &Package : Found->Strings) Known = Known || Package.Language == Language;
    if (!Known) return EFI_INVALID_LANGUAGE;
    std::u16string Text;
    if (!Hii.Text(PackageList, Language, StringId, &Text)) return EFI_NOT_FOUND;
    // Sizes are in bytes, not units: "Hi" needs (2 + 1) * 2 = 6.
    const UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
    if (*StringSize < Needed) {
      *StringSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(String, Text.c_str(), Needed);
    *StringSize = Needed;
    return EFI_SUCCESS;
  }();
  return Call.Status;
}

}  // namespace rig
