/*
 * Finds the shell the program runs under and sets up one table of file operations for it. Start-up
 * prefers the UEFI shell and turns to the older shell's environment and interface only when there
 * is none; the table is then filled from the shell's own functions or from the direct ones. The
 * record and the table are globals shared with other code, so start-up must succeed before a slot
 * is called. Shutdown closes what the record still holds but leaves the table as it is.
 */
#include "shell/shell_access.h"

#include "base/memory.h"
#include "base/sized_fetch.h"
#include "firmware/efi_globals.h"
#include "firmware/open_protocol.h"
#include "shell/direct_file_operations.h"

// A non-null Shell selects the UEFI shell's way of working. Collation is not looked up here but
// during the first open that needs it.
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
  // The GUID alone is not taken as proof; the signature inside the structure must match too.
  if (Candidate == nullptr || !IsLegacyShellSignature(&Candidate->Signature)) return nullptr;
  return Candidate;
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

// These work without a UEFI shell because a handle opened in that mode is itself the file's
// protocol instance.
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
  // Both are cleared first, so a failed search leaves no earlier find behind. A null handle beside
  // a found environment means it sits on the image handle itself, and shutdown relies on this.
  ShellAccessState.LegacyEnvironment = nullptr;
  ShellAccessState.LegacyEnvironmentHandle = nullptr;

  LegacyShellEnvironment *Environment = SignedEnvironmentOn(ImageHandle, ImageHandle);
  if (Environment != nullptr) {
    ShellAccessState.LegacyEnvironment = Environment;
    return EFI_SUCCESS;
  }

  EFI_HANDLE *Handles = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = FetchSized(
      [](UINTN *Size, EFI_HANDLE *Buffer) {
        return gBootServices->LocateHandle(ByProtocol, &LegacyShellEnvironmentGuid, nullptr, Size,
                                           Buffer);
      },
      Fetched::Record, &Handles, &Size);
  if (Handles == nullptr) return Status;

  // Having a list of handles does not yet mean a signed environment, so Status starts over as not
  // found.
  Status = EFI_NOT_FOUND;
  // Size is in bytes: 24 bytes hold three handles where a handle takes eight.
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
  // The matching handle was copied out of the list, so the list can be freed on either outcome.
  gBootServices->FreePool(Handles);
  return Status;
}

EFI_STATUS ShellAccessInit(EFI_HANDLE ImageHandle) {
  ZeroMemory(&ShellAccessState, sizeof ShellAccessState);
  ShellAccessRecord &State = ShellAccessState;

  // The image's own handle is tried first; LocateProtocol then accepts a UEFI shell found
  // elsewhere in the system.
  if (EFI_ERROR(OpenProtocolForAgent(ImageHandle, EFI_SHELL_PROTOCOL_GUID,
                                     reinterpret_cast<VOID **>(&State.Shell), ImageHandle)) &&
      EFI_ERROR(gBootServices->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr,
                                              reinterpret_cast<VOID **>(&State.Shell))))
    State.Shell = nullptr;

  // The parameters are optional: their absence does not fail start-up.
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
    // Both halves are required. This return comes before the table is filled, so its slots keep
    // their former values, which are null on a first start.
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
    // The environment has to be closed on the handle it was opened on, which is the image's when
    // none was recorded.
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
  // A pointer is cleared only when its close succeeds, and a failed close does not change this
  // result.
  return EFI_SUCCESS;
}
