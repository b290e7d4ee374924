/*
 * Implements the case-insensitive compare and the two in-place case changes of the collation
 * protocol, for ASCII letters alone. The constructor fills the protocol table with the static
 * functions, and InstallOn() publishes it on a handle. Comparisons are counted in the owning
 * double.
 */
#include "rig/host/collation_double.h"

namespace rig {

namespace {

CHAR16 Upper(CHAR16 Unit) { return Unit >= u'a' && Unit <= u'z' ? Unit - 0x20 : Unit; }
CHAR16 Lower(CHAR16 Unit) { return Unit >= u'A' && Unit <= u'Z' ? Unit + 0x20 : Unit; }

}  // namespace

struct CollationServices {
  static CollationDouble *Owner(EFI_UNICODE_COLLATION2_PROTOCOL *This) {
    // The cast works only while Protocol is the first member of ProtocolRecord, so that both share
    // one address.
    return reinterpret_cast<CollationDouble::ProtocolRecord *>(This)->Owner;
  }

  static INTN EFIAPI StriColl(EFI_UNICODE_COLLATION2_PROTOCOL *This, const CHAR16 *First,
                              const CHAR16 *Second) {
    ++Owner(This)->StriCollCalls;
    // Testing First for its end is enough: a shorter Second yields 0, which differs from the unit
    // in First. "ab" against "AC" stops at B and C and returns -1.
    while (*First != 0 && Upper(*First) == Upper(*Second)) {
      ++First;
      ++Second;
    }
    return static_cast<INTN>(Upper(*First)) - static_cast<INTN>(Upper(*Second));
  }

  static VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION2_PROTOCOL *, CHAR16 *String) {
    for (; *String != 0; ++String) *String = Lower(*String);
  }

  static VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION2_PROTOCOL *, CHAR16 *String) {
    for (; *String != 0; ++String) *String = Upper(*String);
  }
};

CollationDouble::CollationDouble() {
  Record.Protocol.StriColl = CollationServices::StriColl;
  Record.Protocol.StrLwr = CollationServices::StrLwr;
  Record.Protocol.StrUpr = CollationServices::StrUpr;
  Record.Protocol.SupportedLanguages = const_cast<CHAR8 *>("en");
  Record.Owner = this;
}

EFI_HANDLE CollationDouble::InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  if (Handle == nullptr) Handle = Firmware.NewHandle();
  Firmware.Install(Handle, EFI_UNICODE_COLLATION2_PROTOCOL_GUID, Protocol());
  return Handle;
}

}  // namespace rig
