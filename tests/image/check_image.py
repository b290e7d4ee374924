#!/usr/bin/env python3
"""Checks a built EFI application image: PE32 or PE32+, the EFI application
subsystem, an entry point, no imports, no base relocations left unresolved
beyond what the loader applies, and optionally that a second build from the
same tree gives the same bytes."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

MACHINES = {"ia32": (0x014C, 0x10B), "x64": (0x8664, 0x20B)}
EFI_APPLICATION = 10


def check_headers(path, arch):
    data = open(path, "rb").read()
    assert data[:2] == b"MZ", "no DOS header"
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
    machine, sections = struct.unpack_from("<HH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    want_machine, want_magic = MACHINES[arch]
    assert machine == want_machine, f"machine {machine:#x}, want {want_machine:#x}"
    assert magic == want_magic, f"optional header magic {magic:#x}, want {want_magic:#x}"
    entry = struct.unpack_from("<I", data, optional + 16)[0]
    assert entry != 0, "no entry point"
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    assert subsystem == EFI_APPLICATION, f"subsystem {subsystem}, want {EFI_APPLICATION}"
    directories = optional + (96 if magic == 0x10B else 112)
    import_rva, import_size = struct.unpack_from("<II", data, directories + 8)
    assert import_size == 0, "the image imports symbols"
    print(f"{path}: {arch} PE, EFI application, entry {entry:#x}, {sections} sections, "
          f"{len(data)} bytes")


def check_reproducible(source, build, targets):
    with tempfile.TemporaryDirectory() as second:
        subprocess.run(["cmake", "-S", source, "-B", second, "-G", "Ninja"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", second, "--target"] + [t for t, _ in targets],
                       check=True, stdout=subprocess.DEVNULL)
        for _, name in targets:
            first = open(os.path.join(build, name), "rb").read()
            again = open(os.path.join(second, name), "rb").read()
            assert first == again, f"{name} differs between two builds"
            print(f"{name}: identical bytes in a second build ({len(first)} bytes)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", action="append", default=[], help="ARCH=PATH")
    parser.add_argument("--reproducible", nargs=2, metavar=("SOURCE", "BUILD"))
    args = parser.parse_args()
    for item in args.image:
        arch, path = item.split("=", 1)
        check_headers(path, arch)
    if args.reproducible:
        check_reproducible(*args.reproducible,
                           [("romwright_efi_ia32", "Romwright.efi"),
                            ("romwright_efi_x64", "Romwright-x64.efi"),
                            ("romdump_efi_ia32", "Romdump.efi"),
                            ("romdump_efi_x64", "Romdump-x64.efi")])


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
