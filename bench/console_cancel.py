#!/usr/bin/env python3
"""How soon the console program ends after a signal while it keeps millions of rows: a sorted run
(--sort name) and an export (--csv) of a large tree get SIGINT during the walk, during the final
sort and while the export is written; the time from the signal to the end of the process is
printed per phase (best, median, worst of the runs), with the exit code and whether an export
file was left behind. Not a test: it asserts nothing.

Usage: console_cancel.py [--cli PATH] [--tree DIR] [--files N] [--runs N] [--busy N]
  --cli PATH   quarvex-cli (default build/quarvex-cli)
  --tree DIR   the tree searched (default $TMPDIR/quarvex-cancel-tree, made once: N empty files,
               hard links of one, in folders of 1000; built beside and renamed when whole)
  --files N    files in the made tree (default 4000000)
  --runs N     runs per phase (default 3)
  --busy N     N busy loops run beside the program, as on a loaded machine (default 0)
  --delay S    seconds into each phase before the signal (default 0.5)
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
FILES_PER_FOLDER = 1000


def make_tree(root, files):
    if os.path.isdir(root):
        return
    building = root + ".building"
    if not os.path.isdir(building):
        os.makedirs(building)
    seed = os.path.join(building, "seed")
    open(seed, "w").close()
    for i in range(files):
        folder = os.path.join(building, "d%05d" % (i // FILES_PER_FOLDER))
        if i % FILES_PER_FOLDER == 0:
            os.makedirs(folder, exist_ok=True)
        name = os.path.join(folder, "file_%d.dat" % i)
        if not os.path.exists(name):
            os.link(seed, name)
    os.rename(building, root)


def thread_count(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


def holds_export(pid, folder):
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith(folder):
                return True
    except OSError:
        pass
    return False


def wait_for(test, process):
    while not test() and process.poll() is None:
        time.sleep(0.002)


def one_run(cli, tree, phase, delay, out_folder):
    export = os.path.join(out_folder, "cancelled.csv")
    args = [cli, "--path", tree] + (["--csv", export] if phase == "export" else ["--sort", "name"])
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if phase != "walk":
        # The worker's threads have ended once only the main thread is left: the sort has begun.
        wait_for(lambda: thread_count(process.pid) > 1, process)
        wait_for(lambda: thread_count(process.pid) == 1, process)
    if phase == "export":
        wait_for(lambda: holds_export(process.pid, out_folder), process)
    time.sleep(delay)
    raised = time.monotonic()
    process.send_signal(signal.SIGINT)
    err = process.stderr.read().decode(errors="replace")
    process.wait()
    ended = time.monotonic()
    left = sorted(os.listdir(out_folder))
    for name in left:
        os.unlink(os.path.join(out_folder, name))
    last = err.strip().splitlines()[-1] if err.strip() else ""
    return (ended - raised) * 1000, process.returncode, last, left


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(REPO, "build", "quarvex-cli"))
    parser.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "quarvex-cancel-tree"))
    parser.add_argument("--files", type=int, default=4_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0.5)
    options = parser.parse_args()
    make_tree(options.tree, options.files)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(options.busy)]
    try:
        with tempfile.TemporaryDirectory() as out_folder:
            print("%s on %s, %d busy loops, signal %.1f s into the phase" %
                  (options.cli, options.tree, options.busy, options.delay))
            for phase in ("walk", "sort", "export"):
                times, seen = [], set()
                for _ in range(options.runs):
                    ms, code, last, left = one_run(options.cli, options.tree, phase, options.delay, out_folder)
                    times.append(ms)
                    seen.add("exit %d, %s%s" % (code, last, ", left " + " ".join(left) if left else ""))
                print("%-6s signal to end: best %5.0f ms, median %5.0f ms, worst %5.0f ms  (%s)" %
                      (phase, min(times), statistics.median(times), max(times), "; ".join(sorted(seen))))
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


if __name__ == "__main__":
    main()
