/*
 * Puts one utility's image entry on a simulated board and lists what its run did wrong or left
 * behind. The constructors fit the flash part, then StartShell publishes the image and builds the
 * shell around the argument vector. Start copies the top flash block, runs the entry and keeps the
 * outcome. The check methods compare the flash, the firmware records and the shell with that copy
 * and outcome, so they mean something only after Start.
 */
#include "rig/host/board.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/image_entry.h"
#include "dump/dump_entry.h"
#include "shell/shell_access.h"

namespace rig {

const Utility ROMWRIGHT = {UpdateImageEntry, u"fs0:\\Romwright.efi", FlashUse::BelowTop};
const Utility ROMDUMP = {DumpImageEntry, u"fs0:\\Romdump.efi", FlashUse::ReadOnly};

// Program is held by reference and has to outlive the board. The part is copied, so the caller's
// vector stays as it was; a null Part leaves Flash empty.
Board::Board(const Utility &Program, ShellKind Kind, const Args &Arguments,
             const std::vector<UINT8> *Part)
    : Program(Program), Kind(Kind) {
  if (Part != nullptr) Flash = std::make_unique<SpiFlashDouble>(Firmware, std::vector<UINT8>(*Part));
  StartShell(Arguments);
}

Board::Board(const Utility &Program, ShellKind Kind, const Args &Arguments,
             std::vector<UINT8> &&Part)
    : Program(Program), Kind(Kind) {
  Flash = std::make_unique<SpiFlashDouble>(Firmware, std::move(Part));
  StartShell(Arguments);
}

// ShellSetup comes last because it is given the finished Argv, path first: Romdump with -s yields
// "fs0:\Romdump.efi", "-s".
void Board::StartShell(const Args &Arguments) {
  OwnImage.Use(ImageWithSeal(SealSectionBytes("")));
  Firmware.Install(Firmware.ImageHandle(), EFI_LOADED_IMAGE_PROTOCOL_GUID, &OwnImage.Protocol);
  Argv.push_back(Program.Path);
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  Shell = std::make_unique<ShellSetup>(Firmware, Kind, Argv);
}

RunOutcome Board::Start() {
  // Copied here and not in the constructor, so that changes a test makes to the contents before
  // the run are not blamed on it.
  if (Flash)
    TopBlockBefore.assign(Flash->Contents.begin() + SpiFlashDouble::TOP_BLOCK_OFFSET,
                          Flash->Contents.end());
  Outcome = Firmware.Run(
      [this] { return Program.Entry(Firmware.ImageHandle(), Firmware.SystemTable()); });
  return Outcome;
}

// Without a flash part the TPL is the one thing checked.
std::vector<std::string> Board::RunProblems() const {
  std::vector<std::string> Problems;
  if (Firmware.CurrentTpl != TPL_APPLICATION) Problems.push_back("TPL not restored");
  if (!Flash) return Problems;
  const size_t Top = SpiFlashDouble::TOP_BLOCK_OFFSET;
  switch (Program.Flash) {
    case FlashUse::BelowTop:
      // The counter catches accesses that leave the bytes equal, the comparison any change in
      // them.
      if (Flash->TopBlockAccesses != 0 ||
          !std::equal(TopBlockBefore.begin(), TopBlockBefore.end(), Flash->Contents.begin() + Top))
        Problems.push_back("the top block was touched");
      break;
    case FlashUse::ReadOnly:
      if (Flash->Count(SpiOperation::Write) != 0 || Flash->Count(SpiOperation::Erase) != 0 ||
          !std::equal(TopBlockBefore.begin(), TopBlockBefore.end(), Flash->Contents.begin() + Top))
        Problems.push_back("the flash was written or erased");
      // Stricter than the check at the top: even a raise that was undone again is a problem here.
      if (!Firmware.TplHistory.empty()) Problems.push_back("the task priority level was raised");
      if (!Firmware.Resets.empty()) Problems.push_back("the board was reset");
      break;
  }
  return Problems;
}

// A run that did not return had no chance to release anything, so that is reported alone and the
// leak checks are skipped.
std::vector<std::string> Board::CleanReturnProblems() const {
  if (!Outcome.Returned) return {"the run did not return"};
  std::vector<std::string> Problems;
  if (Hii.PackageListCount() != 0) Problems.push_back("the package list stays registered");
  if (Firmware.LiveAllocationCount() != 0)
    Problems.push_back(std::to_string(Firmware.LiveAllocationCount()) + " pool buffers left");
  if (Shell->OpenHandles() != 0) Problems.push_back("a file handle stays open");
  if (Firmware.OpenCount(Firmware.ImageHandle(), EFI_SHELL_PROTOCOL_GUID) != 0)
    Problems.push_back("the shell protocol stays open");
  if (Firmware.OpenCount(Firmware.ImageHandle(), LegacyShellEnvironmentGuid) != 0)
    Problems.push_back("the older shell's environment stays open");
  const std::vector<std::string> During = RunProblems();
  Problems.insert(Problems.end(), During.begin(), During.end());
  return Problems;
}

// ADD_FAILURE does not end the test, so one run shows all its problems.
void Board::ExpectCleanReturn() const {
  for (const std::string &Problem : CleanReturnProblems()) ADD_FAILURE() << Problem;
}

}  // namespace rig
