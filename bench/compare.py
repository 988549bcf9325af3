#!/usr/bin/env python3
"""Times quarvex-cli beside its peers (find, bfs, fdfind, grep, rg, ugrep) on the same work in one
run and prints, for each peer, the median of the paired ratios quarvex/peer with their min-max:
every round runs every command once, in an order that alternates from round to round, and each
ratio divides quarvex's time by the peer's in the same round, so that a load that comes and goes
weighs on both sides alike. Wall and CPU time (user + system) are paired alike. Also prints each
command's median and min-max times, its CPU seconds, its peak memory, whether the result sets
agree, and the load average when each section starts. The floors are timed the same way: a bare
getdents walk and a bare read of every byte, on one thread and on all. Rows "on one CPU" pin both
programs to the same CPU. The content rows run again pinned to the first 8 and 12 CPUs: ours on
all CPUs against ours on fewer (a ratio above 1 is a search that more CPUs slow down), and ours on
8 against rg on 8. Not a test: it asserts nothing; compare the ratios.

Run through bench/compare.sh, which installs the peers first. Options:
  --cli PATH      quarvex-cli (default build/quarvex-cli)
  --base PATH     another quarvex-cli (an earlier build) timed beside it, paired the same way
  --floor PATH    fs_floor (default build/fs_floor)
  --tree DIR      tree for the name search and plain walk (default /usr)
  --corpus DIR    content corpus (default: made once with make_corpus.py under $TMPDIR)
  --runs N        paired rounds per section, after one warm-up (default 7)
  --only WORDS    comma-separated subset of: name,walk,million,deep,literal,regex,hex,bigfile
  --million DIR   where the 1,000,000-empty-file tree is made once (default $TMPDIR/quarvex-million)
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
CORPUS_MAKER = os.path.join(HERE, "make_corpus.py")  # ours, beside this script
CPUS = os.cpu_count() or 1
TMP = os.environ.get("TMPDIR", "/tmp")
# Where every timed command writes its output. Not /dev/null: some tools stop at the first match
# when they see their output goes nowhere.
SINK = os.path.join(TMP, "quarvex-compare-output")


def have(program):
    return shutil.which(program) is not None


def run_once(argv, capture=False):
    """Runs argv with its output written to SINK (or captured); returns (wall s, CPU s, stdout).
    CPU is the child's user + system time, its threads included."""
    sink = None if capture else open(SINK, "wb")
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE if capture else sink, stderr=subprocess.DEVNULL)
    out = proc.stdout.read() if capture else b""
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if sink:
        sink.close()
    return wall, usage.ru_utime + usage.ru_stime, out


def max_rss_kib(argv):
    """Peak resident memory of one run, through GNU time (a child forked from this script would
    inherit the script's own peak)."""
    if not os.access("/usr/bin/time", os.X_OK):
        return 0
    with open(SINK, "wb") as sink:
        out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=sink,
                             stderr=subprocess.PIPE).stderr.split()
    return int(out[-1]) if out and out[-1].isdigit() else 0


class Case:
    """One command. Quarvex's first case is judged against every `peer` case; `pairs` names the
    cases this one is judged against besides (one CPU against one CPU), and `against` the cases
    whose summed times are one reference for it (the floor plus writing the same bytes)."""

    def __init__(self, name, argv, normalise=None, results=True, pairs=(), against=(), peer=True,
                 keep_output=None):
        self.name = name
        self.argv = argv
        self.pairs = [p for p in pairs if p]
        self.against = list(against)
        self.peer = peer
        self.normalise = normalise  # turns one output line into the comparable result
        self.compare = results      # floors print counts, not results
        self.keep_output = keep_output  # after the warm-up, SINK is copied there (for dd)
        self.walls = []
        self.cpus = []
        self.rss = 0
        self.results = None


def result_set(case):
    _, _, out = run_once(case.argv, capture=True)
    lines = [l for l in out.split(b"\n") if l]
    if case.normalise:
        lines = [case.normalise(l) for l in lines]
    return set(lines)


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def spread(values, unit=""):
    return f"{median(values):.2f}{unit} ({min(values):.2f}-{max(values):.2f})"


def paired(ours, refs, field):
    """Per round: ours divided by the sum of the references' times of the same round."""
    return [getattr(ours, field)[i] / sum(getattr(r, field)[i] for r in refs) for i in range(len(ours.walls))]


def measure(title, cases, runs, compare_results=True):
    """Runs every case once to warm up and collect its results, then `runs` paired rounds."""
    cases = [c for c in cases if c is not None]
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    for case in cases:
        if compare_results and case.compare:
            case.results = result_set(case)
        else:
            run_once(case.argv)
        if case.keep_output:
            run_once(case.argv)
            shutil.copyfile(SINK, case.keep_output)
        case.rss = max_rss_kib(case.argv)
    for round_ in range(runs):
        for case in (cases if round_ % 2 == 0 else reversed(cases)):
            wall, cpu, _ = run_once(case.argv)
            case.walls.append(wall)
            case.cpus.append(cpu)
    ours = cases[0]
    print(f"== {title}   (load average at start {load}; {runs} paired rounds)")
    print(f"   {'program':<38} {'median wall s (min-max)':>25} {'median CPU s':>13} {'max RSS':>8}  results")
    for case in cases:
        agree = ""
        if compare_results and case.results is not None:
            if case is ours:
                agree = f"{len(case.results)}"
            elif case.results == ours.results:
                agree = "same"
            else:
                only_ours = len(ours.results - case.results)
                only_peer = case.results - ours.results
                # Quarvex never lists symbolic links below a location; the peers do.
                links = sum(1 for p in only_peer if os.path.islink(p))
                if only_ours == 0 and links == len(only_peer):
                    agree = f"same but the peer's {links} links"
                else:
                    agree = f"differ: {only_ours} only quarvex, {len(only_peer)} only peer ({links} links)"
        walls = f"{median(case.walls):.3f} ({min(case.walls):.3f}-{max(case.walls):.3f})"
        print(f"   {case.name:<38} {walls:>25} {median(case.cpus):13.3f} {case.rss / 1024:6.0f}MB  {agree}")
    print("   paired ratios, median (min-max) of the rounds:      wall              CPU")
    by_name = {c.name: c for c in cases}

    def ratio_line(case, refs):
        label = f"{case.name} / {' + '.join(r.name for r in refs)}"
        print(f"   {label:<52} {spread(paired(case, refs, 'walls'), 'x'):>19}   "
              f"{spread(paired(case, refs, 'cpus'), 'x'):>19}")

    for case in cases[1:]:
        if case.peer and not case.name.endswith("on one CPU"):
            ratio_line(ours, [case])
    for case in cases:
        for pair in case.pairs:
            if pair in by_name:
                ratio_line(case, [by_name[pair]])
        if case.against and all(a in by_name for a in case.against):
            ratio_line(case, [by_name[a] for a in case.against])
    print(flush=True)


def strip_prefix(prefix):
    prefix = prefix.rstrip("/").encode() + b"/"

    def normalise(line):
        line = line.rstrip(b"/")
        return line if line.startswith(b"/") else prefix + line
    return normalise


def make_corpus(folder, files, dirs):
    if not os.path.isdir(folder):
        print(f"making corpus in {folder} ...", file=sys.stderr, flush=True)
        subprocess.run([sys.executable, CORPUS_MAKER, folder, str(files), str(dirs)], check=True,
                       stdout=subprocess.DEVNULL)
    return folder


def make_million(folder):
    """1,000,000 empty files in 1,000 folders, made once."""
    marker = os.path.join(folder, ".complete")
    if os.path.exists(marker):
        return folder
    print(f"making 1,000,000 empty files in {folder} ...", file=sys.stderr, flush=True)
    for d in range(1000):
        sub = os.path.join(folder, f"d{d:04}")
        os.makedirs(sub, exist_ok=True)
        for f in range(1000):
            open(os.path.join(sub, f"f{f:04}"), "wb").close()
    open(marker, "wb").close()
    return folder


def make_deep(folder, levels=3000):
    """A chain of `levels` nested folders with one file in each, made once."""
    marker = os.path.join(folder, ".complete")
    if os.path.exists(marker):
        return folder
    os.makedirs(folder, exist_ok=True)
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(levels):
        os.close(os.open("file.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
        os.mkdir("d", dir_fd=fd)
        nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nxt
    os.close(fd)
    open(marker, "wb").close()
    return folder


def make_big_file(path, size=2 << 30):
    """One text file of `size` bytes, lines from the corpus maker's vocabulary, no planted text."""
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return path
    print(f"making {path} ...", file=sys.stderr, flush=True)
    words = ("the and value error file buffer index count return static const struct class void "
             "int string search folder result match pattern size date stream encode decode line").split()
    import random
    rnd = random.Random(7)
    block = "".join(" ".join(rnd.choice(words) for _ in range(rnd.randint(3, 14))) + "\n"
                    for _ in range(200000)).encode()
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=os.path.join(REPO, "build", "quarvex-cli"))
    ap.add_argument("--base", default="")
    ap.add_argument("--floor", default=os.path.join(REPO, "build", "fs_floor"))
    ap.add_argument("--tree", default="/usr")
    ap.add_argument("--corpus", default="")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--only", default="name,walk,deep,literal,regex,hex,bigfile")
    ap.add_argument("--million", default=os.path.join(TMP, "quarvex-million"))
    args = ap.parse_args()
    if not os.access(args.cli, os.X_OK):
        sys.exit(f"quarvex-cli not found at {args.cli} (use --cli)")
    if args.base and not os.access(args.base, os.X_OK):
        sys.exit(f"no program at {args.base} (--base)")
    only = set(args.only.split(","))
    cli, base, floor, tree, runs = args.cli, args.base, args.floor, args.tree, args.runs
    has_floor = os.access(floor, os.X_OK)
    one_cpu = ["taskset", "-c", "0"] if have("taskset") else None
    print(f"{CPUS} online CPUs; {runs} paired rounds per section after one warm-up")
    print(f"quarvex-cli: {cli}" + (f"; base: {base}" if base else ""))
    print("result sets: sorted path sets compared; 'same' means identical\n", flush=True)

    def quarvex(argv, **first):
        """Our case first (with `first` for its Case), then the base build's."""
        cases = [Case("quarvex-cli", [cli, *argv], **first)]
        if base:
            cases.append(Case("quarvex-cli (base)", [base, *argv]))
        return cases

    def pinned(name, argv, *pairs):
        return Case(f"{name} on one CPU", [*one_cpu, *argv], pairs=pairs) if one_cpu else None

    def pinned_quarvex(argv, peer_on_one_cpu):
        """Ours and the base build's on one CPU, ours judged against both pinned cases."""
        base_one = "quarvex-cli (base) on one CPU" if base else None
        cases = [pinned("quarvex-cli", [cli, *argv], peer_on_one_cpu, base_one)]
        if base:
            cases.append(pinned("quarvex-cli (base)", [base, *argv]))
        return cases

    # Content rows run again on the first 8 and 12 CPUs (pinned), so that a search that gets no
    # faster, or dearer, with more CPUs shows: ours on all CPUs is judged against ours on fewer,
    # and ours on 8 against rg on 8.
    subsets = [n for n in (8, 12) if n < CPUS] if have("taskset") else []

    def on_cpus(n, name, argv, **kw):
        return Case(f"{name} on {n} CPUs", ["taskset", "-c", f"0-{n - 1}", *argv], peer=False, **kw)

    def scaled_quarvex(argv, rg_argv=None):
        """Ours on all CPUs (judged against ours on each subset), then ours and rg on each subset."""
        cases = quarvex(argv, pairs=[f"quarvex-cli on {n} CPUs" for n in subsets])
        for n in subsets:
            rg_pair = [f"rg on {n} CPUs"] if rg_argv and have("rg") else []
            cases.append(on_cpus(n, "quarvex-cli", [cli, *argv], pairs=rg_pair))
            if rg_pair:
                cases.append(on_cpus(n, "rg", rg_argv))
        return cases

    def floors(root, read):
        if not has_floor:
            return []
        kind = "read" if read else "walk"
        return [Case(f"floor: bare {kind}, 1 thread", [floor, kind, root, "1"], results=False),
                Case(f"floor: bare {kind}, {CPUS} threads", [floor, kind, root, "all"], results=False)]

    def walk_cases(title, root, name_args, find_args, fd_args, rg_args=None, first=None, extra=()):
        q = ["--path", root, *name_args, "--silent"]
        cases = quarvex(q, **(first or {}))
        cases += [Case("find", ["find", root, *find_args]),
                  Case("bfs", ["bfs", root, *find_args]) if have("bfs") else None,
                  Case("fdfind -j1", ["fdfind", "-j1", "-u", *fd_args, root], strip_prefix(root)) if have("fdfind") else None,
                  Case("fdfind (all threads)", ["fdfind", "-u", *fd_args, root], strip_prefix(root)) if have("fdfind") else None]
        if rg_args is not None and have("rg"):
            cases.append(Case("rg --files (all threads)", ["rg", "--files", "-uuu", *rg_args, root]))
        if one_cpu:
            cases += pinned_quarvex(q, "bfs on one CPU")
            if have("bfs"):
                cases.append(pinned("bfs", ["bfs", root, *find_args]))
        measure(title, cases + floors(root, False) + [c for c in extra if c], runs)

    if "name" in only:
        walk_cases(f"name search '*.h' over {tree}", tree,
                   ["--name", "*.h", "--match", "wildcard", "--case-sensitive"],
                   ["-name", "*.h"], ["-g", "*.h"], ["-g", "*.h"])
    if "walk" in only:
        walk_cases(f"plain walk of {tree}", tree, [], ["-mindepth", "1"], ["."])
    if "million" in only:
        million = make_million(args.million)
        lines = os.path.join(TMP, "quarvex-compare-million-lines")
        floor_all = f"floor: bare walk, {CPUS} threads"
        dd = "dd of the same lines, bs=8k"
        count = ["--path", million, "--silent", "--count"]
        # Writing the lines is judged against the floor plus the kernel's cost of taking the same
        # bytes in writes of the console's block size; counting against the floor alone.
        extra = [Case(dd, ["dd", f"if={lines}", f"of={SINK}", "bs=8k", "status=none"], results=False, peer=False),
                 Case("quarvex-cli --count", [cli, *count], results=False, peer=False, against=[floor_all],
                      pairs=["quarvex-cli (base) --count"]),
                 Case("quarvex-cli (base) --count", [base, *count], results=False, peer=False) if base else None]
        walk_cases("1,000,000 empty files in one tree", million, [], ["-mindepth", "1"], ["."],
                   first={"keep_output": lines, "against": [floor_all, dd]}, extra=extra)
    if "deep" in only:
        deep = make_deep(os.path.join(TMP, "quarvex-deep-3000"))
        q = ["--path", deep, "--silent"]
        find_args = [deep, "-mindepth", "1"]
        cases = quarvex(q) + [Case("find", ["find", *find_args]),
                              Case("bfs", ["bfs", *find_args]) if have("bfs") else None]
        if one_cpu:
            cases += pinned_quarvex(q, "bfs on one CPU")
            if have("bfs"):
                cases.append(pinned("bfs", ["bfs", *find_args]))
        measure("3,000 nested folders", cases, runs)

    content = {"literal", "regex", "hex"} & only
    if content:
        corpus = args.corpus or make_corpus(os.path.join(TMP, "quarvex-corpus"), 200000, 12000)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(corpus) for f in fs)
        print(f"corpus {corpus}: {size / 1e9:.2f} GB\n")
        q = ["--path", corpus, "--files-only", "--silent"]

        def content_cases(title, ours, grep, rg, ugrep):
            cases = scaled_quarvex(q + ours, ["rg", "-l", "-uuu", *rg, corpus])
            # One core: readers follow the process's CPU affinity, so this is the pool of one.
            if one_cpu:
                cases += pinned_quarvex(q + ours, "grep -r on one CPU")
                cases.append(pinned("grep -r", ["grep", "-r", "-l", *grep, corpus]))
            cases += [Case("grep -r", ["grep", "-r", "-l", *grep, corpus]),
                      Case("rg -j1", ["rg", "-j1", "-l", "-uuu", *rg, corpus]) if have("rg") else None,
                      Case("rg (all threads)", ["rg", "-l", "-uuu", *rg, corpus]) if have("rg") else None,
                      Case("ugrep -J1", ["ugrep", "-J1", "-r", "-l", *ugrep, corpus]) if have("ugrep") else None,
                      Case("ugrep (all threads)", ["ugrep", "-r", "-l", *ugrep, corpus]) if have("ugrep") else None]
            measure(title, cases, runs)

        os.environ["LC_ALL"] = "C"
        if "literal" in only:
            content_cases("literal XyloPhantom (quarvex decodes UTF-16 too)",
                          ["--contains", "XyloPhantom", "--content-case-sensitive", "--include-binary"],
                          ["-F", "-a", "XyloPhantom"], ["-a", "-F", "XyloPhantom"], ["-a", "-F", "XyloPhantom"])
        if "regex" in only:
            expr = "FatalException: code [0-9]{4}"
            content_cases(f"line regex '{expr}'",
                          ["--regex", expr, "--content-case-sensitive", "--include-binary"],
                          ["-E", "-a", expr], ["-a", expr], ["-a", "-E", expr])
        if "hex" in only:
            content_cases("HEX 58 79 ?? 6F 50 68 (rg and ugrep without decoding)",
                          ["--hex", "58 79 ?? 6F 50 68"],
                          ["-a", "-P", "(?s)Xy.oPh"], ["-E", "none", "-a", "(?s-u)Xy.oPh"],
                          ["-a", "-P", "(?s)Xy.oPh"])
        if has_floor:
            measure("floors over the corpus", floors(corpus, True), runs, compare_results=False)

    if "bigfile" in only:
        # In a folder of its own, so that quarvex-cli walks nothing else.
        os.makedirs(os.path.join(TMP, "quarvex-bigfile"), exist_ok=True)
        big = make_big_file(os.path.join(TMP, "quarvex-bigfile", "quarvex-2gib.txt"))
        folder = os.path.dirname(big)
        name = os.path.basename(big)
        q = ["--path", folder, "--name", name, "--match", "exact", "--files-only", "--silent"]
        for title, ours, peer in [
                ("one 2 GiB file: absent literal", ["--contains", "NotInThisFile", "--content-case-sensitive"], ["-F", "NotInThisFile"]),
                ("one 2 GiB file: case-insensitive literal", ["--contains", "notinthisfile"], ["-i", "-F", "notinthisfile"]),
                ("one 2 GiB file: regex", ["--regex", "Fatal[A-Z]xception: code [0-9]+", "--content-case-sensitive"], ["-E", "Fatal[A-Z]xception: code [0-9]+"])]:
            rg_args = [a for a in peer if a != "-E"]
            measure(title, scaled_quarvex(q + ours, ["rg", "-l", *rg_args, big]) + [
                Case("rg", ["rg", "-l", *rg_args, big]) if have("rg") else None,
                Case("grep", ["grep", "-l", *peer, big])], runs, compare_results=False)


if __name__ == "__main__":
    main()
