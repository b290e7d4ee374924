"""How long `make report` takes over a box of 500 boards: a generated log.

The log holds three lines a board, as a day with power cuts leaves them (the
first meeting's go, an update found cut short, then already updated), on a
stick folder without backups, so the figure is the reading of the log, the
table and the checks, and the process start that a user waits for too;
each backup adds the hashing of its 8 MiB at the stick's read speed.
"""
import os
import statistics
import subprocess
import sys
import time

BOARDS = 500
RUNS = 5


def generated_log(boards=BOARDS):
    lines = []
    for board in range(boards):
        name = f"SN-BOX-{board:04d}"
        minute, second = divmod(board, 60)
        when = f"2026-12-22 {8 + minute // 60:02d}:{minute % 60:02d}:{second:02d}"
        lines += [f"{when}; board {name}; image new-firmware.bin; found not yet updated; "
                  "done backed up, update may go on; 4 blocks differ",
                  f"{when}; board {name}; image new-firmware.bin; found update cut short; "
                  "done update may go on to finish it; 3 blocks differ",
                  f"{when}; board {name}; image new-firmware.bin; found already updated; "
                  "done nothing to do; 0 blocks differ"]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def measure(figures, tree, workdir):
    folder = os.path.join(workdir, "report-500-boards")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "romwright.log"), "wb") as out:
        out.write(generated_log())
    command = [sys.executable, os.path.join(tree, "scripts", "stick_report.py"), "--stick", folder,
               "--width", "100"]
    seconds = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        seconds.append(time.perf_counter() - start)
    median = statistics.median(seconds)
    figures.say()
    figures.say(f"Stick report (make report over a generated log of {BOARDS} boards, {3 * BOARDS:,} lines, "
                "no backups; noisy)")
    figures.table(["what", "median s", "widest s"],
                  [["the whole command, process start included", f"{median:.3f}", f"{max(seconds):.3f}"]])
    figures.say(f"  goal: under 1 s; {RUNS} runs")
    figures.add("report", f"{BOARDS}_boards", "median_seconds", round(median, 4), "s", "noisy")
    figures.add("report", f"{BOARDS}_boards", "widest_seconds", round(max(seconds), 4), "s", "noisy")
