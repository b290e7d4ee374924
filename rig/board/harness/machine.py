"""The emulated board as the host sees it: a FAT disk, a flash file, QEMU.

IA32 boots the 32-bit OVMF, which starts EFI/BOOT/BOOTIA32.EFI from the disk.
x64 boots the x64 OVMF, whose built-in UEFI shell runs fs0:\\startup.nsh (or,
when the disk carries one, EFI/BOOT/BOOTX64.EFI is started by the boot manager).
"""
import json
import os
import re
import selectors
import shutil
import socket
import subprocess
import tempfile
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
        # A Pentium-class core, as on the boards: without CMOV (and so without
        # FCMOV and FCOMI), an image built beyond i586 stops with a #UD.
        "cpu": "qemu32,-cmov",
    },
    "x64": {
        "qemu": "qemu-system-x86_64",
        "machine": ["-machine", "q35"],
        "code": f"{OVMF}/OVMF_CODE_4M.fd",
        "vars": f"{OVMF}/OVMF_VARS_4M.fd",
        "cpu": None,  # QEMU's default, an x86-64 baseline core
    },
}
BOOT_FILE = {"ia32": "BOOTIA32.EFI", "x64": "BOOTX64.EFI"}

_MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")

# CSI sequences (colours, cursor moves, screen clears), charset selections and
# the other two-byte escapes that OVMF's terminal emits around the text.
_ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[@-Z\\-_]")


def strip_escapes(text: str) -> str:
    return _ESCAPES.sub("", text)


class MtoolsError(RuntimeError):
    pass


def _mtools(*arguments) -> bytes:
    """Runs one mtools command and returns what it wrote to stdout.

    mtools asks on /dev/tty when a name clashes, whatever its stdin is; in a
    session of its own it has no terminal to ask on, so a clash fails instead
    of waiting for an answer nobody sees. The callers pass the flags that say
    what to do on a clash as well.
    """
    done = subprocess.run(arguments, env=_MTOOLS_ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    if done.returncode != 0:
        message = done.stderr.decode(errors="replace").strip() or f"status {done.returncode}"
        raise MtoolsError(f"{' '.join(arguments[:1])} failed: {message}")
    return done.stdout


def read_disk_file(disk, name):
    """A file's bytes from a FAT disk image, or None when the disk has no such file."""
    try:
        return _mtools("mcopy", "-n", "-i", disk, "::/" + name, "-")
    except MtoolsError as error:
        if "not found" in str(error):
            return None
        raise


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
        _mtools("mcopy", "-n", "-o", "-i", path, source, "::/" + name)
    if os.path.exists(staging):
        os.remove(staging)


# How a boot ended. Only "power-off" is the firmware's ResetSystem(EfiResetShutdown):
# QEMU exits with status 0 after a guest shutdown and after SIGTERM or SIGINT
# alike, so the harness asks QEMU's monitor (QMP) why it stopped.
POWER_OFF = "power-off"   # the guest shut down (ResetSystem, EfiResetShutdown)
RESET = "reset"           # the guest reset; with -no-reboot that ends QEMU too
STOPPED = "stopped"       # QEMU was stopped from the host (a signal, a monitor quit)
EXITED = "exited"         # QEMU ended without saying why (a crash, ...)
TIMEOUT = "timeout"       # the harness killed it after the timeout
POWER_CUT = "power-cut"   # the flash driver cut the power mid-call (isa-debug-exit)
CPU_EXCEPTION = "cpu-exception"  # the firmware's exception handler stopped the board

# What OVMF's exception handler prints before it halts the CPU for good:
# "!!!! IA32 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000000 !!!!".
_EXCEPTION = re.compile(
    rb"!!!! ((?:IA32|X64) Exception Type - [^\r\n!]*?) *(?:CPU Apic ID - [0-9A-Fa-f]+ *)?!!!!")
# The handler's register dump follows the banner; this long is waited for it.
_EXCEPTION_DUMP_SECONDS = 1.0


@dataclass
class BootResult:
    raw: bytes             # everything QEMU wrote to the serial port
    text: str              # decoded, escape sequences removed
    returncode: int        # QEMU's; None when it had to be killed
    timed_out: bool
    seconds: float
    ending: str = EXITED   # one of the endings above
    reason: str = ""       # QEMU's own word for it ("guest-shutdown", "host-signal"), if any
    exception: str = ""    # the exception banner's words, for CPU_EXCEPTION
    ended: float = 0.0     # time.monotonic() when QEMU had ended

    @property
    def powered_off(self) -> bool:
        return self.ending == POWER_OFF

    @property
    def power_failed(self) -> bool:
        return self.ending == POWER_CUT

    def describe(self) -> str:
        """The ending in words, for a one-line report."""
        if self.ending == POWER_OFF:
            return "the board powered off"
        if self.ending == RESET:
            return "the board reset itself instead of powering off"
        if self.ending == TIMEOUT:
            return "the board did not finish in time and was stopped"
        if self.ending == POWER_CUT:
            return "the power failed during a flash operation"
        if self.ending == CPU_EXCEPTION:
            return (f"the board stopped on a CPU exception ({self.exception}): a program it ran "
                    "faulted or used an instruction this CPU does not have")
        if self.ending == STOPPED:
            return f"QEMU was stopped from the host ({self.reason}), not powered off by the board"
        if self.returncode is not None and self.returncode < 0:
            return f"QEMU died of signal {-self.returncode}"
        return f"QEMU ended with status {self.returncode} without a power-off"


def _ending(event, returncode, timed_out):
    if timed_out:
        return TIMEOUT
    if returncode == flash_file.POWER_CUT_EXIT_STATUS:
        return POWER_CUT
    if returncode != 0 or event is None:
        return EXITED
    reason = event.get("reason", "")
    if event.get("guest") and reason == "guest-shutdown":
        return POWER_OFF
    if event.get("guest") and reason == "guest-reset":
        return RESET
    return STOPPED if not event.get("guest") else EXITED


class _Monitor:
    """QEMU's QMP socket, read for its SHUTDOWN event."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="romwright-qmp-")
        self.path = os.path.join(self.folder, "qmp")  # short: socket paths are limited
        self.connection = None
        self.buffer = b""
        self.shutdown = None

    def arguments(self):
        return ["-chardev", f"socket,id=qmp,path={self.path},server=on,wait=off",
                "-mon", "chardev=qmp,mode=control"]

    def connect(self, process, patience=10.0):
        """Connects once QEMU listens; False if it never does (then no ending is claimed)."""
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline and process.poll() is None:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                connection.connect(self.path)
            except OSError:
                connection.close()
                time.sleep(0.02)
                continue
            connection.sendall(b'{"execute": "qmp_capabilities"}\n')
            connection.setblocking(False)
            self.connection = connection
            return True
        return False

    def read(self):
        """Takes what the monitor sent; False once it has closed."""
        try:
            chunk = self.connection.recv(65536)
        except (BlockingIOError, socket.timeout):
            return True
        except OSError:
            chunk = b""
        self.buffer += chunk
        self.read_buffered()
        return bool(chunk)

    def read_buffered(self):
        *lines, self.buffer = self.buffer.split(b"\n")
        for line in lines:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if message.get("event") == "SHUTDOWN" and self.shutdown is None:
                self.shutdown = message.get("data", {})

    def drain(self):
        """Reads until the monitor closes (QEMU has ended) or stays silent for a second."""
        if self.connection is None:
            return
        self.connection.settimeout(1.0)
        while self.shutdown is None:
            try:
                chunk = self.connection.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.buffer += chunk
            self.read_buffered()

    def close(self):
        if self.connection is not None:
            self.connection.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def decode_console(raw: bytes) -> str:
    # OVMF's terminal sends UTF-8 for text beyond ASCII.
    return strip_escapes(raw.decode("utf-8", errors="replace"))


def _stop(process):
    """Ends QEMU: asked first, then killed."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
    return process.wait()


def board_identity(serial=None, uuid=None) -> list:
    """boot()'s extra arguments that give the board an identity: the serial
    number and UUID of SMBIOS System Information (type 1), which OVMF
    publishes. Without either, QEMU's board has neither a serial number nor
    a UUID that names it."""
    fields = [f"serial={serial}"] if serial else []
    fields += [f"uuid={uuid}"] if uuid else []
    return ["-smbios", "type=1," + ",".join(fields)] if fields else []


# The emulated board's model, as SMBIOS names it: System Information's
# Product Name (type 1) and Baseboard Information's Product (type 2).
BOARD_PRODUCT = "Corvina 3"
BASEBOARD_PRODUCT = "CV3-MB"


def board_model(product=BOARD_PRODUCT, baseboard=BASEBOARD_PRODUCT) -> list:
    """boot()'s extra arguments for the board's product names (OVMF publishes
    both); None or "" leaves one out. QEMU merges them with board_identity's
    type 1 fields; a comma in a value is doubled, as QEMU reads it."""
    arguments = []
    for kind, value in ((1, product), (2, baseboard)):
        if value:
            arguments += ["-smbios", f"type={kind},product=" + value.replace(",", ",,")]
    return arguments


# The emulated board's firmware, as SMBIOS BIOS Information (type 0) names it.
BOARD_FIRMWARE_VENDOR = "Tavrel"
BOARD_FIRMWARE_VERSION = "0.58"
BOARD_FIRMWARE_DATE = "11/02/2026"


def board_firmware(version=BOARD_FIRMWARE_VERSION, date=BOARD_FIRMWARE_DATE,
                   vendor=BOARD_FIRMWARE_VENDOR) -> list:
    """boot()'s extra arguments for the firmware's vendor, version and release date in BIOS
    Information, which OVMF publishes as QEMU gives it; None or "" leaves one out. A comma in a
    value is doubled, as QEMU reads it."""
    fields = [f"{name}=" + value.replace(",", ",,")
              for name, value in (("vendor", vendor), ("version", version), ("date", date)) if value]
    return ["-smbios", "type=0," + ",".join(fields)] if fields else []


def cpu_arguments(model):
    """QEMU's arguments for a CPU model; None leaves QEMU's default."""
    return ["-cpu", model] if model else []


def boot(arch, disk, flash_file, workdir, timeout=240, on_output=None, memory=256, extra=(),
         firmware=None, on_pause=None, cpu=None, variables=None):
    """Boots the board until QEMU ends (or the timeout kills it).

    on_output(text) receives the console as it arrives, escapes removed.
    on_pause(label) is called at each pause of the script (see Pauses); the
    key that ends the pause is pressed once it has returned.
    extra: further QEMU arguments (devices). firmware: entries replacing the
    architecture's own ("code", "vars", "machine"; Secure Boot's, say); the
    variable store is copied to workdir/vars.fd, which keeps what the boot
    wrote. variables: a board's own store instead, kept from one boot to the
    next (made from the firmware's on the first). A KeyboardInterrupt stops
    QEMU and is passed on.
    """
    firmware = {**FIRMWARE[arch], **(firmware or {})}
    for needed in (firmware["code"], firmware["vars"]):
        if not os.path.exists(needed):
            raise FileNotFoundError(f"{needed} is missing: install ovmf and ovmf-ia32 "
                                    "(sh scripts/install-deps.sh)")
    if shutil.which(firmware["qemu"]) is None:
        raise FileNotFoundError(f"{firmware['qemu']} is missing: install qemu-system-x86 "
                                "(sh scripts/install-deps.sh)")
    if variables is None:
        variables = os.path.join(workdir, "vars.fd")
        shutil.copyfile(firmware["vars"], variables)
    elif not os.path.exists(variables):
        shutil.copyfile(firmware["vars"], variables)
    monitor = _Monitor()
    command = [
        firmware["qemu"], *firmware["machine"], "-m", str(memory),
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={firmware['code']}",
        "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
        "-drive", f"file={disk},format=raw,if=virtio",
        *cpu_arguments(cpu or firmware["cpu"]),
        "-nographic", "-no-reboot", "-net", "none", *monitor.arguments(), *extra,
        # The flash driver's power switch: a write to this port stops QEMU at once.
        "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
    ]
    if flash_file is not None:
        command += ["-object",
                    f"memory-backend-file,id=spi,share=on,mem-path={flash_file},size=16M",
                    "-device", "ivshmem-plain,memdev=spi"]
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    raw = bytearray()
    countdown_skipped = False
    pauses = Pauses(on_pause)
    pending = b""
    selector = selectors.DefaultSelector()
    timed_out = False
    exception = None  # (banner, when it was seen)
    try:
        selector.register(process.stdout, selectors.EVENT_READ, "console")
        if monitor.connect(process):
            selector.register(monitor.connection, selectors.EVENT_READ, "monitor")
        console_open = True
        while console_open:
            left = timeout - (time.monotonic() - started)
            if left <= 0:
                timed_out = True
                break
            # The exception handler never returns: the board is stopped once its dump is out.
            if exception is not None and time.monotonic() - exception[1] > _EXCEPTION_DUMP_SECONDS:
                break
            for key, _ in selector.select(timeout=min(left, 1.0)):
                if key.data == "monitor":
                    if not monitor.read():
                        selector.unregister(monitor.connection)
                    continue
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    console_open = False
                    break
                raw += chunk
                if exception is None:
                    banner = _EXCEPTION.search(raw)
                    if banner:
                        exception = (banner.group(1).decode("ascii", "replace"),
                                     time.monotonic())
                if not countdown_skipped and countdown_shown(raw):
                    countdown_skipped = _press_key(process)
                if pauses.reached(raw):
                    _press_key(process)
                if on_output is not None:
                    # Hand on whole escape sequences and whole UTF-8 characters only.
                    pending += chunk
                    cut = _safe_cut(pending)
                    if cut:
                        on_output(decode_console(pending[:cut]))
                        pending = pending[cut:]
        if timed_out or exception is not None:
            process.kill()
        returncode = process.wait()
        ended = time.monotonic()
        # The SHUTDOWN event comes before QEMU closes the monitor; take the rest.
        monitor.drain()
    except KeyboardInterrupt:
        _stop(process)
        raise
    finally:
        selector.close()
        process.stdout.close()
        _close_quietly(process.stdin)
        monitor.close()
    if on_output is not None and pending:
        on_output(decode_console(pending))
    event = monitor.shutdown
    killed = timed_out or exception is not None
    ending = CPU_EXCEPTION if exception is not None else _ending(
        event, None if timed_out else returncode, timed_out)
    return BootResult(bytes(raw), decode_console(bytes(raw)), None if killed else returncode,
                      timed_out, time.monotonic() - started, ending,
                      (event or {}).get("reason", ""), exception[0] if exception else "", ended)


# The real UEFI shell waits five seconds for a key before it runs startup.nsh;
# a key pressed at that prompt starts the script at once, as a user would.
# The pause prompts end alike, so the countdown is told by its own words:
# a key pressed at a pause before the host has set the board up would let
# the script run on early.
STARTUP_COUNTDOWN = "to skip startup.nsh or any other key to continue"
# The shell colours ESC and startup.nsh in its prompt, so the words are looked
# for in the console's text, escapes removed, of the last stretch received.
_COUNTDOWN_STRETCH = 1024


def countdown_shown(raw) -> bool:
    return STARTUP_COUNTDOWN in decode_console(bytes(raw[-_COUNTDOWN_STRETCH:]))


PAUSE_MARKER = "romwright-pause: "
# The end of what the real UEFI shell's `pause` prints once it waits for a
# key ("Enter 'q' to quit, any other key to continue:"); the stand-in's
# `pause` prints it too.
PAUSE_PROMPT = "any other key to continue"


class Pauses:
    """The pauses of a script: a line "romwright-pause: LABEL", then a shell's
    `pause` prompt. Once the prompt is there the shell reads the console, the
    host sets the board up for what follows (on_pause), and then the key is
    pressed."""

    _LINE = re.compile(re.escape(PAUSE_MARKER) + r"(\S+)\r?\n")

    def __init__(self, on_pause):
        self.on_pause = on_pause
        self.scanned = 0  # how much of the decoded console has been dealt with

    def reached(self, raw) -> bool:
        """True when a further pause has been reached and dealt with."""
        if self.on_pause is None or PAUSE_MARKER.encode() not in raw[self.scanned:]:
            return False
        text = decode_console(bytes(raw))
        line = self._LINE.search(text, self.scanned)
        if line is None:
            return False
        prompt = text.find(PAUSE_PROMPT, line.end())
        if prompt == -1:
            return False
        self.scanned = prompt + len(PAUSE_PROMPT)
        self.on_pause(line.group(1))
        return True


def _press_key(process) -> bool:
    """Types Enter on the console; True once it is written (or cannot be)."""
    try:
        process.stdin.write(b"\r")
        process.stdin.flush()
    except OSError:
        pass
    return True


def _close_quietly(stream):
    try:
        stream.close()
    except OSError:
        pass


def _safe_cut(data: bytes) -> int:
    """How much of data can be decoded without splitting an escape or character."""
    cut = len(data)
    escape = data.rfind(b"\x1b")
    if escape != -1 and cut - escape < 16 and not re.match(
            rb"\x1b(\[[0-?]*[ -/]*[@-~]|[()].|[@-Z\\-_])", data[escape:]):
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
