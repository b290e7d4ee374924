// Romdump whole, from its image entry, on the board every whole-program test
// drives (rig/host/board.h), under either shell on any argument vector (each
// argument in a buffer of its exact size; a null vector or a null entry as a
// shell might hand on): it returns clean, having only read the flash; every
// entry that was on the volume is as it was; and every file the run made and
// left is a whole backup, unless the run said that it could not delete it,
// or the log of -s, in whole lines.
//
// Input: a mode byte (bit 0: the older shell; bits 1-3: the argument count
// with the program's name, 0 to 7; bits 4-6: 0, or 1 to 6 for a null entry
// at that index, or 7 for a null vector), then the arguments, each ended by
// a zero byte, widened to UCS-2. fs0: holds image.bin, keep.bin,
// dir\file.bin and the directory empty.
//
// Moving 8 MiB costs a whole run some 30 ms under the sanitizers, where the
// command line and the names take well under one. So one input in
// WHOLE_RUN_EVERY runs whole: image.bin is the flash's 8 MiB and the pool
// holds them, so that a backup is written and read back under the name
// given. Every other input meets a pool that refuses 8 MiB and a 16-byte
// image.bin: the command line, the refusals, -i, and a backup's taking of
// its name all run, and stop where the 8 MiB would be needed. Which inputs
// run whole follows from their bytes, so that a crash reproduces.
#include <string>
#include <vector>

#include "flash/flash_access.h"
#include "rig/host/board.h"
#include "rig/host/flash_pattern.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t WHOLE_RUN_EVERY = 512;

// The flash's contents, moved into each board and back out of it: a run
// only reads them (Board::RunProblems).
std::vector<UINT8> &Part() {
  static std::vector<UINT8> Bytes = rig::FlashPattern(7);
  return Bytes;
}

const std::vector<UINT8> SMALL_IMAGE = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const std::vector<UINT8> KEEP = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<UINT8> INSIDE = {4, 5};

bool RunsWhole(const uint8_t *Data, size_t Size) {
  uint32_t Hash = 0x811C9DC5;
  for (size_t Index = 0; Index < Size; ++Index) Hash = (Hash ^ Data[Index]) * 0x01000193;
  return Hash % WHOLE_RUN_EVERY == 0;
}

void PointArguments(rig::ShellSetup &Shell, UINTN Count, CHAR16 **Vector) {
  if (Shell.Uefi() != nullptr) {
    Shell.Uefi()->Parameters()->Argc = Count;
    Shell.Uefi()->Parameters()->Argv = Vector;
  } else {
    Shell.Legacy()->Interface()->Argc = Count;
    Shell.Legacy()->Interface()->Argv = Vector;
  }
}

bool IsLog(const std::u16string &Path) {
  const std::u16string Leaf = u"romwright.log";
  return Path.size() >= Leaf.size() && Path.compare(Path.size() - Leaf.size(), Leaf.size(), Leaf) == 0;
}

// The files on the volume that were not there before the run, but a log
// that -s keeps beside its image.
std::vector<std::u16string> FilesMade(const rig::FileSystemDouble &Volume) {
  std::vector<std::u16string> Made;
  for (const std::u16string &Path : Volume.FilePaths())
    if (Path != u"image.bin" && Path != u"keep.bin" && Path != u"dir\\file.bin" && !IsLog(Path))
      Made.push_back(Path);
  return Made;
}

// A log holds whole lines of printable ASCII.
bool WholeLines(const std::vector<UINT8> &Log) {
  if (Log.size() < 2 || Log[Log.size() - 2] != '\r' || Log.back() != '\n') return false;
  for (UINT8 Byte : Log)
    if ((Byte < 0x20 || Byte > 0x7E) && Byte != '\r' && Byte != '\n') return false;
  return true;
}

void Run(rig::Board &Board, bool Whole, UINTN Count, CHAR16 **Vector) {
  rig::FileSystemDouble &Volume = Board.Shell->Fs0;
  const std::vector<UINT8> &Flash = Board.Flash->Contents;
  Board.Flash->LogToFirmware = false;
  if (!Whole) Board.Firmware.PoolLimit = FLASH_SIZE - 1;
  Volume.AddFile(u"image.bin", Whole ? Flash : SMALL_IMAGE);
  Volume.AddFile(u"keep.bin", KEEP);
  Volume.AddFile(u"dir\\file.bin", INSIDE);
  Volume.AddDirectory(u"empty");
  PointArguments(*Board.Shell, Count, Vector);

  Board.Start();
  for (const std::string &Problem : Board.CleanReturnProblems()) fuzz::Fail(Problem.c_str());
  fuzz::Check((Whole ? Volume.ContentsOf(u"image.bin") == Flash
                     : Volume.ContentsOf(u"image.bin") == SMALL_IMAGE) &&
                  Volume.ContentsOf(u"keep.bin") == KEEP &&
                  Volume.ContentsOf(u"dir\\file.bin") == INSIDE && Volume.IsDirectory(u"dir") &&
                  Volume.IsDirectory(u"empty"),
              "an entry that was there changed");
  const bool SaidKept = Board.Firmware.Console.find(u"could not be deleted") != std::u16string::npos;
  for (const std::u16string &Path : Volume.FilePaths())
    if (IsLog(Path)) fuzz::Check(WholeLines(Volume.ContentsOf(Path)), "a log line is not whole");
  const std::vector<std::u16string> Made = FilesMade(Volume);
  for (const std::u16string &Path : Made)
    fuzz::Check(SaidKept || Volume.ContentsOf(Path) == Flash,
                "a file was left that is no whole backup");
  if (Board.Outcome.Status == EFI_SUCCESS &&
      Board.Firmware.Console.find(u"saved in") != std::u16string::npos)
    fuzz::Check(Made.size() == 1, "a backup said saved is not there");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const bool Whole = RunsWhole(Data, Size);
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();
  const rig::ShellKind Kind = (Mode & 1) != 0 ? rig::ShellKind::Legacy : rig::ShellKind::Uefi;
  const size_t Count = (Mode >> 1) & 7;
  const size_t Null = (Mode >> 4) & 7;
  std::vector<std::vector<CHAR16>> Arguments;
  for (size_t Index = 0; Index < Count; ++Index) Arguments.push_back(fuzz::Wide(In.Field()));
  std::vector<CHAR16 *> Argv;
  for (auto &Argument : Arguments) Argv.push_back(Argument.data());
  if (Null >= 1 && Null <= 6 && Null - 1 < Argv.size()) Argv[Null - 1] = nullptr;

  {
    rig::Board Board(rig::ROMDUMP, Kind, {}, std::move(Part()));
    Run(Board, Whole, Argv.size(), Null == 7 ? nullptr : Argv.data());
    Part() = std::move(Board.Flash->Contents);
  }
  return 0;
}
