/*
 * Passes the firmware's entry arguments on to RunShellApplication, with UpdateMain as the program
 * to run.
 */
#include "app/image_entry.h"

#include "app/update_sequence.h"

extern "C" EFI_STATUS EFIAPI UpdateImageEntry(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  return RunShellApplication(ImageHandle, SystemTable, UpdateMain);
}
