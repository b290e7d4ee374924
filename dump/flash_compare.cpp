#include "dump/flash_compare.h"

#include "dump/dump_state.h"
#include "dump/stick_check.h"
#include "firmware/efi_globals.h"
#include "flash/block_walk.h"
#include "flash/image_file.h"
#include "print/print.h"
#include "strings/message.h"

namespace {

// Also the number of updatable blocks, as they run from 0 to the one below it.
constexpr UINTN TOP_BLOCK_INDEX = FLASH_BLOCK_COUNT - 1;
// "  FF840000-FF84BFFF" is 19 columns: four fit an 80-column line.
constexpr UINTN RANGES_PER_LINE = 4;

// One bit per block: set where the flash differs from the image.
struct BlockMap {
  // Block 10 is bit 2 of byte 1. The map must start zeroed, since Mark only sets bits.
  UINT8 Bits[FLASH_BLOCK_COUNT / 8];
  void Mark(UINTN Index) { Bits[Index / 8] |= static_cast<UINT8>(1u << (Index % 8)); }
  bool Differs(UINTN Index) const { return (Bits[Index / 8] >> (Index % 8) & 1) != 0; }
};

// Every block, the top one too, so that the report can say whether the
// image's top block differs; a read that fails ends the compare.
EFI_STATUS FindDifferingBlocks(const UINT8 *Image, BlockMap *Map) {
  return WalkFlashBlocks(DumpCatalogueHandle, STR_DUMP_FLASH_READ_FAILED, [Image, Map](UINTN Index) {
    BOOLEAN Differs = FALSE;
    const EFI_STATUS Status =
        CompareFlashBlock(Image + Index * FLASH_BLOCK_SIZE, FlashBlockAddress(Index), &Differs);
    if (Differs) Map->Mark(Index);
    return Status;
  });
}

UINTN CountUpdatable(const BlockMap &Map) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < TOP_BLOCK_INDEX; ++Index) Count += Map.Differs(Index);
  return Count;
}

// Runs of differing updatable blocks as address ranges, a few to a line.
VOID PrintRanges(const BlockMap &Map) {
  UINTN OnLine = 0;
  for (UINTN Index = 0; Index < TOP_BLOCK_INDEX;) {
    if (!Map.Differs(Index)) {
      ++Index;
      continue;
    }
    const UINTN First = Index;
    while (Index < TOP_BLOCK_INDEX && Map.Differs(Index)) ++Index;
    // Index is now one past the run, so its address less one is the run's last byte: twelve blocks
    // from FF840000 stop at FF84C000 and print as FF84BFFF.
    ConsolePrint(u"  %08X-%08X", static_cast<UINT32>(FlashBlockAddress(First)),
                 static_cast<UINT32>(FlashBlockAddress(Index)) - 1);
    if (++OnLine == RANGES_PER_LINE) {
      ConsolePrint(u"\n");
      OnLine = 0;
    }
  }
  if (OnLine != 0) ConsolePrint(u"\n");
}

VOID PrintDifferences(const BlockMap &Map, UINTN Count) {
  PrintMessage(STR_DUMP_DIFFERING_BLOCKS, DumpCatalogueHandle);
  PrintRanges(Map);
  PrintMessage(STR_DUMP_BLOCK_COUNT, DumpCatalogueHandle, static_cast<UINT32>(Count));
  const UINT32 Milliseconds = ModelledUpdateMilliseconds(Count);
  PrintMessage(STR_DUMP_UPDATE_TIME, DumpCatalogueHandle, Milliseconds / 1000,
               Milliseconds % 1000);
  PrintMessage(STR_DUMP_UPDATE_TIMINGS, DumpCatalogueHandle, TYPICAL_READ_MILLISECONDS,
               TYPICAL_ERASE_MILLISECONDS, TYPICAL_PROGRAM_MILLISECONDS);
}

}  // namespace

UINT32 ModelledUpdateMilliseconds(UINTN Blocks) {
  const UINT32 Rewritten = static_cast<UINT32>(Blocks);
  // For 3 rewritten blocks: 2047 + 3 = 2050 reads, and 2050 * 1 + 3 * (45 + 6) = 2203 ms.
  const UINT32 Reads = static_cast<UINT32>(TOP_BLOCK_INDEX) + Rewritten;
  return Reads * TYPICAL_READ_MILLISECONDS +
         Rewritten * (TYPICAL_ERASE_MILLISECONDS + TYPICAL_PROGRAM_MILLISECONDS);
}

EFI_STATUS CompareFlashWithImage(const CHAR16 *Path) {
  UINT8 *Image = nullptr;
  EFI_STATUS Status = LoadFlashImage(Path, DumpCatalogueHandle, DUMP_IMAGE_FILE_TEXTS, &Image);
  if (EFI_ERROR(Status)) return Status;
  ShowImageHash(Path, Image);

  PrintMessage(STR_DUMP_COMPARING, DumpCatalogueHandle);
  BlockMap Map{};
  Status = FindDifferingBlocks(Image, &Map);
  gBootServices->FreePool(Image);
  if (EFI_ERROR(Status)) return Status;

  const UINTN Count = CountUpdatable(Map);
  if (Count == 0)
    PrintMessage(STR_DUMP_NOTHING_DIFFERS, DumpCatalogueHandle);
  else
    PrintDifferences(Map, Count);
  PrintMessage(Map.Differs(TOP_BLOCK_INDEX) ? STR_DUMP_TOP_BLOCK_DIFFERS : STR_DUMP_TOP_BLOCK_EQUAL,
               DumpCatalogueHandle);
  return Count == 0 ? EFI_SUCCESS : BLOCKS_DIFFER_STATUS;
}
