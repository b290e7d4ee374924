"""The stick's disk image as make stick writes it, without root: an MBR that sfdisk writes into the
file, one FAT32 partition that mtools formats and fills at its offset; written through
OUTPUT.partial, so that a stick image is whole or not there. And how an existing file is told to be
such a stick image (the marker on its volume), which is all make stick ever replaces.
"""
import os
import shutil
import subprocess
import tempfile

from stickkit import Refused
from stickkit.layout import (DISK_SIGNATURE, DISK_SIZE, EARLIER_DISK_SIZES, MANIFEST, MARKER, PARTITION_SECTORS,
                             PARTITION_START, SECTOR)
from stickkit.readme_text import readme
from stickkit.stick_files import BOOT_FILE, MARKER_TEXT, manifest, startup_script

# A fixed volume serial (and disk signature, layout.py): the same inputs give the same volume.
VOLUME_SERIAL = "52570001"
VOLUME_LABEL = "ROMWRIGHT"


def find_tool(name):
    # sfdisk lives in /usr/sbin, which an ordinary user's PATH may lack.
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if found is None:
        package = "fdisk" if name == "sfdisk" else "mtools"
        raise Refused(f"{name} is missing: install the Debian package {package} (sh scripts/install-deps.sh)")
    return found


def is_stick_image(path):
    """True when path is a disk image that make stick wrote: its FAT volume, where the partition
    starts, holds the marker. None when mtools is missing to tell."""
    try:
        with open(path, "rb") as disk:
            disk.seek(PARTITION_START * SECTOR)
            boot = disk.read(SECTOR)
    except OSError:
        return False
    if (os.path.getsize(path) not in (DISK_SIZE, *EARLIER_DISK_SIZES) or boot[510:512] != b"\x55\xaa"
            or boot[82:87] != b"FAT32"):
        return False
    mdir = shutil.which("mdir")
    if mdir is None:
        return None
    listed = subprocess.run([mdir, "-i", f"{path}@@{PARTITION_START * SECTOR}", "-b", "::/" + MARKER],
                            env=dict(os.environ, MTOOLS_SKIP_CHECK="1"), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return listed.returncode == 0


class Volume:
    """The FAT32 partition of a disk image file, through mtools."""

    def __init__(self, disk, mtools_dir):
        self.target = f"{disk}@@{PARTITION_START * SECTOR}"
        self.mtools_dir = mtools_dir
        self.environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def run(self, tool, *arguments):
        command = [os.path.join(self.mtools_dir, tool), "-i", self.target, *arguments]
        result = subprocess.run(command, env=self.environment, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise Refused(f"{tool} failed: {result.stderr.strip()}")

    def put(self, name, source):
        self.run("mcopy", "-o", source, "::/" + name)


def partition(disk, sfdisk):
    table = (f"label: dos\nlabel-id: 0x{DISK_SIGNATURE:08X}\n"
             f"start={PARTITION_START}, size={PARTITION_SECTORS}, type=c\n")
    result = subprocess.run([sfdisk, "--no-reread", "--no-tell-kernel", "-q", disk], input=table,
                            text=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise Refused(f"sfdisk failed: {result.stderr.strip()}")


def make_stick(output, products, images, shell, arch, autorun, sfdisk, mtools_dir, signer=None,
               manifest_bytes=None):
    """manifest_bytes: romwright.sha256 as a sealed Romdump.efi carries it (None: made here)."""
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    partial = output + ".partial"
    with tempfile.TemporaryDirectory() as staging:
        try:
            with open(partial, "wb") as disk:
                disk.truncate(DISK_SIZE)
            partition(partial, sfdisk)
            volume = Volume(partial, mtools_dir)
            # FAT32 with 512-byte clusters: well over the 65,525 clusters FAT32 needs.
            volume.run("mformat", "-F", "-c", "1", "-T", str(PARTITION_SECTORS),
                       "-H", str(PARTITION_START), "-h", "64", "-s", "32",
                       "-N", VOLUME_SERIAL, "-v", VOLUME_LABEL, "::")
            texts = {"README.txt": readme(images, arch, shell, autorun, signer),
                     MANIFEST: manifest_bytes or manifest(images), MARKER: MARKER_TEXT}
            if autorun:
                texts["startup.nsh"] = startup_script(images)
            for name, content in texts.items():
                with open(os.path.join(staging, name), "wb") as out:
                    out.write(content)
            volume.put("Romwright.efi", products[0])
            volume.put("Romdump.efi", products[1])
            for image in images:
                volume.put(image.name, image.path)
            for name in texts:
                volume.put(name, os.path.join(staging, name))
            if shell:
                volume.run("mmd", "::/EFI", "::/EFI/BOOT")
                volume.put("EFI/BOOT/" + BOOT_FILE[arch], shell)
            os.replace(partial, output)
        finally:
            if os.path.exists(partial):
                os.remove(partial)
