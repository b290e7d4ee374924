#include "rig/host/whole_run.h"

#include <cstring>

#include "rig/host/board.h"
#include "rig/host/flash_pattern.h"

namespace rig {

namespace {

constexpr size_t SIZE = SpiFlashDouble::SIZE;
constexpr size_t BLOCK = SpiFlashDouble::SECTOR;
constexpr size_t BLOCKS = SIZE / BLOCK;
// With 4 KiB blocks in 8 MiB there are 2048 blocks, so the top one is 2047; it is left out of the
// updatable count and the final comparison.
constexpr size_t TOP_BLOCK = BLOCKS - 1;
constexpr size_t ONE_BLOCK_INDEX = 0x400;

struct NamedPattern {
  DeltaPattern Pattern;
  const char *Name;
};
constexpr NamedPattern NAMES[] = {{DeltaPattern::None, "none"},
                                  {DeltaPattern::OneBlock, "one-block"},
                                  {DeltaPattern::Every16th, "every-16th"},
                                  {DeltaPattern::AllBlocks, "all-blocks"}};

std::vector<UINT8> Image() { return FlashPattern(2024, SIZE); }

// Takes the place of the part's Read: the run ends where the compare would start.
EFI_STATUS EFIAPI EndAtFirstRead(SpiFlashProtocol *, UINTN, UINTN, UINTN, UINT8 *) {
  // No value is returned after this call, so EndWait must not come back.
  Current().EndWait();
}

SpiWork WorkDone(const SpiFlashDouble &Flash) {
  SpiWork Work;
  for (const SpiCall &Call : Flash.Calls) {
    // Calls that failed count neither as operations nor as bytes.
    if (Call.Status != EFI_SUCCESS) continue;
    switch (Call.Operation) {
      case SpiOperation::Read:
        ++Work.Reads;
        Work.ReadBytes += Call.Count;
        break;
      case SpiOperation::Erase:
        ++Work.Erases;
        Work.ErasedBytes += Call.Count;
        break;
      case SpiOperation::Write:
        ++Work.Writes;
        Work.WrittenBytes += Call.Count;
        break;
    }
  }
  return Work;
}

}  // namespace

const char *PatternName(DeltaPattern Pattern) {
  for (const auto &Entry : NAMES)
    if (Entry.Pattern == Pattern) return Entry.Name;
  return "?";
}

bool PatternNamed(const std::string &Name, DeltaPattern *Pattern) {
  for (const auto &Entry : NAMES)
    if (Name == Entry.Name) {
      *Pattern = Entry.Pattern;
      return true;
    }
  return false;
}

std::vector<size_t> DifferingBlocks(DeltaPattern Pattern) {
  std::vector<size_t> Blocks;
  switch (Pattern) {
    case DeltaPattern::None: break;
    case DeltaPattern::OneBlock: Blocks.push_back(ONE_BLOCK_INDEX); break;
    case DeltaPattern::Every16th:
      // Indexes 0, 16 and so on up to 2032: 128 blocks, none of them the top one.
      for (size_t Index = 0; Index < BLOCKS; Index += 16) Blocks.push_back(Index);
      break;
    case DeltaPattern::AllBlocks:
      for (size_t Index = 0; Index < BLOCKS; ++Index) Blocks.push_back(Index);
      break;
  }
  return Blocks;
}

SpiWork MinimumSpiWork(size_t DifferingUpdatableBlocks) {
  SpiWork Work;
  // One differing block gives 2047 + 1 = 2048 reads, with one erase and one write.
  Work.Reads = (BLOCKS - 1) + DifferingUpdatableBlocks;
  Work.Erases = DifferingUpdatableBlocks;
  Work.Writes = DifferingUpdatableBlocks;
  Work.ReadBytes = Work.Reads * BLOCK;
  Work.ErasedBytes = Work.Erases * BLOCK;
  Work.WrittenBytes = Work.Writes * BLOCK;
  return Work;
}

WholeRun RunWholeUpdate(DeltaPattern Pattern, RunEnd End) {
  // A differing block differs in every byte, as a new firmware's would.
  const std::vector<UINT8> Bytes = Image();
  std::vector<UINT8> Part = Bytes;
  WholeRun Result;
  for (size_t Index : DifferingBlocks(Pattern)) {
    for (size_t Offset = Index * BLOCK; Offset < (Index + 1) * BLOCK; ++Offset)
      Part[Offset] = static_cast<UINT8>(~Part[Offset]);
    if (Index != TOP_BLOCK) ++Result.UpdatableDiffering;
  }
  Board Run(ROMWRIGHT, ShellKind::Uefi, {u"fs0:\\image.bin"}, &Part);
  Run.Flash->LogToFirmware = false;
  Run.Shell->Fs0.AddFile(u"image.bin", Bytes);
  // The swap comes before Start so that even the first read meets it.
  if (End == RunEnd::BeforeCompare) Run.Flash->Protocol()->Read = EndAtFirstRead;

  Result.Outcome = Run.Start();
  Result.Console = Run.Firmware.Console;
  Result.Work = WorkDone(*Run.Flash);
  Result.PeakPoolBytes = Run.Firmware.PeakBytes;
  Result.FlashEqualsImage =
      std::memcmp(Run.Flash->Contents.data(), Bytes.data(), TOP_BLOCK * BLOCK) == 0;
  return Result;
}

}  // namespace rig
