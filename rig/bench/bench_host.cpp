// The host side of `make bench`, built from the product compiled as the
// image compiles it. Each mode is one process, so that callgrind can count
// one of them at a time:
//   bench_host spi                          every pattern's SPI work and peak pool, as CSV
//   bench_host run PATTERN [before-compare] one whole run (the cost of a run)
//   bench_host libc COUNT                   COUNT memcpy + memcmp of 4 KiB blocks
//   bench_host hash BYTES                   the SHA-256 of BYTES bytes, as Romdump -s hashes
//                                           the image
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "rig/host/whole_run.h"

namespace {

constexpr size_t BLOCK = 0x1000;

int PrintSpiWork() {
  std::printf("pattern,differing_blocks,reads,erases,writes,read_bytes,erased_bytes,"
              "written_bytes,minimum_reads,minimum_erases,minimum_writes,peak_pool_bytes,"
              "flash_equals_image\n");
  for (rig::DeltaPattern Pattern : rig::DELTA_PATTERNS) {
    const rig::WholeRun Run = rig::RunWholeUpdate(Pattern);
    const rig::SpiWork Least = rig::MinimumSpiWork(Run.UpdatableDiffering);
    std::printf("%s,%zu,%zu,%zu,%zu,%zu,%zu,%zu,%zu,%zu,%zu,%zu,%d\n", rig::PatternName(Pattern),
                rig::DifferingBlocks(Pattern).size(), Run.Work.Reads, Run.Work.Erases,
                Run.Work.Writes, Run.Work.ReadBytes, Run.Work.ErasedBytes, Run.Work.WrittenBytes,
                Least.Reads, Least.Erases, Least.Writes, Run.PeakPoolBytes,
                Run.FlashEqualsImage ? 1 : 0);
  }
  return 0;
}

int RunOnce(const char *Name, bool BeforeCompare) {
  rig::DeltaPattern Pattern;
  if (!rig::PatternNamed(Name, &Pattern)) {
    std::fprintf(stderr, "unknown pattern %s\n", Name);
    return 2;
  }
  const rig::WholeRun Run =
      rig::RunWholeUpdate(Pattern, BeforeCompare ? rig::RunEnd::BeforeCompare : rig::RunEnd::Whole);
  std::printf("%s: %zu reads, %zu erases, %zu writes\n", Name, Run.Work.Reads, Run.Work.Erases,
              Run.Work.Writes);
  return 0;
}

// What the C library spends on the same job: copy a block out of the part
// into a buffer and compare it with the image's block, which it equals.
// Kept out of line so that the compiler cannot fold the calls away.
__attribute__((noinline)) int CopyAndCompare(UINT8 *Buffer, const UINT8 *Part,
                                             const UINT8 *Image) {
  std::memcpy(Buffer, Part, BLOCK);
  return std::memcmp(Buffer, Image, BLOCK);
}

int LibraryCopyCompare(long Count) {
  const size_t Size = 2048 * BLOCK;
  std::vector<UINT8> Part(Size, 0x5A), Image(Size, 0x5A);
  std::vector<UINT8> Buffer(BLOCK);
  int Differing = 0;
  for (long Index = 0; Index < Count; ++Index) {
    const size_t Offset = static_cast<size_t>(Index % 2047) * BLOCK;
    Differing += CopyAndCompare(Buffer.data(), Part.data() + Offset, Image.data() + Offset) != 0;
  }
  std::printf("%ld blocks, %d differing\n", Count, Differing);
  return 0;
}

// The image's hash, in one call as the check makes it; the bytes differ
// from block to block as an image's do.
int HashBytes(long Count) {
  std::vector<UINT8> Bytes(static_cast<size_t>(Count));
  for (size_t Index = 0; Index < Bytes.size(); ++Index)
    Bytes[Index] = static_cast<UINT8>(Index * 131 + (Index >> 12));
  UINT8 Digest[SHA256_DIGEST_BYTES];
  Sha256Of(Bytes.data(), Bytes.size(), Digest);
  char Hex[SHA256_HEX_CHARS + 1];
  Sha256Hex(Digest, SHA256_HEX_CHARS, Hex);
  std::printf("%ld bytes: %s\n", Count, Hex);
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  const std::string Mode = Argc > 1 ? Argv[1] : "";
  if (Mode == "spi" && Argc == 2) return PrintSpiWork();
  if (Mode == "run" && (Argc == 3 || (Argc == 4 && std::strcmp(Argv[3], "before-compare") == 0)))
    return RunOnce(Argv[2], Argc == 4);
  if (Mode == "libc" && Argc == 3) return LibraryCopyCompare(std::atol(Argv[2]));
  if (Mode == "hash" && Argc == 3) return HashBytes(std::atol(Argv[2]));
  std::fprintf(stderr,
               "usage: bench_host spi | run PATTERN [before-compare] | libc COUNT | hash BYTES\n");
  return 2;
}
