#!/usr/bin/env python3
"""Rehearse a firmware update on the emulated board.

Boots the IA32 board (32-bit OVMF in QEMU) with the SPI flash driver and the
stand-in shell, runs Romwright.efi on the image as a user would, shows its
console live, and after the power-off reports which of the 2,048 flash blocks
changed and whether the flash now equals the image.

Without options it uses a deterministic 8 MiB "current firmware" and a demo
image that differs from it in some blocks. With --image and --flash it takes
your own image and a dump of your own flash (8 MiB), so you can see what an
update would do before touching hardware:

    make demo DEMO_ARGS="--image my.bin --flash dump.bin"
    python3 rig/board/demo.py --build build --image my.bin --flash dump.bin --save after.bin
"""
import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import flash_file  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from harness.session import Echo, LoadDriver, Run, SetLanguage, run_session, serial_form  # noqa: E402

BLOCKS = flash_file.BLOCK_COUNT
TOP = flash_file.TOP_BLOCK
BASE = 0xFF800000
ROW = 64  # blocks per row of the map: 256 KiB
BEGIN = "demo-begin"

# The demo image: a rebuilt module, a few scattered fixes, a settings block,
# and a new top block, which the utility must leave alone.
DEMO_CHANGES = [*range(0x040, 0x04C), 0x1A0, 0x3C5, 0x5A0, 0x5A1, 0x7F0, 0x7FE, TOP]


class ConsoleView:
    """Passes the board's console on as it arrives, without the harness's markers."""
    HIDDEN = ("romwright-run: ", "load-status: ", "setvar-status: ", "romwright-status: ")

    def __init__(self, out):
        self.out = out
        self.started = False
        self.line = ""        # the current line, held while it may still be a marker
        self.passing = False  # the current line is being shown as it comes
        self.held = ""
        self.at_start = True

    def __call__(self, text):
        if not self.out.isatty():
            # A file keeps every overwritten line: each countdown step on its own.
            # A carriage return at the end waits for what follows it.
            text = self.held + text
            self.held = "\r" if text.endswith("\r") else ""
            text = text[:len(text) - len(self.held)]
            lines = []
            for piece in re.split(r"(\r\n|\r)", text):
                if piece == "\r":
                    piece = "" if self.at_start else "\n"
                if piece:
                    lines.append(piece)
                    self.at_start = piece.endswith("\n")
            text = "".join(lines)
        for character in text:
            self.feed(character)
        self.out.flush()

    def feed(self, character):
        if self.passing:
            self.out.write(character)
            if character == "\n":
                self.passing = False
            return
        self.line += character
        if character == "\n":
            self.finish(self.line)
            self.line = ""
            return
        if self.started and not any(m.startswith(self.line.lstrip("\r")) or
                                    self.line.lstrip("\r").startswith(m) for m in self.HIDDEN):
            self.out.write(self.line)
            self.line = ""
            self.passing = True

    def finish(self, line):
        bare = line.strip("\r\n")
        if bare == BEGIN:
            self.started = True
        elif not self.started:
            pass
        elif bare.startswith("romwright-status: "):
            self.out.write(f"[Romwright returned {bare.split(': ', 1)[1]}]\n")
        elif not bare.startswith(self.HIDDEN):
            self.out.write(line)


def block_map(before, after, image):
    """One character per block: # rewritten, . unchanged, T top block, ! differs from the image."""
    rows = []
    for start in range(0, BLOCKS, ROW):
        cells = []
        for index in range(start, start + ROW):
            if index == TOP:
                cells.append("T")
            elif image is not None and block(after, index) != block(image, index):
                cells.append("!")
            elif block(after, index) != block(before, index):
                cells.append("#")
            else:
                cells.append(".")
        rows.append(f"  {BASE + start * flash_file.BLOCK_SIZE:08X}  {''.join(cells)}")
    return rows


def ranges(indices):
    """[3, 4, 5, 9] -> '0x003-0x005, 0x009'"""
    spans = []
    for index in sorted(indices):
        if spans and spans[-1][1] == index - 1:
            spans[-1][1] = index
        else:
            spans.append([index, index])
    return ", ".join(f"0x{a:03X}" if a == b else f"0x{a:03X}-0x{b:03X}" for a, b in spans)


def seconds(microseconds):
    return f"{microseconds / 1e6:.3f} s"


def safe_name(path):
    name = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(path)) or "image.bin"
    return name[:64]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build directory (default: build)")
    parser.add_argument("--image", help="your image file (default: a demo image)")
    parser.add_argument("--flash", help="a dump of your flash, 8 MiB (default: a demo firmware)")
    parser.add_argument("--save", help="write the flash as it is after the update to this file")
    parser.add_argument("--shell", choices=["uefi", "legacy"], default="uefi",
                        help="start the utility as the UEFI shell (default) or the older EFI shell does")
    parser.add_argument("--language", help="PlatformLang for the run, e.g. fr-FR")
    parser.add_argument("--fast", action="store_true",
                        help="model the flash timing without really waiting for it")
    parser.add_argument("--timeout", type=int, default=600, help="give up after this many seconds")
    arguments = parser.parse_args()

    build = os.path.abspath(arguments.build)
    needed = [os.path.join(build, "Romwright.efi"),
              os.path.join(build, "board", "SpiFlash-ia32.efi"),
              os.path.join(build, "board", "StandinShell-ia32.efi")]
    missing = [path for path in needed if not os.path.exists(path)]
    if missing:
        print("Not built yet: " + ", ".join(missing) + "\nRun `make demo` (or build first).")
        return 2

    for given in (arguments.flash, arguments.image):
        if given and not os.path.isfile(given):
            print(f"{given}: no such file")
            return 2
    if arguments.flash:
        with open(arguments.flash, "rb") as source:
            part = source.read()
        if len(part) != flash_file.PART_SIZE:
            print(f"{arguments.flash}: a flash dump has exactly {flash_file.PART_SIZE} bytes, "
                  f"this one {len(part)}")
            return 2
        flash_origin = arguments.flash
    else:
        part = current_firmware()
        flash_origin = "the demo's current firmware (deterministic)"
    if arguments.image:
        with open(arguments.image, "rb") as source:
            image = source.read()
        image_name = safe_name(arguments.image)
        image_origin = arguments.image
    else:
        image = change_blocks(part, DEMO_CHANGES)
        image_name = "firmware-0.62.bin"
        image_origin = f"a demo image differing in {len(DEMO_CHANGES)} blocks, the top block among them"
    comparable = len(image) == flash_file.PART_SIZE

    workdir = os.path.join(build, "demo")
    path = rf"fs0:\{image_name}"
    steps = [Echo(BEGIN), LoadDriver()]
    if arguments.language:
        steps.append(SetLanguage(arguments.language))
    steps += [Echo(rf"FS0:\> Romwright.efi {path}"), Run("update", [path])]
    setup = flash_file.BoardSetup(stall_percent=0 if arguments.fast else 100)

    timing = setup.timing
    print("Romwright on the emulated board: IA32 OVMF in QEMU, SPI flash in a host file")
    print(f"  flash : {flash_origin}")
    print(f"  image : {image_origin} ({len(image)} bytes) as {path}")
    print(f"  flash timing: 4 KiB read {timing['read'] / 1000:g} ms, erase {timing['erase'] / 1000:g} ms, "
          f"program {timing['write'] / 1000:g} ms{' (modelled only)' if arguments.fast else ''}")
    print("Booting the board ...\n")
    view = ConsoleView(sys.stdout)
    started = time.monotonic()
    session = run_session(f"ia32-{arguments.shell}", build, workdir, steps, part,
                          setup=setup, files={image_name: image}, timeout=arguments.timeout,
                          on_output=view)
    elapsed = time.monotonic() - started
    after = session.part_after
    report = session.report
    run = session.runs.get("update")
    print("\n")
    if run is not None and run.text != serial_form(run.text):
        # The serial terminal shows letters beyond ASCII as '?'; the stand-in's log has them.
        print("The same console text, exactly (the serial terminal shows letters beyond ASCII as ?):")
        print(run.text.replace("\r\n", "\n").replace("\r", "\n").rstrip("\n") + "\n")
    if session.boot.timed_out:
        print(f"The board did not power off within {arguments.timeout} s; stopped it.")
    elif run is not None and run.status is None:
        print("The board powered off after the update.")
    elif run is not None:
        print(f"The utility returned status 0x{run.status:08X}; the board was then powered off.")
    if not report.driver_live:
        print("The SPI flash driver did not start; see the console above.")

    changed = [i for i in range(BLOCKS) if block(after, i) != block(part, i)]
    print(f"\nFlash blocks (one character per 4 KiB block, {ROW} per row):")
    print("  # rewritten   . unchanged   T top block (never touched)"
          + ("   ! still differs from the image" if comparable else ""))
    for row in block_map(part, after, image if comparable else None):
        print(row)
    print(f"\n{len(changed)} block{'s' if len(changed) != 1 else ''} rewritten"
          + (f": {ranges(changed)}" if changed else ""))
    verdict = None
    if comparable:
        differing = [i for i in range(TOP) if block(after, i) != block(image, i)]
        verdict = not differing
        if verdict:
            print("The flash now equals the image outside the top block.")
        else:
            print(f"The flash still differs from the image in {len(differing)} blocks: {ranges(differing)}")
        top_note = "the image's top block differs, as planned" if block(image, TOP) != block(part, TOP) \
            else "the image's top block is the same"
        top_same = block(after, TOP) == block(part, TOP)
        print(f"Top block 0xFFFFF000: {'unchanged' if top_same else 'CHANGED'} ({top_note}).")
    else:
        print(f"The image is not 8 MiB ({len(image)} bytes), so it cannot equal the flash.")
    counters = report.counters
    print(f"Modelled device time: {seconds(report.modelled_microseconds)} "
          f"({counters['read']['calls']} reads, {counters['erase']['calls']} erases, "
          f"{counters['write']['calls']} writes of 4 KiB); the whole boot took {elapsed:.1f} s.")
    if arguments.save:
        with open(arguments.save, "wb") as out:
            out.write(after)
        print(f"The flash after the update is in {arguments.save}.")
    print(f"Disk, flash file and console log: {workdir}")
    if session.boot.timed_out or not report.driver_live:
        return 1
    if not arguments.image and not arguments.flash and not verdict:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
