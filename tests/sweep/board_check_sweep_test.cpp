// `Romdump -s IMAGEFILE` and `Romdump -i` whole from the image entry, under
// both shell doubles, on the sticks a technician meets: a board met for the
// first time, its backup there with the flash not yet updated, cut short,
// already updated or unknown, a temporary file left by a backup the power cut
// short, a board without identity; and a stick made by make stick, its
// manifest listing the board's model or another, giving another hash, or gone.
// Every allocation fails alone and then every allocation from it on; every
// SPI call fails in turn with an error and with a warning (a success); every
// file call fails in turn; on a first meeting, reads hand back a wrong byte
// with success or a warning; every SetInfo in turn answers success and does
// nothing, every GetInfo in turn misstates the size. Whatever failed, the run returns clean
// having only read the flash; a backup under the board's name is the flash as
// it was, and one that was there stays as it was; no file is made but the
// backup, its temporary name and the log, and the manifest and marker stay as
// they were; the go (5) or "already updated" (0)
// comes only from a finished check, with the backup there; a finding shown is
// the status returned; and the next run without faults on the same stick
// gives the answer a run without faults gives.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dump/stick_check.h"
#include "tests/sweep/dump_sweep_support.h"
#include "tests/sweep/sweep_support.h"
#include "tests/unit/board_check_fixture.h"

namespace {

using namespace check_test;
using rig::SpiOperation;

struct CheckScenario {
  const char *Name;
  bool ShowOnly;     // `Romdump -i` rather than `Romdump -s IMAGEFILE`
  bool Named;        // the board has a usable serial number
  Part (*Flash)();   // made when the case runs
  bool BackupThere;  // the board's backup is on the stick already
  bool Leftover;     // so is a temporary file a cut backup left
  EFI_STATUS Status; // what the run without faults returns
  const char *Finding;  // the message that classifies the flash (its lead, before any argument)
  // A stick made by make stick: its marker and a manifest for new.bin that
  // lists these boards ("": none), with the image's hash or another, or
  // that has gone.
  const char *Boards = nullptr;
  bool OtherHash = false;
  bool ManifestLost = false;
};

const CheckScenario SCENARIOS[] = {
    {"FirstMeeting", false, true, [] { return OldFirmware(); }, false, false,
     UPDATE_MAY_GO_ON_STATUS, "DUMP_FOUND_NOT_YET"},
    {"LeftoverTemporary", false, true, [] { return OldFirmware(); }, false, true,
     UPDATE_MAY_GO_ON_STATUS, "DUMP_FOUND_NOT_YET"},
    {"NotYetUpdated", false, true, [] { return OldFirmware(); }, true, false,
     UPDATE_MAY_GO_ON_STATUS, "DUMP_FOUND_NOT_YET"},
    {"CutShort", false, true, [] { return CutAtWrite(2, 2048); }, true, false,
     UPDATE_MAY_GO_ON_STATUS, "DUMP_FOUND_CUT_SHORT"},
    {"AlreadyUpdated", false, true, Updated, true, false, EFI_SUCCESS, "DUMP_FOUND_UPDATED"},
    {"Stop", false, true, [] { return WithBlocksChanged(OldFirmware(), {1, 2, 3}, 0x11); }, true,
     false, UNKNOWN_FLASH_STATUS, "DUMP_UNKNOWN_ADVICE"},
    {"NoIdentity", false, false, [] { return OldFirmware(); }, false, false,
     UPDATE_MAY_GO_ON_STATUS, "DUMP_FOUND_NOT_YET"},
    {"ShowIdentity", true, true, [] { return OldFirmware(); }, false, false, EFI_SUCCESS,
     "DUMP_BOARD_BACKUP"},
    {"ManifestFirstMeeting", false, true, [] { return OldFirmware(); }, false, false,
     UPDATE_MAY_GO_ON_STATUS, "DUMP_FOUND_NOT_YET", "Corvina 3"},
    {"ManifestUpdated", false, true, Updated, true, false, EFI_SUCCESS, "DUMP_FOUND_UPDATED", ""},
    {"ManifestOtherModel", false, true, [] { return OldFirmware(); }, false, false,
     WRONG_BOARD_STATUS, "DUMP_MODEL_ADVICE", "Corvina 9"},
    {"ManifestOtherHash", false, true, [] { return OldFirmware(); }, false, false,
     IMAGE_NOT_AS_MADE_STATUS, "DUMP_REBUILD_ADVICE", "Corvina 3", true},
    {"ManifestLost", false, true, [] { return OldFirmware(); }, false, false,
     MANIFEST_LOST_STATUS, "DUMP_REBUILD_ADVICE", "", false, true},
};

const std::u16string MANIFEST = u"romwright.sha256";
const std::u16string MARKER = u"romwright-stick.id";

Part ManifestOf(const CheckScenario &Plan) {
  std::string Text = "# romwright manifest 1\n# size 8388608\n";
  for (std::string Boards = Plan.Boards; !Boards.empty();) {
    const size_t End = std::min(Boards.find(';'), Boards.size());
    Text += "# board " + Boards.substr(0, End) + "\n";
    Boards.erase(0, End + 1);
  }
  Text += (Plan.OtherHash ? HashOf(OldFirmware()) : HashOf(NewFirmware())) + "  new.bin\n";
  return Part(Text.begin(), Text.end());
}

std::u16string BackupOf(const CheckScenario &Plan) {
  return Plan.Named ? BOARD_1 : u"backup.bin";
}
std::u16string TemporaryOf(const CheckScenario &Plan) {
  return Plan.Named ? BOARD_1_TEMPORARY : u"backup.tmp";
}

using StickFiles = std::vector<std::pair<std::u16string, Part>>;

// The board of the scenario, the stick as the scenario has it before the
// run, or holding Files beside the image.
class ScenarioBoard : public CheckBoard {
 public:
  ScenarioBoard(ShellKind Kind, const CheckScenario &Plan, const Part &Flash,
                const StickFiles &Files)
      : CheckBoard(Kind, Plan.ShowOnly ? rig::Args{u"-i"} : rig::Args{u"-s", IMAGE},
                   Plan.Named ? "RWA-0001" : "To be filled by O.E.M.", Flash,
                   Plan.Named ? BOARD_UUID : rig::SmbiosUuid{}) {
    for (const auto &[Path, Contents] : Files) Shell->Fs0.AddFile(Path, Contents);
  }
  ScenarioBoard(ShellKind Kind, const CheckScenario &Plan, const Part &Flash)
      : ScenarioBoard(Kind, Plan, Flash, ScenarioFiles(Plan)) {}

  std::vector<std::u16string> EntriesBefore;  // filled by the caller, before the run

 private:
  static StickFiles ScenarioFiles(const CheckScenario &Plan) {
    StickFiles Files;
    if (Plan.BackupThere) Files.emplace_back(BackupOf(Plan), OldFirmware());
    if (Plan.Leftover) Files.emplace_back(TemporaryOf(Plan), Part(1000, 0x55));
    if (Plan.Boards != nullptr) {
      Files.emplace_back(MARKER, Part(20, 'm'));
      if (!Plan.ManifestLost) Files.emplace_back(MANIFEST, ManifestOf(Plan));
    }
    return Files;
  }
};

std::string StatusText(EFI_STATUS Status) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%#llx", static_cast<unsigned long long>(Status));
  return Text;
}

// Whether the console shows the scenario's finding (the usage mentions the
// statuses too, so -s looks only past the start of the comparison).
bool FindingShown(const CheckBoard &Run, const CheckScenario &Plan) {
  const std::string Console = Run.Console();
  const size_t From = Plan.ShowOnly ? 0 : Console.find(Lead("DUMP_COMPARING_BOTH"));
  return From != std::string::npos && Console.find(Lead(Plan.Finding), From) != std::string::npos;
}

// What the run without faults makes: its allocations, the protocols it
// leaves open and its SPI calls of each kind.
struct Baseline {
  size_t Allocations = 0;
  size_t OpensLeft = 0;
  size_t Calls[3] = {0, 0, 0};  // reads, writes, erases
  size_t GetInfos = 0;          // of the stick's file system
  size_t SetInfos = 0;
};

// Reads of the flash that got through.
size_t GoodReads(const CheckBoard &Run) {
  size_t Count = 0;
  for (const rig::SpiCall &Call : Run.Flash->Calls)
    Count += Call.Operation == SpiOperation::Read && !EFI_ERROR(Call.Status);
  return Count;
}

// What a run of the scenario may not leave, whatever failed inside it,
// against what the run without faults made (Counts; none for that run).
std::vector<std::string> CheckRunProblems(const CheckBoard &Run, const CheckScenario &Plan,
                                          const Baseline *Counts) {
  std::vector<std::string> Problems = Run.CleanReturnProblems();
  if (Counts != nullptr && Run.Outcome.Returned && Run.Firmware.OpenCount() > Counts->OpensLeft)
    Problems.push_back("a protocol left open");
  const rig::FileSystemDouble &Stick = Run.Shell->Fs0;
  const std::u16string Backup = BackupOf(Plan);
  const std::u16string Temporary = TemporaryOf(Plan);
  if (Stick.ContentsOf(u"new.bin") != NewFirmware()) Problems.push_back("the image changed");
  if (Plan.Boards != nullptr &&
      (Stick.Exists(MANIFEST) == Plan.ManifestLost || Stick.ContentsOf(MARKER) != Part(20, 'm') ||
       (!Plan.ManifestLost && Stick.ContentsOf(MANIFEST) != ManifestOf(Plan))))
    Problems.push_back("the manifest or the marker changed");
  const bool Kept = Stick.Exists(Backup) && !Stick.IsDirectory(Backup);
  if (Plan.BackupThere && (!Kept || Stick.ContentsOf(Backup) != OldFirmware()))
    Problems.push_back("the backup that was there changed");
  if (!Plan.BackupThere && Kept && Stick.ContentsOf(Backup) != Run.Flash->Contents)
    Problems.push_back("a backup that is not the flash as it was");
  if (Stick.Exists(u"backups") && !Stick.IsDirectory(u"backups"))
    Problems.push_back("backups is a file");
  for (const std::u16string &File : Stick.FilePaths())
    if (File != u"new.bin" && File != Backup && File != Temporary && File != u"romwright.log" &&
        (Plan.Boards == nullptr || (File != MANIFEST && File != MARKER)))
      Problems.push_back("made " + rig::Narrow(File));
  if (Plan.ShowOnly) {
    if (!Run.Flash->Calls.empty()) Problems.push_back("-i read the flash");
    if (Stick.FilePaths().size() != (Plan.Boards == nullptr ? 1u : 3u) || Stick.Exists(u"backups"))
      Problems.push_back("-i made an entry");
  }

  const EFI_STATUS Status = Run.Outcome.Status;
  if (Run.Outcome.Returned && !EFI_ERROR(Status)) {
    if (Status != Plan.Status)
      Problems.push_back("status " + StatusText(Status) + " where the check gives " +
                         StatusText(Plan.Status));
    if (!Plan.ShowOnly && !Kept) Problems.push_back("status " + StatusText(Status) + " without a backup");
    if (!Plan.ShowOnly && Stick.Exists(Temporary))
      Problems.push_back("a temporary file left by a finished check");
    if (Counts != nullptr && GoodReads(Run) < Counts->Calls[0])
      Problems.push_back("status " + StatusText(Status) + " with the flash not read in full");
  }
  if (Run.Outcome.Returned && FindingShown(Run, Plan) && Status != Plan.Status)
    Problems.push_back("the finding shown, and status " + StatusText(Status));
  return Problems;
}

// The same stick on the same board again, without faults: the answer of a
// run without faults, the backup the flash as it was first backed up, no
// temporary file left. Only one board lives at a time, so this one takes
// the place of Run's (the forked child's copy of it).
std::vector<std::string> NextRunProblems(std::unique_ptr<ScenarioBoard> &Run,
                                         const CheckScenario &Plan) {
  const ShellKind Kind = Run->Kind;
  const Part Flash = Run->Flash->Contents;
  StickFiles Files;
  for (const std::u16string &File : Run->Shell->Fs0.FilePaths())
    if (File != u"new.bin") Files.emplace_back(File, Run->Shell->Fs0.ContentsOf(File));
  Run.reset();
  ScenarioBoard Next(Kind, Plan, Flash, Files);
  Next.Start();
  std::vector<std::string> Problems;
  for (const std::string &Problem : Next.CleanReturnProblems())
    Problems.push_back("the next run: " + Problem);
  if (Next.Outcome.Status != Plan.Status)
    Problems.push_back("the next run: status " + StatusText(Next.Outcome.Status));
  const std::u16string Backup = BackupOf(Plan);
  if (!Next.Shell->Fs0.Exists(Backup) || Next.Shell->Fs0.ContentsOf(Backup) != OldFirmware())
    Problems.push_back("the next run: no backup equal to the flash as it was");
  if (Next.Shell->Fs0.Exists(TemporaryOf(Plan)))
    Problems.push_back("the next run: the temporary file stays");
  return Problems;
}

// The stick's entries but the log, which no run reads: where a run leaves
// them as they were, the next run is the run without faults.
std::vector<std::u16string> Entries(const CheckBoard &Run) {
  std::vector<std::u16string> Found;
  for (const std::u16string &File : Run.Shell->Fs0.FilePaths())
    if (File != u"romwright.log") Found.push_back(File);
  if (Run.Shell->Fs0.IsDirectory(u"backups")) Found.push_back(u"backups\\");
  std::sort(Found.begin(), Found.end());
  return Found;
}

// Both of the above; the next run only where the fault changed the answer
// and left the stick otherwise than it found it.
std::vector<std::string> Problems(std::unique_ptr<ScenarioBoard> &Run, const CheckScenario &Plan,
                                  const Baseline &Counts) {
  std::vector<std::string> Found = CheckRunProblems(*Run, Plan, &Counts);
  if (!Plan.ShowOnly && Found.empty() && Run->Outcome.Status != Plan.Status &&
      Entries(*Run) != Run->EntriesBefore) {
    const std::vector<std::string> Next = NextRunProblems(Run, Plan);
    Found.insert(Found.end(), Next.begin(), Next.end());
  }
  return Found;
}

Baseline RunWithoutFaults(ScenarioBoard &Run, const CheckScenario &Plan) {
  Baseline Counts;
  const sweep::CaseResult Result = sweep::RunForked([&](std::string *Note) {
    Run.Start();
    *Note = std::to_string(Run.Firmware.AllocationCalls) + " " +
            std::to_string(Run.Firmware.OpenCount()) + " " +
            std::to_string(Run.Flash->Count(SpiOperation::Read)) + " " +
            std::to_string(Run.Flash->Count(SpiOperation::Write)) + " " +
            std::to_string(Run.Flash->Count(SpiOperation::Erase)) + " " +
            std::to_string(Run.Shell->Fs0.Calls(rig::FileCall::GetInfo)) + " " +
            std::to_string(Run.Shell->Fs0.Calls(rig::FileCall::SetInfo));
    std::vector<std::string> Found = CheckRunProblems(Run, Plan, nullptr);
    if (Run.Outcome.Status != Plan.Status)
      Found.push_back("the run without faults: status " + StatusText(Run.Outcome.Status));
    return Found;
  });
  EXPECT_TRUE(Result.Passed) << Result.Report;
  EXPECT_EQ(7, std::sscanf(Result.Report.c_str(), "%zu %zu %zu %zu %zu %zu %zu",
                           &Counts.Allocations, &Counts.OpensLeft, &Counts.Calls[0],
                           &Counts.Calls[1], &Counts.Calls[2], &Counts.GetInfos,
                           &Counts.SetInfos));
  return Counts;
}

using SweepCase = std::tuple<ShellKind, size_t>;

// Each case's board, its stick as the scenario has it, and what its run
// without faults makes; each case then runs on a copy of it, forked.
class CheckSweep : public ::testing::TestWithParam<SweepCase> {
 public:
  static void SetUpTestSuite() {
    // Every run allocates and frees several 8 MiB buffers: kept in the heap,
    // they cost fewer page faults.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }

  void SetUp() override {
    Run = std::make_unique<ScenarioBoard>(std::get<0>(GetParam()), Plan, Plan.Flash());
    Run->EntriesBefore = Entries(*Run);
    Counts = RunWithoutFaults(*Run, Plan);
  }

  const CheckScenario &Plan = SCENARIOS[std::get<1>(GetParam())];
  std::unique_ptr<ScenarioBoard> Run;
  Baseline Counts;
};

std::string SweepCaseName(const ::testing::TestParamInfo<SweepCase> &Info) {
  return std::string(KindName(std::get<0>(Info.param))) + "_" +
         SCENARIOS[std::get<1>(Info.param)].Name;
}

const char *const OPERATIONS[] = {"read", "write", "erase"};

// Allocation N alone fails, and then every allocation from N on: for N =
// 1, 2, ... until a run no longer reaches N. Then every SPI call of the run
// without faults fails in turn, once with an error (the check stops with
// that status) and once with a warning (a success: the run is the run
// without faults); `-i` makes none.
class BoardCheckSweep : public CheckSweep {
 protected:
  void RunOutOfPool() {
    // The sample: the middle point and the first alone, and every one from
    // the last on (the log's, the finding made already); under the
    // sanitizers the middle alone and from the last on.
    const size_t Points = Counts.Allocations;
    sweep::FailureLog Failures;
    const size_t Runs = sweep::SweepAllocations(
        Points, sweep::Thinned({1 + Points / 2, 1}, 1), {Points}, "", &Failures,
        [&](size_t N, bool FromOn, bool *Reached) {
          sweep::FailAllocations(Run->Firmware, N, FromOn);
          Run->Start();
          *Reached = Run->Firmware.AllocationCalls >= N;
          return Problems(Run, Plan, Counts);
        });
    std::printf("allocation sweep Romdump %s/%s: %zu allocation points, %zu runs, %zu failed\n",
                KindName(Run->Kind), Plan.Name, Points, Runs, Failures.Count());
  }

  void FailSpiCalls() {
    sweep::FailureLog Failures;
    size_t Positions = 0;
    size_t Runs = 0;
    for (const EFI_STATUS Status : {EFI_DEVICE_ERROR, EFI_WARN_STALE_DATA}) {
      for (const SpiOperation Operation :
           {SpiOperation::Read, SpiOperation::Write, SpiOperation::Erase}) {
        const size_t Made = Counts.Calls[static_cast<size_t>(Operation)];
        if (EFI_ERROR(Status)) Positions += Made;
        // The sample: the last and the first failing, and the middle one
        // warning (after a first meeting's backup, the finding's first
        // read); under the sanitizers the last failing.
        const std::vector<size_t> Picks =
            sweep::FullSweep()  ? sweep::Sample(1, Made, Made)
            : Made == 0         ? std::vector<size_t>{}
            : EFI_ERROR(Status) ? sweep::Thinned({Made, 1}, 1)
                                : sweep::Thinned({Made / 2 + 1}, 0);
        for (size_t Nth : Picks) {
          const sweep::CaseResult Result = sweep::RunForked([&](std::string *) {
            Run->Flash->FailNth(Operation, Nth, Status);
            Run->Start();
            const EFI_STATUS Expected = EFI_ERROR(Status) ? Status : Plan.Status;
            const EFI_STATUS Returned = Run->Outcome.Status;
            std::vector<std::string> Found = Problems(Run, Plan, Counts);
            if (Returned != Expected) Found.push_back("status " + StatusText(Returned));
            return Found;
          });
          ++Runs;
          Failures.Add(std::string(OPERATIONS[static_cast<size_t>(Operation)]) + " " +
                           std::to_string(Nth) + (EFI_ERROR(Status) ? " error" : " warning"),
                       Result);
        }
      }
    }
    std::printf("SPI sweep Romdump %s/%s: %zu SPI calls, %zu runs, %zu failed\n",
                KindName(Run->Kind), Plan.Name, Positions, Runs, Failures.Count());
  }

  // One run of the scenario with a fault that answers success: what no run
  // may leave, and the status (Expected; 0: any that CheckRunProblems takes).
  void RunAnswering(sweep::FailureLog *Failures, const std::string &What,
                    const std::function<void(ScenarioBoard &)> &Arrange, EFI_STATUS Expected) {
    const sweep::CaseResult Result = sweep::RunForked([&](std::string *) {
      Arrange(*Run);
      Run->Start();
      // Problems may put the next run in the board's place.
      const EFI_STATUS Returned = Run->Outcome.Status;
      std::vector<std::string> Found = Problems(Run, Plan, Counts);
      if (Expected != 0 && Returned != Expected) Found.push_back("status " + StatusText(Returned));
      return Found;
    });
    Failures->Add(What, Result);
  }

  // On a first meeting, one read of the flash hands back a wrong byte,
  // saying success or a warning: the two reads disagree, and no copy is
  // kept. In full every eighth read of both passes, the first and last of
  // each; the sample the finding's first.
  void MisreadFlash() {
    if (Plan.ShowOnly || Plan.BackupThere || EFI_ERROR(Plan.Status)) return;
    const size_t Reads = Counts.Calls[0];
    std::vector<size_t> Picks = {FLASH_BLOCK_COUNT + 1};
    if (sweep::FullSweep()) {
      Picks = {1, FLASH_BLOCK_COUNT, FLASH_BLOCK_COUNT + 1, Reads};
      for (size_t Nth = 8; Nth < Reads; Nth += 8) Picks.push_back(Nth);
    }
    sweep::FailureLog Failures;
    size_t Runs = 0;
    for (const EFI_STATUS Answer : {EFI_SUCCESS, EFI_WARN_STALE_DATA})
      for (size_t Nth : Picks) {
        RunAnswering(&Failures, "misread " + std::to_string(Nth) + " " + StatusText(Answer),
                     [&](ScenarioBoard &Board) { Board.Flash->MisreadNth(Nth, Answer); },
                     FLASH_READS_DISAGREE_STATUS);
        ++Runs;
      }
    std::printf("misread sweep Romdump %s/%s: %zu reads, %zu runs, %zu failed\n",
                KindName(Run->Kind), Plan.Name, Reads, Runs, Failures.Count());
  }

  // Each SetInfo of the stick's file system in turn answers success and
  // does nothing (a rename reported done but not done), and each GetInfo in
  // turn hands back a record that says half the size.
  void MisanswerFileCalls() {
    if (Plan.ShowOnly) return;
    sweep::FailureLog Failures;
    size_t Runs = 0;
    for (size_t Nth = 1; Nth <= Counts.SetInfos; ++Nth, ++Runs)
      RunAnswering(&Failures, "SetInfo " + std::to_string(Nth) + " not done",
                   [Nth](ScenarioBoard &Board) {
                     Board.Shell->Fs0.Inject(rig::FileCall::SetInfo, EFI_SUCCESS, Nth);
                   },
                   0);
    const std::vector<size_t> Picks = sweep::FullSweep()
                                          ? sweep::Sample(1, Counts.GetInfos, Counts.GetInfos)
                                          : std::vector<size_t>{Counts.GetInfos / 2 + 1};
    for (size_t Nth : Picks) {
      RunAnswering(&Failures, "GetInfo " + std::to_string(Nth) + " half the size",
                   [Nth](ScenarioBoard &Board) {
                     Board.Shell->Fs0.MisreportSizeAt(Nth, FLASH_SIZE / 2);
                   },
                   0);
      ++Runs;
    }
    std::printf("file answer sweep Romdump %s/%s: %zu SetInfo, %zu GetInfo, %zu runs, %zu failed\n",
                KindName(Run->Kind), Plan.Name, Counts.SetInfos, Counts.GetInfos, Runs,
                Failures.Count());
  }

  // Every file call of the run without faults fails in turn with an error,
  // on every stick of `-s` in the full sweep; the sample takes the first
  // and last call of each kind (under the sanitizers the last) of a first
  // meeting on a make-stick stick, which makes every kind of call.
  void FailFileCalls() {
    if (Plan.ShowOnly ||
        (!sweep::FullSweep() && std::string(Plan.Name) != "ManifestFirstMeeting"))
      return;
    std::vector<size_t> Made;
    const sweep::CaseResult Baseline = sweep::RunForked([&](std::string *Note) {
      Run->Start();
      for (rig::FileCall Call : dump_sweep::CALLS)
        *Note += std::to_string(Run->Shell->Fs0.Calls(Call)) + " ";
      return std::vector<std::string>{};
    });
    for (size_t At = 0, Count = 0; Made.size() < std::size(dump_sweep::CALLS); At += Count) {
      size_t Calls = 0;
      int Used = 0;
      if (std::sscanf(Baseline.Report.c_str() + At, "%zu %n", &Calls, &Used) != 1) break;
      Count = static_cast<size_t>(Used);
      Made.push_back(Calls);
    }
    ASSERT_EQ(std::size(dump_sweep::CALLS), Made.size()) << Baseline.Report;
    sweep::FailureLog Failures;
    size_t Runs = 0;
    for (size_t Kind = 0; Kind < Made.size(); ++Kind) {
      const rig::FileCall Call = dump_sweep::CALLS[Kind];
      const std::vector<size_t> Picks = sweep::FullSweep() ? sweep::Sample(1, Made[Kind], Made[Kind])
                                        : Made[Kind] == 0  ? std::vector<size_t>{}
                                                           : sweep::Thinned({Made[Kind], 1}, 1);
      for (size_t Nth : Picks) {
        const sweep::CaseResult Result = sweep::RunForked([&](std::string *) {
          Run->Shell->Fs0.Inject(Call, EFI_DEVICE_ERROR, Nth);
          Run->Start();
          return Problems(Run, Plan, Counts);
        });
        ++Runs;
        Failures.Add(std::string(dump_sweep::CallName(Call)) + " " + std::to_string(Nth), Result);
      }
    }
    std::printf("file sweep Romdump %s/%s: %zu runs, %zu failed\n", KindName(Run->Kind), Plan.Name,
                Runs, Failures.Count());
  }
};

TEST_P(BoardCheckSweep, EveryFaultLeavesTheStickSound) {
  if (HasFailure()) return;
  RunOutOfPool();
  FailSpiCalls();
  FailFileCalls();
  MisreadFlash();
  MisanswerFileCalls();
}

INSTANTIATE_TEST_SUITE_P(Sticks, BoardCheckSweep,
                         ::testing::Combine(::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                                            ::testing::Range<size_t>(0, std::size(SCENARIOS))),
                         SweepCaseName);

}  // namespace
