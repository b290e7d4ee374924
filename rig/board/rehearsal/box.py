"""A whole box on the emulated board: one stick made by make stick AUTORUN=1, the box's boards
booted from it one after another, each until it is done; then make report of the stick, the
verdict over every board, and the time the box takes.

The boards are IA32 boards without a shell of their own: the stick carries the stand-in shell as
its EFI/BOOT/BOOTIA32.EFI (make stick's SHELL=), which runs the commands of the stick's own
startup.nsh (the check, and the update only on its go), so every boot is what the stick's
autorun does on a board.
"""
import os
import re
import subprocess
import sys
import time
from dataclasses import dataclass

from harness import disks, flash_file, machine, secure_boot
from harness.images import block
from harness.session import DRIVER, RUN_MARKER, read_console_log, split_runs

from rehearsal import box_plan
from rehearsal.box_plan import GO_UPDATED, MOST_BOOTS, OTHER_MODEL, POWER_CUT, WRITE_PROTECTED
from rehearsal.plan import TOP
from rehearsal.verdict import EXIT_BOARD, EXIT_GOOD, EXIT_NOT_GOOD
from rehearsal.words import count, ordinal, shown

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts")
CHECK, UPDATE, AFTER_UPDATE = "check", "update", "after-update"
CHECK_GO, CHECK_UP_TO_DATE = 5, 0


@dataclass
class BoxBoot:
    """One boot of one board: what the check said and how the boot ended."""
    number: int
    result: machine.BootResult
    report: flash_file.BoardReport
    check_status: int       # None: the check did not return
    update_status: int      # None: not started or did not return
    update_started: bool
    log_lines: list         # the stick's log lines this boot added

    @property
    def said(self):
        """The check's finding and action, as its log line (the boot's first) says them."""
        if not self.log_lines:
            return "no log line"
        fields = dict(part.split(" ", 1) for part in self.log_lines[0].split("; ")[1:] if " " in part)
        return f"{fields.get('found', '?')}; {fields.get('done', '?')}"

    @property
    def kind(self):
        """(what the check did, how the boot ended), as box_plan.PLANNED_BOOTS says them."""
        check = ("go" if self.check_status == CHECK_GO else "up to date" if self.check_status == CHECK_UP_TO_DATE
                 else "stop" if self.check_status is not None else "none")
        if self.result.power_failed:
            return check, "power cut"
        if self.update_started:
            return check, "updated" if self.result.powered_off and self.update_status is None else "update failed"
        return check, ""

    @property
    def void(self):
        """The rehearsal, not the board, failed: no power-off, no cut the driver recorded, and no
        CPU exception (which is the image's failure, not the rehearsal's)."""
        return not (self.result.powered_off or (self.result.power_failed and self.report.power_cut)
                    or self.result.ending == machine.CPU_EXCEPTION)

    def status_words(self):
        if self.result.power_failed:
            cut = self.report.power_cut
            return f"power cut in the {ordinal(cut.at_call)} {cut.operation}" if cut else self.result.describe()
        if self.void or self.result.ending == machine.CPU_EXCEPTION:
            return self.result.describe()
        if self.check_status is None:
            return "the check did not return"
        words = {CHECK_GO: "go (5)", CHECK_UP_TO_DATE: "up to date (0)"}.get(
            self.check_status, f"stop 0x{self.check_status:08X}")
        if self.update_started:
            words += (", updated, powered off" if self.update_status is None
                      else f", update failed 0x{self.update_status:08X}")
        return words


def make_box_stick(box):
    """The stick, by scripts/make_stick.py as `make stick AUTORUN=1 SHELL=...` makes it."""
    image_path = os.path.join(box.workdir, box.image_name)
    with open(image_path, "wb") as out:
        out.write(box.image)
    box.stick = os.path.join(box.workdir, "stick.img")
    command = [sys.executable, os.path.join(SCRIPTS, "make_stick.py"), "--build", box.build,
               "--image", image_path, "--board", ";".join(box.stick_boards), "--autorun", "1",
               "--shell", os.path.join(box.build, "board", "StandinShell-ia32.efi"), "--output", box.stick]
    if box.sealed:
        # make stick KEY= CERT=: every image signed, and Romdump carrying the manifest sealed.
        key, cert = secure_boot.key_files("ia32", box.build, box.workdir)
        command += ["--key", key, "--cert", cert]
    made = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if made.returncode != 0:
        raise RuntimeError(f"make stick failed: {made.stdout.strip()}")
    disks.put_files(box.stick, {"script.txt": standin_script(box)})
    return made.stdout


def startup_commands(startup):
    """The stick's startup.nsh's commands: the check, then those its go leads to (the update, and
    what records an update that returned)."""
    lines = [line.strip() for line in startup.replace("\r\n", "\n").split("\n")]
    check = next((line for line in lines if re.fullmatch(r"Romdump\.efi -s \S+", line)), None)
    start = lines.index(":update") + 1 if ":update" in lines else len(lines)
    end = lines.index(":end", start) if ":end" in lines[start:] else len(lines)
    on_go = [line for line in lines[start:end] if re.match(r"Rom(wright|dump)\.efi ", line)]
    if check is None or not on_go or not on_go[0].startswith("Romwright.efi "):
        raise RuntimeError("the stick's startup.nsh holds no Romdump.efi -s, then Romwright.efi on its go")
    return check, on_go


def standin_script(box):
    """The stand-in's script: the driver from the board's disk, then startup.nsh's commands, the
    update only on the check's go, as startup.nsh branches on %lasterror%."""
    check, on_go = startup_commands(disks.copy_out(box.stick, "startup.nsh").decode("ascii"))
    lines = [f"shell {box.shell_kind}", f"load {DRIVER}", f"echo {RUN_MARKER}{CHECK}", f"run {check}",
             "poweroff-unless-go", f"echo {RUN_MARKER}{UPDATE}", f"run {on_go[0]}"]
    for number, command in enumerate(on_go[1:], start=1):
        lines += [f"echo {RUN_MARKER}{AFTER_UPDATE}-{number}", f"run {command}"]
    return ("\n".join(lines) + "\n").encode()


def stick_log(box):
    data = disks.copy_out(box.stick, "romwright.log") or b""
    return data.decode("ascii", errors="replace").split("\r\n")[:-1]


def boot_board(box, board, board_disk):
    """Boots the board once from the stick; its flash file and variable store stay its own."""
    number = len(board.boots) + 1
    setup = flash_file.BoardSetup(stall_percent=0 if box.fast else 100, fast_waits=box.fast,
                                  write_protected=board.trouble == WRITE_PROTECTED,
                                  power_cut=box_plan.CUT if board.trouble == POWER_CUT and number == 1 else None)
    flash = os.path.join(board.folder, "flash.bin")
    if number == 1:
        flash_file.write_flash_file(flash, board.original, setup)
    else:
        flash_file.reset_control_area(flash, setup)
    logged = len(stick_log(box))
    # The stand-in writes its console log over the last one without cutting it: each boot's anew.
    if "console.log" in disks.list_files(box.stick):
        disks.remove_file(box.stick, "console.log")
    result = machine.boot("ia32", board_disk, flash, board.folder, timeout=box.timeout,
                          extra=disks.drive(box.stick) + machine.board_identity(board.serial)
                          + machine.board_model(board.product) + box.firmware,
                          variables=os.path.join(board.folder, "vars.fd"), cpu=box.cpu,
                          firmware=secure_boot.firmware("ia32", box.build) if box.sealed else None)
    with open(os.path.join(board.folder, f"serial-{number}.txt"), "w", encoding="utf-8") as out:
        out.write(result.text)
    console = read_console_log(box.stick) or ""
    with open(os.path.join(board.folder, f"console-{number}.txt"), "w", encoding="utf-8") as out:
        out.write(console)
    runs = {label: status for label, _, status in split_runs(console)}
    boot = BoxBoot(number, result, flash_file.read_report(flash), runs.get(CHECK), runs.get(UPDATE),
                   UPDATE in runs, stick_log(box)[logged:])
    board.boots.append(boot)
    return boot


def done(board, boot):
    """Whether the board needs no further boot: confirmed, stopped, failed, or the rehearsal void."""
    if boot.void or len(board.boots) >= MOST_BOOTS:
        return True
    return boot.kind not in (GO_UPDATED,) and not boot.result.power_failed


def boot_line(board, boot):
    return (f"{board.number:>2} {board.name:<11}  boot {boot.number}  {boot.result.seconds:4.1f} s  "
            f"{boot.said} -> {boot.status_words()}")


def rehearse_box(box):
    started = time.monotonic()
    print(f"A box of {count(len(box.boards), 'board')} on the emulated board: IA32 OVMF in QEMU, "
          "one stick booted on each in turn")
    print(f"  image:        {box.image_origin} as {box.image_name}")
    print(f"  stick:        make stick AUTORUN=1 BOARD=\"{';'.join(box.stick_boards)}\" SHELL=the stand-in")
    print("                (its EFI/BOOT/BOOTIA32.EFI, which runs the commands of the stick's startup.nsh)")
    troubled = [f"{board.number} {board.trouble}" for board in box.boards if board.trouble]
    print(f"  troubles:     {', '.join(troubled) if troubled else 'none'}")
    if box.sealed:
        print("  secure boot:  enforcing, the build's test key in db; the stick made with it as KEY= CERT=:")
        print("                every image signed, Romdump.efi carrying the manifest sealed")
    print(f"  flash timing: {'modelled only' if box.fast else 'really spent'}")
    print(f"  work folder:  {shown(box.workdir)}")
    try:
        made = make_box_stick(box)
    except RuntimeError as failure:
        print(f"Rehearsal void: {failure}")
        return EXIT_BOARD
    print("make stick: " + made.rstrip("\n").split("\n")[0].replace(box.stick, shown(box.stick)))
    print()
    print("   board        boot    time   the check said -> how the boot ended")
    board_disk = os.path.join(box.workdir, "board-disk.img")
    driver = os.path.join(box.build, "board", "SpiFlash-ia32.efi")
    if box.sealed:
        driver = secure_boot.signer("ia32", box.build).sign(driver, os.path.join(box.workdir, "SpiFlash.efi"))
    machine.make_disk(board_disk, {"SpiFlash.efi": driver})
    for board in box.boards:
        while True:
            boot = boot_board(box, board, board_disk)
            print(boot_line(board, boot), flush=True)
            if done(board, boot):
                break
    print()
    print("make report of the stick:")
    # A sealed stick's report also verifies the utilities' signatures, as CERT= asks.
    sealed = ["--cert", secure_boot.certificate("ia32", box.build)] if box.sealed else []
    report = subprocess.run([sys.executable, os.path.join(SCRIPTS, "stick_report.py"), "--stick", shown(box.stick),
                             "--width", "100", *sealed], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    print(report.stdout.rstrip("\n"))
    print()
    status, why = print_verdict(box)
    print_time(box, time.monotonic() - started)
    # The last line says how the rehearsal ended, as a single board's does.
    print(why)
    return status


def board_findings(box, board):
    """What is amiss with one board after its boots: [] when it ended as planned."""
    amiss = []
    kinds = [boot.kind for boot in board.boots]
    if kinds != board.planned:
        amiss.append(f"boots {kinds}, planned {board.planned}")
    flash = flash_file.read_part(os.path.join(board.folder, "flash.bin"))
    if board.updates:
        differing = [i for i in range(TOP) if block(flash, i) != block(box.image, i)]
        if differing:
            amiss.append(f"the flash differs from the image in {count(differing, 'block')}")
    elif flash != board.original:
        amiss.append("the flash is not as it was, where nothing may be written")
    if block(flash, TOP) != block(board.original, TOP):
        amiss.append("the top block changed")
    backup = disks.copy_out(box.stick, board.backup)
    if board.trouble == OTHER_MODEL:
        if backup is not None:
            amiss.append(f"a backup {board.backup} was made")
    elif backup != board.original:
        amiss.append(f"{board.backup} is not its original flash" if backup else f"no {board.backup}")
    lines = [line for boot in board.boots for line in boot.log_lines]
    if len(lines) != logged_lines(board.boots):
        amiss.append(f"{count(lines, 'log line')} for {count(board.boots, 'boot')}")
    strangers = [line for line in lines if f"; board {board.name};" not in line]
    if strangers:
        amiss.append(f"{count(strangers, 'log line')} of its boots naming another board")
    return amiss


def logged_lines(boots):
    """The log lines the boots must have left: each check's, and a line more for each update that
    returned, which the stick's startup.nsh records."""
    return sum(1 + (boot.kind[1] == "update failed") for boot in boots)


def print_verdict(box):
    print("The box's verdict, from every board's flash file, its backup on the stick and the log:")
    void = [board for board in box.boards if any(boot.void for boot in board.boots)]
    cut_missing = [board for board in box.boards if board.trouble == POWER_CUT
                   and not any(boot.result.power_failed for boot in board.boots)]
    failed = 0
    for board in box.boards:
        amiss = board_findings(box, board)
        failed += bool(amiss)
        planned = "holds the image" if board.updates else "untouched"
        backup = "no backup" if board.trouble == OTHER_MODEL else "its backup the flash as it was"
        print(f"  board {board.number:>2} {board.name:<11}  "
              + (f"as planned: flash {planned}, {backup}" if not amiss else "NOT as planned: " + "; ".join(amiss)))
    boots = sum(len(board.boots) for board in box.boards)
    lines, wanted = len(stick_log(box)), sum(logged_lines(board.boots) for board in box.boards)
    failed_updates = wanted - boots
    print(f"  the stick's log: {count(lines, 'line')} for {count(boots, 'boot')}"
          + (f" and {count(failed_updates, 'failed update')}" if failed_updates else "")
          + ("" if lines == wanted else f": NOT the {wanted} they must leave"))
    if void or cut_missing:
        names = ", ".join(str(board.number) for board in void + cut_missing)
        return EXIT_BOARD, (f"Rehearsal void: boards {names} did not boot as the rehearsal needs (stopped, "
                            "timed out, or a planned power cut never came).")
    if failed or lines != wanted:
        return EXIT_NOT_GOOD, f"The box did not go as planned: {count(failed, 'board')} not as planned."
    return EXIT_GOOD, f"Box rehearsed: every board of {len(box.boards)} ended as planned."


def modelled_seconds(box, board):
    """The same boots on a real board: each boot, the flash work at the bench's timings, and the
    countdown of every update that powered the board off."""
    work = sum(boot.report.modelled_microseconds for boot in board.boots) / 1e6
    countdowns = sum(boot.kind[1] == "updated" for boot in board.boots) * box_plan.COUNTDOWN_SECONDS
    return len(board.boots) * box.boot_seconds + work + countdowns


def print_time(box, wall):
    print()
    timing = flash_file.DEFAULT_TIMING
    print("Time: here, and modelled on a real board")
    print(f"  ({box.boot_seconds:g} s a boot, 4 KiB read {timing['read'] / 1000:g} ms, erase "
          f"{timing['erase'] / 1000:g} ms, program {timing['write'] / 1000:g} ms, "
          f"{box_plan.COUNTDOWN_SECONDS} s countdown per update):")
    for board in box.boards:
        emulated = sum(boot.result.seconds for boot in board.boots)
        print(f"  board {board.number:>2} {board.name:<11}  {count(board.boots, 'boot'):<8} here "
              f"{emulated:6.1f} s   real board {modelled_seconds(box, board):6.1f} s")
    modelled = sum(modelled_seconds(box, board) for board in box.boards)
    print(f"  the box: {wall:.1f} s here in all, the stick and the report included; on real boards one")
    print(f"  after another about {modelled / 60:.1f} min ({modelled:.0f} s), the technician's own handling "
          "aside.")
    print(f"Stick, flash files, variable stores and consoles: {shown(box.workdir)}")
