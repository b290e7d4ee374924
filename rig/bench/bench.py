#!/usr/bin/env python3
"""`make bench`: what an update costs, measured on this machine.

Prints a table and writes the same figures as CSV (build/bench/bench.csv,
the table beside it as bench.txt):

- SPI work of whole runs in the host rig for four delta patterns, against the
  least an update in 4 KiB blocks can do (exact);
- instructions per compared and per rewritten block, from callgrind on the
  product compiled as the image compiles it, split into product and rig,
  against the C library's memcpy + memcmp and a 1 ms read on a 400 MHz core
  (exact for this compiler and C library);
- instructions per byte the image's SHA-256 hashes (callgrind, the product
  as the image compiles it; goal at most 64), and what hashing the 8 MiB
  image adds to Romdump -s on the modelled 400 MHz board, against the 2,048
  block reads of its compare (exact);
- the peak pool of a whole run (exact), the images' sizes by section (exact)
  and whether a second build gives the same bytes;
- wall times on the emulated board with the device model off, medians of a
  few boots (noisy), and the modelled device time of each pattern (exact);
- the time `make report` takes over a generated log of 500 boards (noisy).

    python3 rig/bench/bench.py --build build [--runs 3] [--no-board]
"""
import argparse
import concurrent.futures
import csv
import datetime
import os
import platform
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import callgrind  # noqa: E402
import guide_figures  # noqa: E402
import image_sizes  # noqa: E402
import machine_code  # noqa: E402
import report_time  # noqa: E402

BLOCK = 4096
COMPARED_BLOCKS = 2047            # every block below the top one
READ_SECONDS = 0.001              # the modelled read of one 4 KiB block
REWRITE_SECONDS = 0.053           # compare read, erase 45 ms, write 6 ms, verify read
CORE_HERTZ = 400e6                # a small in-order core, one instruction a cycle at best
IMAGE_BYTES = 8 * 1024 * 1024
FLASH_BLOCKS = 2048               # Romdump -s reads every block, the top one too
HASH_GOAL = 64                    # instructions per hashed byte
COMPARE_GOAL = 7000               # the product's instructions per compared block


class Figures:
    """Every figure once: printed as tables, written as CSV."""

    def __init__(self):
        self.rows = []
        self.lines = []

    def add(self, section, item, figure, value, unit, kind):
        self.rows.append({"section": section, "item": item, "figure": figure, "value": value,
                          "unit": unit, "kind": kind})

    def say(self, text=""):
        print(text, flush=True)
        self.lines.append(text)

    def table(self, header, rows):
        cells = [header] + [[str(cell) for cell in row] for row in rows]
        widths = [max(len(row[index]) for row in cells) for index in range(len(header))]
        for number, row in enumerate(cells):
            self.say("  " + "  ".join(cell.ljust(widths[0]) if index == 0 else cell.rjust(widths[index])
                                      for index, cell in enumerate(row)).rstrip())
            if number == 0:
                self.say("  " + "  ".join("-" * width for width in widths))

    @staticmethod
    def number(value, decimals=0):
        return thousands(value, decimals)

    def write(self, directory):
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "bench.csv"), "w", newline="", encoding="utf-8") as out:
            writer = csv.DictWriter(out, fieldnames=["section", "item", "figure", "value", "unit",
                                                     "kind"])
            writer.writeheader()
            writer.writerows(self.rows)
        with open(os.path.join(directory, "bench.txt"), "w", encoding="utf-8") as out:
            out.write("\n".join(self.lines) + "\n")


def thousands(value, decimals=0):
    """Every number in the tables, grouped by thousands the same way."""
    return f"{value:,.{decimals}f}"


# ------------------------------------------------------------- the machine --

def machine_line():
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    usable = len(os.sched_getaffinity(0))
    return f"{os.cpu_count()} cores ({usable} usable by this run), {model}"


def commit_line():
    def git(*arguments):
        return subprocess.run(["git", "-C", TREE, *arguments], capture_output=True, text=True,
                              check=False).stdout.strip()
    commit = git("rev-parse", "--short=12", "HEAD") or "unknown"
    dirty = git("status", "--porcelain", "--untracked-files=no")
    return commit + (" with uncommitted changes" if dirty else "")


# ---------------------------------------------------------------- host rig --

def spi_work(figures, build):
    output = subprocess.run([os.path.join(build, "bench_host"), "spi"], check=True,
                            capture_output=True, text=True).stdout
    rows = list(csv.DictReader(output.splitlines()))
    figures.say("SPI work of whole runs (host rig; exact)")
    table = []
    for row in rows:
        numbers = {key: int(value) for key, value in row.items() if key != "pattern"}
        calls = numbers["reads"] + numbers["erases"] + numbers["writes"]
        least = numbers["minimum_reads"] + numbers["minimum_erases"] + numbers["minimum_writes"]
        moved = numbers["read_bytes"] + numbers["written_bytes"]
        least_moved = (numbers["minimum_reads"] + numbers["minimum_writes"]) * BLOCK
        table.append([row["pattern"], thousands(numbers["differing_blocks"]),
                      thousands(numbers["reads"]), thousands(numbers["erases"]),
                      thousands(numbers["writes"]), thousands(moved), thousands(calls / least, 3),
                      thousands(moved / least_moved, 3)])
        for name in ("differing_blocks", "reads", "erases", "writes", "read_bytes", "erased_bytes",
                     "written_bytes", "minimum_reads", "minimum_erases", "minimum_writes"):
            unit = "bytes" if name.endswith("bytes") else "count"
            figures.add("spi", row["pattern"], name, numbers[name], unit, "exact")
        figures.add("spi", row["pattern"], "calls_per_minimum", round(calls / least, 6), "ratio", "exact")
        figures.add("spi", row["pattern"], "bytes_moved_per_minimum", round(moved / least_moved, 6),
                    "ratio", "exact")
        if numbers["flash_equals_image"] != 1:
            raise RuntimeError(f"{row['pattern']}: the flash does not equal the image after the run")
    figures.table(["pattern", "differing", "reads", "erases", "writes", "bytes moved",
                   "calls, ratio to minimum", "bytes, ratio to minimum"], table)
    figures.say("  minimum: 2,047 compare reads; per differing block below the top one erase, "
                "4 KiB write, verify read")
    figures.say("  (all-blocks differs in the top block too, which no update touches)")
    return rows


def memory(figures, rows):
    figures.say()
    figures.say("Memory (host rig; exact)")
    image = 8 * 1024 * 1024
    table = []
    for row in rows:
        peak = int(row["peak_pool_bytes"])
        table.append([row["pattern"], thousands(peak), thousands(peak - image), thousands(peak / image, 4)])
        figures.add("memory", row["pattern"], "peak_pool_bytes", peak, "bytes", "exact")
    figures.table(["pattern", "peak pool", "beyond the 8 MiB image", "peak / image"], table)


HOT_SOURCES = ("base/memory.cpp", "flash/flash_access.cpp", "app/flash_engine.cpp",
               "app/update_run.cpp")


def code_against_image(figures, build):
    """How far the counted code is the image's: the hot files' instructions compared."""
    notes = []
    for source in HOT_SOURCES:
        image = machine_code.instructions(os.path.join(build, "efi-ia32", source + ".obj"))
        differing = machine_code.differing(
            machine_code.instructions(os.path.join(build, "efi-bench", source + ".obj")), image)
        notes.append(f"{source} " + ("identical" if differing == 0 else
                                     f"{differing} of {len(image)} instructions differ"))
        figures.add("cpu", source, "instructions_differing_from_image", differing, "count", "exact")
    figures.say("  machine code against the IA32 image's: " + "; ".join(notes))


def counted_runs(build, workdir):
    """Five callgrind runs, as many at a time as there are processors, each
    split into product and rig."""
    host = os.path.join(build, "bench_host")
    runs = {
        "up-to-date": ([host, "run", "none"], "UpdateImageEntry"),
        "before-compare": ([host, "run", "none", "before-compare"], "UpdateImageEntry"),
        "all-blocks": ([host, "run", "all-blocks"], "UpdateImageEntry"),
        "libc-2047": ([host, "libc", str(COMPARED_BLOCKS)], None),
        "libc-0": ([host, "libc", "0"], None),
    }
    os.makedirs(workdir, exist_ok=True)
    workers = max(1, min(len(runs), len(os.sched_getaffinity(0))))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {name: pool.submit(callgrind.count, command,
                                     os.path.join(workdir, f"callgrind.{name}.out"), collect)
                   for name, (command, collect) in runs.items()}
        return {name: callgrind.split(callgrind.own_costs(future.result()), TREE)
                for name, future in futures.items()}


def cpu(figures, build, workdir):
    """Instructions per compared and per rewritten block."""
    split = counted_runs(build, workdir)

    def per_block(later, earlier, key):
        return (split[later][key] - split[earlier][key]) / COMPARED_BLOCKS

    compared = {key: per_block("up-to-date", "before-compare", key)
                for key in ("product", "rig", "product:CompareMemory", "product:CopyMemory")}
    rewritten = {key: per_block("all-blocks", "before-compare", key) for key in ("product", "rig")}
    libc = (sum(split["libc-2047"].values()) - sum(split["libc-0"].values())) / COMPARED_BLOCKS
    read_cycles = READ_SECONDS * CORE_HERTZ

    def at_400(instructions, device_seconds=READ_SECONDS, what="the read"):
        seconds = instructions / CORE_HERTZ
        return f"{seconds * 1e6:.1f} us, {seconds / device_seconds:.2%} of {what}"

    figures.say()
    figures.say("CPU per 4 KiB block (callgrind, instructions; product as the image compiles it; exact)")
    rest = compared["product"] - compared["product:CompareMemory"] - compared["product:CopyMemory"]
    figures.table(["per block", "instructions", "at 400 MHz, one a cycle at best"], [
        ["compared: product", thousands(compared["product"]), at_400(compared["product"])],
        ["  compare (CompareMemory)", thousands(compared["product:CompareMemory"]), ""],
        ["  bounce copy (CopyMemory)", thousands(compared["product:CopyMemory"]), ""],
        ["  the rest", thousands(rest), ""],
        ["compared: rig (Read, pool)", thousands(compared["rig"]), ""],
        ["C library memcpy + memcmp", thousands(libc), at_400(libc)],
        ["rewritten: product", thousands(rewritten["product"]),
         at_400(rewritten["product"], REWRITE_SECONDS, "its 53 ms")],
        ["rewritten: rig (Read, Erase, Write, pool)", thousands(rewritten["rig"]), ""],
    ])
    figures.say(f"  the modelled 1 ms read of a block is {read_cycles:,.0f} cycles at 400 MHz; the product "
                f"spends {compared['product'] / libc:.1f} times the C library's instructions")
    figures.say(f"  the goal: at most {COMPARE_GOAL:,} of the product's instructions per compared block"
                + ("; ABOVE IT" if compared["product"] > COMPARE_GOAL else ""))
    code_against_image(figures, build)
    figures.say("  compared = (up-to-date run - run stopped before the compare) / 2,047;")
    figures.say("  rewritten (compare, erase, write, verify) = (all-blocks run - that run) / 2,047")
    for key, value in compared.items():
        figures.add("cpu", "compared_block", key.replace("product:", "product_"), round(value, 1),
                    "instructions", "exact")
    for key, value in rewritten.items():
        figures.add("cpu", "rewritten_block", key, round(value, 1), "instructions", "exact")
    figures.add("cpu", "compared_block", "libc_memcpy_memcmp", round(libc, 1), "instructions", "exact")
    figures.add("cpu", "compared_block", "product_share_of_1ms_read_at_400MHz",
                round(compared["product"] / read_cycles, 4), "ratio", "exact")


def hashing(figures, build, workdir):
    """Instructions per byte of the image's SHA-256: a run hashing 8 MiB less one hashing none."""
    host = os.path.join(build, "bench_host")
    counts = {}
    for size in (IMAGE_BYTES, 0):
        profile = callgrind.count([host, "hash", str(size)], os.path.join(workdir, f"callgrind.hash-{size}.out"))
        counts[size] = callgrind.split(callgrind.own_costs(profile), TREE)["product"]
    per_byte = (counts[IMAGE_BYTES] - counts[0]) / IMAGE_BYTES
    seconds = per_byte * IMAGE_BYTES / CORE_HERTZ
    reads = FLASH_BLOCKS * READ_SECONDS
    figures.say()
    figures.say("The image's SHA-256 (callgrind, instructions; product as the image compiles it; exact)")
    figures.table(["hashing the 8 MiB image", "figure"], [
        ["instructions per byte", f"{per_byte:.2f} (goal at most {HASH_GOAL})"],
        ["instructions in all", thousands(per_byte * IMAGE_BYTES)],
        ["at 400 MHz, one a cycle at best", f"{seconds:.3f} s"],
        ["against the check's 2,048 block reads", f"{seconds / reads:.1%} of their {reads:.3f} s"],
    ])
    figures.say("  once per run of Romdump -s (and -c); the update itself hashes nothing")
    figures.add("cpu", "sha256", "instructions_per_byte", round(per_byte, 2), "instructions", "exact")
    figures.add("cpu", "sha256", "seconds_at_400MHz_for_8MiB", round(seconds, 4), "seconds", "exact")
    figures.add("cpu", "sha256", "share_of_2048_block_reads", round(seconds / reads, 4), "ratio", "exact")
    if per_byte > HASH_GOAL:
        figures.say(f"  ABOVE THE GOAL of {HASH_GOAL} instructions per byte")


def images(figures, build, workdir, rebuild):
    figures.say()
    figures.say("Images (bytes; exact)")
    rows = []
    for item, (_, name) in image_sizes.IMAGES.items():
        parts, size = image_sizes.sections(os.path.join(build, name))
        for section, raw, virtual in parts:
            rows.append([f"{name} {section}", thousands(raw), thousands(virtual)])
            figures.add("image", item, f"{section}_file_bytes", raw, "bytes", "exact")
            figures.add("image", item, f"{section}_memory_bytes", virtual, "bytes", "exact")
        rows.append([f"{name} whole file", thousands(size), ""])
        figures.add("image", item, "file_bytes", size, "bytes", "exact")
    figures.table(["image, section", "in file", "in memory"], rows)
    if rebuild:
        for item, (first, second) in image_sizes.rebuild(TREE, build, workdir).items():
            same = first == second
            figures.say(f"  {image_sizes.IMAGES[item][1]} SHA-256 {first}")
            figures.say(f"    a second build in a fresh tree: {'the same' if same else 'DIFFERENT, ' + second}")
            figures.add("image", item, "sha256", first, "hex", "exact")
            figures.add("image", item, "rebuild_identical", int(same), "bool", "exact")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build directory (default: build)")
    parser.add_argument("--runs", type=int, default=3, help="boots per board figure (default 3)")
    parser.add_argument("--no-board", action="store_true", help="leave out the emulated board")
    parser.add_argument("--no-rebuild", action="store_true", help="leave out the second build")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    workdir = os.path.join(build, "bench")

    figures = Figures()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    figures.say(f"Romwright benchmark, {now}")
    figures.say(f"  machine: {machine_line()}")
    figures.say(f"  commit:  {commit_line()}")
    figures.say()
    rows = spi_work(figures, build)
    cpu(figures, build, workdir)
    hashing(figures, build, workdir)
    memory(figures, rows)
    images(figures, build, workdir, not arguments.no_rebuild)
    report_time.measure(figures, TREE, workdir)
    if not arguments.no_board:
        import board_times
        board_times.measure(figures, build, workdir, arguments.runs)
    figures.say()
    figures.say(f"Written: {os.path.relpath(os.path.join(workdir, 'bench.csv'))} (every figure, as CSV) "
                f"and {os.path.relpath(os.path.join(workdir, 'bench.txt'))} (these tables)")
    figures.write(workdir)
    guide = os.path.join(TREE, "docs", "performance.md")
    with open(guide) as source:
        print(guide_figures.verdict(os.path.relpath(guide), source.read(), figures.lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
