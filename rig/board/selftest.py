#!/usr/bin/env python3
"""Checks the emulated board itself with the probe application, not the product:
the flash driver's NOR semantics, refusals, fault plan and counters, argument
passing and file access under each way of starting a program, PlatformLang.

    python3 rig/board/selftest.py --build build --arch ia32
"""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import flash_file  # noqa: E402
from harness.session import LoadDriver, Run, SetLanguage, ShellMode, run_session  # noqa: E402

HELLO = b"hello, board\n"
PROBE = r"fs0:\Probe.efi"
# The configuration each self-test boots: the stand-in shell, or x64 OVMF's own.
CONFIGURATION = {("ia32", False): "ia32-uefi", ("x64", False): "x64-uefi", ("x64", True): "x64-shell"}
# The flash the probe starts from, and its plan: the fourth read (the probe's
# read of the top block) fails.
PART = bytes(range(256)) * (flash_file.PART_SIZE // 256)


def setup():
    return flash_file.BoardSetup(faults={"read": flash_file.Fault(4, 0x80000007)})


def files(build, arch):
    return {"Probe.efi": os.path.join(build, "board", f"Probe-{arch}.efi"), "dir/hello.txt": HELLO}


def probe_steps(real_shell):
    """(label, shell mode, probe arguments); the real shell has one mode."""
    steps = [
        ("board-arguments", "uefi", ["status", "0x80000002", "", "a b", "fs0:\\x"]),
        ("board-flash", "uefi", ["flash"]),
        ("board-uefi-files", "uefi", ["file", r"fs0:\dir\hello.txt", "file", r"fs0:\dir",
                                      "file", r"fs0:\nope", "file", r"\dir\hello.txt"]),
    ]
    if not real_shell:
        steps += [
            ("board-legacy-files", "legacy", ["file", r"fs0:\dir\hello.txt", "file", "fs0:\\"]),
            ("board-search-files", "legacy-search", ["file", r"fs0:\dir\hello.txt"]),
            ("board-no-shell", "none", []),
        ]
    return steps


def steps(real_shell):
    """The session's steps after the flash driver is loaded; PlatformLang is
    left as it was found (English)."""
    result = []
    for label, mode, arguments in probe_steps(real_shell):
        if not real_shell:
            result.append(ShellMode(mode))
        result.append(Run(label, arguments, program=PROBE))
    if not real_shell:
        result += [SetLanguage("fr-FR"), ShellMode("uefi"), Run("board-lang", ["lang"], program=PROBE),
                   SetLanguage("de-DE", terminated=False),
                   Run("board-unterminated", ["lang"], program=PROBE), SetLanguage("en-US")]
    return result


def check(text, report, after, arch, real):
    """What the probe's runs must have shown and done; a list of failures.

    text: the serial console of the probe's runs; report, after: the flash
    driver's report and the part after them."""
    text = text.replace("\r\n", "\n")
    failures = []

    def expect(pattern, what):
        if not re.search(pattern, text, re.M):
            failures.append(f"{what}: no match for {pattern!r}")

    digits = 16 if arch == "x64" else 8

    def probe_status(value):
        """As the probe prints a status: x64 statuses carry the error bit at bit 63."""
        if arch == "x64" and value & 0x80000000:
            value = (1 << 63) | (value & 0x7FFFFFFF)
        return re.escape(f"0x{value:0{digits}X}")

    expect(r"probe-argc: 6\nprobe-arg: \[(?i:fs0:\\probe\.efi)\]\nprobe-arg: \[status\]\n"
           r"probe-arg: \[0x80000002\]\nprobe-arg: \[\]\nprobe-arg: \[a b\]\nprobe-arg: \[fs0:\\x\]",
           "arguments")
    # The probe returns the 32-bit value as given; the real shell shows 32 bits.
    returned = "0x80000002" if arch == "ia32" or real else "0x0000000080000002"
    expect(r"romwright-run: board-arguments\n(?:.*\n)*?romwright-status: " + returned + "$",
           "the probe's exit status")
    for name, value in (("bad-region", 0x80000002), ("past-end", 0x80000002),
                        ("unaligned-erase", 0x80000002), ("erase", 0), ("write", 0),
                        ("overwrite", 0), ("read", 0), ("top-read", 0x80000007)):
        expect(rf"probe-flash-{name}: {probe_status(value)}$", f"flash {name}")
    # Erased to FF, programmed 0F, then F0 on top: NOR keeps 00; beyond, still FF.
    expect(r"probe-flash-bytes: 0x00 0x00 0xFF 0xFF", "NOR semantics")
    expect(r"probe-size: 13\nprobe-directory: no", "file through EFI_SHELL_PROTOCOL")
    # A directory's size is the volume's cluster size, which depends on the disk.
    expect(r"probe-size: [1-9][0-9]*\nprobe-directory: yes", "directory through EFI_SHELL_PROTOCOL")
    expect(r"probe-open: " + probe_status(0x8000000E), "missing file through EFI_SHELL_PROTOCOL")
    if not real:
        expect(r"probe-shell: legacy\n(?:.*\n)*?probe-node: \[\\dir\]\nprobe-node: \[hello\.txt\]\n"
               r"probe-open: 0x0+\nprobe-size: 13", "file through the older shell's device path")
        expect(r"romwright-run: board-no-shell\nprobe-shell: none\nromwright-status: 0x0*FFFFFFFF",
               "no shell protocols")
        expect(r"romwright-run: board-lang\n(?:.*\n)*?probe-lang: 0x66 0x72 0x2D 0x46 0x52 0x00",
               "PlatformLang set with its zero")
        expect(r"setvar-status: " + probe_status(0x80000002) + r"\n", "unterminated PlatformLang refused")
    if not report.driver_live:
        failures.append("the driver did not report itself live")
    expected_counters = {
        "read": dict(calls=4, bytes=0x1000, refused=2, failed=1, top_block_touches=0),
        "write": dict(calls=2, bytes=32, refused=0, failed=0),
        "erase": dict(calls=2, bytes=0x1000, refused=1, failed=0),
    }
    for operation, values in expected_counters.items():
        for name, value in values.items():
            if report.counters[operation][name] != value:
                failures.append(f"{operation} {name}: {report.counters[operation][name]} != {value}")
    if report.erased_blocks != {1} or report.written_blocks != {1}:
        failures.append(f"block maps: erased {report.erased_blocks}, written {report.written_blocks}")
    # 1 ms per 4 KiB read, 6 ms per started 4 KiB programmed, 45 ms per erase.
    if report.modelled_microseconds != 1000 + 2 * 6000 + 45000:
        failures.append(f"modelled time {report.modelled_microseconds} µs")
    expected_part = bytearray(PART)
    expected_part[0x1000:0x2000] = b"\x00" * 16 + b"\xff" * (0x1000 - 16)
    if after != bytes(expected_part):
        failures.append("flash contents after the probe")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--arch", choices=["ia32", "x64"], required=True)
    parser.add_argument("--real-shell", action="store_true", help="x64 only: OVMF's own shell")
    arguments = parser.parse_args()
    flash_file.check_header()
    build = os.path.abspath(arguments.build)
    arch, real = arguments.arch, arguments.real_shell
    if (arch, real) not in CONFIGURATION:
        parser.error("--real-shell is for --arch x64")
    workdir = os.path.join(build, "e2e", f"selftest-{arch}{'-shell' if real else ''}")
    shutil.rmtree(workdir, ignore_errors=True)
    session = run_session(CONFIGURATION[arch, real], build, workdir, [LoadDriver(), *steps(real)],
                          PART, setup=setup(), files=files(build, arch), timeout=180)
    result = session.boot
    failures = check(result.text, session.report, session.part_after, arch, real)
    if not result.powered_off:
        failures.append("the board did not power off")
    print(f"self-test {arch}{' (real shell)' if real else ''}: {result.seconds:.1f} s")
    if failures:
        print("FAILED:\n  - " + "\n  - ".join(failures))
        print("---- serial console ----\n" + result.text[-4000:])
        return 1
    shutil.rmtree(workdir, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
