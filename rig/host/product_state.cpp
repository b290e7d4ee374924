// The product's program-wide values, zero at image load and zeroed again
// before each test. The build fails when the product library holds a
// writable value that this list does not name (check_product_state.py), so a
// value added later cannot carry over from one test into the next.
#include "app/program_state.h"
#include "base/memory.h"
#include "dump/dump_state.h"
#include "rig/host/host_firmware.h"
#include "shell/shell_access.h"
#include "strings/hii_registration.h"

namespace {

struct ProgramValue {
  VOID *Address;
  UINTN Size;
};

template <typename T>
constexpr ProgramValue Value(T &Name) {
  return {&Name, sizeof Name};
}

constexpr ProgramValue ProgramValues[] = {
    Value(gSystemTable),
    Value(gImageHandle),
    Value(gBootServices),
    Value(gRuntimeServices),

    Value(CatalogueHandle),
    Value(SpiFlash),

    Value(DumpCatalogueHandle),

    Value(HiiString),
    Value(HiiDatabase),

    Value(ShellAccessState),
    Value(FileFunctionTable),
};

}  // namespace

void rig::ResetProductState() {
  for (const ProgramValue &Entry : ProgramValues) ZeroMemory(Entry.Address, Entry.Size);
}
