"""build/demo/run-*: one work folder per rehearsal, the older ones pruned."""
import fcntl
import os
import shutil
import time

KEEP_RUNS = 5  # work folders kept in build/demo, the newest first
# And every one used this last hour: a run started alongside never takes the
# folder another run has just named on its last line.
KEEP_SECONDS = 3600


def new_work_folder(build):
    """build/demo/run-<time>-<pid>, held by a lock until this process ends."""
    root = os.path.join(build, "demo")
    os.makedirs(root, exist_ok=True)
    name = time.strftime("run-%Y%m%d-%H%M%S") + f"-{os.getpid()}"
    folder = os.path.join(root, name)
    for again in range(2, 100):
        try:
            os.makedirs(folder)
            break
        except FileExistsError:  # this process made one this second already
            folder = os.path.join(root, f"{name}-{again}")
    lock = open(os.path.join(folder, ".in-use"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    prune_work_folders(root, KEEP_RUNS, KEEP_SECONDS)
    return folder, lock


def prune_work_folders(root, keep, younger):
    """Removes all but the newest `keep` runs' folders, never one still in use or used in the
    last `younger` seconds."""
    now = time.time()
    runs = []
    for name in os.listdir(root):
        try:
            if name.startswith("run-"):
                runs.append((os.path.getmtime(os.path.join(root, name)), name))
        except OSError:
            continue  # another run removed it just now
    runs.sort(reverse=True)
    for used, name in runs[keep:]:
        if now - used < younger:
            continue
        folder = os.path.join(root, name)
        try:
            with open(os.path.join(folder, ".in-use"), "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                shutil.rmtree(folder, ignore_errors=True)
        except OSError:
            continue  # in use, or already gone
