"""The EFI images' sizes by section, and whether a second build gives the same bytes."""
import hashlib
import os
import shutil
import struct
import subprocess

# {figure item: (build target, file)}: the updater under its architecture's
# name, as the figures have always called it, and the companion beside it.
IMAGES = {"ia32": ("romwright_efi_ia32", "Romwright.efi"),
          "x64": ("romwright_efi_x64", "Romwright-x64.efi"),
          "romdump-ia32": ("romdump_efi_ia32", "Romdump.efi"),
          "romdump-x64": ("romdump_efi_x64", "Romdump-x64.efi")}


def sections(path):
    """[(name, bytes in the file, bytes in memory)], the headers first."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} is no PE image")
    count, _, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
    optional = pe + 24
    headers = struct.unpack_from("<I", data, optional + 60)[0]  # SizeOfHeaders
    result = [("headers", headers, headers)]
    table = optional + optional_size
    for index in range(count):
        entry = table + index * 40
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", errors="replace")
        virtual_size, _, raw_size = struct.unpack_from("<III", data, entry + 8)
        result.append((name, raw_size, virtual_size))
    return result, len(data)


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def rebuild(source, build, workdir):
    """Builds the images again in a fresh tree; {item: (first sha, second sha)}."""
    second = os.path.join(workdir, "rebuild")
    shutil.rmtree(second, ignore_errors=True)
    subprocess.run(["cmake", "-S", source, "-B", second, "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", second, "--target"] + [t for t, _ in IMAGES.values()],
                   check=True, stdout=subprocess.DEVNULL)
    result = {arch: (sha256(os.path.join(build, name)), sha256(os.path.join(second, name)))
              for arch, (_, name) in IMAGES.items()}
    shutil.rmtree(second, ignore_errors=True)
    return result
