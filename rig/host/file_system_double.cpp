/*
 * Serves a directory tree held in memory through the EFI file protocols and lets a test make the
 * calls fail or lie. A protocol function gets just a protocol pointer, so it finds its volume in a
 * list of live volumes and its file handle among that volume's handles. Calls on a handle are then
 * logged, counted and checked for an injected failure before their arguments are judged or the
 * tree is touched. Closed handles and deleted nodes are kept, which turns late use into a test
 * failure instead of a stray memory access. Tests build and inspect the same tree directly by
 * path, without logging or counting.
 */
#include "rig/host/file_system_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rig/host/device_path_builder.h"

namespace rig {

// An entry of the tree. A directory owns its children; Parent is a plain pointer back and is null
// for the root, which is how the code recognises the root.
struct FileSystemDouble::Node {
  std::u16string Name;
  bool Directory = false;
  // Kept without EFI_FILE_DIRECTORY, which Directory stands for; FillInfo puts the bit back.
  UINT64 Attribute = 0;
  std::vector<UINT8> Contents;
  bool SizeReported = false;
  UINT64 ReportedSize = 0;
  // When set, GetInfo asks for and delivers InfoRecordBytes instead of the true record length.
  bool InfoRecordSet = false;
  UINTN InfoRecordBytes = 0;
  Node *Parent = nullptr;
  std::vector<std::unique_ptr<Node>> Children;

  // The size that info records show. Read goes by Contents, so a 10-byte file reported as 4096
  // still delivers 10 bytes.
  UINT64 Size() const { return SizeReported ? ReportedSize : Contents.size(); }
};

// The product holds the address of Protocol, the first member.
struct FileSystemDouble::Handle {
  EFI_FILE_PROTOCOL Protocol;
  FileSystemDouble *Owner;
  Node *Target;
  // The open mode without its create bit; Write, Delete and Flush check the write bit here.
  UINT64 Mode;
  // A byte offset in a file, but the index of the next child in a directory.
  UINT64 Position;
  // Cleared by Close and Delete while the record itself stays, so that later use can be told from
  // a foreign pointer.
  bool Open;
};

namespace {

// The vendor GUID of the volume nodes of this rig.
constexpr EFI_GUID VOLUME_VENDOR_GUID = {
    0x5E1F0C0A, 0x7A3B, 0x4D2E, {0x9C, 0x41, 0x52, 0x6F, 0x6D, 0x77, 0x72, 0x74}};

constexpr UINT64 VALID_ATTRIBUTES =
    EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_DIRECTORY | EFI_FILE_ARCHIVE;

// The volumes that exist now, entered by the constructor and removed by the destructor. The static
// protocol functions have no other way from a bare pointer to its volume.
std::vector<FileSystemDouble *> &LiveVolumes() {
  static std::vector<FileSystemDouble *> Volumes;
  return Volumes;
}

// Folds ASCII letters only; other characters have to match exactly.
char16_t Fold(char16_t Unit) { return Unit >= u'a' && Unit <= u'z' ? Unit - 0x20 : Unit; }

bool SameName(const std::u16string &First, const std::u16string &Second) {
  if (First.size() != Second.size()) return false;
  for (size_t Index = 0; Index < First.size(); ++Index)
    if (Fold(First[Index]) != Fold(Second[Index])) return false;
  return true;
}

// Empty items are dropped, so leading, trailing and doubled backslashes do not matter: "\a\\b\"
// gives a and b. "\" and "" give no items, which callers take as the node they start from.
std::vector<std::u16string> SplitPath(const std::u16string &Path) {
  std::vector<std::u16string> Items;
  std::u16string Item;
  for (char16_t Unit : Path) {
    if (Unit == u'\\') {
      if (!Item.empty()) Items.push_back(Item);
      Item.clear();
    } else {
      Item.push_back(Unit);
    }
  }
  if (!Item.empty()) Items.push_back(Item);
  return Items;
}

// The longest result is "0x", 16 digits and the terminator, 19 characters, which fits in Text.
std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", Value);
  return Text;
}

const char *CallName(FileCall Call) {
  switch (Call) {
    case FileCall::OpenVolume:
      return "OpenVolume";
    case FileCall::Open:
      return "Open";
    case FileCall::Close:
      return "Close";
    case FileCall::Delete:
      return "Delete";
    case FileCall::Read:
      return "Read";
    case FileCall::Write:
      return "Write";
    case FileCall::GetPosition:
      return "GetPosition";
    case FileCall::SetPosition:
      return "SetPosition";
    case FileCall::GetInfo:
      return "GetInfo";
    case FileCall::SetInfo:
      return "SetInfo";
    case FileCall::Flush:
      return "Flush";
  }
  return "?";
}

std::u16string PathOfNode(const FileSystemDouble::Node *Target);

// The fixed part of the record plus the name with its terminator: "A.TXT" adds 6 units, 12 bytes.
UINTN InfoSize(const FileSystemDouble::Node *Target) {
  return SIZE_OF_EFI_FILE_INFO + (Target->Name.size() + 1) * sizeof(CHAR16);
}

// Info needs room for InfoSize(Target) bytes, all of which are written.
void FillInfo(const FileSystemDouble::Node *Target, EFI_FILE_INFO *Info) {
  const UINTN Size = InfoSize(Target);
  std::memset(Info, 0, Size);
  Info->Size = Size;
  Info->FileSize = Target->Size();
  // Rounded up to whole 512-byte units: 0 stays 0, 1 gives 512 and 513 gives 1024.
  Info->PhysicalSize = (Target->Size() + 511) / 512 * 512;
  Info->Attribute = Target->Attribute | (Target->Directory ? EFI_FILE_DIRECTORY : 0);
  std::memcpy(Info->FileName, Target->Name.c_str(), (Target->Name.size() + 1) * sizeof(CHAR16));
}

// Walks up to the root and puts each name in front. It also works for a deleted node, whose Parent
// pointer is left in place.
std::u16string PathOfNode(const FileSystemDouble::Node *Target) {
  if (Target->Parent == nullptr) return u"\\";
  std::u16string Path;
  for (; Target->Parent != nullptr; Target = Target->Parent) Path = u"\\" + Target->Name + Path;
  return Path;
}

}  // namespace

// The protocol members: static functions with the firmware's signatures.
struct FileServices {
  using Node = FileSystemDouble::Node;
  using Handle = FileSystemDouble::Handle;

  // Finds the handle by comparing addresses and does not read through This, so a wild pointer
  // gives a test failure and null, not a crash. Callers answer null with EFI_INVALID_PARAMETER,
  // before the call is logged or counted.
  static Handle *HandleOf(EFI_FILE_PROTOCOL *This, FileCall Call) {
    for (FileSystemDouble *Volume : LiveVolumes())
      for (auto &Entry : Volume->Handles) {
        if (&Entry->Protocol != This) continue;
        if (!Entry->Open) {
          ADD_FAILURE() << CallName(Call) << " on a closed file handle";
          return nullptr;
        }
        return Entry.get();
      }
    ADD_FAILURE() << CallName(Call) << " on a pointer that is no file handle: " << This;
    return nullptr;
  }

  // Logs the call and answers an injected failure; false: carry on.
  static bool Intercept(Handle *File, FileCall Call, const std::string &Detail,
                        EFI_STATUS *Status) {
    // Logged before the injection is looked up, so calls that are made to fail appear in the log
    // as well.
    Current().Log(std::string("File.") + CallName(Call) + " " + Narrow(PathOfNode(File->Target)) +
                  Detail);
    // Injected also counts the call, so each service has to come through here exactly once.
    return File->Owner->Injected(Call, Status);
  }

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                      EFI_FILE_PROTOCOL **Root) {
    FileSystemDouble *Volume = nullptr;
    for (FileSystemDouble *Candidate : LiveVolumes())
      if (Candidate->Protocol() == This) Volume = Candidate;
    if (Volume == nullptr) {
      ADD_FAILURE() << "OpenVolume on a pointer that is no file system: " << This;
      return EFI_INVALID_PARAMETER;
    }
    // There is no file handle yet to pass to Intercept, so logging and injection are done by hand.
    Current().Log("File.OpenVolume");
    EFI_STATUS Status;
    if (Volume->Injected(FileCall::OpenVolume, &Status)) return Status;
    if (Root == nullptr) return EFI_INVALID_PARAMETER;
    *Root = Volume->NewHandle(Volume->Root.get(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
    Handle *File = HandleOf(This, FileCall::Open);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    // A null name is logged as an empty one and refused after the injection check, so that such a
    // call is still counted.
    const std::u16string Name = FileName != nullptr ? FileName : u"";
    EFI_STATUS Status;
    if (Intercept(File, FileCall::Open,
                  " " + Narrow(Name) + " " + Hex(OpenMode) + " " + Hex(Attributes), &Status))
      return Status;
    if (NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
    // Accepts read, read with write, and read with write and create; any other combination is
    // refused.
    const UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
    if (OpenMode != EFI_FILE_MODE_READ && OpenMode != ReadWrite &&
        OpenMode != (ReadWrite | EFI_FILE_MODE_CREATE))
      return EFI_INVALID_PARAMETER;
    if ((Attributes & ~VALID_ATTRIBUTES) != 0) return EFI_INVALID_PARAMETER;

    // A leading backslash starts at the root, anything else at this handle's own node. An empty
    // name has no items and opens that same node again.
    Node *At = !Name.empty() && Name[0] == u'\\' ? File->Owner->Root.get() : File->Target;
    const std::vector<std::u16string> Items = SplitPath(Name);
    bool Created = false;
    for (size_t Index = 0; Index < Items.size(); ++Index) {
      const std::u16string &Item = Items[Index];
      // Tested for each item, so a path that leads on through a file is not found.
      if (!At->Directory) return EFI_NOT_FOUND;
      if (Item == u".") continue;
      if (Item == u"..") {
        if (At->Parent == nullptr) return EFI_NOT_FOUND;
        At = At->Parent;
        continue;
      }
      // Names are matched without regard to ASCII case.
      Node *Child = nullptr;
      for (auto &Entry : At->Children)
        if (SameName(Entry->Name, Item)) Child = Entry.get();
      if (Child == nullptr) {
        // Only the last item can be created: for "a\b" with no a, the answer is EFI_NOT_FOUND even
        // in create mode. An entry that exists is opened with its contents kept and Attributes
        // unused.
        if (Index + 1 != Items.size() || (OpenMode & EFI_FILE_MODE_CREATE) == 0)
          return EFI_NOT_FOUND;
        auto Made = std::make_unique<Node>();
        Made->Name = Item;
        Made->Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
        Made->Attribute = Attributes & ~EFI_FILE_DIRECTORY;
        Made->Parent = At;
        // The pointer stays good after the move below, because the node lives on the heap and only
        // its ownership passes to Children.
        Child = Made.get();
        At->Children.push_back(std::move(Made));
        Created = true;
        Current().Log("File.Created " + Narrow(PathOfNode(Child)));
      }
      At = Child;
    }
    // A file created just now is let through, so creating one with the read-only attribute
    // succeeds. Write checks that attribute again and refuses the data.
    if (!Created && (OpenMode & EFI_FILE_MODE_WRITE) != 0 &&
        (At->Attribute & EFI_FILE_READ_ONLY) != 0)
      return EFI_ACCESS_DENIED;
    *NewHandle = File->Owner->NewHandle(At, OpenMode);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    Handle *File = HandleOf(This, FileCall::Close);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    // After an injected failure the handle stays open and OpenHandles still counts it.
    if (Intercept(File, FileCall::Close, "", &Status)) return Status;
    File->Open = false;
    return EFI_SUCCESS;
  }

  // Takes the entry out of its directory. The handle is closed even when the answer is
  // EFI_WARN_DELETE_FAILURE; an injected failure, however, leaves it open.
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    Handle *File = HandleOf(This, FileCall::Delete);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    if (Intercept(File, FileCall::Delete, "", &Status)) return Status;
    File->Open = false;
    Node *Target = File->Target;
    // The root, a handle without write mode, a directory with children and a test's DeleteRefused
    // all keep the entry.
    if (Target->Parent == nullptr || (File->Mode & EFI_FILE_MODE_WRITE) == 0 ||
        !Target->Children.empty() || File->Owner->DeleteRefused)
      return EFI_WARN_DELETE_FAILURE;
    auto &Siblings = Target->Parent->Children;
    for (auto Entry = Siblings.begin(); Entry != Siblings.end(); ++Entry)
      if (Entry->get() == Target) {
        // The node moves to Removed instead of being destroyed, since other open handles may still
        // point at it and the log asks for its path.
        File->Owner->Removed.push_back(std::move(*Entry));
        Siblings.erase(Entry);
        // The erase made Entry invalid, so the loop must not go on.
        break;
      }
    return EFI_SUCCESS;
  }

  // Reads file bytes, or for a directory one info record per call.
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    Handle *File = HandleOf(This, FileCall::Read);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    const std::string Detail = BufferSize != nullptr ? " " + std::to_string(*BufferSize) : " -";
    if (Intercept(File, FileCall::Read, Detail, &Status)) return Status;
    if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    Node *Target = File->Target;
    if (Target->Directory) {
      // One entry per read, an empty read at the end.
      if (File->Position >= Target->Children.size()) {
        *BufferSize = 0;
        return EFI_SUCCESS;
      }
      const Node *Entry = Target->Children[File->Position].get();
      const UINTN Needed = InfoSize(Entry);
      // Position stays put, so the caller can repeat the call with a buffer of the size returned
      // and get the same entry.
      if (*BufferSize < Needed) {
        *BufferSize = Needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
      FillInfo(Entry, static_cast<EFI_FILE_INFO *>(Buffer));
      *BufferSize = Needed;
      ++File->Position;
      return EFI_SUCCESS;
    }
    // SetPosition accepts offsets beyond the end, and reading there is an error. Exactly at the
    // end the read succeeds with 0 bytes.
    if (File->Position > Target->Contents.size()) return EFI_DEVICE_ERROR;
    const UINT64 Left = Target->Contents.size() - File->Position;
    // Shortened at the end of the file: with 10 bytes, position 6 and a request for 8, Count is 4.
    const UINTN Count = static_cast<UINTN>(std::min<UINT64>(*BufferSize, Left));
    if (Count != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (Count != 0) std::memcpy(Buffer, Target->Contents.data() + File->Position, Count);
    File->Position += Count;
    *BufferSize = Count;
    return EFI_SUCCESS;
  }

  // Writes at the handle's position and extends the file where needed. With limited space it may
  // store a part and return a failure, so the caller has to look at *BufferSize as well.
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    Handle *File = HandleOf(This, FileCall::Write);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    const std::string Detail = BufferSize != nullptr ? " " + std::to_string(*BufferSize) : " -";
    if (Intercept(File, FileCall::Write, Detail, &Status)) return Status;
    if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    Node *Target = File->Target;
    if (Target->Directory) return EFI_UNSUPPORTED;
    // The attribute is checked on each write, so a file made read-only after it was opened refuses
    // data too.
    if ((File->Mode & EFI_FILE_MODE_WRITE) == 0 || (Target->Attribute & EFI_FILE_READ_ONLY) != 0)
      return EFI_ACCESS_DENIED;
    if (*BufferSize != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Answer = EFI_SUCCESS;
    FileSystemDouble *Volume = File->Owner;
    if (Volume->SpaceLimited) {
      const size_t Old = Target->Contents.size();
      const size_t Wanted = static_cast<size_t>(File->Position) + *BufferSize;
      // Overwriting costs no space, only growth does. With 10 bytes in the file, position 8 and 6
      // bytes to write, Wanted is 14 and Growth 4. If 1 byte is free, 3 of the 6 are stored and
      // the file ends at 11.
      const size_t Growth = Wanted > Old ? Wanted - Old : 0;
      if (Growth > Volume->FreeBytes) {
        *BufferSize -= Growth - Volume->FreeBytes;
        Answer = Volume->WhenFull;
      }
      // The minimum keeps the unsigned count from wrapping below zero when the volume has just
      // filled up.
      Volume->FreeBytes -= std::min(Growth, Volume->FreeBytes);
    }
    const size_t End = static_cast<size_t>(File->Position) + *BufferSize;
    // Grows but does not shrink, so bytes behind an overwritten range remain. A gap left by a
    // position beyond the old end is filled with zeros.
    if (Target->Contents.size() < End) Target->Contents.resize(End);
    if (*BufferSize != 0)
      std::memcpy(Target->Contents.data() + File->Position, Buffer, *BufferSize);
    // Flips the first byte stored by this call while still reporting success, so only reading the
    // data back shows the damage.
    if (*BufferSize != 0 && Volume->CorruptWrites) Target->Contents[File->Position] ^= 0xFF;
    // From here on info records show the real length again.
    Target->SizeReported = false;
    File->Position = End;
    return Answer;
  }

  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    Handle *File = HandleOf(This, FileCall::GetPosition);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    if (Intercept(File, FileCall::GetPosition, "", &Status)) return Status;
    if (Position == nullptr) return EFI_INVALID_PARAMETER;
    if (File->Target->Directory) return EFI_UNSUPPORTED;
    *Position = File->Position;
    return EFI_SUCCESS;
  }

  // A file takes any offset without a check against its size; Read and Write deal with one beyond
  // the end. A directory can only be rewound to its first entry.
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    Handle *File = HandleOf(This, FileCall::SetPosition);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    if (Intercept(File, FileCall::SetPosition, " " + Hex(Position), &Status)) return Status;
    if (File->Target->Directory) {
      if (Position != 0) return EFI_UNSUPPORTED;
      File->Position = 0;
      return EFI_SUCCESS;
    }
    // All ones is the protocol's way to ask for the end of the file.
    File->Position = Position == ~0ULL ? File->Target->Contents.size() : Position;
    return EFI_SUCCESS;
  }

  // Answers EFI_FILE_INFO only. The record may carry a length or a file size that a test has made
  // up.
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN *BufferSize, VOID *Buffer) {
    Handle *File = HandleOf(This, FileCall::GetInfo);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    if (Intercept(File, FileCall::GetInfo, "", &Status)) return Status;
    if (InformationType == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    if (!SameGuid(*InformationType, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
    const UINTN True = InfoSize(File->Target);
    const UINTN Needed = File->Target->InfoRecordSet ? File->Target->InfoRecordBytes : True;
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    // Room for the longer of the two, because FillInfo writes True bytes and the copy below takes
    // Needed. If True is 92 and Needed 200, the last 108 bytes are zero; if Needed is 40, the
    // record is cut after 40.
    std::vector<UINT8> Record(True > Needed ? True : Needed, 0);
    FillInfo(File->Target, reinterpret_cast<EFI_FILE_INFO *>(Record.data()));
    auto &Lies = File->Owner->SizeLies;
    for (auto Lie = Lies.begin(); Lie != Lies.end(); ++Lie)
      if (Lie->At <= File->Owner->CallCounts[FileCall::GetInfo]) {
        reinterpret_cast<EFI_FILE_INFO *>(Record.data())->FileSize = Lie->Size;
        // Each lie is told once.
        Lies.erase(Lie);
        break;
      }
    std::memcpy(Buffer, Record.data(), Needed);
    *BufferSize = Needed;
    return EFI_SUCCESS;
  }

  // Changes attributes, name and file size from one record. Neither the open mode nor the
  // read-only attribute is checked, so a program can clear read-only through a read handle and
  // then open the file for writing.
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN BufferSize, VOID *Buffer) {
    Handle *File = HandleOf(This, FileCall::SetInfo);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    const auto *Info = static_cast<const EFI_FILE_INFO *>(Buffer);
    const std::string Detail = Info != nullptr ? " " + Hex(Info->Attribute) : " -";
    EFI_STATUS Status;
    if (Intercept(File, FileCall::SetInfo, Detail, &Status)) return Status;
    if (InformationType == nullptr || Info == nullptr) return EFI_INVALID_PARAMETER;
    if (!SameGuid(*InformationType, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
    // The record has to hold at least the name's terminator, and its own Size has to agree with
    // the buffer's.
    if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size != BufferSize)
      return EFI_BAD_BUFFER_SIZE;
    if ((Info->Attribute & ~VALID_ATTRIBUTES) != 0) return EFI_INVALID_PARAMETER;
    Node *Target = File->Target;
    // A file cannot be turned into a directory this way, nor a directory into a file.
    if (((Info->Attribute & EFI_FILE_DIRECTORY) != 0) != Target->Directory)
      return EFI_ACCESS_DENIED;
    // Another name in the record renames the entry within its directory, as
    // FAT does; a name that another entry there has is refused.
    const size_t NameUnits = (BufferSize - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
    std::u16string NewName;
    // Bounded by the buffer as well as by the terminator, so a name without one is not read past
    // its end.
    for (size_t Index = 0; Index < NameUnits && Info->FileName[Index] != 0; ++Index)
      NewName.push_back(Info->FileName[Index]);
    // An empty name, the root, or a name that differs only in ASCII case leaves the old name as it
    // is.
    const bool Rename = !NewName.empty() && Target->Parent != nullptr && !SameName(NewName, Target->Name);
    if (Rename) {
      if (NewName.find(u'\\') != std::u16string::npos) return EFI_UNSUPPORTED;
      for (const auto &Sibling : Target->Parent->Children)
        if (SameName(Sibling->Name, NewName)) return EFI_ACCESS_DENIED;
      Target->Name = NewName;
      Current().Log("File.Renamed " + Narrow(PathOfNode(Target)));
    }
    // Compared with the size that was reported, so a record handed back unchanged does not resize
    // a file whose size is misreported. Otherwise the contents are cut or extended with zeros.
    if (!Target->Directory && Info->FileSize != Target->Size()) {
      Target->Contents.resize(static_cast<size_t>(Info->FileSize));
      Target->SizeReported = false;
    }
    Target->Attribute = Info->Attribute & ~EFI_FILE_DIRECTORY;
    return EFI_SUCCESS;
  }

  // Nothing is buffered, so there is only the handle's mode to check.
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
    Handle *File = HandleOf(This, FileCall::Flush);
    if (File == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    if (Intercept(File, FileCall::Flush, "", &Status)) return Status;
    if (!File->Target->Directory && (File->Mode & EFI_FILE_MODE_WRITE) == 0)
      return EFI_ACCESS_DENIED;
    return EFI_SUCCESS;
  }
};

// Builds the volume protocol and a device path of one vendor node and an end node. The node's body
// is the 16-byte GUID and the 4-byte VolumeId, so volumes need different ids to have different
// paths.
FileSystemDouble::FileSystemDouble(UINT32 VolumeId) : Root(std::make_unique<Node>()) {
  Root->Directory = true;
  VolumeProtocol.Revision = 0x00010000;
  VolumeProtocol.OpenVolume = FileServices::OpenVolume;

  std::vector<UINT8> Body(sizeof(EFI_GUID) + sizeof(UINT32));
  std::memcpy(Body.data(), &VOLUME_VENDOR_GUID, sizeof(EFI_GUID));
  std::memcpy(Body.data() + sizeof(EFI_GUID), &VolumeId, sizeof(UINT32));
  DevicePathBuilder Path;
  Path.Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Body).End();
  VolumePath = Path.Data();

  // The list keeps this address, so the object has to stay where it is while it lives.
  LiveVolumes().push_back(this);
}

// Once off the list, the volume and its file handles are unknown to the protocol functions, and a
// late call on one is reported as a test failure.
FileSystemDouble::~FileSystemDouble() {
  auto &Volumes = LiveVolumes();
  Volumes.erase(std::remove(Volumes.begin(), Volumes.end(), this), Volumes.end());
}

// Null when an item is missing; "" and "\" give the root. Unlike Open, it gives "." and ".." no
// special meaning.
FileSystemDouble::Node *FileSystemDouble::Lookup(const std::u16string &Path) const {
  Node *At = Root.get();
  for (const std::u16string &Item : SplitPath(Path)) {
    Node *Child = nullptr;
    for (auto &Entry : At->Children)
      if (SameName(Entry->Name, Item)) Child = Entry.get();
    if (Child == nullptr) return nullptr;
    At = Child;
  }
  return At;
}

// Creates the directories that are missing and returns the last one; entries already there are
// used as they are. An empty path gives the root.
FileSystemDouble::Node *FileSystemDouble::MakeDirectories(const std::u16string &Path) {
  Node *At = Root.get();
  for (const std::u16string &Item : SplitPath(Path)) {
    Node *Child = nullptr;
    for (auto &Entry : At->Children)
      if (SameName(Entry->Name, Item)) Child = Entry.get();
    if (Child == nullptr) {
      auto Made = std::make_unique<Node>();
      Made->Name = Item;
      Made->Directory = true;
      Made->Parent = At;
      Child = Made.get();
      At->Children.push_back(std::move(Made));
    }
    At = Child;
  }
  return At;
}

void FileSystemDouble::AddDirectory(const std::u16string &Path, UINT64 Attribute) {
  // Only the last directory gets the attribute; parents created on the way keep 0.
  MakeDirectories(Path)->Attribute = Attribute & ~EFI_FILE_DIRECTORY;
}

// Adds a file and any missing parents: "\EFI\BOOT\A.EFI" makes A.EFI under "\EFI\BOOT". An entry
// of that name is left untouched and the test fails.
void FileSystemDouble::AddFile(const std::u16string &Path, const std::vector<UINT8> &Contents,
                               UINT64 Attribute) {
  std::vector<std::u16string> Items = SplitPath(Path);
  if (Items.empty()) {
    ADD_FAILURE() << "AddFile without a name";
    return;
  }
  const std::u16string Name = Items.back();
  Items.pop_back();
  std::u16string ParentPath;
  for (const auto &Item : Items) ParentPath += u"\\" + Item;
  Node *Parent = MakeDirectories(ParentPath);
  for (auto &Entry : Parent->Children)
    if (SameName(Entry->Name, Name)) {
      ADD_FAILURE() << "AddFile over an existing entry: " << Narrow(Path);
      return;
    }
  auto Made = std::make_unique<Node>();
  Made->Name = Name;
  Made->Attribute = Attribute & ~EFI_FILE_DIRECTORY;
  Made->Contents = Contents;
  Made->Parent = Parent;
  Parent->Children.push_back(std::move(Made));
}

void FileSystemDouble::SetInfoRecordSize(const std::u16string &Path, UINTN Bytes) {
  Node *Target = Lookup(Path);
  if (Target == nullptr) {
    ADD_FAILURE() << "SetInfoRecordSize of a missing entry: " << Narrow(Path);
    return;
  }
  Target->InfoRecordSet = true;
  Target->InfoRecordBytes = Bytes;
}

// Holds until a Write gets as far as storing, or a SetInfo changes the size.
void FileSystemDouble::SetReportedSize(const std::u16string &Path, UINT64 Size) {
  Node *Target = Lookup(Path);
  if (Target == nullptr) {
    ADD_FAILURE() << "SetReportedSize of a missing entry: " << Narrow(Path);
    return;
  }
  Target->SizeReported = true;
  Target->ReportedSize = Size;
}

bool FileSystemDouble::Exists(const std::u16string &Path) const { return Lookup(Path) != nullptr; }

bool FileSystemDouble::IsDirectory(const std::u16string &Path) const {
  const Node *Target = Lookup(Path);
  return Target != nullptr && Target->Directory;
}

// 0 can also mean that the entry is missing, and the directory bit is not included; Exists and
// IsDirectory tell these apart.
UINT64 FileSystemDouble::AttributeOf(const std::u16string &Path) const {
  const Node *Target = Lookup(Path);
  return Target != nullptr ? Target->Attribute : 0;
}

std::vector<UINT8> FileSystemDouble::ContentsOf(const std::u16string &Path) const {
  const Node *Target = Lookup(Path);
  return Target != nullptr ? Target->Contents : std::vector<UINT8>();
}

// Lists files, not directories, without a leading backslash, unlike PathOfNode. Left is a stack of
// directories still to visit, so the subdirectory found last is listed first.
std::vector<std::u16string> FileSystemDouble::FilePaths() const {
  std::vector<std::u16string> Paths;
  std::vector<std::pair<const Node *, std::u16string>> Left = {{Root.get(), u""}};
  while (!Left.empty()) {
    // Taken as a copy, because pop_back destroys the element.
    const auto [At, Path] = Left.back();
    Left.pop_back();
    for (const auto &Child : At->Children) {
      const std::u16string ChildPath = Path.empty() ? Child->Name : Path + u"\\" + Child->Name;
      if (Child->Directory)
        Left.push_back({Child.get(), ChildPath});
      else
        Paths.push_back(ChildPath);
    }
  }
  return Paths;
}

// Nth counts from now, with 1 for the next call: after 3 calls, Nth 2 hits call 5. With 0 it would
// name a call already made and not fire.
void FileSystemDouble::Inject(FileCall Call, EFI_STATUS Status, size_t Nth) {
  Injections.push_back({Call, CallCounts[Call] + Nth, Status});
}

// Bytes is what files may still grow by from now on; contents already there do not count against
// it.
void FileSystemDouble::LimitFreeSpace(size_t Bytes, EFI_STATUS Status) {
  SpaceLimited = true;
  FreeBytes = Bytes;
  WhenFull = Status;
}

void FileSystemDouble::MisreportSizeAt(size_t Nth, UINT64 Size) {
  SizeLies.push_back({CallCounts[FileCall::GetInfo] + Nth, Size});
}

// Counts the call first and then compares, so At is a number starting from 1. An injection is used
// up when it fires, and the next call of that kind goes through unless another one is set.
bool FileSystemDouble::Injected(FileCall Call, EFI_STATUS *Status) {
  const size_t Count = ++CallCounts[Call];
  for (auto Entry = Injections.begin(); Entry != Injections.end(); ++Entry)
    if (Entry->Call == Call && Entry->At == Count) {
      *Status = Entry->Status;
      Injections.erase(Entry);
      return true;
    }
  return false;
}

size_t FileSystemDouble::Calls(FileCall Call) const {
  // Uses find because operator[] would insert an entry and cannot be used in a const method.
  auto Entry = CallCounts.find(Call);
  return Entry == CallCounts.end() ? 0 : Entry->second;
}

size_t FileSystemDouble::OpenHandles() const {
  size_t Count = 0;
  for (const auto &Entry : Handles)
    if (Entry->Open) ++Count;
  return Count;
}

std::vector<std::u16string> FileSystemDouble::OpenPaths() const {
  std::vector<std::u16string> Paths;
  for (const auto &Entry : Handles)
    if (Entry->Open) Paths.push_back(PathOfNode(Entry->Target));
  return Paths;
}

// Makes an open handle at position 0. Several handles may share a node, each with its own mode and
// position.
EFI_FILE_PROTOCOL *FileSystemDouble::NewHandle(Node *Target, UINT64 Mode) {
  auto Made = std::make_unique<Handle>();
  // Members of the protocol that are not filled in below stay null.
  std::memset(&Made->Protocol, 0, sizeof Made->Protocol);
  Made->Protocol.Revision = 0x00010000;
  Made->Protocol.Open = FileServices::Open;
  Made->Protocol.Close = FileServices::Close;
  Made->Protocol.Delete = FileServices::Delete;
  Made->Protocol.Read = FileServices::Read;
  Made->Protocol.Write = FileServices::Write;
  Made->Protocol.GetPosition = FileServices::GetPosition;
  Made->Protocol.SetPosition = FileServices::SetPosition;
  Made->Protocol.GetInfo = FileServices::GetInfo;
  Made->Protocol.SetInfo = FileServices::SetInfo;
  Made->Protocol.Flush = FileServices::Flush;
  Made->Owner = this;
  Made->Target = Target;
  Made->Mode = Mode & ~EFI_FILE_MODE_CREATE;
  Made->Position = 0;
  Made->Open = true;
  // The record is on the heap, so the address given to the program survives growth of the vector.
  Handles.push_back(std::move(Made));
  return &Handles.back()->Protocol;
}

// Both protocols go on the same handle, so that a program can get from the file system to its
// device path and back. A null Handle asks for a new one.
EFI_HANDLE FileSystemDouble::InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle) {
  if (Handle == nullptr) Handle = Firmware.NewHandle();
  Firmware.Install(Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Protocol());
  Firmware.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath());
  return Handle;
}

// Finds closed handles too; a pointer that is not from this volume gives an empty string.
std::u16string FileSystemDouble::PathOf(const EFI_FILE_PROTOCOL *File) const {
  for (const auto &Entry : Handles)
    if (&Entry->Protocol == File) return PathOfNode(Entry->Target);
  return u"";
}

// False for a closed handle and for an unknown pointer alike, and unlike HandleOf it raises no
// test failure.
bool FileSystemDouble::IsOpenHandle(const VOID *File) const {
  for (const auto &Entry : Handles)
    if (&Entry->Protocol == File) return Entry->Open;
  return false;
}

}  // namespace rig
