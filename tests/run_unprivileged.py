#!/usr/bin/env python3
"""Runs the tests of one test program that need a user without root's rights (their names end in
"WhenNotPrivileged": an unreadable folder or file, for instance) under such a user, when this runs
as root, as CI does. As root they would only skip, since root reads every file.

The program is copied into a scratch folder the user can reach (the build folder may sit in a
private one) and runs there with its own scratch TMPDIR and HOME, owned by the user. Fails when
the program fails, when none of its tests was selected, or when one of them still skipped.
Exits 77 (skipped) when not run as root: the program's own entries already run these tests.

Usage: run_unprivileged.py PROGRAM [USER]   (USER defaults to "nobody", else uid 65534)
"""
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

FILTER = "*WhenNotPrivileged"
SKIPPED = 77


def unprivileged_user(name):
    try:
        entry = pwd.getpwnam(name)
        return entry.pw_uid, entry.pw_gid
    except KeyError:
        return 65534, 65534


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("not root: these tests run in the program's own entries")
        return SKIPPED
    uid, gid = unprivileged_user(sys.argv[2] if len(sys.argv) == 3 else "nobody")
    scratch = tempfile.mkdtemp(prefix="quarvex-unprivileged-")
    try:
        os.chmod(scratch, 0o755)
        copy = os.path.join(scratch, os.path.basename(program))
        shutil.copy(program, copy)
        os.chmod(copy, 0o755)
        home = os.path.join(scratch, "home")
        os.mkdir(home, 0o700)
        os.chown(home, uid, gid)
        report = os.path.join(home, "report.json")
        env = dict(os.environ, TMPDIR=home, HOME=home)
        # The console program the end-to-end tests run sits in the same unreachable build folder:
        # it is copied beside the test program too.
        cli = os.path.join(os.path.dirname(program), "quarvex-cli")
        if os.access(cli, os.X_OK):
            shutil.copy(cli, os.path.join(scratch, "quarvex-cli"))
            os.chmod(os.path.join(scratch, "quarvex-cli"), 0o755)
            env["QUARVEX_CLI"] = os.path.join(scratch, "quarvex-cli")
        run = subprocess.run([copy, f"--gtest_filter={FILTER}", f"--gtest_output=json:{report}"],
                             cwd=home, env=env, user=uid, group=gid, extra_groups=[])
        if run.returncode != 0:
            print(f"{os.path.basename(program)} failed as uid {uid} (exit {run.returncode})")
            return 1
        with open(report, encoding="utf-8") as f:
            tests = [t for suite in json.load(f)["testsuites"] for t in suite["testsuite"]]
        skipped = [t["name"] for t in tests if t.get("result") == "SKIPPED"]
        if not tests or skipped:
            print(f"as uid {uid}: {len(tests)} test(s) selected by {FILTER}, skipped: {skipped}")
            return 1
        print(f"{len(tests)} test(s) ran and passed as uid {uid}")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
