"""Wall times of the product on the emulated board, with the device model off.

Each case boots the IA32 board once per run (the stand-in shell starting the
utility the UEFI-shell way), with the flash driver's modelled time counted but
not spent, so that the clock measures the tool and the emulator. The console's
arrival times cut each boot into boot (QEMU start to the utility's start),
image load (to "Updating Firmware"), block loop (to "Update successful" or
"Already up to date") and the countdown with the power-off (to QEMU's exit).
"""
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "board"))

from harness import catalogue, flash_file, machine, session  # noqa: E402
from harness.images import change_blocks, current_firmware  # noqa: E402

PATH = r"fs0:\image.bin"
# name, arguments, blocks in which the image differs from the flash (None: no image)
CASES = [
    ("usage", ["-h"], None),
    ("up-to-date", [PATH], []),
    ("one-block", [PATH], [0x400]),
    ("every-16th", [PATH], range(0, flash_file.BLOCK_COUNT, 16)),
    ("all-blocks", [PATH], range(flash_file.BLOCK_COUNT)),
]
SEGMENTS = ("boot", "image load", "block loop", "countdown / power-off")
LOADED = catalogue.text("UPDATING_FIRMWARE").strip()
DONE = (catalogue.text("UPDATE_SUCCESSFUL").strip(), catalogue.text("ALREADY_UP_TO_DATE").strip())


class Arrivals:
    """The console with the moment each piece of it arrived."""

    def __init__(self):
        self.text = ""
        self.ends = []  # (end offset in text, monotonic time)

    def __call__(self, piece):
        self.text += piece
        self.ends.append((len(self.text), time.monotonic()))

    def time_of(self, needle, start=0):
        """When the end of the first needle at or after start arrived, and where it ends."""
        found = self.text.find(needle, start)
        if found == -1:
            return None, start
        end = found + len(needle)
        for offset, moment in self.ends:
            if offset >= end:
                return moment, end
        return None, start


def boot_once(build, workdir, case, part):
    name, arguments, blocks = case
    files = {}
    image = None
    if blocks is not None:
        image = change_blocks(part, blocks) if blocks else part
        files["image.bin"] = image
    steps = [session.LoadDriver(), session.Run(name, arguments)]
    arrivals = Arrivals()
    started = []
    original = machine.boot

    def timed_boot(*positional, **named):
        started.append(time.monotonic())  # QEMU starts right after this
        return original(*positional, **named)

    machine.boot = timed_boot
    try:
        before = time.monotonic()
        result = session.run_session("ia32-uefi", build, workdir, steps, part,
                                     setup=flash_file.BoardSetup(stall_percent=0, fast_waits=False),
                                     files=files,
                                     on_output=arrivals)
    finally:
        machine.boot = original
    start = started[0] if started else before
    end = start + result.boot.seconds
    problem = check(result, name, image, blocks)
    if problem:
        raise RuntimeError(f"board run {name}: {problem} (files in {workdir})")

    program, at = arrivals.time_of(session.RUN_MARKER + name)
    times = {"total": end - start, "boot": program - start}
    if image is None:
        times["countdown / power-off"] = end - program
    else:
        loaded, at = arrivals.time_of(LOADED, at)
        done = min(moment for moment in (arrivals.time_of(text, at)[0] for text in DONE) if moment)
        times.update({"image load": loaded - program, "block loop": done - loaded,
                      "countdown / power-off": end - done})
    counters = result.report.counters
    work = {operation: counters[operation]["calls"] for operation in ("read", "erase", "write")}
    return times, result.report.modelled_microseconds, work


def check(result, name, image, blocks):
    if not result.boot.powered_off:
        return "the board did not power off"
    if not result.report.driver_live:
        return "the flash driver did not start"
    run = result.runs.get(name)
    if run is None:
        return "the utility did not run"
    if blocks:  # an update: it ends in the power-off
        if run.status is not None or "Update successful" not in run.text:
            return f"no successful update (status {run.status})"
        top = flash_file.TOP_BLOCK * flash_file.BLOCK_SIZE
        if result.part_after[:top] != image[:top]:
            return "the flash does not equal the image"
    elif run.status != 0:
        return f"status {run.status:#x}"
    return None


def measure(figures, build, workdir, runs):
    part = current_firmware()
    board_dir = os.path.join(workdir, "board")
    times = {case[0]: [] for case in CASES}
    modelled = {}
    work = {}
    for number in range(runs):  # case by case in turn, so that drift spreads evenly
        for case in CASES:
            directory = os.path.join(board_dir, f"{case[0]}-{number + 1}")
            shutil.rmtree(directory, ignore_errors=True)
            measured, micros, calls = boot_once(build, directory, case, part)
            times[case[0]].append(measured)
            modelled[case[0]] = micros
            work[case[0]] = calls
            shutil.rmtree(directory, ignore_errors=True)

    figures.say()
    figures.say(f"Emulated board, device model off (IA32 OVMF in QEMU, TCG; seconds, median of {runs} "
                "boots; noisy)")
    rows = []
    for name, samples in times.items():
        row = [name]
        for segment in SEGMENTS + ("total",):
            values = [sample[segment] for sample in samples if segment in sample]
            if not values:
                row.append("-")
                continue
            median = statistics.median(values)
            row.append(figures.number(median, 2))
            figures.add("board", name, segment.replace(" / ", "_").replace(" ", "_") + "_median",
                        round(median, 3), "seconds", "noisy")
            figures.add("board", name, segment.replace(" / ", "_").replace(" ", "_") + "_spread",
                        round(max(values) - min(values), 3), "seconds", "noisy")
        rows.append(row)
    figures.table(["case"] + list(SEGMENTS) + ["total"], rows)
    spread, where = max((max(values) - min(values), f"{name}, total")
                        for name, samples in times.items()
                        for values in [[sample["total"] for sample in samples]])
    figures.say(f"  widest spread of a total over its boots: {spread:.2f} s ({where}); usage: all after "
                "the boot is power-off")

    figures.say()
    timing = flash_file.DEFAULT_TIMING
    figures.say(f"Modelled device time with the default timings (read {timing['read'] / 1000:g} ms, "
                f"erase {timing['erase'] / 1000:g} ms, program {timing['write'] / 1000:g} ms per "
                "4 KiB; exact)")
    rows = []
    for name, _, _ in CASES:
        calls = work[name]
        rows.append([name, figures.number(calls["read"]), figures.number(calls["erase"]),
                     figures.number(calls["write"]), figures.number(modelled[name] / 1e6, 3)])
        figures.add("device", name, "modelled_seconds", modelled[name] / 1e6, "seconds", "exact")
        for operation, count in calls.items():
            figures.add("device", name, f"driver_{operation}_calls", count, "count", "exact")
    figures.table(["case", "reads", "erases", "writes", "modelled s"], rows)
