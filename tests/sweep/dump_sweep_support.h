// What Romdump's sweeps share: the scenarios they run, and what no run of
// them may leave behind, whatever failed inside it.
#pragma once

#include <string>
#include <vector>

#include "tests/unit/dump_fixture.h"

namespace dump_sweep {

using namespace dump_test;
using rig::FileCall;

inline const std::u16string NESTED = u"fs0:\\backups\\board\\flash.bin";
inline const char16_t *const FOLDERS[] = {u"backups", u"backups\\board"};

// A file's Close always closes it, and its Delete closes it whether or not
// the file goes (a refused delete is a scenario of its own): those two are
// not failed in turn.
inline constexpr FileCall CALLS[] = {FileCall::OpenVolume, FileCall::Open,        FileCall::Read,
                              FileCall::Write,      FileCall::GetPosition, FileCall::SetPosition,
                              FileCall::GetInfo,    FileCall::SetInfo,     FileCall::Flush};

inline const char *CallName(FileCall Call) {
  static const char *const NAMES[] = {"OpenVolume", "Open",        "Close",   "Delete",
                                      "Read",       "Write",       "GetPosition",
                                      "SetPosition", "GetInfo",    "SetInfo", "Flush"};
  return NAMES[static_cast<size_t>(Call)];
}

inline bool Said(const DumpBoard &Run, const std::u16string &Text) {
  return Run.Firmware.Console.find(Text) != std::u16string::npos;
}

// What a backup run to NESTED, or a compare, may not leave behind.
inline std::vector<std::string> DumpRunProblems(const DumpBoard &Run, bool Backup) {
  std::vector<std::string> Problems = Run.CleanReturnProblems();
  const rig::FileSystemDouble &Volume = Run.Shell->Fs0;
  if (Volume.ContentsOf(u"image.bin") != Run.Part || !Volume.IsDirectory(u"images"))
    Problems.push_back("an entry that was there changed");
  for (const char16_t *Folder : FOLDERS)
    if (Volume.Exists(Folder) && !Volume.IsDirectory(Folder))
      Problems.push_back(rig::Narrow(Folder) + " is a file");
  if (!Backup) {
    if (Volume.FilePaths().size() != 1 || Volume.Exists(u"backups"))
      Problems.push_back("the compare made an entry");
    return Problems;
  }
  const bool Saved = Run.Outcome.Returned && Run.Outcome.Status == EFI_SUCCESS;
  const bool Kept =
      Said(Run, u"The incomplete file " + NESTED + u" could not be deleted: delete it.");
  if (Saved && (!Run.Exists(NESTED) || Run.ContentsOf(NESTED) != Run.Part))
    Problems.push_back("success without a whole backup");
  if (!Saved && !Kept && Run.Exists(NESTED))
    Problems.push_back("a failed backup left its file, unsaid");
  // Folders go the way files do: where deletes are refused, empty ones stay.
  if (!Saved && !Kept && !Volume.DeleteRefused && Volume.Exists(u"backups"))
    Problems.push_back("a failed backup left a folder made for it");
  if (!Kept && Said(Run, u"could not be deleted")) Problems.push_back("a kept file not named");
  return Problems;
}

// A backup into folders it has to make, the same with every delete refused
// (a failed delete still closes the handle), and a compare.
enum class Scenario { Backup, BackupDeleteRefused, Compare };
inline const char *const SCENARIO_NAMES[] = {"Backup", "BackupDeleteRefused", "Compare"};

inline void Arrange(DumpBoard &Run, Scenario Plan) {
  Run.Shell->Fs0.DeleteRefused = Plan == Scenario::BackupDeleteRefused;
}

inline Args ArgumentsOf(Scenario Plan) {
  return Plan == Scenario::Compare ? Args{u"-c", IMAGE} : Args{NESTED};
}

inline std::string CaseName(ShellKind Kind, Scenario Plan) {
  return std::string(KindName(Kind)) + "_" + SCENARIO_NAMES[static_cast<size_t>(Plan)];
}

}  // namespace dump_sweep
