// The shell protocols that the stand-in shell offers a program it starts.
#pragma once

#include "rig/board/board_runtime.h"

namespace board {

enum class ShellMode {
  Uefi,          // parameters on the child; EFI_SHELL_PROTOCOL found by LocateProtocol
  UefiOnImage,   // as Uefi, and EFI_SHELL_PROTOCOL on the child's handle too
  Legacy,        // the older shell's environment and interface on the child's handle
  LegacySearch,  // interface on the child; the child's environment has a wrong
                 // signature and the genuine one sits on a handle of its own
  Both,          // everything of Uefi and Legacy at once
  None,          // no shell protocol at all
};

// Parses a mode name of the script ("uefi", "legacy", ...).
bool ParseShellMode(const CHAR16 *Name, ShellMode *Mode);

// What one run installed, so that it can be taken away again.
struct ShellInstallation {
  EFI_HANDLE Child;
  EFI_HANDLE ShellHandle;        // EFI_SHELL_PROTOCOL, for LocateProtocol
  EFI_HANDLE EnvironmentHandle;  // the genuine environment in LegacySearch
  bool Parameters;
  bool ShellOnChild;
  bool Interface;
  bool EnvironmentOnChild;
  bool DecoyOnChild;
};

EFI_STATUS InstallShell(ShellMode Mode, EFI_HANDLE Child, CHAR16 **Argv, UINTN Argc,
                        ShellInstallation *Installed);
void RemoveShell(ShellInstallation *Installed);

}  // namespace board
