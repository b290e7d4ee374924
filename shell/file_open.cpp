#include "shell/file_open.h"

#include "base/memory.h"
#include "base/text.h"
#include "firmware/efi_globals.h"
#include "firmware/open_protocol.h"
#include "shell/direct_file_operations.h"
#include "shell/shell_access.h"

namespace {

constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINT64 CREATE_DIRECTORY_MODE =
    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Create mode (and all the code below that tests for it) is for Romdump,
// which writes its backup file; the updater only opens existing files for
// reading.
bool IsCreateMode(UINT64 OpenMode) { return (OpenMode & EFI_FILE_MODE_CREATE) != 0; }

UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | static_cast<UINTN>(Node->Length[1]) << 8;
}

// The walk steps by the node's own length and hands its body to the file
// system as a string: a length inside the header would never advance, and a
// name that does not end inside the node would be read beyond it.
bool IsUsableFilePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) return false;
  const UINTN Length = NodeLength(Node);
  if (Length < NODE_HEADER_BYTES) return false;
  const UINT8 *Name = reinterpret_cast<const UINT8 *>(Node) + NODE_HEADER_BYTES;
  const UINTN NameBytes = Length - NODE_HEADER_BYTES;
  for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= NameBytes; Offset += sizeof(CHAR16))
    if (Name[Offset] == 0 && Name[Offset + 1] == 0) return true;
  return false;
}

// Moves the string that starts at From down to To, terminator included.
void MoveStringDown(CHAR16 *To, const CHAR16 *From) {
  CopyMemory(To, From, (StrLength(From) + 1) * sizeof(CHAR16));
}

bool IsNulDevice(const CHAR16 *FileName) {
  EFI_UNICODE_COLLATION2_PROTOCOL *Collation = ShellAccessState.Collation;
  return Collation->StriColl(Collation, FileName, u"NUL") == 0 ||
         Collation->StriColl(Collation, FileName, u"NULL") == 0;
}

// Creates the parent directory of a file about to be created; a failure
// shows later, when the file itself cannot be created.
EFI_STATUS CreateParentDirectory(const CHAR16 *FileName) {
  const UINTN Bytes = (StrLength(FileName) + 1) * sizeof(CHAR16);
  CHAR16 *Parent = static_cast<CHAR16 *>(AllocateCopyBuffer(Bytes, FileName));
  if (Parent == nullptr) return EFI_OUT_OF_RESOURCES;
  NormalizePath(Parent);
  if (TrimToParentPath(Parent)) {
    SHELL_FILE_HANDLE Directory = nullptr;
    if (!EFI_ERROR(CreateDirectoryByName(Parent, &Directory)))
      FileFunctionTable.CloseFile(Directory);
  }
  gBootServices->FreePool(Parent);
  return EFI_SUCCESS;
}

// The shell's record is written into and handed back whole, so it must be
// as long as it says and hold all that it says.
EFI_STATUS SetCreatedAttributes(SHELL_FILE_HANDLE File, UINT64 Attributes) {
  EFI_FILE_INFO *Info = FileFunctionTable.GetFileInfo(File);
  if (Info == nullptr) return EFI_DEVICE_ERROR;
  if (!IsWholeFileInfo(Info, static_cast<UINTN>(Info->Size))) {
    gBootServices->FreePool(Info);
    return EFI_DEVICE_ERROR;
  }
  Info->Attribute = Attributes;
  const EFI_STATUS Status = FileFunctionTable.SetFileInfo(File, Info);
  gBootServices->FreePool(Info);
  return Status;
}

EFI_STATUS OpenWithUefiShell(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                             UINT64 Attributes) {
  EFI_SHELL_PROTOCOL *Shell = ShellAccessState.Shell;
  if (IsCreateMode(OpenMode)) {
    if ((Attributes & EFI_FILE_DIRECTORY) != 0) return CreateDirectoryByName(FileName, FileHandle);
    const EFI_STATUS Status = CreateParentDirectory(FileName);
    if (EFI_ERROR(Status)) return Status;
  }

  const EFI_STATUS Opened = Shell->OpenFileByName(FileName, FileHandle, OpenMode);
  if (EFI_ERROR(Opened)) return Opened;

  if (ShellAccessState.Collation == nullptr) {
    EFI_UNICODE_COLLATION2_PROTOCOL *Collation = nullptr;
    const EFI_STATUS Status = gBootServices->LocateProtocol(
        &EFI_UNICODE_COLLATION2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Collation));
    if (EFI_ERROR(Status)) {
      Shell->CloseFile(*FileHandle);
      return Status;
    }
    ShellAccessState.Collation = Collation;
  }
  if (IsNulDevice(FileName)) return Opened;

  if (!IsCreateMode(OpenMode)) return Opened;
  const EFI_STATUS Status = SetCreatedAttributes(*FileHandle, Attributes);
  if (EFI_ERROR(Status)) Shell->CloseFile(*FileHandle);
  return Status;
}

// The UEFI shell's round trip: it names the path's file, and the name is
// opened as any other.
EFI_STATUS OpenThroughShellName(EFI_SHELL_PROTOCOL *Shell, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes) {
  CHAR16 *Name = Shell->GetFilePathFromDevicePath(Path);
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = OpenShellFile(Name, FileHandle, OpenMode, Attributes);
  gBootServices->FreePool(Name);
  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *NextNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Node) +
                                                      NodeLength(Node));
}

// Opens the file system the path starts on and then each file path node in
// turn from its root, leaving *FilePath on the node it stopped at.
EFI_STATUS OpenByWalkingNodes(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *DeviceHandle,
                              SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes) {
  EFI_STATUS Status = gBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                      FilePath, DeviceHandle);
  if (EFI_ERROR(Status)) return Status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  Status = OpenProtocolForAgent(*DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                reinterpret_cast<VOID **>(&Volume), gImageHandle);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *Directory = nullptr;
  Status = Volume->OpenVolume(Volume, &Directory);
  if (EFI_ERROR(Status)) return Status;

  for (; !IsEndDevicePathNode(*FilePath); *FilePath = NextNode(*FilePath)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = *FilePath;
    if (!IsUsableFilePathNode(Node)) {
      Directory->Close(Directory);
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 *Name = static_cast<CHAR16 *>(
        AllocateCopyBuffer(NodeLength(Node) - NODE_HEADER_BYTES,
                           reinterpret_cast<const UINT8 *>(Node) + NODE_HEADER_BYTES));
    if (Name == nullptr) {
      Directory->Close(Directory);
      return EFI_OUT_OF_RESOURCES;
    }

    // Nothing that exists is created again: every node is first opened as
    // it is. Only the last one, and only when it is missing, is created with
    // the caller's mode and attributes: a folder on the way made with a
    // file's attributes would be a file where a folder belongs.
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = Directory->Open(Directory, &Next, Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (Status == EFI_NOT_FOUND && IsCreateMode(OpenMode) &&
        IsEndDevicePathNode(NextNode(*FilePath)))
      Status = Directory->Open(Directory, &Next, Name, OpenMode, Attributes);
    gBootServices->FreePool(Name);
    Directory->Close(Directory);
    if (EFI_ERROR(Status)) return Status;
    Directory = Next;
  }
  *FileHandle = Directory;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS OpenShellFile(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                         UINT64 Attributes) {
  if (FileName == nullptr) return EFI_INVALID_PARAMETER;
  if (ShellAccessState.Shell != nullptr)
    return OpenWithUefiShell(FileName, FileHandle, OpenMode, Attributes);

  LegacyShellEnvironment *Environment = ShellAccessState.LegacyEnvironment;
  // Start-up found no usable shell: nobody resolves the name, and the table
  // holds no CloseFile for the caller to close a handle with.
  if (Environment == nullptr || ShellAccessState.LegacyInterface == nullptr) return EFI_UNSUPPORTED;
  EFI_DEVICE_PATH_PROTOCOL *Path =
      Environment->FileNameToDevicePath(const_cast<CHAR16 *>(FileName));
  if (Path == nullptr) return EFI_DEVICE_ERROR;
  EFI_HANDLE Device = nullptr;
  return OpenFileByDevicePath(&Path, &Device, FileHandle, OpenMode, Attributes);
}

EFI_STATUS OpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *DeviceHandle,
                                SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes) {
  if (FilePath == nullptr || FileHandle == nullptr || DeviceHandle == nullptr)
    return EFI_INVALID_PARAMETER;
  if (EFI_SHELL_PROTOCOL *Shell = ShellAccessState.Shell)
    return OpenThroughShellName(Shell, *FilePath, FileHandle, OpenMode, Attributes);
  return OpenByWalkingNodes(FilePath, DeviceHandle, FileHandle, OpenMode, Attributes);
}

EFI_STATUS CreateDirectoryByName(const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle) {
  if (EFI_SHELL_PROTOCOL *Shell = ShellAccessState.Shell)
    return Shell->CreateFile(DirectoryName, EFI_FILE_DIRECTORY, FileHandle);
  return OpenShellFile(DirectoryName, FileHandle, CREATE_DIRECTORY_MODE, EFI_FILE_DIRECTORY);
}

CHAR16 *NormalizePath(CHAR16 *Path) {
  if (Path == nullptr) return nullptr;

  for (CHAR16 *Cursor = Path; *Cursor != 0; ++Cursor)
    if (*Cursor == u'/') *Cursor = u'\\';

  while (CHAR16 *Found = StrFind(Path, u"\\.\\")) MoveStringDown(Found, Found + 2);

  UINTN Length = StrLength(Path);
  if (Length >= 2 && StrCompare(Path + Length - 2, u"\\.") == 0) Path[Length - 1] = 0;

  // Each step up cuts the path after the backslash of "\..", drops the item
  // before it and puts back what followed.
  while (CHAR16 *Found = StrFind(Path, u"\\..")) {
    if (Found[3] != u'\\' && Found[3] != 0) break;
    const CHAR16 *Rest = Found + 3;
    Found[1] = 0;
    TrimToParentPath(Path);
    MoveStringDown(Path + StrLength(Path), Rest);
  }

  while (CHAR16 *Found = StrFind(Path, u"\\\\")) MoveStringDown(Found, Found + 1);
  return Path;
}

BOOLEAN TrimToParentPath(CHAR16 *Path) {
  if (Path == nullptr) return FALSE;
  CHAR16 *Mark = nullptr;
  for (CHAR16 *Cursor = Path; *Cursor != 0; ++Cursor) {
    const CHAR16 Next = Cursor[1];
    if (*Cursor == u'\\' && Next != 0) Mark = Cursor + 1;
    if (*Cursor == u':' && Next != u'\\' && Next != 0) Mark = Cursor + 1;
  }
  if (Mark == nullptr) return FALSE;
  *Mark = 0;
  return TRUE;
}

BOOLEAN IsEndDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE
             ? TRUE
             : FALSE;
}
