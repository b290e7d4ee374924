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
  3. three sticks of `make stick KEY= CERT= AUTORUN=1`, sealed: on the
     first, whose image and romwright.sha256 were both replaced afterwards
     (a pair that agrees), the check stops with 0x80000021 in one line and
     backs nothing up; on the second, whose Romdump.efi was replaced by the
     unsigned build, the firmware refuses it; the third, as made, says with
     -i that Secure Boot is enforcing and it carries a sealed manifest, then
     runs what its startup.nsh runs: the check gives the go and Romwright
     updates the flash from the stick and powers the board off.

ia32: the 32-bit OVMF with the build's test key enrolled (secure_boot.enrol).
x64: Debian's OVMF with its test keys enrolled, images signed with its test key.

    python3 tests/e2e/secure_boot.py --build build --arch ia32 --keep
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "rig", "board"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

import dump_scenarios  # noqa: E402
import scenarios  # noqa: E402
from harness import disks, machine, secure_boot  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from stickkit import layout, stick_files  # noqa: E402
from harness.session import LoadDriver, PowerOffUnlessGo, Run, run_session  # noqa: E402

IMAGE = r"fs0:\new.bin"
BACKUP = r"fs0:\backup.bin"
CHANGED = [0x040, 0x3C5, 0x7FE]
STICK_IMAGE = "new-firmware.bin"
SERIAL = "RWA-0001"
# The sticks after the board's disk: as made, image and manifest replaced, Romdump unsigned.
SEALED, REPLACED, UNSIGNED = "fs1:", "fs2:", "fs3:"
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


def sealed_sticks(arch, build, workdir, image):
    """The three sticks, made by make stick with the board's key: (as made, image and
    manifest replaced, Romdump.efi unsigned)."""
    folder = os.path.join(workdir, "sticks")
    os.makedirs(folder, exist_ok=True)
    image_path = os.path.join(folder, STICK_IMAGE)
    with open(image_path, "wb") as out:
        out.write(image)
    key, cert = secure_boot.key_files(arch, build, folder)
    sealed = os.path.join(folder, "sealed.img")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "scripts", "make_stick.py"),
                    "--build", build, "--image", image_path, "--arch", arch, "--autorun", "1",
                    "--board", machine.BOARD_PRODUCT, "--key", key, "--cert", cert, "--output", sealed],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    if arch == "x64":  # the copy without its passphrase
        os.remove(key)
    replaced, unsigned = os.path.join(folder, "replaced.img"), os.path.join(folder, "unsigned.img")
    other = change_blocks(image, [0x100])
    shutil.copyfile(sealed, replaced)
    # As `sha256sum` would let anyone write it for another image.
    disks.put_files(replaced, {STICK_IMAGE: other, layout.MANIFEST: stick_files.manifest_text(
        hashlib.sha256(other).hexdigest(), len(other), STICK_IMAGE, [machine.BOARD_PRODUCT])})
    shutil.copyfile(sealed, unsigned)
    disks.put_files(unsigned, {"Romdump.efi": secure_boot.product_path(build, arch, "Romdump")})
    return sealed, replaced, unsigned


def stick_steps():
    on = {volume: (fr"{volume}\Romdump.efi", fr"{volume}\{STICK_IMAGE}")
          for volume in (SEALED, REPLACED, UNSIGNED)}
    return [Run("replaced", ["-s", on[REPLACED][1]], program=on[REPLACED][0]),
            Run("unsigned-romdump", ["-s", on[UNSIGNED][1]], program=on[UNSIGNED][0]),
            Run("identity", ["-i"], program=on[SEALED][0]),
            # What the stick's startup.nsh runs: the check, and the update on its go.
            Run("check", ["-s", on[SEALED][1]], program=on[SEALED][0]),
            PowerOffUnlessGo(),
            Run("update", [on[SEALED][1]], program=fr"{SEALED}\Romwright.efi")]


def check_sticks(checks, session, arch, build, sticks):
    sealed, replaced, unsigned = sticks
    texts, _, _ = dump_scenarios.dump_texts(build, arch)
    run = session.runs.get("replaced")
    stop = texts("DUMP_STICK_CHANGED")
    checks.true(run is not None and run.text.endswith(stop),
                "replaced: the check did not end with the one line of a changed stick")
    checks.equal(run and run.status, session.expected_status(0x80000021), "replaced: exit status")
    replaced_files = disks.list_files(replaced)
    checks.true(not any(name.lower().startswith("backups/") for name in replaced_files),
                f"replaced: a backup was made: {replaced_files}")
    refused(checks, session, "unsigned-romdump")
    checks.true("romwright.log" not in disks.list_files(unsigned), "unsigned-romdump: it ran and logged")
    identity = session.runs.get("identity")
    checks.true(identity is not None and (texts("DUMP_SECURE_BOOT_ENFORCING")
                                          + texts("DUMP_SEALED_FOR", STICK_IMAGE)) in identity.text,
                "identity: Romdump -i did not say Secure Boot enforcing and sealed for the image")
    check = session.runs.get("check")
    checks.true(check is not None and texts("DUMP_SEALED_MATCHES", fr"{SEALED}\romwright.sha256")
                in check.text, "check: the image was not compared with the sealed manifest")
    checks.true(check is not None and texts("DUMP_SEAL_NOT_ENFORCED") not in check.text,
                "check: said the seal is not enforced on a board that enforces it")
    checks.equal(check and check.status, 5, "check: exit status (the go)")
    backups = [name for name in disks.list_files(sealed)
               if name.lower().startswith("backups/") and not name.endswith("/")]
    checks.equal(backups, [f"backups/SN-{SERIAL}.bin"], "the sealed stick's backups")
    if backups:
        checks.equal(disks.copy_out(sealed, backups[0]), session.part_before, "the stick's backup")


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
                  "Tampered.efi": tampered_path})
    sticks = sealed_sticks(arch, build, workdir, image)
    steps = [LoadDriver(),
             Run("unsigned", [IMAGE], program=r"fs0:\Unsigned.efi"),
             Run("tampered", [IMAGE], program=r"fs0:\Tampered.efi"),
             Run("backup", [BACKUP], program=dump_scenarios.DUMP),
             *stick_steps()]
    session = run_session(configuration, build, workdir, steps, part, files=files,
                          firmware=secure_boot.firmware(arch, build), drives=sticks,
                          qemu=machine.board_identity(serial=SERIAL) + machine.board_model())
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
    check_sticks(checks, session, arch, build, sticks)
    texts, _ = scenarios.english_and_french(build, arch)
    checks.run("update", scenarios.reading(texts, fr"{SEALED}\{STICK_IMAGE}")
               + scenarios.updated(texts, len(CHANGED)), None)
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
