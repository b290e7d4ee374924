"""README.txt, the stick's own guide read on the board's console: the opening screen, then numbered
sections that each fit a screen of README_SECTION_LINES lines of README_COLUMNS columns, with the
commands to type for the stick's images, the messages and what to do about them.
"""
import re
import textwrap

from stickkit.layout import BACKUP, BACKUPS, DISK_SIGNATURE, LOG, MANIFEST, MARKER, PARTITION_SECTORS, PARTITION_START
from stickkit.stick_files import BOOT_FILE, as_images, crlf

# PlatformLang for French and English, as the UEFI shell's setvar takes it:
# the bytes of the tag and its terminating zero, in hex.
FRENCH_TAG = b"fr-FR\0".hex().upper()
ENGLISH_TAG = b"en-US\0".hex().upper()
# README.txt is read on the board's console: 80 columns of which the shell
# may take a few, 25 lines of which a pager keeps one or two. So every line
# fits in README_COLUMNS and every section, heading included, in
# README_SECTION_LINES, and `type -b` shows a section on a screen of its own.
README_COLUMNS = 76
README_SECTION_LINES = 23


def readme_heading(number, title):
    heading = f"--- {number}. {title} "
    return heading + "-" * (README_COLUMNS - len(heading))


# What README.txt's first line says the stick is for.
ARCH_WORDS = {"ia32": "IA32 (32-bit)", "x64": "x64 (64-bit)"}


def readme_contents(images, arch, shell, autorun, titles):
    """The opening screen: the stick's files and the sections' titles."""
    lines = [
        f"Romwright stick for {ARCH_WORDS[arch]} UEFI boards: an update of the 8 MiB flash",
        "",
        "On this stick:",
        "  Romwright.efi          the update utility",
        "  Romdump.efi            backs up, previews and checks before an update",
    ]
    several = len(images) > 1
    lines += ([f"  {len(images)} images (8 MiB each)  one per model: see {MODELS_TITLE}"] if several
              else [f"  {images[0].name:<22} the new firmware image (8 MiB)"])
    lines += [
        f"  {BACKUPS}\\               one verified backup per board (made on the way)",
        f"  {LOG:<22} one line per run: board, finding, what was done",
        f"  {MANIFEST:<22} " + ("each image's size, SHA-256 and boards" if several else
                                "the image's size and SHA-256" + (", and its boards" if images[0].boards else "")),
        f"  {MARKER:<22} marks this volume as the stick",
    ]
    if shell:
        lines.append(f"  EFI\\BOOT\\{BOOT_FILE[arch]:<13} a UEFI shell, for a board without one of its own")
    if autorun:
        lines.append("  startup.nsh            runs the check and the update by itself")
    # A section in several screens is listed once, with the numbers of all.
    listed = []
    for number, title in enumerate(titles, 1):
        title = re.sub(r" \(\d+ of \d+\)$", "", title)
        if listed and title == listed[-1][2]:
            listed[-1][1] = number
        else:
            listed.append([number, number, title])
    # The blank line goes where the fullest stick's list would not fit the screen.
    lines += [""] if len(lines) + 2 + len(listed) <= README_SECTION_LINES else []
    lines += ["Sections, each shorter than a screen (`type -b README.txt` pages):"]
    lines += [f"  {first}. {title}" if first == last else f"  {first}-{last}. {title}"
              for first, last, title in listed]
    return lines


def readme_volume():
    # The device path the shell shows for this stick's partition on a USB port.
    partition = f"HD(1,MBR,0x{DISK_SIGNATURE:08X},0x{PARTITION_START:X},0x{PARTITION_SECTORS:X})"
    return [
        "Boot the board to its UEFI shell (or the older EFI shell) with the stick",
        "in; if the stick carries the shell, pick the stick in the firmware's boot",
        "menu. The shell names each volume fsN:, and `map` lists them with their",
        "device paths. The stick's path has USB in it and ends with its partition,",
        "for example:",
        "",
        "  FS1: Alias(s):HD1b:;BLK3:",
        f"  PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/{partition}",
        "",
        "To be sure, list the volume: the stick holds Romwright.efi.",
        "",
        "  Shell> ls fs1:",
        "",
        "Then change to it by typing its name (fs1: in the rest of this file):",
        "",
        "  Shell> fs1:",
        "",
        "A stick plugged in while the shell runs is listed after `map -r`.",
    ]


# The section of a stick for several models that says which image is whose.
MODELS_TITLE = "Models and images"
# What README.txt's commands type for the image on such a stick.
IMAGE_WORD = "IMAGE"


def readme_models(images):
    """The table model -> image and each image's commands, for a stick of several images."""
    width = min(max(len(board) for image in images for board in image.boards),
                README_COLUMNS - 4 - max(len(image.name) for image in images))
    rows = []
    for image in images:
        for board in image.boards:
            rows += ([f"  {board:<{width}}  {image.name}"] if len(board) <= width
                     else [f"  {board}", f"  {'':<{width}}  {image.name}"])
    lines = textwrap.wrap("Each board takes the image made for its model, its SMBIOS product name "
                          "(Romdump.efi -i shows it). The models and their images:", README_COLUMNS)
    lines += ["", f"  {'Model':<{width}}  Image", *rows, "",
              f"The commands for each image ({IMAGE_WORD} in The update):"]
    for image in images:
        lines += ["", f"  FS1:\\> Romdump.efi -s {image.name}", f"  FS1:\\> Romwright.efi {image.name}"]
    return lines


# What the stick asks for after an update: the next boot's check is its proof.
CONFIRM = "Then power it on once more with the stick in"


def readme_update(image, several=False):
    first = (["Back up, update, then confirm, with the image for the board's model (see",
              f"{MODELS_TITLE}; {IMAGE_WORD} below stands for it):"] if several
             else ["Back up, update, then confirm:"])
    return first + [
        "",
        "  Shell> fs1:",
        f"  FS1:\\> Romdump.efi -s {image}",
        f"  FS1:\\> Romwright.efi {image}",
        "",
        "The check names the board by its serial number (or UUID); the first time",
        f"it meets a board it backs the whole flash up to {BACKUPS}\\, verified (a",
        f"board with neither gets {BACKUP}: one such board per stick). Type the",
        "update only when the check ends with \"the update may go on\" (status 5);",
        "\"nothing to do\" (status 0) means the board is updated. Romwright rewrites",
        "the blocks that differ, verifies them and powers the board off after a",
        f"5-second countdown. {CONFIRM} and",
        "run the check again: its \"nothing to do\" confirms the update in the log.",
        "`echo %lasterror%` shows the status of the command before it.",
        "",
        f"Afterwards, copy {BACKUPS}\\ and {LOG} off the stick to a PC and keep",
        "them: a board's backup is the only way back to its old firmware, and the",
        "log says what was done to each board. Leave them on the stick as well.",
    ]


def readme_more(image):
    return [
        "Preview the blocks an update would rewrite; show the board's name and",
        "its backup's file name; put a board's backup back:",
        "",
        f"  FS1:\\> Romdump.efi -c {image}",
        "  FS1:\\> Romdump.efi -i",
        "  FS1:\\> Romwright.efi backups\\NAME.bin",
        "",
        "A backup by hand (Romdump.efi FILE) takes a name of your own, such as",
        f"kept-1.bin: {BACKUP} and {BACKUPS}\\ are the check's names, and the check",
        f"would take a hand-made {BACKUP} for a board without identity's backup.",
        "",
        "After a power failure: boot the same stick on the same board again and",
        "run the same two commands. The check finds the update cut short and lets",
        "it finish; the backup stays as it was. A backup cut short is made again.",
        "",
        "The top 4 KiB block of the flash is never written; it keeps what it",
        "holds.",
    ]


def readme_message(text, meaning):
    """A message in quotes, as the utility prints it, then what it means,
    wrapped without ever breaking the quoted text."""
    kept = text.replace(" ", "\0")
    lines = textwrap.wrap(f'"{kept}" {meaning}', README_COLUMNS, subsequent_indent="  ",
                          break_long_words=False, break_on_hyphens=False)
    return [line.replace("\0", " ") for line in lines]


def readme_failures(image):
    return [
        "If Romwright.efi returns to the prompt with one of these, log it at once:",
        "",
        f"  FS1:\\> Romdump.efi -u %lasterror% {image}",
        "",
    ] + [line for text, meaning in (
        ("Update failed.", "A block could not be erased, written or verified. Check the flash "
         "write protection (jumper or setup option), then run the same update again."),
        ("SPI Protocol is not found.", "This firmware lacks the flash protocol the tools need; "
         "nothing was read or written. This stick cannot update it."),
        ("Stopped: nothing was written", "The flash is neither this board's backup, the image "
         "nor an update cut short. Check that the image is meant for this board (Romdump.efi -c "
         "shows what differs); ask for help."),
        ("Unable to write file", "The stick is full or write-protected: nothing was updated. "
         "Copy the whole stick to a larger one and run again."),
        ("Two reads of the flash disagree", "The board's first backup did not read the same "
         "twice: no backup was kept, nothing was written. Run the check again; if it says so "
         "again, the board's flash is failing: ask for help."),
        ("is not this flash: it is kept.", f"A copy in {BACKUPS}\\ that an earlier check could "
         "not name holds another flash: it may be the only backup of a board. Copy it to a PC "
         "and keep it, rename it on the stick (NAME.tmp to NAME.old), then run again."),
    ) for line in readme_message(text, meaning)]


def readme_other_messages(image):
    return [line for text, meaning in (
        ("Pls manually reset system ...", "The update is done and verified, but the board did "
         "not power itself off: switch it off by hand."),
        ("Already up to date", "The flash already holds the image (outside the top block); "
         "nothing was written."),
        ("File size should be 16MB", "The file given is not a firmware image for this board: "
         "the flash is 8 MiB, and an image for it has exactly 8 MiB (8388608 bytes). The text "
         "is the utility's own. Nothing was written."),
        (f"File {image} not found.", "No such file on the current volume, or it is a folder: "
         "check the name with `ls`, and that you are on the stick's volume (fs1:)."),
    ) for line in readme_message(text, meaning)]


def readme_stops(images):
    """What the check does before any backup, and its stops (the model's only with BOARD=)."""
    boards = images[0].boards
    first = (f"Before anything else the check hashes the image and compares it with {MANIFEST}; a stop "
             "writes nothing and makes no backup.")
    if len(images) > 1:
        lines = textwrap.wrap(f"{first} Then it checks that the board's SMBIOS product name (Romdump.efi "
                              f"-i shows it) is one of the image's models ({MODELS_TITLE} lists them).",
                              README_COLUMNS)
    elif not boards:
        lines = textwrap.wrap(f"{first} This stick was made without BOARD=, so it checks no board model.",
                              README_COLUMNS)
    else:
        # One name a line: a list of the longest names stays readable.
        lines = textwrap.wrap(f"{first} Then it checks that the board's SMBIOS product name (Romdump.efi "
                              "-i shows it) is one of:", README_COLUMNS)
        lines += [f"  {board}" for board in boards]
    lines.append("")
    stops = [
        ("is not the one the stick was made with", "(status 0x80000021) The image was damaged or "
         "replaced: make the stick again (make stick) and write it."),
        ("is missing", f"or \"Unable to read the stick's manifest\" or \"is not as make stick "
         f"writes it\" (status 0x80000018) The stick's {MANIFEST} is gone or damaged: make the "
         "stick again."),
    ]
    if boards:
        stops.append(("no model of this stick", "or \"gives no product name\" (status 0x80000019) Use "
                      "the stick made for this board's model, or one made without BOARD= if the image is "
                      "right for it."))
    if len(images) > 1:
        stops.append(("on this stick, its image is", "(status 0x80000019) The board's model takes another "
                      "image of this stick, which the line names: check and update it with that one."))
    return lines + [line for text, meaning in stops for line in readme_message(text, meaning)]


def readme_secure_boot(signer):
    lines = [
        "On a board that enforces Secure Boot, the firmware starts only .efi",
        "files signed with a key it trusts. If the shell answers \"Access Denied\"",
        "or \"Security Violation\" when you type Romdump.efi or Romwright.efi, the",
        "board did not trust them: they did not run, nothing was read or written.",
        "",
    ]
    if not signer:
        return lines + [
            "The .efi files on this stick are not signed. Such a board needs a stick",
            "signed with the key whose certificate is in its db (its signature",
            "database), made with:",
            "",
            "  make stick IMAGE=... KEY=db.key CERT=db.pem",
        ]
    name, subject, fingerprint = signer
    pairs = [fingerprint[at:at + 2] for at in range(0, len(fingerprint), 2)]
    lines += textwrap.wrap(f"The .efi files on this stick are signed with the key of {name}, "
                           "whose subject and SHA-256 fingerprint are:", README_COLUMNS)
    lines += [
        *textwrap.wrap(subject, README_COLUMNS, initial_indent="  ", subsequent_indent="  "),
        *("  " + ":".join(pairs[at:at + 16]) for at in range(0, len(pairs), 16)),
        "A board that refuses them does not hold that certificate in its db (its",
        "signature database): make a stick signed with the key of one it holds.",
        "",
    ]
    lines += textwrap.wrap(
        f"This stick is sealed: the signed Romdump.efi carries {MANIFEST} (the image's name, "
        "size, SHA-256 and boards) and checks the stick against it. On a board that enforces "
        "Secure Boot with that key, a changed image, manifest or .efi file is stopped "
        "(0x80000021) or refused, and nothing is written. With Secure Boot off "
        "the seal protects nothing, and Romdump.efi says so.", README_COLUMNS)
    return lines


def readme_french():
    return [
        "The utilities print French when the firmware's PlatformLang is fr-FR.",
        "Set it in the firmware setup, or type at the UEFI shell (one line):",
        "",
        f"  setvar PlatformLang -nv -bs -rt ={FRENCH_TAG}",
        "",
        "and to go back to English:",
        "",
        f"  setvar PlatformLang -nv -bs -rt ={ENGLISH_TAG}",
        "",
        "Some of the updater's lines have no French text and are then not shown.",
    ]


def readme_autorun(several=False):
    lines = [
        "The shell runs startup.nsh as it starts (or type fs1:\\startup.nsh). It",
        "finds the stick's volume, runs the check, and runs the update only on a",
        "go, saying first: power the board on once more after it powers off. That",
        "boot's check confirms the update. If the update returns instead, the",
        f"script logs its status (Romdump.efi -u) in {LOG} and says the update",
        "did not finish: see Messages: the update did not happen.",
    ]
    if several:
        lines += [""] + textwrap.wrap(
            "It checks the board with each image in turn, in the order of the table in "
            f"{MODELS_TITLE}: an image for another model stops before the backup and the next is "
            "tried; the first for the board's model backs the board up and updates it. A board of "
            "none of the models is left as it was.", README_COLUMNS)
    return lines


def split_section(title, lines):
    """[(title, lines)]: the section in screens, so that none is longer than README_SECTION_LINES
    with its heading; a screen ends at a blank line where one is near, never inside a table row
    that takes two lines (its second starts with more than two blanks)."""
    room = README_SECTION_LINES - 2  # the heading and the blank line under it
    sections = []
    while len(lines) > room:
        cuts = [at for at in range(room // 2, room + 1) if not lines[at].startswith("   ")]
        blanks = [at for at in cuts if not lines[at].strip()]
        cut = (blanks or cuts)[-1]
        sections.append(lines[:cut])
        lines = lines[cut:]
        while lines and not lines[0].strip():
            lines = lines[1:]
    sections.append(lines)
    if len(sections) == 1:
        return [(title, lines)]
    return [(f"{title} ({index} of {len(sections)})", screen) for index, screen in enumerate(sections, 1)]


def readme_sections(images, arch, shell, autorun, signer):
    """[(title, lines)], the opening screen not among them."""
    several = len(images) > 1
    image = IMAGE_WORD if several else images[0].name
    sections = [("Finding the stick's volume", readme_volume())]
    if several:
        sections += split_section(MODELS_TITLE, readme_models(images))
    sections += [
        ("The update", readme_update(image, several)),
        ("Messages: stopped before the backup", readme_stops(images)),
        ("Preview, restore, power failure", readme_more(image)),
        ("Messages: the update did not happen", readme_failures(image)),
        ("Messages: other", readme_other_messages(image)),
        ("Secure Boot" + (": the .efi files are signed" if signer else ""), readme_secure_boot(signer)),
        ("French messages", readme_french()),
    ]
    if autorun:
        sections.append(("Autorun", readme_autorun(several)))
    return sections


def readme(images, arch, shell, autorun, signer=None, boards=()):
    """README.txt; images: the StickImages (or one image's name, with the BOARD= product names
    boards); signer: (certificate file name, subject, SHA-256) of a signed stick."""
    images = as_images(images, boards)
    sections = readme_sections(images, arch, shell, autorun, signer)
    lines = readme_contents(images, arch, shell, autorun, [title for title, _ in sections])
    for number, (title, body) in enumerate(sections, 1):
        lines += ["", readme_heading(number, title), ""] + body
    return crlf("\n".join(lines) + "\n")
