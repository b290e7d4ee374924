// A whole board on the host, as a shell starts a utility on it: the
// simulated firmware, the HII double, the SPI flash part (or none), a volume
// fs0: and one shell or the other, and the utility's image entry. The
// whole-program tests, the sweeps, the whole-run fuzzers and the benchmark
// drive their runs under a shell through it, so what a clean return leaves
// behind is said once, here; only the image-entry tests of a firmware with no
// usable shell at all set up a firmware of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rig/host/hii_double.h"
#include "rig/host/host_firmware.h"
#include "rig/host/sealed_image.h"
#include "rig/host/shell_setup.h"
#include "rig/host/spi_flash_double.h"

namespace rig {

using Args = std::vector<std::u16string>;
using ImageEntryPoint = EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);

// What a utility may do to the flash part.
enum class FlashUse {
  BelowTop,  // erase and write any block but the top one (the updater)
  ReadOnly,  // read it and nothing else, at the application level (Romdump)
};

struct Utility {
  ImageEntryPoint Entry;
  const char16_t *Path;  // argv[0] as the shell passes it
  FlashUse Flash;
};

extern const Utility ROMWRIGHT;
extern const Utility ROMDUMP;

// Construct, adjust (files, faults, variables), then Start().
class Board {
 public:
  // Part null: the board has no SPI flash protocol.
  Board(const Utility &Program, ShellKind Kind, const Args &Arguments,
        const std::vector<UINT8> *Part);
  // The part's contents moved in (Flash->Contents gives them back), for a
  // caller that runs many boards on the same 8 MiB.
  Board(const Utility &Program, ShellKind Kind, const Args &Arguments, std::vector<UINT8> &&Part);
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  RunOutcome Start();

  // What any run may not do, returned or not: leave the TPL raised, or use
  // the flash beyond what the utility may do with it (the top block compared
  // with the part's as the run began; the part changes only through its
  // writes and erases, which it counts).
  std::vector<std::string> RunProblems() const;
  // A clean return: the run returned, RunProblems() found nothing, and no
  // package list, pool memory, file handle or shell protocol is left behind.
  std::vector<std::string> CleanReturnProblems() const;
  // The same as test failures.
  void ExpectCleanReturn() const;

  const Utility &Program;
  const ShellKind Kind;
  HostFirmware Firmware;
  HiiDouble Hii;
  std::unique_ptr<SpiFlashDouble> Flash;
  std::vector<std::u16string> Argv;
  std::unique_ptr<ShellSetup> Shell;
  RunOutcome Outcome;
  // The utility's own image, on its image handle: unsealed, as every build
  // leaves it, until a test seals or spoils it.
  LoadedImage OwnImage;

 private:
  void StartShell(const Args &Arguments);

  std::vector<UINT8> TopBlockBefore;  // the part's top block as Start() found it
};

inline const char *KindName(ShellKind Kind) { return Kind == ShellKind::Uefi ? "Uefi" : "Legacy"; }

}  // namespace rig
