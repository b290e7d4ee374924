"""make stick's arguments and their checks, every one made before anything is written: the images
and their BOARD= lists, SHELL=, KEY= and CERT=, ARCH= and AUTORUN=, the built utilities, and
OUTPUT=, which is never one of the inputs and replaces only a stick image of make stick's.
"""
import os
import re
import struct

import signing
from stickkit import Refused, file_arguments, seal
from stickkit.disk_image import is_stick_image
from stickkit.layout import BACKUP, BACKUPS, FLASH_SIZE, LOG, MANIFEST, MARKER
from stickkit.stick_files import BOARD_MAX_CHARS, BOARDS_MAX, IMAGES_MAX, StickImage

PRODUCTS = {"ia32": ("Romwright.efi", "Romdump.efi"), "x64": ("Romwright-x64.efi", "Romdump-x64.efi")}
PE_MACHINE = {0x014C: "ia32", 0x8664: "x64"}
EFI_APPLICATION = 10
# The longest image name: "  FS1:\> Romdump.efi -u %lasterror% NAME", the
# longest command README.txt gives, in its 76 columns.
IMAGE_NAME_LENGTH = 40
# Names the stick's own files take; the image cannot have one of them.
RESERVED = {"romwright.efi", "romdump.efi", "readme.txt", "startup.nsh", BACKUP, "backup.tmp", BACKUPS,
            LOG, MARKER, MANIFEST, "efi"}


def check_input_file(name, path):
    """The same words for every input file that is not there or not a file."""
    problem = file_arguments.input_problem(path)
    if problem:
        raise Refused(f"{name}={path}: {problem}")


def check_image(path, variable="IMAGE"):
    if not path:
        raise Refused("give the new firmware image: make stick IMAGE=new-firmware.bin")
    check_input_file(variable, path)
    size = os.path.getsize(path)
    if size != FLASH_SIZE:
        raise Refused(f"{variable}={path}: {size} bytes; a firmware image for the 8 MiB flash has exactly "
                      f"{FLASH_SIZE} bytes")
    name = os.path.basename(path)
    # Typed at a shell prompt and passed on as one argument, so no blanks,
    # quotes, ^, % or the like; a leading '-' would read as an option.
    # At most IMAGE_NAME_LENGTH, so that README.txt's commands fit its lines.
    if not re.fullmatch(rf"[A-Za-z0-9_][A-Za-z0-9._+-]{{0,{IMAGE_NAME_LENGTH - 1}}}", name):
        raise Refused(f"{variable}={path}: rename the file to letters, digits, '.', '_', '+' and '-' "
                      f"(at most {IMAGE_NAME_LENGTH}, not starting with '-' or '.'), so that it "
                      "can be typed at the shell")
    if name.lower() in RESERVED:
        raise Refused(f"{variable}={path}: the stick has a file of its own named {name}; rename the image")
    return name


def check_boards(value, variable="BOARD"):
    """BOARD=: SMBIOS product names, separated by ';' (names may hold commas and blanks)."""
    if not value:
        return []
    boards = []
    for given in value.split(";"):
        # Romdump compares a board's names with trailing blanks cut, so the list has none.
        name = given.rstrip(" ")
        if not name:
            raise Refused(f"{variable}={value}: an empty name; separate product names with ';'")
        if name != name.lstrip(" "):
            raise Refused(f"{variable}={value}: \"{given}\" starts with a blank, which no product name does")
        if len(name) > BOARD_MAX_CHARS or not all(" " <= c <= "~" for c in name):
            raise Refused(f"{variable}={value}: \"{name}\" is not a product name of at most "
                          f"{BOARD_MAX_CHARS} printable ASCII characters (Romdump.efi -i shows a board's)")
        if name not in boards:
            boards.append(name)
    if len(boards) > BOARDS_MAX:
        raise Refused(f"{variable}={value}: {len(boards)} names; an image takes at most {BOARDS_MAX}")
    return boards


def image_variables(number):
    """IMAGE and BOARD, then IMAGE_2 and BOARD_2 and on."""
    return ("IMAGE", "BOARD") if number == 1 else (f"IMAGE_{number}", f"BOARD_{number}")


def check_images(given):
    """[(IMAGE_n, BOARD_n)] from the first on: the images for the stick, in that order.

    A stick of several images is for a box of several models: each image names
    its boards, and no board or file name is any other image's."""
    images = []
    for number, (path, value) in enumerate(given, 1):
        variable, board_variable = image_variables(number)
        if not path:
            if value and number > 1:
                raise Refused(f"{board_variable}={value}: give {variable}= too, the image for those boards")
            continue
        if len(images) != number - 1:
            missing = image_variables(len(images) + 1)[0]
            raise Refused(f"{variable}={path}: given without {missing}=; number the images "
                          "IMAGE, IMAGE_2, IMAGE_3, IMAGE_4 in turn")
        images.append(StickImage(variable, board_variable, path, check_image(path, variable),
                                 check_boards(value, board_variable)))
    if not images:
        check_image("")
    if len(images) > 1:
        check_mixed_box(images)
    return images


def check_mixed_box(images):
    seen_names, seen_boards = {}, {}
    for image in images:
        if not image.boards:
            raise Refused(f"{image.variable}={image.path}: give {image.board_variable}= too; on a stick "
                          "of several images each names the SMBIOS product names it is for "
                          "(Romdump.efi -i shows a board's)")
        other = seen_names.setdefault(image.name.lower(), image)
        if other is not image:
            raise Refused(f"{image.variable}={image.path}: the same file name as {other.variable}="
                          f"{other.path}; the stick holds its images side by side: rename one")
        for board in image.boards:
            other = seen_boards.setdefault(board, image)
            if other is not image:
                raise Refused(f"{image.board_variable}=...: \"{board}\" is named in {other.board_variable}= "
                              f"too; a model takes one image")


def pe_machine(path):
    """The architecture of an EFI application, or a reason it is not one."""
    with open(path, "rb") as source:
        head = source.read(4096)
    offset, why = seal.pe_header(head, 24 + 70)
    if why:
        return None, why
    machine = struct.unpack_from("<H", head, offset + 4)[0]
    subsystem = struct.unpack_from("<H", head, offset + 24 + 68)[0]
    if subsystem != EFI_APPLICATION:
        return None, f"not an EFI application (PE subsystem {subsystem})"
    if machine not in PE_MACHINE:
        return None, f"an EFI application for machine 0x{machine:04X}, neither IA32 nor x64"
    return PE_MACHINE[machine], None


def check_shell(path, arch):
    if not path:
        return None
    check_input_file("SHELL", path)
    machine, problem = pe_machine(path)
    if problem:
        raise Refused(f"SHELL={path}: {problem}")
    if machine != arch:
        hint = "ARCH=x64 makes a stick for x64 boards" if machine == "x64" else "leave out ARCH=x64"
        raise Refused(f"SHELL={path}: an {machine.upper()} application, but this stick is for "
                      f"{arch.upper()} boards ({hint})")
    return path


def check_signing(key, cert):
    """True when the stick's images are to be signed; both files must be given."""
    if not key and not cert:
        return False
    if not key or not cert:
        raise Refused("give both KEY= and CERT= to sign the stick's images, or neither")
    try:
        signing.check_files(key, cert)
    except signing.SigningError as error:
        raise Refused(str(error)) from None
    return True


def check_choice(name, value, choices, default):
    """Case does not matter: the messages write IA32 and X64, the make variables ia32 and x64."""
    if value in ("", None):
        return default
    if value.lower() not in choices:
        raise Refused(f"{name}={value}: use one of " + ", ".join(choices))
    return value.lower()


def check_replaced(shown, path):
    """An existing output is replaced only when it is a stick image of make stick's; its working
    copy (path.partial) only when it is not there at all."""
    if os.path.lexists(path + ".partial"):
        raise Refused(f"{shown}: {path}.partial exists (left by a make stick that was stopped?); it "
                      "would be overwritten: remove it or give another name")
    if not os.path.isfile(path):
        return
    ours = is_stick_image(path)
    if ours is None:
        raise Refused(f"{shown}: exists, and without mdir (mtools) it cannot be told a stick image of make "
                      "stick's: give a new file name, or install mtools (sh scripts/install-deps.sh)")
    if not ours:
        raise Refused(f"{shown}: exists and is not a stick image that make stick wrote (no {MARKER} on "
                      "its FAT volume); give a new file name")


def check_output(path, inputs):
    """OUTPUT: a new file, or an earlier stick image, in a folder that exists, none of the inputs."""
    problem = file_arguments.output_problem(path, inputs)
    if problem:
        raise Refused(f"OUTPUT={path}: {problem}")
    problem = file_arguments.new_output_problem(path)
    if problem:
        raise Refused(f"OUTPUT={path}: {problem}")
    if os.path.exists(path) and not os.path.isfile(path):
        problem = file_arguments.input_problem(path)
        raise Refused(f"OUTPUT={path}: {problem}; give a file name")
    check_replaced(f"OUTPUT={path}", path)
    problem = file_arguments.write_problem(path)
    if problem:
        raise Refused(f"OUTPUT={path}: {problem}")
    return path


def stick_inputs(arguments):
    """Every file the stick is made from, as (what it is, its path): the ones
    given and the built utilities of both architectures, built yet or not."""
    images = [(image_variables(number)[0], path) for number, path in enumerate(given_images(arguments), 1)]
    given = [(f"{name}={path}", path) for name, path in (
        *images, ("SHELL", arguments.shell), ("KEY", arguments.key), ("CERT", arguments.cert)) if path]
    built = [os.path.join(arguments.build, name) for names in PRODUCTS.values() for name in names]
    return given + [(f"the built {path}", path) for path in built]


def given_images(arguments):
    """IMAGE, IMAGE_2, ... as given, "" where not."""
    return [arguments.image] + [getattr(arguments, f"image_{number}") for number in range(2, IMAGES_MAX + 1)]


def given_boards(arguments):
    return [arguments.board] + [getattr(arguments, f"board_{number}") for number in range(2, IMAGES_MAX + 1)]


def default_output(build, arch, inputs):
    """BUILD/stick/romwright-stick.img, its folder made when the stick is written."""
    path = os.path.join(build, "stick", "romwright-stick.img" if arch == "ia32" else "romwright-stick-x64.img")
    problem = file_arguments.output_problem(path, inputs)
    if problem:
        raise Refused(f"{path}: {problem}")
    check_replaced(path, path)
    return path


def check_products(build, arch):
    found = []
    for name in PRODUCTS[arch]:
        path = os.path.join(build, name)
        if not os.path.isfile(path):
            raise Refused(f"{path} is missing: build first (make build)")
        found.append(path)
    return found
