// Program-wide values of the product, cleared between tests as at image load.
// Every Part that adds a program-wide value clears it here.
#include "app/program_state.h"
#include "base/memory.h"
#include "dump/dump_sequence.h"
#include "rig/host/host_firmware.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"

void rig::ResetProductState() {
  gSystemTable = nullptr;
  gImageHandle = nullptr;
  gBootServices = nullptr;
  gRuntimeServices = nullptr;

  CatalogueHandle = nullptr;
  SpiFlash = nullptr;
  ImageFileGiven = FALSE;
  ZeroMemory(ImageFileName, sizeof ImageFileName);
  MacAddressGiven = FALSE;
  ZeroMemory(MacAddress, sizeof MacAddress);
  DumpCatalogueHandle = nullptr;

  HiiString = nullptr;
  HiiDatabase = nullptr;

  ZeroMemory(&ShellAccessState, sizeof ShellAccessState);
  ZeroMemory(&FileFunctionTable, sizeof FileFunctionTable);
}
