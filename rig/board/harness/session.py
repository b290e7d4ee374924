"""One boot of the emulated board: what to run, and what came of it.

A session is a list of steps (load the flash driver, set PlatformLang, run the
utility with arguments, ...). It is turned into the stand-in shell's script or,
under the real x64 UEFI shell, into startup.nsh; the board is booted once; the
console is cut into one piece per run of the utility, each with its exit
status (None when the run did not return, for example after a power-off).
"""
import os
import re
from dataclasses import dataclass, field, replace

from . import disks, flash_file, machine

PROGRAM = r"fs0:\Romwright.efi"
DRIVER = r"fs0:\SpiFlash.efi"
RUN_MARKER = "romwright-run: "
STATUS_MARKER = "romwright-status: "
GLOBAL_VARIABLE = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"

# How the board is driven: which firmware, and which shell starts the utility.
CONFIGURATIONS = {
    "ia32-uefi": ("ia32", "uefi"),      # stand-in shell, the UEFI-shell way
    "ia32-legacy": ("ia32", "legacy"),  # stand-in shell, the older-shell way
    "x64-uefi": ("x64", "uefi"),        # stand-in shell on the x64 firmware
    "x64-legacy": ("x64", "legacy"),    # the older-shell way on x64
    "x64-shell": ("x64", "real"),       # OVMF's own UEFI shell
}


# ------------------------------------------------------------------ steps --

@dataclass
class Run:
    label: str
    arguments: list          # after the program's name
    program: str = PROGRAM   # its path on the board (Romdump's, say)


@dataclass
class LoadDriver:
    pass


@dataclass
class SetLanguage:
    value: str
    terminated: bool = True


@dataclass
class ShellMode:
    """Stand-in shells only: how the next runs are started (see README)."""
    mode: str


@dataclass
class Echo:
    text: str


@dataclass
class Segment:
    """From here on the board is set up anew, as for a boot of its own: the
    script pauses, the host keeps the report and part of what came before
    (Session.segment(label)) and writes this part and a fresh control area
    (counters, block maps, fault plan) into the flash file, then presses a
    key. The flash driver stays loaded and counts from the segment's start."""
    label: str
    part: bytes
    setup: flash_file.BoardSetup = None


@dataclass
class PowerOffOnError:
    """Stand-in shells only: no further step when the last run failed (as a script's
    `if not %lasterror% == 0 then reset -s` would stop)."""


@dataclass
class PowerOffUnlessGo:
    """Stand-in shells only: no further step unless the last run returned 5, the
    go of `Romdump -s` (as the stick's startup.nsh branches on %lasterror%)."""


def _quote(argument: str) -> str:
    if argument == "" or any(c in argument for c in " \t"):
        return f'"{argument}"'
    return argument


def standin_script(steps, shell: str) -> str:
    lines = [f"shell {shell}"]
    for step in steps:
        if isinstance(step, Run):
            lines.append(f"echo {RUN_MARKER}{step.label}")
            lines.append(" ".join(["run", step.program] + [_quote(a) for a in step.arguments]))
        elif isinstance(step, LoadDriver):
            lines.append(f"load {DRIVER}")
        elif isinstance(step, SetLanguage):
            command = "setvar" if step.terminated else "setvar-unterminated"
            lines.append(f"{command} PlatformLang {step.value}")
        elif isinstance(step, ShellMode):
            lines.append(f"shell {step.mode}")
        elif isinstance(step, Echo):
            lines.append(f"echo {step.text}")
        elif isinstance(step, PowerOffOnError):
            lines.append("poweroff-on-error")
        elif isinstance(step, PowerOffUnlessGo):
            lines.append("poweroff-unless-go")
        elif isinstance(step, Segment):
            lines += [f"echo {machine.PAUSE_MARKER}{step.label}", "pause"]
    return "\n".join(lines) + "\n"


def startup_script(steps) -> str:
    """startup.nsh for the real UEFI shell."""
    lines = ["@echo -off"]
    for step in steps:
        if isinstance(step, Run):
            lines.append(f"echo {RUN_MARKER}{step.label}")
            lines.append(" ".join([step.program] + [_quote(a) for a in step.arguments]))
            lines.append(f"echo {STATUS_MARKER}%lasterror%")
        elif isinstance(step, LoadDriver):
            lines.append(f"load {DRIVER}")
        elif isinstance(step, SetLanguage):
            # The shell's string forms store UCS-2 or refuse; bytes are exact.
            data = step.value.encode("ascii") + (b"\x00" if step.terminated else b"")
            lines.append(f"setvar PlatformLang -guid {GLOBAL_VARIABLE} -nv -bs -rt ={data.hex().upper()}")
        elif isinstance(step, ShellMode):
            raise ValueError("the real UEFI shell has one way of starting programs")
        elif isinstance(step, (PowerOffOnError, PowerOffUnlessGo)):
            raise ValueError("the real UEFI shell's scripts stop with if and reset")
        elif isinstance(step, Echo):
            lines.append(f"echo {step.text}")
        elif isinstance(step, Segment):
            lines += [f"echo {machine.PAUSE_MARKER}{step.label}", "pause"]
    lines.append("reset -s")
    return "\r\n".join(lines) + "\r\n"


# ---------------------------------------------------------------- results --

@dataclass
class RunResult:
    label: str
    text: str                # exact console text where the board can give it
    serial: str              # as the serial console showed it
    status: int = None       # None: did not return


@dataclass
class Session:
    configuration: str
    boot: machine.BootResult
    runs: dict               # label -> RunResult
    console: str             # the whole exact console (serial for the real shell)
    part_before: bytes
    part_after: bytes
    report: flash_file.BoardReport
    exact: bool              # True when texts are exact (stand-in console log)
    workdir: str = ""
    order: list = field(default_factory=list)
    # Segment label -> (part before, part after, report); "" is the boot's first.
    segments: dict = field(default_factory=dict)

    def segment(self, label: str) -> "Session":
        """The session as one segment of the boot saw it: its flash, its report
        and its console (from its pause to the next)."""
        before, after, report = self.segments[label]
        start = 0
        if label:
            found = re.search(re.escape(machine.PAUSE_MARKER + label) + r"\r?\n", self.console)
            start = found.end() if found else len(self.console)
        end = self.console.find(machine.PAUSE_MARKER, start)
        return replace(self, part_before=before, part_after=after, report=report,
                       console=self.console[start:] if end == -1 else self.console[start:end])

    def expected_status(self, status32: int) -> int:
        """A status as this board reports it, from its 32-bit form (0x80000002).

        x64 statuses carry the error bit at the top of 64 bits; the real x64
        shell's %lasterror% shows only their low 32 bits.
        """
        arch, shell = CONFIGURATIONS[self.configuration]
        if arch == "ia32" or status32 < 0x80000000:
            return status32
        if status32 == 0xFFFFFFFF:  # all bits set, whatever the width
            wide = (1 << 64) - 1
        else:
            wide = (1 << 63) | (status32 & 0x7FFFFFFF)
        return wide & 0xFFFFFFFF if shell == "real" else wide


def split_runs(text: str) -> list:
    """[(label, body, status)] in console order."""
    pieces = []
    markers = [m for m in re.finditer(re.escape(RUN_MARKER) + r"(\S+)\r?\n", text)]
    for index, marker in enumerate(markers):
        end = markers[index + 1].start() if index + 1 < len(markers) else len(text)
        body = text[marker.end():end]
        status = None
        found = body.find(STATUS_MARKER)
        if found != -1:
            value = re.match(r"0x([0-9A-Fa-f]+)", body[found + len(STATUS_MARKER):])
            status = int(value.group(1), 16) if value else None
            body = body[:found]
        pieces.append((marker.group(1), body, status))
    return pieces


def serial_form(text: str) -> str:
    """What the serial terminal makes of text: '?' for anything beyond ASCII."""
    return "".join(c if ord(c) < 0x80 else "?" for c in text)


def run_session(configuration, build, workdir, steps, part, setup=None, files=None,
                timeout=240, on_output=None, flash=True, drives=(), firmware=None,
                qemu=(), cpu=None) -> Session:
    """Boots the board once with the product and the flash driver on fs0:.

    part: the flash part to start from; None powers the board on again with
    the part its flash file in workdir holds (after a power cut, say), under
    a fresh control area.
    files: further files for fs0: ({"image.bin": bytes or host path}).
    flash: False boots without the emulated flash device at all.
    drives: further disk images, after the board's own (fs1: and on).
    firmware: machine.boot's firmware entries (secure_boot.firmware, say).
    qemu: further QEMU arguments (machine.board_identity's, say).
    cpu: a QEMU CPU model in place of the board's own (machine.FIRMWARE).
    A Segment step sets the board up anew during the boot; Session.segment
    gives each segment's flash and report.
    """
    arch, shell = CONFIGURATIONS[configuration]
    os.makedirs(workdir, exist_ok=True)
    setup = setup or flash_file.BoardSetup()
    board = os.path.join(build, "board")
    product = os.path.join(build, "Romwright.efi" if arch == "ia32" else "Romwright-x64.efi")
    disk_files = {"Romwright.efi": product, "SpiFlash.efi": os.path.join(board, f"SpiFlash-{arch}.efi")}
    if shell == "real":
        disk_files["startup.nsh"] = startup_script(steps).encode()
    else:
        disk_files["EFI/BOOT/" + machine.BOOT_FILE[arch]] = os.path.join(board, f"StandinShell-{arch}.efi")
        disk_files["script.txt"] = standin_script(steps, shell).encode()
    disk_files.update(files or {})
    directories = [name[:-1] for name in disk_files if name.endswith("/")]
    disk_files = {name: content for name, content in disk_files.items() if not name.endswith("/")}
    disk = os.path.join(workdir, "disk.img")
    machine.make_disk(disk, disk_files, directories)
    flash_path = os.path.join(workdir, "flash.bin")
    if part is None:
        part = flash_file.read_part(flash_path)
        flash_file.reset_control_area(flash_path, setup)
    else:
        flash_file.write_flash_file(flash_path, part, setup)
    extra = [argument for drive in drives for argument in disks.drive(drive)] + list(qemu)
    segments = SegmentKeeper(flash_path, part, steps)
    result = machine.boot(arch, disk, flash_path if flash else None, workdir, timeout=timeout,
                          on_output=on_output, extra=extra, firmware=firmware,
                          on_pause=segments.begin if segments.steps else None, cpu=cpu)
    segments.end()
    with open(os.path.join(workdir, "serial.txt"), "w", encoding="utf-8") as out:
        out.write(result.text)
    exact = shell != "real"
    console = result.text
    if exact:
        console = read_console_log(disk) or ""
        with open(os.path.join(workdir, "console.txt"), "w", encoding="utf-8") as out:
            out.write(console)
    serial_runs = {label: (body, status) for label, body, status in split_runs(result.text)}
    runs = {}
    order = []
    for label, body, status in split_runs(console):
        serial_body = serial_runs.get(label, ("", None))[0]
        runs[label] = RunResult(label, body, serial_body, status)
        order.append(label)
    return Session(configuration, result, runs, console, part, flash_file.read_part(flash_path),
                   flash_file.read_report(flash_path), exact, workdir, order, segments.kept)


class SegmentKeeper:
    """What each segment of a boot did to the flash, kept at its end."""

    def __init__(self, flash_path, part, steps):
        self.flash_path = flash_path
        self.steps = {step.label: step for step in steps if isinstance(step, Segment)}
        self.kept = {}
        self.label, self.part = "", part

    def end(self):
        if os.path.exists(self.flash_path):
            self.kept[self.label] = (self.part, flash_file.read_part(self.flash_path),
                                     flash_file.read_report(self.flash_path))

    def begin(self, label):
        """At the script's pause before segment label (machine.boot's on_pause)."""
        step = self.steps.get(label)
        if step is None:
            return
        self.end()
        flash_file.start_segment(self.flash_path, step.part, step.setup or flash_file.BoardSetup())
        self.label, self.part = label, step.part


def set_aside_logs(workdir, prefix):
    """Keeps a boot's serial.txt and console.txt as PREFIX-serial.txt, ... before the next boot."""
    for name in ("serial.txt", "console.txt"):
        path = os.path.join(workdir, name)
        if os.path.exists(path):
            os.replace(path, os.path.join(workdir, f"{prefix}-{name}"))


def read_console_log(disk) -> str:
    """The stand-in's exact console log, or None when it wrote none.

    disk: a bare FAT disk or a partitioned one (a stick's), whose FAT partition holds it.
    """
    data = machine.read_disk_file(disks.volume(disk), "console.log")
    return None if data is None else data.decode("utf-8", errors="replace")
