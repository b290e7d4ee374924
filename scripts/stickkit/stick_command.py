"""Makes a ready-to-write USB stick image for a firmware update.

    make stick IMAGE=new-firmware.bin [BOARD="Product name;Other name"]
               [IMAGE_2=other.bin BOARD_2="Its product name" ... IMAGE_4= BOARD_4=]
               [SHELL=path/to/BOOTIA32.EFI] [AUTORUN=1] [ARCH=x64]
               [KEY=db.key CERT=db.pem] [OUTPUT=stick.img]

writes build/stick/romwright-stick.img (or OUTPUT): an MBR disk image with one FAT32
partition holding Romwright.efi, Romdump.efi, the image (or, for a box of
several models, up to four images, each with its BOARD list) under its own name,
its manifest romwright.sha256 (each image's name, size, SHA-256 and BOARD=
product names; `sha256sum -c romwright.sha256` checks it too), the stick's marker
romwright-stick.id and README.txt with the commands to type; with SHELL the shell as the removable
media boot file (EFI/BOOT/BOOTIA32.EFI, BOOTX64.EFI for ARCH=x64); with
AUTORUN=1 a startup.nsh that checks the board (backing it up the first time)
and runs the update by itself when that is safe, trying the images in turn
until one is for the board's model.
With KEY and CERT, for a board that enforces Secure Boot, the utilities and
the shell go on the stick signed with that key (see scripts/sign_images.py),
and the stick is sealed: Romdump.efi carries the manifest's bytes inside its
signed file (scripts/stickkit/seal.py), and checks the stick against them.
No root needed: sfdisk writes the partition table into the file and mtools
fills the partition at its offset.

Every argument is checked before anything is written; an error is one line.
`make stick` runs it as `make_stick.py --from-make`: the values then come from
the MAKE_STICK_* variables the Makefile exports, as typed (see from_make).
"""
import argparse
import os
import sys
import tempfile

import signing
from stickkit import Refused, seal
from stickkit.disk_image import find_tool, make_stick
from stickkit.layout import DISK_SIZE, MANIFEST, MARKER
from stickkit.stick_arguments import (check_choice, check_images, check_output, check_products, check_shell,
                                      check_signing, default_output, given_boards, given_images, stick_inputs)
from stickkit.stick_files import BOOT_FILE, IMAGES_MAX, manifest


def signed_copies(paths, key, cert, staging):
    """Each image signed with the key and verified, in staging; the key read once."""
    try:
        signer = signing.Signer(key, cert)
        return [signer.sign(path, os.path.join(staging, f"{index}-{os.path.basename(path)}"))
                for index, path in enumerate(paths)]
    except signing.SigningError as error:
        raise Refused(str(error)) from None


def certificate_summary(cert):
    """What README.txt says a signed stick is signed with: (file name, subject, SHA-256)."""
    try:
        subject, fingerprint = signing.certificate_identity(cert)
    except signing.SigningError as error:
        raise Refused(str(error)) from None
    return os.path.basename(cert), subject, fingerprint


# The make variables, as the Makefile exports them (MAKE_STICK_NAME), by option.
MAKE_VARIABLES = {"build": "BUILD", "image": "IMAGE", "board": "BOARD",
                  **{f"{kind}-{number}": f"{kind.upper()}_{number}" for number in range(2, IMAGES_MAX + 1)
                     for kind in ("image", "board")},
                  "shell": "SHELL", "autorun": "AUTORUN", "arch": "ARCH", "key": "KEY", "cert": "CERT",
                  "output": "OUTPUT"}


def make_command_line(pid):
    """{NAME: value} of the variables given on make's own command line, as typed: make cuts the
    blanks from the front of such a value before anything else sees it. Empty when it cannot be read."""
    try:
        with open(f"/proc/{int(pid)}/cmdline", "rb") as source:
            words = source.read().split(b"\0")[1:]
    except (OSError, ValueError):
        return {}
    given = {}
    for word in words:
        name, equals, value = word.decode("utf-8", "surrogateescape").partition("=")
        if equals and name in MAKE_VARIABLES.values():
            given[name] = value
    return given


def from_make(environment):
    """The options as make stick's variables give them, every character as typed."""
    typed = make_command_line(environment.get("MAKE_STICK_MAKE_PID", ""))
    options = []
    for option, name in MAKE_VARIABLES.items():
        value = typed.get(name, environment.get(f"MAKE_STICK_{name}", ""))
        # The Makefile's own default, and no OUTPUT: the script's defaults.
        if value or option not in ("build", "output"):
            options.append(f"--{option}={value}")
    return options


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "--from-make":
        argv = from_make(os.environ) + argv[1:]
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="where Romwright.efi and Romdump.efi are")
    parser.add_argument("--image", default="", help="the new firmware image (8 MiB)")
    parser.add_argument("--board", default="", help="the SMBIOS product names the image is for, "
                                                    "separated by ';'")
    for number in range(2, IMAGES_MAX + 1):
        parser.add_argument(f"--image-{number}", default="", help=f"image {number} of a stick for several "
                            "models" if number == 2 else argparse.SUPPRESS)
        parser.add_argument(f"--board-{number}", default="", help=f"the product names image {number} is for"
                            if number == 2 else argparse.SUPPRESS)
    parser.add_argument("--shell", default="", help="a UEFI shell for boards without one")
    parser.add_argument("--autorun", default="", help="1: add startup.nsh (0 or empty: none)")
    parser.add_argument("--arch", default="", help="ia32 (default) or x64")
    parser.add_argument("--output", help="default: BUILD/stick/romwright-stick.img "
                                         "(romwright-stick-x64.img for x64)")
    parser.add_argument("--key", default="", help="sign the images with this private key (PEM)")
    parser.add_argument("--cert", default="", help="the key's X.509 certificate (PEM)")
    parser.add_argument("--check", action="store_true", help="only check the arguments")
    arguments = parser.parse_args(argv)
    try:
        arch = check_choice("ARCH", arguments.arch, ("ia32", "x64"), "ia32")
        autorun = check_choice("AUTORUN", arguments.autorun, ("0", "1"), "0") == "1"
        images = check_images(list(zip(given_images(arguments), given_boards(arguments))))
        shell = check_shell(arguments.shell, arch)
        signed = check_signing(arguments.key, arguments.cert)
        inputs = stick_inputs(arguments)
        output = (check_output(arguments.output, inputs) if arguments.output
                  else default_output(arguments.build, arch, inputs))
        if arguments.check:
            return 0
        # After the check: the build that comes between installs them.
        sfdisk = find_tool("sfdisk")
        mtools_dir = os.path.dirname(find_tool("mformat"))
        products = check_products(arguments.build, arch)
        with tempfile.TemporaryDirectory() as staging:
            signer = None
            manifest_bytes = manifest(images)
            if signed:
                # Sealed before it is signed: the signature covers what it carries.
                products = [products[0], seal.sealed_copy(products[1], manifest_bytes, staging)]
                copies = signed_copies(products + ([shell] if shell else []), arguments.key,
                                       arguments.cert, staging)
                products, shell = copies[:2], copies[2] if shell else None
                signer = certificate_summary(arguments.cert)
            make_stick(output, products, images, shell, arch, autorun, sfdisk, mtools_dir, signer,
                       manifest_bytes)
    except OSError as error:
        print(f"make stick: {error.filename or 'the stick image'}: {error.strerror or error}", file=sys.stderr)
        return 1
    except Refused as refusal:
        print(f"make stick: {refusal}", file=sys.stderr)
        return 2
    print(f"Wrote {output} ({DISK_SIZE >> 20} MiB, MBR, one FAT32 partition): "
          f"Romwright.efi, Romdump.efi, {', '.join(image.name for image in images)}, {MANIFEST}, "
          f"{MARKER}, README.txt"
          + (", startup.nsh" if autorun else "")
          + (f", EFI/BOOT/{BOOT_FILE[arch]}" if shell else ""))
    if len(images) > 1:
        for image in images:
            print(f"Romdump -s {image.name} goes on only on a board whose SMBIOS product name is one of: "
                  + "; ".join(f'"{board}"' for board in image.boards) + ".")
    elif images[0].boards:
        print("Romdump -s goes on only on a board whose SMBIOS product name is one of: "
              + "; ".join(f'"{board}"' for board in images[0].boards) + ".")
    else:
        print("No BOARD= given: Romdump -s checks the image's hash but no board model "
              "(Romdump -i shows a board's product names).")
    if signed:
        print(f"The .efi files on it are signed with {arguments.key}, each signature verified "
              f"against {arguments.cert}; Romdump.efi carries {MANIFEST} sealed inside it.")
    print(f"Write it to a stick (this replaces everything on it): "
          f"sudo dd if={output} of=/dev/sdX bs=4M conv=fsync")
    return 0
