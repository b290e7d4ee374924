#include "shell/shell_access.h"

#include "base/memory.h"
#include "firmware/efi_globals.h"

ShellAccessRecord ShellAccessState;
FileFunctions FileFunctionTable;

namespace {

EFI_STATUS CloseOn(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE ImageHandle) {
  return gBootServices->CloseProtocol(Handle, &Protocol, ImageHandle, nullptr);
}

// The environment on Handle, if it opens and carries the signature.
LegacyShellEnvironment *SignedEnvironmentOn(EFI_HANDLE Handle, EFI_HANDLE ImageHandle) {
  LegacyShellEnvironment *Candidate = nullptr;
  if (EFI_ERROR(OpenProtocolForAgent(Handle, LegacyShellEnvironmentGuid,
                                     reinterpret_cast<VOID **>(&Candidate), ImageHandle)))
    return nullptr;
  if (Candidate == nullptr || !IsLegacyShellSignature(&Candidate->Signature)) return nullptr;
  return Candidate;
}

// A record holds its fixed part and a name that ends inside it; callers
// read FileSize and Attribute, and write Attribute back.
bool IsWholeFileInfo(const EFI_FILE_INFO *Info, UINTN Bytes) {
  if (Bytes < SIZE_OF_EFI_FILE_INFO) return false;
  const UINTN NameUnits = (Bytes - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  for (UINTN Index = 0; Index < NameUnits; ++Index)
    if (Info->FileName[Index] == 0) return true;
  return false;
}

EFI_FILE_PROTOCOL *AsFile(SHELL_FILE_HANDLE FileHandle) {
  return static_cast<EFI_FILE_PROTOCOL *>(FileHandle);
}

void FillFromShell(const EFI_SHELL_PROTOCOL *Shell) {
  FileFunctionTable.GetFileInfo = Shell->GetFileInfo;
  FileFunctionTable.SetFileInfo = Shell->SetFileInfo;
  FileFunctionTable.ReadFile = Shell->ReadFile;
  FileFunctionTable.WriteFile = Shell->WriteFile;
  FileFunctionTable.CloseFile = Shell->CloseFile;
  FileFunctionTable.DeleteFile = Shell->DeleteFile;
  FileFunctionTable.GetFilePosition = Shell->GetFilePosition;
  FileFunctionTable.SetFilePosition = Shell->SetFilePosition;
  FileFunctionTable.FlushFile = Shell->FlushFile;
  FileFunctionTable.GetFileSize = Shell->GetFileSize;
}

void FillWithDirectOperations() {
  FileFunctionTable.GetFileInfo = GetFileInfoOfHandle;
  FileFunctionTable.SetFileInfo = SetFileInfoOfHandle;
  FileFunctionTable.ReadFile = ReadFileOfHandle;
  FileFunctionTable.WriteFile = WriteFileOfHandle;
  FileFunctionTable.CloseFile = CloseFileOfHandle;
  FileFunctionTable.DeleteFile = DeleteFileOfHandle;
  FileFunctionTable.GetFilePosition = GetFilePositionOfHandle;
  FileFunctionTable.SetFilePosition = SetFilePositionOfHandle;
  FileFunctionTable.FlushFile = FlushFileOfHandle;
  FileFunctionTable.GetFileSize = GetFileSizeOfHandle;
}

}  // namespace

BOOLEAN IsLegacyShellSignature(const VOID *Candidate) {
  return CompareMemory(Candidate, &LegacyEnvironmentSignature, sizeof(EFI_GUID)) == 0 ? TRUE
                                                                                      : FALSE;
}

EFI_STATUS FindLegacyShellEnvironment(EFI_HANDLE ImageHandle) {
  ShellAccessState.LegacyEnvironment = nullptr;
  ShellAccessState.LegacyEnvironmentHandle = nullptr;

  LegacyShellEnvironment *Environment = SignedEnvironmentOn(ImageHandle, ImageHandle);
  if (Environment != nullptr) {
    ShellAccessState.LegacyEnvironment = Environment;
    return EFI_SUCCESS;
  }

  UINTN Size = 0;
  EFI_STATUS Status =
      gBootServices->LocateHandle(ByProtocol, &LegacyShellEnvironmentGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  EFI_HANDLE *Handles = static_cast<EFI_HANDLE *>(AllocateZeroBuffer(Size));
  if (Handles == nullptr) return EFI_OUT_OF_RESOURCES;
  Status =
      gBootServices->LocateHandle(ByProtocol, &LegacyShellEnvironmentGuid, nullptr, &Size, Handles);
  if (EFI_ERROR(Status)) {
    gBootServices->FreePool(Handles);
    return Status;
  }

  Status = EFI_NOT_FOUND;
  const UINTN Count = Size / sizeof(EFI_HANDLE);
  for (UINTN Index = 0; Index < Count; ++Index) {
    Environment = SignedEnvironmentOn(Handles[Index], ImageHandle);
    if (Environment != nullptr) {
      ShellAccessState.LegacyEnvironment = Environment;
      ShellAccessState.LegacyEnvironmentHandle = Handles[Index];
      Status = EFI_SUCCESS;
      break;
    }
  }
  gBootServices->FreePool(Handles);
  return Status;
}

EFI_STATUS ShellAccessInit(EFI_HANDLE ImageHandle) {
  ZeroMemory(&ShellAccessState, sizeof ShellAccessState);
  ShellAccessRecord &State = ShellAccessState;

  if (EFI_ERROR(OpenProtocolForAgent(ImageHandle, EFI_SHELL_PROTOCOL_GUID,
                                     reinterpret_cast<VOID **>(&State.Shell), ImageHandle)) &&
      EFI_ERROR(gBootServices->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr,
                                              reinterpret_cast<VOID **>(&State.Shell))))
    State.Shell = nullptr;

  if (EFI_ERROR(OpenProtocolForAgent(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                     reinterpret_cast<VOID **>(&State.ShellParameters),
                                     ImageHandle)))
    State.ShellParameters = nullptr;

  if (State.Shell == nullptr) {
    if (EFI_ERROR(FindLegacyShellEnvironment(ImageHandle))) State.LegacyEnvironment = nullptr;
    if (EFI_ERROR(OpenProtocolForAgent(ImageHandle, LegacyShellInterfaceGuid,
                                       reinterpret_cast<VOID **>(&State.LegacyInterface),
                                       ImageHandle)))
      State.LegacyInterface = nullptr;
    if (State.LegacyEnvironment == nullptr || State.LegacyInterface == nullptr)
      return EFI_NOT_FOUND;
  }

  if (State.Shell != nullptr)
    FillFromShell(State.Shell);
  else
    FillWithDirectOperations();
  return EFI_SUCCESS;
}

EFI_STATUS ShellAccessShutdown(EFI_HANDLE ImageHandle) {
  ShellAccessRecord &State = ShellAccessState;
  if (State.LegacyEnvironment != nullptr) {
    EFI_HANDLE Owner =
        State.LegacyEnvironmentHandle != nullptr ? State.LegacyEnvironmentHandle : ImageHandle;
    if (!EFI_ERROR(CloseOn(Owner, LegacyShellEnvironmentGuid, ImageHandle))) {
      State.LegacyEnvironment = nullptr;
      State.LegacyEnvironmentHandle = nullptr;
    }
  }
  if (State.LegacyInterface != nullptr &&
      !EFI_ERROR(CloseOn(ImageHandle, LegacyShellInterfaceGuid, ImageHandle)))
    State.LegacyInterface = nullptr;
  if (State.Shell != nullptr &&
      !EFI_ERROR(CloseOn(ImageHandle, EFI_SHELL_PROTOCOL_GUID, ImageHandle)))
    State.Shell = nullptr;
  if (State.ShellParameters != nullptr &&
      !EFI_ERROR(CloseOn(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID, ImageHandle)))
    State.ShellParameters = nullptr;
  return EFI_SUCCESS;
}

// ------------------------------------------------------- direct operations --

EFI_FILE_INFO *EFIAPI GetFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return nullptr;
  EFI_FILE_PROTOCOL *File = AsFile(FileHandle);
  UINTN Size = 0;
  if (File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return nullptr;
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(AllocateZeroBuffer(Size));
  if (Info == nullptr) return nullptr;
  const UINTN Allocated = Size;
  if (EFI_ERROR(File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Info)) ||
      !IsWholeFileInfo(Info, Size < Allocated ? Size : Allocated)) {
    gBootServices->FreePool(Info);
    return nullptr;
  }
  return Info;
}

EFI_STATUS EFIAPI SetFileInfoOfHandle(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL *File = AsFile(FileHandle);
  return File->SetInfo(File, &EFI_FILE_INFO_ID, static_cast<UINTN>(FileInfo->Size),
                       const_cast<EFI_FILE_INFO *>(FileInfo));
}

EFI_STATUS EFIAPI ReadFileOfHandle(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Read(AsFile(FileHandle), ReadSize, Buffer);
}

EFI_STATUS EFIAPI WriteFileOfHandle(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Write(AsFile(FileHandle), BufferSize, Buffer);
}

EFI_STATUS EFIAPI CloseFileOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Close(AsFile(FileHandle));
}

EFI_STATUS EFIAPI DeleteFileOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Delete(AsFile(FileHandle));
}

EFI_STATUS EFIAPI GetFilePositionOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  if (FileHandle == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->GetPosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI SetFilePositionOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->SetPosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI FlushFileOfHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  return AsFile(FileHandle)->Flush(AsFile(FileHandle));
}

EFI_STATUS EFIAPI GetFileSizeOfHandle(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO *Info = GetFileInfoOfHandle(FileHandle);
  if (Info == nullptr) return EFI_DEVICE_ERROR;
  *Size = Info->FileSize;
  gBootServices->FreePool(Info);
  return EFI_SUCCESS;
}
