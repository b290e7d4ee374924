#include "app/update_run.h"

#include "app/catalogue/message_catalogue.h"
#include "app/flash_engine.h"
#include "app/program_state.h"
#include "firmware/efi_globals.h"
#include "firmware/efi_image_support.h"
#include "print/print.h"
#include "strings/message.h"

namespace {

constexpr UINTN SHUTDOWN_COUNTDOWN_SECONDS = 5;
constexpr UINTN ONE_SECOND_IN_MICROSECONDS = 1000000;

// Every outcome message is printed after the level is back down.
EFI_STATUS FailUpdate(EFI_TPL OldTpl, EFI_STATUS Status) {
  gBootServices->RestoreTPL(OldTpl);
  return ReportStatus(Status, STR_UPDATE_FAILED, CatalogueHandle);
}

[[noreturn]] void PowerOff() {
  for (UINTN Seconds = SHUTDOWN_COUNTDOWN_SECONDS; Seconds != 0; --Seconds) {
    // %d takes one 32-bit argument, also where UINTN is wider.
    PrintMessage(STR_SHUTDOWN_COUNTDOWN, CatalogueHandle, static_cast<UINT32>(Seconds));
    gBootServices->Stall(ONE_SECOND_IN_MICROSECONDS);
  }
  gRuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  // The new contents are in place; going back to the shell would invite a
  // second run over a board that only needs its power cycled.
  PrintMessage(STR_MANUAL_RESET, CatalogueHandle);
  WaitForever();
}

}  // namespace

EFI_STATUS RunFlashUpdate(const UINT8 *Image) {
  PrintMessage(STR_UPDATING_FIRMWARE, CatalogueHandle);
  const EFI_TPL OldTpl = gBootServices->RaiseTPL(TPL_NOTIFY);

  BOOLEAN Updated = FALSE;
  for (UINTN Index = 0; Index < FLASH_BLOCK_COUNT; ++Index) {
    const UINTN Start = Index * FLASH_BLOCK_SIZE;
    const EFI_PHYSICAL_ADDRESS Address = FlashBlockAddress(Index);
    const UINT8 *Block = Image + Start;
    const UINTN Remaining = FLASH_SIZE - Start;

    if (!IsBlockUpdatable(Address)) continue;
    // A read error or a missing buffer is as good as a difference: the
    // rewrite's own verify then decides.
    if (!EFI_ERROR(CompareFlashBlock(Block, Address))) continue;

    ConsolePrint(u".");
    Updated = TRUE;

    EFI_STATUS Status = EraseFlashBlock(Address);
    if (EFI_ERROR(Status)) return FailUpdate(OldTpl, Status);
    const UINTN Length = Remaining < FLASH_BLOCK_SIZE ? Remaining : FLASH_BLOCK_SIZE;
    Status = WriteFlashBlock(Block, Length, Address);
    if (EFI_ERROR(Status)) return FailUpdate(OldTpl, Status);
  }

  gBootServices->RestoreTPL(OldTpl);
  if (!Updated) return ReportStatus(EFI_SUCCESS, STR_ALREADY_UP_TO_DATE, CatalogueHandle);
  ConsolePrint(u"\n");
  PrintMessage(STR_UPDATE_SUCCESSFUL, CatalogueHandle);
  PowerOff();
}
