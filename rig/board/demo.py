#!/usr/bin/env python3
"""Rehearse a firmware update on the emulated board.

Boots the IA32 board (32-bit OVMF in QEMU) with the SPI flash driver and the
stand-in shell, runs Romwright.efi on the image as a user would, shows its
console live, and then reports which of the 2,048 flash blocks changed and
whether the flash now equals the image.

Without options it uses a deterministic 8 MiB "current firmware" and a demo
image that differs from it in some blocks. With --image and --flash it takes
your own image and a dump of your own flash (8 MiB), so you can see what an
update would do before touching hardware:

    make demo IMAGE=my.bin FLASH=dump.bin [SAVE=after.bin]
    python3 rig/board/demo.py --build build --image my.bin --flash dump.bin --save after.bin
    python3 rig/board/demo.py --build build --fault erase:3         # the third erase fails
    python3 rig/board/demo.py --build build --backup                # the stick's check first
    python3 rig/board/demo.py --build build --backup --serial RWA-0001   # a board with a serial number
    python3 rig/board/demo.py --build build --cut-power erase:3     # the power fails in it
    python3 rig/board/demo.py --build build --secure-boot           # signed images, enforcing firmware
    python3 rig/board/demo.py --build build -- -m 001122334455 {image}

Exit status: 0 when the utility ended as an update should (it powered the
board off after rewriting blocks, or found the flash already up to date) and
the flash then equals the image outside the top block; 1 when it did not
(the utility returned an error, the flash still differs, ...); 2 when the
options are wrong (nothing was booted); 3 when the rehearsal itself failed
(QEMU was stopped or died, the board did not finish in time, the flash driver
did not start, a planned power cut or fault never came, an output could
not be written); 130 when interrupted. The last line says why. With
--cut-power the verdict is the second boot's: the same update, run again on
the flash as the power left it. `make demo` exits with make's own 2 for any
failure and says the rehearsal's status on the line before.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import secure_boot  # noqa: E402
from rehearsal import box, box_plan  # noqa: E402
from rehearsal.options import Refusal, check, check_options, parser, prepare  # noqa: E402
from rehearsal.run import rehearse  # noqa: E402
from rehearsal.verdict import EXIT_BOARD, EXIT_GOOD, EXIT_INTERRUPTED, EXIT_USAGE  # noqa: E402
from rehearsal.words import shown  # noqa: E402
from rehearsal.work_folders import new_work_folder  # noqa: E402


def main(argv=None):
    given = sys.argv[1:] if argv is None else argv
    options = parser(__doc__)
    options.quiet_help = "--check-options" in given[:given.index("--") if "--" in given else None]
    try:
        arguments = options.parse_args(given)
        if arguments.check_options:
            check_options(arguments)
            return EXIT_GOOD
        check(arguments)
    except Refusal as refusal:
        print(f"demo: {refusal}", file=sys.stderr)
        return EXIT_USAGE
    workdir = None
    try:
        workdir, lock = new_work_folder(os.path.abspath(arguments.build))
        with lock:
            if arguments.box:
                return box.rehearse_box(box_plan.prepare(arguments, workdir))
            return rehearse(prepare(arguments, workdir))
    except secure_boot.signing.SigningError as error:
        print(f"demo: --secure-boot: {error}", file=sys.stderr)
        return EXIT_BOARD
    except KeyboardInterrupt:
        print(f"\nInterrupted: the board is stopped; its files are in {shown(workdir)}." if workdir
              else "\nInterrupted.", flush=True)
        return EXIT_INTERRUPTED
    except OSError as error:
        # A work file that cannot be written (a full disk, rights): one line, no traceback.
        where = f"{error.filename}: " if error.filename else ""
        print(f"demo: cannot go on: {where}{error.strerror or error}", file=sys.stderr)
        return EXIT_BOARD


if __name__ == "__main__":
    sys.exit(main())
