#!/usr/bin/env python3
"""The utilities on a board that enforces Secure Boot: one boot per architecture.

Every image the board starts is signed with the key its db holds (the
stand-in shell, the flash driver, Romdump, Romwright). In one boot the
stand-in tries, in this order:

  1. the updater unsigned, and the signed updater with one byte changed
     after signing: the firmware must refuse to load both (so it enforces;
     nothing after this is trusted otherwise);
  2. the signed Romdump backs the flash up: the backup must equal the flash
     as it was before the boot, so the refused runs changed nothing;
  3. the signed Romwright updates the flash and powers the board off.

ia32: the 32-bit OVMF with the build's test key enrolled (secure_boot.enrol).
x64: Debian's OVMF with its test keys enrolled, images signed with its test key.

    python3 tests/e2e/secure_boot.py --build build --arch ia32 --keep
"""
import argparse
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "rig", "board"))

import dump_scenarios  # noqa: E402
import scenarios  # noqa: E402
from harness import disks, secure_boot  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from harness.session import LoadDriver, Run, run_session  # noqa: E402

IMAGE = r"fs0:\new.bin"
BACKUP = r"fs0:\backup.bin"
CHANGED = [0x040, 0x3C5, 0x7FE]
CONFIGURATION = {"ia32": "ia32-uefi", "x64": "x64-uefi"}


def refused(checks, session, label):
    """The firmware refused to load the program: it never ran."""
    run = session.runs.get(label)
    if run is None:
        checks.failures.append(f"{label}: the run never started")
        return
    status = secure_boot.refusal_status(run.text)
    if status is None:
        checks.failures.append(f"{label}: the firmware started it: Secure Boot is not enforcing, "
                               "so nothing else here counts")
        return
    checks.equal(status, session.expected_status(secure_boot.EFI_ACCESS_DENIED),
                 f"{label}: LoadImage's status")


def secure_update(arch, build, workdir):
    configuration = CONFIGURATION[arch]
    part = current_firmware()
    image = change_blocks(part, CHANGED + [scenarios.TOP])
    files = secure_boot.signed_board(arch, build, workdir)
    with open(files["Romwright.efi"], "rb") as source:
        tampered = secure_boot.tampered(source.read())
    tampered_path = os.path.join(workdir, "signed", "Tampered.efi")
    with open(tampered_path, "wb") as out:
        out.write(tampered)
    files.update({"Unsigned.efi": secure_boot.product_path(build, arch, "Romwright"),
                  "Tampered.efi": tampered_path, "new.bin": image})
    steps = [LoadDriver(),
             Run("unsigned", [IMAGE], program=r"fs0:\Unsigned.efi"),
             Run("tampered", [IMAGE], program=r"fs0:\Tampered.efi"),
             Run("backup", [BACKUP], program=dump_scenarios.DUMP),
             Run("update", [IMAGE])]
    session = run_session(configuration, build, workdir, steps, part, files=files,
                          firmware=secure_boot.firmware(arch, build))
    checks = scenarios.Checks(session)
    # The changed byte must break the signature itself, or the test proves nothing.
    try:
        secure_boot.signing.verify(tampered_path, secure_boot.certificate(arch, build))
        checks.failures.append("Tampered.efi: sbverify accepts it, so it is no tampered image")
    except secure_boot.signing.SigningError:
        pass
    checks.true(re.search(r"load-status: 0x0+\r?\n", session.console) is not None,
                "the signed flash driver did not start")
    for label in ("unsigned", "tampered"):
        refused(checks, session, label)
    dump_texts, _, _ = dump_scenarios.dump_texts(build, arch)
    checks.run("backup", dump_scenarios.backup_text(dump_texts, BACKUP), 0)
    backup = disks.copy_out(os.path.join(workdir, "disk.img"), "backup.bin")
    checks.equal(backup, part, "the backup after the refused runs (the flash as it was)")
    texts, _ = scenarios.english_and_french(build, arch)
    checks.run("update", scenarios.reading(texts, IMAGE) + scenarios.updated(texts, len(CHANGED)),
               None)
    checks.flash_equals_image_outside_top(image)
    # Romdump reads the top block; nothing may erase or write it.
    checks.counters("erase", top_block_touches=0)
    checks.counters("write", top_block_touches=0)
    checks.equal(block(session.part_after, scenarios.TOP), block(part, scenarios.TOP),
                 "top block contents")
    checks.equal(sorted(session.report.erased_blocks), CHANGED, "erased blocks")
    checks.equal(sorted(session.report.written_blocks), CHANGED, "written blocks")
    return session, checks


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--arch", required=True, choices=sorted(CONFIGURATION))
    parser.add_argument("--keep", action="store_true", help="keep the work directory on success")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    workdir = os.path.join(build, "e2e", f"secure-boot-{arguments.arch}")
    shutil.rmtree(workdir, ignore_errors=True)
    session, checks = secure_update(arguments.arch, build, workdir)
    boot = session.boot
    print(f"secure boot {arguments.arch}: boot of {boot.seconds:.1f} s, {boot.describe()}, "
          f"{len(session.runs)} runs")
    return scenarios.finish(checks, workdir, boot.text, arguments.keep)


if __name__ == "__main__":
    sys.exit(main())
