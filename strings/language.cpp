#include "strings/language.h"

#include "base/memory.h"
#include "base/sized_fetch.h"
#include "base/text.h"
#include "firmware/efi_globals.h"
#include "strings/hii_registration.h"

namespace {

// Characters before the first ';' or the terminator.
UINTN EntryLength(const CHAR8 *Entry) {
  UINTN Length = 0;
  while (Entry[Length] != 0 && Entry[Length] != ';') ++Length;
  return Length;
}

// A three-letter entry: the next three characters, or fewer where the list
// ends early, so that a list of odd length is never read past its end.
UINTN Iso639EntryLength(const CHAR8 *Entry) {
  UINTN Length = 0;
  while (Length < 3 && Entry[Length] != 0) ++Length;
  return Length;
}

CHAR8 *CopyEntry(const CHAR8 *Entry, UINTN Length) {
  auto *Copy = static_cast<CHAR8 *>(AllocateZeroBuffer(Length + 1));
  if (Copy != nullptr) CopyMemory(Copy, Entry, Length);
  return Copy;
}

// The supported entry whose first Length characters are the candidate's,
// or null.
const CHAR8 *FindEntry(const CHAR8 *Supported, BOOLEAN Iso639Language, const CHAR8 *Candidate,
                       UINTN Length, UINTN *EntryBytes) {
  const CHAR8 *Entry = Supported;
  while (*Entry != 0) {
    if (!Iso639Language)
      while (*Entry == ';') ++Entry;
    const UINTN Bytes = Iso639Language ? Iso639EntryLength(Entry) : EntryLength(Entry);
    if ((Iso639Language || Length <= Bytes) && AsciiStrnCompare(Entry, Candidate, Length) == 0) {
      *EntryBytes = Bytes;
      return Entry;
    }
    Entry += Bytes;
  }
  return nullptr;
}

}  // namespace

CHAR8 *GetSupportedLanguages(EFI_HII_HANDLE HiiHandle) {
  // Without the string protocol no message has text, so none is shown.
  if (HiiString == nullptr) return nullptr;
  // The first call gets a one-unit scratch, not null, with its size of 0.
  CHAR8 Scratch = 0;
  CHAR8 *Languages = nullptr;
  UINTN Size = 0;
  FetchSized(
      [&](UINTN *Size, CHAR8 *Buffer) {
        return HiiString->GetLanguages(HiiString, HiiHandle, Buffer ? Buffer : &Scratch, Size);
      },
      Fetched::Text, &Languages, &Size);
  return Languages;
}

EFI_STATUS GetPlatformLanguage(CHAR8 **Value) {
  // A text buffer: a value stored without its terminator still ends inside
  // it, and a size too large for that one byte more is no value.
  CHAR8 *Language = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = FetchSized(
      [](UINTN *Size, CHAR8 *Buffer) {
        return gRuntimeServices->GetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE, nullptr, Size,
                                             Buffer);
      },
      Fetched::Text, &Language, &Size);
  // The value ends where the variable service says, whatever follows it.
  if (Language != nullptr) Language[Size] = 0;
  *Value = Language;
  return Status;
}

CHAR8 *SelectBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...) {
  const BOOLEAN ThreeLetter = Iso639Language != FALSE;
  CHAR8 *Best = nullptr;
  VA_LIST Candidates;
  VA_START(Candidates, Iso639Language);
  for (const CHAR8 *Candidate = VA_ARG(Candidates, const CHAR8 *); Candidate != nullptr;
       Candidate = VA_ARG(Candidates, const CHAR8 *)) {
    UINTN Length = ThreeLetter ? AsciiStrLength(Candidate) : EntryLength(Candidate);
    if (ThreeLetter && Length > 3) Length = 3;
    UINTN EntryBytes = 0;
    const CHAR8 *Entry = nullptr;
    while (Length != 0) {
      Entry = FindEntry(SupportedLanguages, ThreeLetter, Candidate, Length, &EntryBytes);
      if (Entry != nullptr || ThreeLetter) break;
      // Drop the last subtag: "fr-CA" is tried again as "fr".
      --Length;
      while (Length != 0 && Candidate[Length] != '-') --Length;
    }
    if (Entry != nullptr) {
      Best = CopyEntry(Entry, EntryBytes);
      break;
    }
  }
  VA_END(Candidates);
  return Best;
}
