// What the fault sweeps share: each case runs in a forked child, so that a
// crash fails that case instead of ending the test program; the checks every
// whole run must pass whatever failed inside it; and the choice between the
// full sweep and the short sample that CTest runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/unit/board_fixture.h"

namespace sweep {

// ROMWRIGHT_SWEEP=full sweeps every position; otherwise a sample of them.
inline bool FullSweep() {
  const char *Mode = std::getenv("ROMWRIGHT_SWEEP");
  return Mode != nullptr && std::string(Mode) == "full";
}

// Whether this program runs under AddressSanitizer, where every run costs
// several times more: its CTest samples may be thinner.
constexpr bool UNDER_SANITIZER =
#ifdef __SANITIZE_ADDRESS__
    true;
#else
    false;
#endif

// Spread picks of Count from [First, Last]: the first few, the last few
// and evenly spaced ones between.
inline std::vector<size_t> Sample(size_t First, size_t Last, size_t Count) {
  std::vector<size_t> Picks;
  if (Last < First) return Picks;
  const size_t Span = Last - First + 1;
  if (Span <= Count) {
    for (size_t Value = First; Value <= Last; ++Value) Picks.push_back(Value);
    return Picks;
  }
  const size_t Edge = Count / 4;
  for (size_t Step = 0; Step < Edge; ++Step) Picks.push_back(First + Step);
  for (size_t Step = 0; Step + 2 * Edge < Count; ++Step)
    Picks.push_back(First + Edge + Step * (Span - 2 * Edge) / (Count - 2 * Edge));
  for (size_t Step = Edge; Step > 0; --Step) Picks.push_back(Last + 1 - Step);
  std::sort(Picks.begin(), Picks.end());
  Picks.erase(std::unique(Picks.begin(), Picks.end()), Picks.end());
  return Picks;
}

struct CaseResult {
  bool Passed = false;
  std::string Report;  // what the child wrote: its findings, or why it died
};

// Runs Case in a child process. Case returns its findings (empty: none) and
// may fill Note, which comes back in Report on success too; a failed gtest
// check inside the child also fails the case.
inline CaseResult RunForked(const std::function<std::vector<std::string>(std::string *)> &Case) {
  CaseResult Result;
  int Channel[2];
  if (pipe(Channel) != 0) {
    Result.Report = "no pipe";
    return Result;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t Child = fork();
  if (Child < 0) {
    Result.Report = "no fork";
    return Result;
  }
  if (Child == 0) {
    close(Channel[0]);
    // Assertion results recorded before the fork are the parent's, not this case's.
    const ::testing::TestResult &Results =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int Before = Results.total_part_count();
    std::string Note;
    std::vector<std::string> Findings = Case(&Note);
    for (int Index = Before; Index < Results.total_part_count(); ++Index)
      if (Results.GetTestPartResult(Index).failed())
        Findings.push_back(std::string("rig check: ") + Results.GetTestPartResult(Index).summary());
    std::string Text = Findings.empty() ? "ok " + Note : "";
    for (const std::string &Finding : Findings) Text += Finding + "; ";
    for (size_t Done = 0; Done < Text.size();) {
      const ssize_t Wrote = write(Channel[1], Text.data() + Done, Text.size() - Done);
      if (Wrote <= 0) break;
      Done += static_cast<size_t>(Wrote);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(Findings.empty() ? 0 : 1);
  }
  close(Channel[1]);
  char Buffer[512];
  for (ssize_t Read; (Read = read(Channel[0], Buffer, sizeof Buffer)) > 0;)
    Result.Report.append(Buffer, static_cast<size_t>(Read));
  close(Channel[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status)) {
    Result.Report = "crashed with signal " + std::to_string(WTERMSIG(Status));
  } else if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    if (Result.Report.empty())
      Result.Report = "exited with status " + std::to_string(WEXITSTATUS(Status));
  } else {
    Result.Passed = Result.Report.compare(0, 2, "ok") == 0;
    if (Result.Passed) Result.Report.erase(0, Result.Report.size() > 3 ? 3 : 2);
  }
  return Result;
}

// Counts failed cases and reports the first few in full.
class FailureLog {
 public:
  void Add(const std::string &Case, const CaseResult &Result) {
    if (Result.Passed) return;
    if (++Failed <= 10) ADD_FAILURE() << Case << ": " << Result.Report;
  }
  size_t Count() const { return Failed; }

 private:
  size_t Failed = 0;
};

// Allocation N alone failing, or every allocation from N on.
inline void FailAllocations(rig::HostFirmware &Firmware, size_t N, bool FromOn) {
  if (FromOn)
    Firmware.FailAllocationsFrom(N);
  else
    Firmware.FailAllocation(N);
}

// Runs one case of an allocation sweep in the child: fails allocation N
// (and every one after it, FromOn), runs, says whether the run reached N
// and returns what went wrong.
using AllocationCase = std::function<std::vector<std::string>(size_t N, bool FromOn, bool *Reached)>;

// The allocation sweep of a whole run whose run without failures makes
// Points allocations: allocation N alone fails, then every allocation from
// N on. The full sweep tries N = 1, 2, ... until a run no longer reaches N;
// the sample the picks given for each way. Every case runs forked, and each
// that fails goes to Failures, named after Label. Returns the runs made.
inline size_t SweepAllocations(size_t Points, const std::vector<size_t> &Alone,
                               const std::vector<size_t> &FromOn, const std::string &Label,
                               FailureLog *Failures, const AllocationCase &Case) {
  size_t Runs = 0;
  for (const bool From : {false, true}) {
    const std::vector<size_t> &Picks = From ? FromOn : Alone;
    for (size_t Step = 0; FullSweep() || Step < Picks.size(); ++Step) {
      const size_t N = FullSweep() ? Step + 1 : Picks[Step];
      const CaseResult Result = RunForked([&](std::string *Note) {
        bool Reached = false;
        std::vector<std::string> Problems = Case(N, From, &Reached);
        *Note = Reached ? "reached" : "not reached";
        return Problems;
      });
      ++Runs;
      Failures->Add(Label + (From ? "from " : "alone ") + std::to_string(N), Result);
      if (FullSweep() && (Result.Report == "not reached" || N > 4 * Points + 16)) break;
    }
  }
  return Runs;
}

// The checks of every whole run, whatever went wrong inside it. The shell
// protocols that shutdown closes must be closed; the entry's own opens are
// left open by design, so no more opens may remain than OpensLeft, what the
// run without failures leaves.
inline std::vector<std::string> WholeRunProblems(board_test::Board &Run, size_t OpensLeft) {
  std::vector<std::string> Problems;
  rig::HostFirmware &Firmware = Run.Firmware;
  const rig::RunOutcome &Outcome = Run.Outcome;
  const size_t Top = rig::SpiFlashDouble::TOP_BLOCK_OFFSET;

  if (!Outcome.Returned && !Outcome.PoweredOff) Problems.push_back("neither returned nor powered off");
  // A run that returns must return clean; the TPL and the top block are
  // checked however the run ended.
  const std::vector<std::string> Found =
      Outcome.Returned ? Run.CleanReturnProblems() : Run.RunProblems();
  Problems.insert(Problems.end(), Found.begin(), Found.end());
  if (Outcome.Returned && Firmware.OpenCount() > OpensLeft) Problems.push_back("a protocol left open");

  // Only the progress dots may reach the console at the raised level.
  bool Raised = false;
  for (const std::string &Line : Firmware.Events) {
    if (Line.compare(0, 9, "RaiseTPL ") == 0) Raised = true;
    if (Line.compare(0, 11, "RestoreTPL ") == 0) Raised = Line != "RestoreTPL 4";
    if (Raised && Line.compare(0, 4, "Out ") == 0 && Line != "Out .")
      Problems.push_back("printed at the raised level: " + Line.substr(4));
  }

  if (Run.Flash) {
    const std::vector<UINT8> &Flash = Run.Flash->Contents;
    // Success counts once the update has begun (the level was raised for
    // it), so that a run ending earlier with EFI_SUCCESS (help, a lone "-m"
    // value) is never taken for a finished update.
    const bool UpdateBegun = std::find_if(Firmware.Events.begin(), Firmware.Events.end(),
                                          [](const std::string &Line) {
                                            return Line.compare(0, 9, "RaiseTPL ") == 0;
                                          }) != Firmware.Events.end();
    const bool Succeeded =
        Outcome.PoweredOff || (Outcome.Returned && Outcome.Status == EFI_SUCCESS && UpdateBegun);
    const bool UpdateAsked = Run.Arguments.size() == 1 && Run.Arguments[0] == board_test::IMAGE;
    if (Succeeded && UpdateAsked &&
        !std::equal(Run.Image.begin(), Run.Image.begin() + Top, Flash.begin()))
      Problems.push_back("success with a differing block unwritten");
    if (!UpdateAsked && !Run.FlashUntouched()) Problems.push_back("the flash changed without an image");
  }
  return Problems;
}

}  // namespace sweep
