"""The emulated board with Secure Boot enforcing, and the keys its images are signed with.

x64: Debian's OVMF build with its public test keys enrolled
(OVMF_CODE_4M.snakeoil.fd with OVMF_VARS_4M.snakeoil.fd); images are signed
with that test key, read from the ovmf package where it is installed.

IA32: the 32-bit OVMF starts in setup mode with no keys. The build makes a
test key of its own (openssl) and enrols its certificate as PK, KEK and db in
a copy of the variable store (`enrol`, one boot of the unsigned stand-in
shell); that store, build/board/secure/OVMF32_VARS_4M.enrolled.fd, is the
board's from then on, and the firmware refuses every image not signed by the key.
"""
import os
import re
import struct
import subprocess
import sys

from . import machine

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import signing  # noqa: E402

OVMF = machine.OVMF
SNAKEOIL_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
# Debian's test key is public, its passphrase given in the ovmf package's
# /usr/share/doc/ovmf/README.Debian; it protects nothing.
SNAKEOIL_PASSPHRASE = "snakeoil"

# The owner of the board test key's entries in PK, KEK and db.
OWNER_GUID = "001a8e79-c6d0-4c41-b0a7-65c55887e098"
ENROLLED_VARS = "OVMF32_VARS_4M.enrolled.fd"
# Enrolled in this order: PK last, since setting it ends setup mode.
ENROLMENT = ("db", "KEK", "PK")

# How both firmware builds' LoadImage refuses an image that db does not vouch
# for (unsigned, or changed after signing); the boot manager says "Access Denied".
EFI_ACCESS_DENIED = 0x8000000F

SECURE_MACHINE = ["-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on"]


def folder(build):
    return os.path.join(build, "board", "secure")


def test_key(build):
    """The IA32 board's key and certificate, made by the build."""
    return os.path.join(folder(build), "board-test.key"), os.path.join(folder(build), "board-test.pem")


def firmware(arch, build):
    """machine.boot's firmware entries for the board with Secure Boot enforcing."""
    if arch == "x64":
        return {"code": f"{OVMF}/OVMF_CODE_4M.snakeoil.fd", "vars": f"{OVMF}/OVMF_VARS_4M.snakeoil.fd",
                "machine": SECURE_MACHINE}
    variables = os.path.join(folder(build), ENROLLED_VARS)
    if not os.path.isfile(variables):
        raise FileNotFoundError(f"{variables} is missing: build the board first (make build)")
    return {"code": machine.FIRMWARE["ia32"]["code"], "vars": variables}


def certificate(arch, build):
    """The certificate in the board's db."""
    return SNAKEOIL_CERT if arch == "x64" else test_key(build)[1]


def signer(arch, build):
    """A signer with the key the board's db holds."""
    if arch == "x64":
        return signing.Signer(SNAKEOIL_KEY, SNAKEOIL_CERT, ask=lambda _: SNAKEOIL_PASSPHRASE)
    return signing.Signer(test_key(build)[0], certificate(arch, build))


def key_files(arch, build, workdir):
    """(key, certificate) files that make stick can sign with here, without a terminal: the
    x64 test key is protected by its public passphrase, so a copy of it without one is
    written to workdir."""
    if arch != "x64":
        return test_key(build)
    key = os.path.join(workdir, "stick-signing.key")
    pem = signing.read_key(SNAKEOIL_KEY, ask=lambda _: SNAKEOIL_PASSPHRASE)
    with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as out:
        out.write(pem)
    return key, SNAKEOIL_CERT


def product_path(build, arch, name):
    """Romwright or Romdump as the build names it for arch."""
    return os.path.join(build, f"{name}.efi" if arch == "ia32" else f"{name}-x64.efi")


def signed_board(arch, build, workdir, sign_with=None):
    """The board's disk files, every image signed: the utilities, the flash driver, the stand-in.

    Returns run_session's files ({"Romwright.efi": path, ...}).
    """
    sign_with = sign_with or signer(arch, build)
    target = os.path.join(workdir, "signed")
    os.makedirs(target, exist_ok=True)
    board = os.path.join(build, "board")
    sources = {
        "Romwright.efi": product_path(build, arch, "Romwright"),
        "Romdump.efi": product_path(build, arch, "Romdump"),
        "SpiFlash.efi": os.path.join(board, f"SpiFlash-{arch}.efi"),
        "EFI/BOOT/" + machine.BOOT_FILE[arch]: os.path.join(board, f"StandinShell-{arch}.efi"),
    }
    return {name: sign_with.sign(source, os.path.join(target, os.path.basename(name)))
            for name, source in sources.items()}


def tampered(signed: bytes) -> bytes:
    """A signed image with one byte of its first section changed after signing.

    The headers and the signature stay intact, so the image still loads as a
    PE image; only its hash no longer matches the signed one.
    """
    header = struct.unpack_from("<I", signed, 0x3C)[0]
    sections = struct.unpack_from("<H", signed, header + 6)[0]
    optional_size = struct.unpack_from("<H", signed, header + 20)[0]
    first = header + 24 + optional_size
    if sections == 0:
        raise ValueError("an image without sections")
    raw_size, raw_offset = struct.unpack_from("<II", signed, first + 16)
    changed = bytearray(signed)
    changed[raw_offset + raw_size // 2] ^= 0x01
    return bytes(changed)


def refusal_status(text: str):
    """The status the stand-in shell reports for a program the firmware would not load."""
    found = re.search(r"standin: cannot load the program: 0x([0-9A-Fa-f]+)", text)
    return int(found.group(1), 16) if found else None


# ---------------------------------------------------------------- enrolment --

def _openssl(*arguments):
    done = subprocess.run([signing.find_tool("openssl"), *arguments], stdin=subprocess.DEVNULL,
                          capture_output=True)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {arguments[0]} failed: {done.stderr.decode(errors='replace').strip()}")


def _efitool(*arguments):
    done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode != 0:
        message = (done.stderr or done.stdout).decode(errors="replace").strip()
        raise RuntimeError(f"{arguments[0]} failed (install efitools): {message}")


def make_test_key(build):
    """A new RSA key and self-signed certificate for the IA32 board (no passphrase: a test key)."""
    key, cert = test_key(build)
    os.makedirs(folder(build), exist_ok=True)
    _openssl("req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
             "-subj", "/CN=Romwright emulated board test key/", "-keyout", key, "-out", cert)
    os.chmod(key, 0o600)
    return key, cert


def enrolment_payloads(build, key, cert):
    """db.auth, KEK.auth and PK.auth: the certificate as a signature list, signed by the key."""
    work = folder(build)
    signature_list = os.path.join(work, "board-test.esl")
    _efitool("cert-to-efi-sig-list", "-g", OWNER_GUID, cert, signature_list)
    payloads = {}
    for variable in ENROLMENT:
        payloads[variable] = os.path.join(work, f"{variable}.auth")
        _efitool("sign-efi-sig-list", "-g", OWNER_GUID, "-k", key, "-c", cert, variable,
                 signature_list, payloads[variable])
    return payloads


def enrol(build, timeout=120):
    """Makes the test key and the enrolled variable store; returns the store's path."""
    key, cert = make_test_key(build)
    payloads = enrolment_payloads(build, key, cert)
    work = os.path.join(folder(build), "enrolment")
    os.makedirs(work, exist_ok=True)
    script = "".join(f"echo enrol {name}\nsetvar-auth {name} \\{name}.auth\n" for name in ENROLMENT)
    files = {"EFI/BOOT/BOOTIA32.EFI": os.path.join(build, "board", "StandinShell-ia32.efi"),
             "script.txt": (script + "poweroff\n").encode()}
    files.update({f"{name}.auth": path for name, path in payloads.items()})
    disk = os.path.join(work, "disk.img")
    machine.make_disk(disk, files)
    result = machine.boot("ia32", disk, None, work, timeout=timeout)
    with open(os.path.join(work, "serial.txt"), "w", encoding="utf-8") as out:
        out.write(result.text)
    statuses = re.findall(r"enrol (\w+)\r?\nsetvar-status: 0x([0-9A-Fa-f]+)", result.text)
    if not result.powered_off or [name for name, _ in statuses] != list(ENROLMENT):
        raise RuntimeError(f"the enrolment boot did not finish ({result.describe()}); "
                           f"see {work}/serial.txt")
    failed = [f"{name} 0x{status}" for name, status in statuses if int(status, 16) != 0]
    if failed:
        raise RuntimeError("the firmware refused the keys: " + ", ".join(failed))
    enrolled = os.path.join(folder(build), ENROLLED_VARS)
    os.remove(disk)
    os.replace(os.path.join(work, "vars.fd"), enrolled + ".partial")
    os.replace(enrolled + ".partial", enrolled)
    return enrolled
