/*
 * Gives the board's images a small runtime over the UEFI tables: pool memory, byte and string
 * work, console output and device paths. RecordTables must run first, because allocation goes
 * through Boot and printing through System. Functions that build a string or a path take their
 * memory from Allocate, return null when it fails, and leave the caller to release the result with
 * Free. The number printers build their text on the stack and pass it to Print.
 */
#include "rig/board/board_runtime.h"

namespace board {

EFI_SYSTEM_TABLE *System;
EFI_BOOT_SERVICES *Boot;
EFI_RUNTIME_SERVICES *Runtime;
EFI_HANDLE Self;

void RecordTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Self = ImageHandle;
  System = SystemTable;
  Boot = SystemTable->BootServices;
  Runtime = SystemTable->RuntimeServices;
}

// Comparing bytes is enough because a GUID's fields fill its 16 bytes without padding.
bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  const UINT8 *A = reinterpret_cast<const UINT8 *>(&First);
  const UINT8 *B = reinterpret_cast<const UINT8 *>(&Second);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (A[Index] != B[Index]) return false;
  }
  return true;
}

VOID *Allocate(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Boot->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocateZero(UINTN Size) {
  VOID *Buffer = Allocate(Size);
  // Pool memory arrives with unspecified contents, so it is cleared here.
  if (Buffer != nullptr) Fill(Buffer, Size, 0);
  return Buffer;
}

void Free(VOID *Buffer) {
  if (Buffer != nullptr) Boot->FreePool(Buffer);
}

void Copy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  // The direction makes overlapping ranges work. Moving bytes 0 to 2 up by one must start with
  // byte 2, or byte 1 would be overwritten before it is read.
  if (To < From) {
    for (UINTN Index = 0; Index < Length; ++Index) To[Index] = From[Index];
  } else {
    while (Length-- != 0) To[Length] = From[Length];
  }
}

void Fill(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) To[Index] = Value;
}

// Counts CHAR16 units, not bytes, and leaves out the terminator; Text must not be null.
UINTN Length(const CHAR16 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) ++Count;
  return Count;
}

CHAR16 *Duplicate(const CHAR16 *Text) { return Concatenate(Text, u""); }

CHAR16 *Concatenate(const CHAR16 *First, const CHAR16 *Second) {
  UINTN FirstLength = Length(First);
  UINTN SecondLength = Length(Second);
  CHAR16 *Result =
      static_cast<CHAR16 *>(Allocate((FirstLength + SecondLength + 1) * sizeof(CHAR16)));
  if (Result == nullptr) return nullptr;
  Copy(Result, First, FirstLength * sizeof(CHAR16));
  // The extra unit copies the second string's terminator, which ends the joined string.
  Copy(Result + FirstLength, Second, (SecondLength + 1) * sizeof(CHAR16));
  return Result;
}

// Folds ASCII letters only; other units compare exactly.
static CHAR16 Lower(CHAR16 Unit) { return (Unit >= u'A' && Unit <= u'Z') ? Unit + 32 : Unit; }

bool StartsWithNoCase(const CHAR16 *Text, const CHAR16 *Prefix) {
  for (UINTN Index = 0; Prefix[Index] != 0; ++Index) {
    // A Text shorter than Prefix fails here at its terminator, so nothing beyond it is read.
    if (Lower(Text[Index]) != Lower(Prefix[Index])) return false;
  }
  return true;
}

CHAR16 *FromAscii(const CHAR8 *Text, UINTN Count) {
  CHAR16 *Result = static_cast<CHAR16 *>(Allocate((Count + 1) * sizeof(CHAR16)));
  if (Result == nullptr) return nullptr;
  // The cast prevents sign extension where CHAR8 is signed: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (UINTN Index = 0; Index < Count; ++Index) Result[Index] = static_cast<UINT8>(Text[Index]);
  Result[Count] = 0;
  return Result;
}

// Two- and three-byte sequences cover the Basic Multilingual Plane, which is
// all UCS-2 can hold; anything else becomes '?'.
CHAR16 *FromUtf8(const CHAR8 *Text, UINTN Count) {
  // One unit per input byte is enough, since each pass of the loop consumes at least one byte and
  // writes exactly one unit.
  CHAR16 *Result = static_cast<CHAR16 *>(Allocate((Count + 1) * sizeof(CHAR16)));
  if (Result == nullptr) return nullptr;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Text);
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Count;) {
    UINT8 Lead = Bytes[Index];
    if (Lead < 0x80) {
      Result[Out++] = Lead;
      Index += 1;
    } else if ((Lead & 0xE0) == 0xC0 && Index + 1 < Count) {
      Result[Out++] = static_cast<CHAR16>(((Lead & 0x1F) << 6) | (Bytes[Index + 1] & 0x3F));
      Index += 2;
    } else if ((Lead & 0xF0) == 0xE0 && Index + 2 < Count) {
      // For E2 82 AC the parts are 0x2000, 0x0080 and 0x002C, giving 0x20AC.
      Result[Out++] = static_cast<CHAR16>(((Lead & 0x0F) << 12) |
                                          ((Bytes[Index + 1] & 0x3F) << 6) |
                                          (Bytes[Index + 2] & 0x3F));
      Index += 3;
    } else {
      // Reached by four-byte leads, stray continuation bytes and sequences cut off by Count. The
      // continuation bytes that follow are skipped, so F0 9F 98 80 gives one '?' rather than four.
      Result[Out++] = u'?';
      Index += 1;
      while (Index < Count && (Bytes[Index] & 0xC0) == 0x80) ++Index;
    }
  }
  Result[Out] = 0;
  return Result;
}

void Print(const CHAR16 *Text) {
  System->ConOut->OutputString(System->ConOut, const_cast<CHAR16 *>(Text));
}

void PrintAscii(const CHAR8 *Text) {
  CHAR16 Piece[65];
  UINTN Used = 0;
  for (UINTN Index = 0; Text[Index] != 0; ++Index) {
    Piece[Used++] = static_cast<UINT8>(Text[Index]);
    // Slot 65 is kept for the terminator. A text of 130 characters goes out as pieces of 64, 64
    // and 2.
    if (Used == 64) {
      Piece[Used] = 0;
      Print(Piece);
      Used = 0;
    }
  }
  Piece[Used] = 0;
  if (Used != 0) Print(Piece);
}

void PrintHex(UINT64 Value, UINTN Digits) {
  // Holds "0x", 16 digits and a terminator, so Digits must not exceed 16. Value's digits above
  // that count are dropped: 0x12F with two digits prints 0x2F.
  CHAR16 Text[19];
  Text[0] = u'0';
  Text[1] = u'x';
  for (UINTN Index = 0; Index < Digits; ++Index) {
    UINT32 Nibble = static_cast<UINT32>(Value >> ((Digits - 1 - Index) * 4)) & 0xF;
    Text[2 + Index] = static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
  }
  Text[2 + Digits] = 0;
  Print(Text);
}

void PrintDecimal(UINT64 Value) {
  // Repeated subtraction of powers of ten: the IA32 image links no 64-bit division.
  static constexpr UINT64 Powers[] = {10000000000000000000ULL,
                                      1000000000000000000ULL,
                                      100000000000000000ULL,
                                      10000000000000000ULL,
                                      1000000000000000ULL,
                                      100000000000000ULL,
                                      10000000000000ULL,
                                      1000000000000ULL,
                                      100000000000ULL,
                                      10000000000ULL,
                                      1000000000ULL,
                                      100000000ULL,
                                      10000000ULL,
                                      1000000ULL,
                                      100000ULL,
                                      10000ULL,
                                      1000ULL,
                                      100ULL,
                                      10ULL,
                                      1ULL};
  // The largest UINT64 has 20 digits, one for each power, plus the terminator.
  CHAR16 Text[21];
  UINTN Used = 0;
  for (UINT64 Power : Powers) {
    CHAR16 Digit = u'0';
    while (Value >= Power) {
      Value -= Power;
      ++Digit;
    }
    // Leading zeros are skipped, inner ones kept: 507 stores '5', then '0' because Used is no
    // longer 0, then '7'. The test for power 1 makes the value 0 print as "0".
    if (Digit != u'0' || Used != 0 || Power == 1) Text[Used++] = Digit;
  }
  Text[Used] = 0;
  Print(Text);
}

void PrintLine(const CHAR16 *Label, EFI_STATUS Status) {
  Print(Label);
  PrintHex(Status, STATUS_DIGITS);
  Print(u"\r\n");
}

// Steps from node to node by their stored lengths, so each must be nonzero and the path must have
// an end node. Only the end of the entire path stops the walk; the result includes that node.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsEndNode(Node)) {
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        reinterpret_cast<const UINT8 *>(Node) + DevicePathNodeLength(Node));
  }
  return static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Node) - Start) +
         sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

static void SetNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Size) {
  // Low byte first, as DevicePathNodeLength reads it back; Size must fit in 16 bits.
  Node->Length[0] = static_cast<UINT8>(Size);
  Node->Length[1] = static_cast<UINT8>(Size >> 8);
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Volume,
                                         const CHAR16 *FilePath) {
  // The volume's end node is left out so that the file nodes can follow directly; a new end node
  // closes the path.
  UINTN VolumeSize = DevicePathSize(Volume) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // Each item costs at most a node header, a terminator and a backslash.
  UINTN PathLength = Length(FilePath);
  UINTN Size = VolumeSize + (PathLength + 1) * (sizeof(EFI_DEVICE_PATH_PROTOCOL) + 2) +
               sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *Result = static_cast<UINT8 *>(Allocate(Size));
  if (Result == nullptr) return nullptr;
  Copy(Result, Volume, VolumeSize);
  UINT8 *Next = Result + VolumeSize;
  // The first item keeps a leading backslash (a path from the root); empty
  // items, from doubled or trailing backslashes, give no node.
  UINTN Prefix = FilePath[0] == u'\\' ? 1 : 0;
  UINTN Index = 0;
  for (;;) {
    while (FilePath[Index] == u'\\') ++Index;
    if (FilePath[Index] == 0) break;
    UINTN Start = Index;
    while (FilePath[Index] != 0 && FilePath[Index] != u'\\') ++Index;
    UINTN Units = Index - Start;
    EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Next);
    Node->Type = MEDIA_DEVICE_PATH;
    Node->SubType = MEDIA_FILEPATH_DP;
    // For \EFI\BOOT the first node holds "\EFI" and takes 4 + (1 + 3 + 1) * 2 = 14 bytes; the
    // second holds "BOOT" and takes 4 + (0 + 4 + 1) * 2 = 14.
    UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (Prefix + Units + 1) * sizeof(CHAR16);
    SetNodeLength(Node, NodeSize);
    CHAR16 *Name = reinterpret_cast<CHAR16 *>(Next + sizeof(EFI_DEVICE_PATH_PROTOCOL));
    if (Prefix != 0) Name[0] = u'\\';
    Copy(Name + Prefix, FilePath + Start, Units * sizeof(CHAR16));
    Name[Prefix + Units] = 0;
    Next += NodeSize;
    Prefix = 0;
  }
  // Written even when FilePath gave no nodes; the result is then a copy of the volume's path.
  EFI_DEVICE_PATH_PROTOCOL *End = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Next);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetNodeLength(End, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

}  // namespace board
