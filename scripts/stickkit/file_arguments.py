"""Files named on make's command line: what a path names, and whether an output is an input.

Shared by make stick, make report, make sign and the rehearsal, so that all say
the same words about the same file, and none ever writes over a file it reads.
"""
import os
import stat

KINDS = ((stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
         (stat.S_ISFIFO, "a named pipe"), (stat.S_ISSOCK, "a socket"))


def input_problem(path):
    """Why path cannot be read as an input file, or None when it is a regular file."""
    if not os.path.exists(path):
        return "no such file"
    mode = os.stat(path).st_mode
    if stat.S_ISDIR(mode):
        return "is a folder, not a file"
    if not stat.S_ISREG(mode):
        kind = next((name for test, name in KINDS if test(mode)), "not a file")
        return f"{kind}, not a regular file"
    return None


def new_output_problem(path):
    """Why path cannot name an output: a folder, a link to nothing (writing through it would make a
    file wherever it points), a folder that does not exist (none is ever made for an output: a
    mistyped one would hide it); None otherwise."""
    if os.path.isdir(path):
        return "is a folder; give a file name"
    if os.path.lexists(path) and not os.path.exists(path):
        return "a link to a file that does not exist; give a file name"
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        return f"the folder {folder} does not exist"
    return None


def write_problem(path):
    """Why path cannot be written, or None. Opening it is the only sure test (a
    read-only mount, /proc, rights); a file made only for the test goes again."""
    existed = os.path.exists(path)
    try:
        with open(path, "ab"):
            pass
    except OSError as error:
        return f"cannot be written ({error.strerror})"
    if not existed:
        os.remove(path)
    return None


def same_file(one, other):
    """True when both paths name one file: the same device and inode when both
    exist (hard links, symbolic links, '..'), else the same path once every
    link on the way is followed (an output that would become the input)."""
    if os.path.exists(one) and os.path.exists(other):
        return os.path.samefile(one, other)
    return os.path.realpath(one) == os.path.realpath(other)


def overwritten_input(output, inputs):
    """The first of inputs, (description, path) pairs, that writing output
    would overwrite, or None. An output is written through output.partial
    first, so that file is looked at too."""
    for description, path in inputs:
        if not path:
            continue
        for written in (output, output + ".partial"):
            if same_file(written, path):
                return description, written
    return None


def output_problem(output, inputs):
    """Why output must not be written: one of the inputs, or None."""
    found = overwritten_input(output, inputs)
    if found is None:
        return None
    description, written = found
    if written == output:
        return f"is the same file as {description}, which it would overwrite"
    return f"its working copy {written} is the same file as {description}, which it would overwrite"
