"""build/demo/run-*: one work folder per rehearsal, the older ones pruned.

A folder is in use while some process holds a shared flock on its `.in-use`
file: the run itself from the moment the folder has its name to its end, and
whoever reads the folder after the run (the demo's tests take the same lock
when the header names the folder). Pruning removes a folder only under an
exclusive lock, so never one in use, whatever its age.
"""
import fcntl
import os
import shutil
import tempfile
import time

KEEP_RUNS = 5  # the newest work folders kept in build/demo, besides every one in use
LOCK_NAME = ".in-use"
STAGING = ".new-"  # a folder being made; pruning passes over it


def hold(folder):
    """A shared lock on the folder that keeps it from being pruned until closed (or the process
    ends)."""
    lock = open(os.path.join(folder, LOCK_NAME), "a")
    fcntl.flock(lock, fcntl.LOCK_SH)
    return lock


def new_work_folder(build):
    """build/demo/run-<time>-<pid>, held until this process ends."""
    root = os.path.join(build, "demo")
    os.makedirs(root, exist_ok=True)
    # Made and locked under a name the pruning passes over, and only then named: no run ever
    # finds this folder under its name without its lock.
    staging = tempfile.mkdtemp(prefix=STAGING, dir=root)
    lock = hold(staging)
    name = time.strftime("run-%Y%m%d-%H%M%S") + f"-{os.getpid()}"
    for again in range(1, 100):
        folder = os.path.join(root, name if again == 1 else f"{name}-{again}")
        if not os.path.exists(folder):  # only this process makes names with its pid
            os.rename(staging, folder)
            break
    prune_work_folders(root, KEEP_RUNS)
    return folder, lock


def prune_work_folders(root, keep):
    """Removes every run's folder but the newest `keep` and those in use."""
    runs = sorted((name for name in os.listdir(root) if name.startswith("run-")), reverse=True)
    for name in runs[keep:]:
        folder = os.path.join(root, name)
        try:
            with open(os.path.join(folder, LOCK_NAME), "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                shutil.rmtree(folder, ignore_errors=True)
        except OSError:
            continue  # in use, or already gone
