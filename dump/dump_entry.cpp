/*
 * Passes DumpMain to the shell application frame and returns the frame's status to the firmware.
 */
#include "dump/dump_entry.h"

#include "dump/dump_sequence.h"
#include "shell/shell_application.h"

extern "C" EFI_STATUS EFIAPI DumpImageEntry(EFI_HANDLE ImageHandle,
                                            EFI_SYSTEM_TABLE *SystemTable) {
  return RunShellApplication(ImageHandle, SystemTable, DumpMain);
}
