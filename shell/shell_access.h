// Which shell started the program, and a table of ten file operations that
// works under either.
#pragma once

#include "firmware/efi_shell.h"

struct ShellAccessRecord {
  EFI_SHELL_PROTOCOL *Shell;
  EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters;
  LegacyShellEnvironment *LegacyEnvironment;
  EFI_HANDLE LegacyEnvironmentHandle;
  LegacyShellInterface *LegacyInterface;
  EFI_UNICODE_COLLATION2_PROTOCOL *Collation;
};

// Slot order of the table; the shell's own member order differs. The
// updater calls CloseFile; Romdump also ReadFile, WriteFile, FlushFile,
// GetFileSize and DeleteFile; GetFileInfo and SetFileInfo serve create-mode
// opens. GetFilePosition and SetFilePosition are for callers that move
// within a file.
struct FileFunctions {
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
};
static_assert(sizeof(FileFunctions) == 10 * sizeof(VOID *), "ten slots");

extern ShellAccessRecord ShellAccessState;
extern FileFunctions FileFunctionTable;

EFI_STATUS ShellAccessInit(EFI_HANDLE ImageHandle);
EFI_STATUS ShellAccessShutdown(EFI_HANDLE ImageHandle);
EFI_STATUS FindLegacyShellEnvironment(EFI_HANDLE ImageHandle);
BOOLEAN IsLegacyShellSignature(const VOID *Candidate);
