#include "dump/stick_seal.h"

#include "base/memory.h"
#include "firmware/efi_globals.h"
#include "firmware/efi_loaded_image.h"
#include "firmware/open_protocol.h"

// The section every build reserves, empty. It is read only through the
// loaded image, never through this name: the compiler, which sees it empty,
// would fold what make stick writes into it away.
extern const SealSection StickSealReserved;
__attribute__((section(".rwseal"), used))
const SealSection StickSealReserved = {"romwright-seal1", 0, 0, {}};

namespace {

constexpr UINT32 PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr UINTN SECTION_HEADER_BYTES = 40;
constexpr UINT8 FLAG_NOT_SET = 0xFF;

UINT32 ReadUint16(const UINT8 *Bytes) { return Bytes[0] | static_cast<UINT32>(Bytes[1]) << 8; }

// Length bytes at At lie within Size; in 64 bits, so that no sum wraps.
bool Within(UINT64 Size, UINT64 At, UINT64 Length) { return At <= Size && Length <= Size - At; }

// The seal section's bytes in the image as loaded, or null for an image
// that is no PE image, has no such section, or has two.
const UINT8 *FindSealSection(const UINT8 *Image, UINT64 Size, UINT32 *Bytes) {
  if (!Within(Size, 0, 0x40) || Image[0] != 'M' || Image[1] != 'Z') return nullptr;
  const UINT32 Header = ReadUint32(Image + 0x3C);
  if (!Within(Size, Header, 24) || ReadUint32(Image + Header) != PE_SIGNATURE) return nullptr;
  const UINT32 Count = ReadUint16(Image + Header + 6);
  const UINT64 Table = static_cast<UINT64>(Header) + 24 + ReadUint16(Image + Header + 20);
  if (!Within(Size, Table, static_cast<UINT64>(Count) * SECTION_HEADER_BYTES)) return nullptr;
  const UINT8 *Found = nullptr;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const UINT8 *Entry = Image + Table + Index * SECTION_HEADER_BYTES;
    if (CompareMemory(Entry, SEAL_SECTION_NAME, sizeof SEAL_SECTION_NAME) != 0) continue;
    const UINT32 VirtualSize = ReadUint32(Entry + 8);
    const UINT32 Address = ReadUint32(Entry + 12);
    if (Found != nullptr || !Within(Size, Address, VirtualSize)) return nullptr;
    Found = Image + Address;
    *Bytes = VirtualSize;
  }
  return Found;
}

UINT8 ReadFlag(const CHAR16 *Name) {
  UINT8 Value = 0;
  UINTN Size = sizeof Value;
  const EFI_STATUS Status =
      gRuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &Size, &Value);
  return EFI_ERROR(Status) || Size != sizeof Value ? FLAG_NOT_SET : Value;
}

}  // namespace

VOID ReadSealFromImage(const UINT8 *ImageBase, UINT64 ImageSize, StickSeal *Seal) {
  ZeroMemory(Seal, sizeof *Seal);
  Seal->State = SealState::Damaged;
  UINT32 Bytes = 0;
  const UINT8 *Section =
      ImageBase == nullptr ? nullptr : FindSealSection(ImageBase, ImageSize, &Bytes);
  if (Section == nullptr || Bytes < SEAL_HEADER_BYTES ||
      CompareMemory(Section, SEAL_MAGIC, SEAL_MAGIC_BYTES) != 0 ||
      ReadUint32(Section + SEAL_MAGIC_BYTES + 4) != 0)
    return;
  const UINT32 Length = ReadUint32(Section + SEAL_MAGIC_BYTES);
  if (Length > Bytes - SEAL_HEADER_BYTES || Length > MANIFEST_MAX_BYTES) return;
  if (Length == 0) {
    Seal->State = SealState::None;
    return;
  }
  const CHAR8 *Text = reinterpret_cast<const CHAR8 *>(Section + SEAL_HEADER_BYTES);
  UINTN FaultLine = 0;
  if (EFI_ERROR(ParseStickManifest(Text, Length, &Seal->Manifest, &FaultLine))) return;
  Seal->State = SealState::Sealed;
  Seal->Bytes = Text;
  Seal->Size = Length;
}

VOID ReadStickSeal(StickSeal *Seal) {
  // Every image the firmware starts has the protocol: one without it cannot
  // show what it carries, and is taken for a damaged one.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(OpenProtocolForAgent(gImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                     reinterpret_cast<VOID **>(&Loaded), gImageHandle)) ||
      Loaded == nullptr) {
    ReadSealFromImage(nullptr, 0, Seal);
    return;
  }
  ReadSealFromImage(static_cast<const UINT8 *>(Loaded->ImageBase), Loaded->ImageSize, Seal);
}

BOOLEAN SealHoldsText(const StickSeal &Seal, const CHAR8 *Text, UINTN Size) {
  return Seal.State == SealState::Sealed && Size == Seal.Size &&
         CompareMemory(Text, Seal.Bytes, Size) == 0;
}

VOID FindSecureBootState(SecureBootState *State) {
  State->SecureBoot = ReadFlag(u"SecureBoot");
  State->SetupMode = ReadFlag(u"SetupMode");
  State->Enforcing = State->SecureBoot == 1 && State->SetupMode == 0;
}
