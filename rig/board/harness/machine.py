"""The emulated board as the host sees it: a FAT disk, a flash file, QEMU.

IA32 boots the 32-bit OVMF, which starts EFI/BOOT/BOOTIA32.EFI from the disk.
x64 boots the x64 OVMF, whose built-in UEFI shell runs fs0:\\startup.nsh (or,
when the disk carries one, EFI/BOOT/BOOTX64.EFI is started by the boot manager).
"""
import os
import re
import selectors
import shutil
import subprocess
import time
from dataclasses import dataclass

from . import flash_file

OVMF = "/usr/share/OVMF"
FIRMWARE = {
    "ia32": {
        "qemu": "qemu-system-i386",
        "machine": ["-machine", "q35,smm=on",
                    "-global", "driver=cfi.pflash01,property=secure,value=on"],
        "code": f"{OVMF}/OVMF32_CODE_4M.secboot.fd",
        "vars": f"{OVMF}/OVMF32_VARS_4M.fd",
    },
    "x64": {
        "qemu": "qemu-system-x86_64",
        "machine": ["-machine", "q35"],
        "code": f"{OVMF}/OVMF_CODE_4M.fd",
        "vars": f"{OVMF}/OVMF_VARS_4M.fd",
    },
}
BOOT_FILE = {"ia32": "BOOTIA32.EFI", "x64": "BOOTX64.EFI"}

_MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")

# CSI sequences (colours, cursor moves, screen clears), charset selections and
# the other two-byte escapes that OVMF's terminal emits around the text.
_ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[@-Z\\-_]")


def strip_escapes(text: str) -> str:
    return _ESCAPES.sub("", text)


def _mtools(*arguments):
    subprocess.run(arguments, check=True, env=_MTOOLS_ENV, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_disk(path, files: dict, directories=()):
    """A FAT disk holding files ({"EFI/BOOT/X.EFI": bytes or a host path}).

    Sized for its contents; the volume serial is fixed, so that the same
    contents give the same disk.
    """
    payload = 0
    for content in files.values():
        payload += len(content) if isinstance(content, (bytes, bytearray)) else os.path.getsize(content)
    megabytes = max(32, (payload >> 20) * 5 // 4 + 16)
    sectors = megabytes * 2048
    with open(path, "wb") as disk:
        disk.truncate(megabytes << 20)
    _mtools("mformat", "-i", path, "-T", str(sectors), "-h", "64", "-s", "32", "-N", "20250101",
            "::")
    made = set()

    def make_directory(name):
        parts = name.strip("/").split("/")
        for depth in range(1, len(parts) + 1):
            prefix = "/".join(parts[:depth])
            if prefix and prefix not in made:
                _mtools("mmd", "-i", path, "::/" + prefix)
                made.add(prefix)

    for name in directories:
        make_directory(name)
    staging = path + ".staging"
    for name, content in files.items():
        if "/" in name:
            make_directory(name.rsplit("/", 1)[0])
        source = content
        if isinstance(content, (bytes, bytearray)):
            with open(staging, "wb") as out:
                out.write(content)
            source = staging
        _mtools("mcopy", "-i", path, "-o", source, "::/" + name)
    if os.path.exists(staging):
        os.remove(staging)


@dataclass
class BootResult:
    raw: bytes             # everything QEMU wrote to the serial port
    text: str              # decoded, escape sequences removed
    returncode: int        # QEMU's; None when it had to be killed
    timed_out: bool
    seconds: float

    @property
    def powered_off(self) -> bool:
        return not self.timed_out and self.returncode == 0

    @property
    def power_failed(self) -> bool:
        """The flash driver cut the power (QEMU left through the debug-exit port)."""
        return not self.timed_out and self.returncode == flash_file.POWER_CUT_EXIT_STATUS


def decode_console(raw: bytes) -> str:
    # OVMF's terminal sends UTF-8 for text beyond ASCII.
    return strip_escapes(raw.decode("utf-8", errors="replace"))


def boot(arch, disk, flash_file, workdir, timeout=240, on_output=None, memory=256):
    """Boots the board until it powers off (or the timeout kills it).

    on_output(text) receives the console as it arrives, escapes removed.
    """
    firmware = FIRMWARE[arch]
    for needed in (firmware["code"], firmware["vars"]):
        if not os.path.exists(needed):
            raise FileNotFoundError(f"{needed} is missing: install ovmf and ovmf-ia32 "
                                    "(sh scripts/install-deps.sh)")
    if shutil.which(firmware["qemu"]) is None:
        raise FileNotFoundError(f"{firmware['qemu']} is missing: install qemu-system-x86 "
                                "(sh scripts/install-deps.sh)")
    variables = os.path.join(workdir, "vars.fd")
    shutil.copyfile(firmware["vars"], variables)
    command = [
        firmware["qemu"], *firmware["machine"], "-m", str(memory),
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={firmware['code']}",
        "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
        "-drive", f"file={disk},format=raw,if=virtio",
        "-nographic", "-no-reboot", "-net", "none",
        # The flash driver's power switch: a write to this port stops QEMU at once.
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
    ]
    if flash_file is not None:
        command += ["-object",
                    f"memory-backend-file,id=spi,share=on,mem-path={flash_file},size=16M",
                    "-device", "ivshmem-plain,memdev=spi"]
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    raw = bytearray()
    pending = b""
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    timed_out = False
    while True:
        left = timeout - (time.monotonic() - started)
        if left <= 0:
            timed_out = True
            break
        if not selector.select(timeout=min(left, 1.0)):
            continue
        chunk = os.read(process.stdout.fileno(), 65536)
        if not chunk:
            break
        raw += chunk
        if on_output is not None:
            # Hand on whole escape sequences and whole UTF-8 characters only.
            pending += chunk
            cut = _safe_cut(pending)
            if cut:
                on_output(decode_console(pending[:cut]))
                pending = pending[cut:]
    if timed_out:
        process.kill()
    returncode = process.wait()
    if on_output is not None and pending:
        on_output(decode_console(pending))
    selector.close()
    process.stdout.close()
    return BootResult(bytes(raw), decode_console(bytes(raw)), None if timed_out else returncode,
                      timed_out, time.monotonic() - started)


def _safe_cut(data: bytes) -> int:
    """How much of data can be decoded without splitting an escape or character."""
    cut = len(data)
    escape = data.rfind(b"\x1b")
    if escape != -1 and cut - escape < 16 and not re.match(rb"\x1b(\[[0-?]*[ -/]*[@-~]|[()].|[@-Z\\-_])",
                                                            data[escape:]):
        cut = escape
    back = cut
    while back > 0 and back > cut - 4 and (data[back - 1] & 0xC0) == 0x80:
        back -= 1
    if back > 0 and data[back - 1] >= 0xC0:
        lead = data[back - 1]
        needed = 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
        if cut - (back - 1) < needed:
            cut = back - 1
    return cut
