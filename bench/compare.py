#!/usr/bin/env python3
"""Times quarvex-cli beside its peers (find, bfs, fdfind, grep, rg, ugrep) on the same work in one
run, interleaved, and prints best and median times, quarvex's ratio to each peer, max RSS and
whether the result sets agree. Also times the floors: a bare getdents walk and a bare read of
every byte, on one thread and on all. Not a test: it asserts nothing; compare the ratios.

Run through bench/compare.sh, which installs the peers first. Options:
  --cli PATH      quarvex-cli (default build/quarvex-cli)
  --floor PATH    fs_floor (default build/fs_floor)
  --tree DIR      tree for the name search and plain walk (default /usr)
  --corpus DIR    content corpus (default: made once with make_corpus.py under $TMPDIR)
  --runs N        timed runs per command, interleaved, after one warm-up (default 5)
  --only WORDS    comma-separated subset of: name,walk,million,deep,literal,regex,hex,bigfile
  --million DIR   where the 1,000,000-empty-file tree is made once (default $TMPDIR/quarvex-million)
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
CORPUS_MAKER = os.path.join(HERE, "make_corpus.py")  # ours, beside this script
CPUS = os.cpu_count() or 1


def have(program):
    return shutil.which(program) is not None


SINK = os.path.join(os.environ.get("TMPDIR", "/tmp"), "quarvex-compare-output")


def run_once(argv, capture=False):
    """Runs argv with its output written to a scratch file (or captured); returns (seconds, stdout).
    Not /dev/null: some tools stop at the first match when they see their output goes nowhere.
    The peak memory is max_rss_kib's."""
    start = time.perf_counter()
    sink = None if capture else open(SINK, "wb")
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE if capture else sink,
                            stderr=subprocess.DEVNULL)
    out = proc.stdout.read() if capture else b""
    if sink:
        sink.close()
    proc.wait()
    seconds = time.perf_counter() - start
    return seconds, out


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
    def __init__(self, name, argv, normalise=None, results=True, pair=None):
        self.name = name
        self.pair = pair
        self.argv = argv
        self.normalise = normalise  # turns one output line into the comparable result
        self.compare = results      # floors print counts, not results
        self.times = []
        self.rss = 0
        self.results = None


def result_set(case):
    _, out = run_once(case.argv, capture=True)
    lines = [l for l in out.split(b"\n") if l]
    if case.normalise:
        lines = [case.normalise(l) for l in lines]
    return set(lines)


def measure(title, cases, runs, compare_results=True):
    """Runs every case once to warm up and collect its results, then `runs` rounds interleaved."""
    cases = [c for c in cases if c is not None]
    for case in cases:
        if compare_results and case.compare:
            case.results = result_set(case)
        else:
            run_once(case.argv)
        case.rss = max_rss_kib(case.argv)
    for _ in range(runs):
        for case in cases:
            seconds, _ = run_once(case.argv)
            case.times.append(seconds)
    ours = cases[0]
    best_ours = min(ours.times)
    print(f"== {title}")
    print(f"   {'program':<34} {'best s':>8} {'median s':>9} {'max RSS':>9}  {'quarvex/peer':>12}  results")
    for case in cases:
        best = min(case.times)
        median = sorted(case.times)[len(case.times) // 2]
        ratio = "" if case is ours else f"{best_ours / best:.2f}x"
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
        print(f"   {case.name:<34} {best:8.3f} {median:9.3f} {case.rss / 1024:7.0f}MB  {ratio:>12}  {agree}")
    # A case's "pair" is the case it is judged against apart from the first (one CPU against one CPU).
    for case in cases:
        partner = next((c for c in cases if c.name == case.pair), None) if case.pair else None
        if partner:
            print(f"   {case.name} / {partner.name}: {min(case.times) / min(partner.times):.2f}x")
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
    ap.add_argument("--floor", default=os.path.join(REPO, "build", "fs_floor"))
    ap.add_argument("--tree", default="/usr")
    ap.add_argument("--corpus", default="")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="name,walk,deep,literal,regex,hex,bigfile")
    tmp = os.environ.get("TMPDIR", "/tmp")
    ap.add_argument("--million", default=os.path.join(tmp, "quarvex-million"))
    args = ap.parse_args()
    if not os.access(args.cli, os.X_OK):
        sys.exit(f"quarvex-cli not found at {args.cli} (use --cli)")
    only = set(args.only.split(","))
    cli, floor, tree, runs = args.cli, args.floor, args.tree, args.runs
    has_floor = os.access(floor, os.X_OK)
    print(f"{CPUS} online CPUs; {runs} interleaved runs per command after one warm-up; best and median kept")
    print("result sets: sorted path sets compared; 'same' means identical\n", flush=True)

    def floors(root, read):
        if not has_floor:
            return []
        kind = "read" if read else "walk"
        return [Case(f"floor: bare {kind}, 1 thread", [floor, kind, root, "1"], results=False),
                Case(f"floor: bare {kind}, {CPUS} threads", [floor, kind, root, "all"], results=False)]

    def walk_cases(title, root, name_args, find_args, fd_args, rg_args=None):
        cases = [Case("quarvex-cli", [cli, "--path", root, *name_args, "--silent"]),
                 Case("find", ["find", root, *find_args]),
                 Case("bfs", ["bfs", root, *find_args]) if have("bfs") else None,
                 Case("fdfind -j1", ["fdfind", "-j1", "-u", *fd_args, root], strip_prefix(root)) if have("fdfind") else None,
                 Case("fdfind (all threads)", ["fdfind", "-u", *fd_args, root], strip_prefix(root)) if have("fdfind") else None]
        if rg_args is not None and have("rg"):
            cases.append(Case("rg --files (all threads)", ["rg", "--files", "-uuu", *rg_args, root]))
        if have("taskset"):
            one_cpu = ["taskset", "-c", "0"]
            cases.append(Case("quarvex-cli on one CPU", [*one_cpu, cli, "--path", root, *name_args, "--silent"],
                              pair="bfs on one CPU" if have("bfs") else None))
            if have("bfs"):
                cases.append(Case("bfs on one CPU", [*one_cpu, "bfs", root, *find_args]))
        measure(title, cases + floors(root, False), runs)

    if "name" in only:
        walk_cases(f"name search '*.h' over {tree}", tree,
                   ["--name", "*.h", "--match", "wildcard", "--case-sensitive"],
                   ["-name", "*.h"], ["-g", "*.h"], ["-g", "*.h"])
    if "walk" in only:
        walk_cases(f"plain walk of {tree}", tree, [], ["-mindepth", "1"], ["."])
    if "million" in only:
        million = make_million(args.million)
        walk_cases("1,000,000 empty files in one tree", million, [], ["-mindepth", "1"], ["."])
    if "deep" in only:
        deep = make_deep(os.path.join(tmp, "quarvex-deep-3000"))
        measure("3,000 nested folders", [
            Case("quarvex-cli", [cli, "--path", deep, "--silent"]),
            Case("find", ["find", deep, "-mindepth", "1"]),
            Case("bfs", ["bfs", deep, "-mindepth", "1"]) if have("bfs") else None], runs)

    content = {"literal", "regex", "hex"} & only
    if content:
        corpus = args.corpus or make_corpus(os.path.join(tmp, "quarvex-corpus"), 200000, 12000)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(corpus) for f in fs)
        print(f"corpus {corpus}: {size / 1e9:.2f} GB\n")
        q = [cli, "--path", corpus, "--files-only", "--silent"]

        def content_cases(title, ours, grep, rg, ugrep):
            cases = [Case("quarvex-cli", q + ours),
                     # One core: readers follow the process's CPU affinity, so this is the pool of one.
                     Case("quarvex-cli on one CPU", ["taskset", "-c", "0", *q, *ours]) if have("taskset") else None,
                     Case("grep -r", ["grep", "-r", "-l", *grep, corpus]),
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
        os.makedirs(os.path.join(tmp, "quarvex-bigfile"), exist_ok=True)
        big = make_big_file(os.path.join(tmp, "quarvex-bigfile", "quarvex-2gib.txt"))
        folder = os.path.dirname(big)
        name = os.path.basename(big)
        q = [cli, "--path", folder, "--name", name, "--match", "exact", "--files-only", "--silent"]
        for title, ours, peer in [
                ("one 2 GiB file: absent literal", ["--contains", "NotInThisFile", "--content-case-sensitive"], ["-F", "NotInThisFile"]),
                ("one 2 GiB file: case-insensitive literal", ["--contains", "notinthisfile"], ["-i", "-F", "notinthisfile"]),
                ("one 2 GiB file: regex", ["--regex", "Fatal[A-Z]xception: code [0-9]+", "--content-case-sensitive"], ["-E", "Fatal[A-Z]xception: code [0-9]+"])]:
            rg_args = [a for a in peer if a != "-E"]
            measure(title, [Case("quarvex-cli", q + ours),
                            Case("rg", ["rg", "-l", *rg_args, big]) if have("rg") else None,
                            Case("grep", ["grep", "-l", *peer, big])],
                    runs, compare_results=False)


if __name__ == "__main__":
    main()
