#!/usr/bin/env bash
# Walks one very deep chain of folders (3,000 levels by default, one file in each) with
# quarvex-cli beside find (and bfs where installed), in one run, and prints the times, the
# ratios, the folder opens each program makes (with strace, where installed) and quarvex-cli's
# own summary under a limit of 64 descriptors. Not a test: compare the ratios, not the seconds.
#
# Usage: bench/deep_tree_compare.sh [--cli PATH] [--levels N] [--runs N]
#   --cli     the quarvex-cli binary (default: build/quarvex-cli beside this script's repo)
#   --levels  depth of the chain (default: 3000); made once under ${TMPDIR:-/tmp}
#   --runs    timed runs per command after one warm-up run; the best is kept (default: 3)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench_common.sh
source "$here/bench_common.sh"
cli="$here/../build/quarvex-cli"
levels=3000
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    --levels) levels="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -x "$cli" ] || { echo "quarvex-cli not found at $cli (use --cli)" >&2; exit 2; }

# The chain is far longer than PATH_MAX, so it is made (and could only be removed) relative to
# descriptors; a marker beside it says it is complete.
tree="${TMPDIR:-/tmp}/quarvex-bench-deep-$levels"
if [ ! -f "$tree.complete" ]; then
  echo "making a chain of $levels folders in $tree ..." >&2
  rm -rf "$tree"
  python3 - "$tree" "$levels" <<'PY'
import os, sys
root, levels = sys.argv[1], int(sys.argv[2])
os.mkdir(root)
fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
for _ in range(levels):
    os.close(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.mkdir("d", dir_fd=fd)
    below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = below
os.close(fd)
PY
  touch "$tree.complete"
fi

echo "tree: $tree ($levels levels, $((2 * levels)) entries)   runs: $runs (best kept)"

peers=()
ours=$(best_time "$cli" --path "$tree" --silent)
peers+=(find "$(best_time find "$tree")")
if have bfs; then peers+=(bfs "$(best_time bfs "$tree")"); fi
compare_times "plain walk of the $levels-level chain" "$ours" "${peers[@]}"

peers=()
ours=$(best_time "$cli" --path "$tree" --name f --match exact --case-sensitive --files-only --silent)
peers+=("find -name f -type f" "$(best_time find "$tree" -name f -type f)")
compare_times "name search (f, files only) in the chain" "$ours" "${peers[@]}"

if have strace; then
  echo "== openat calls for the plain walk"
  opens() { strace -f -c -e trace=openat "$@" 2>&1 >/dev/null | awk '$NF == "openat" { print $4 }'; }
  printf '  %-28s %8s\n' quarvex-cli "$(opens "$cli" --path "$tree" --silent)" find "$(opens find "$tree")"
fi

echo "== quarvex-cli with ulimit -n 64"
( ulimit -n 64; "$cli" --path "$tree" --count 2>&1 >/dev/null ) | sed 's/^/  /' || true
