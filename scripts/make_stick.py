#!/usr/bin/env python3
"""make stick: a ready-to-write USB stick image for a firmware update.

    make stick IMAGE=new-firmware.bin [BOARD="Product name;Other name"]
               [IMAGE_2=other.bin BOARD_2="Its product name" ... IMAGE_4= BOARD_4=]
               [SHELL=path/to/BOOTIA32.EFI] [AUTORUN=1] [ARCH=x64]
               [KEY=db.key CERT=db.pem] [OUTPUT=stick.img]

The command the Makefile runs (as `make_stick.py --from-make`). Its options,
what it writes and its exit statuses are stickkit/stick_command.py's; the
stick's parts are the other modules of stickkit/ (stickkit/__init__.py lists
them).
"""
import sys

from stickkit import stick_command

if __name__ == "__main__":
    sys.exit(stick_command.main())
