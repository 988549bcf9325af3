#!/usr/bin/env bash
# Times quarvex-cli against its peers on the same trees in one run and prints the ratios.
# Not a test: figures vary with the machine and its load; compare the ratios, not the seconds.
#
# Usage: bench/cli_compare.sh [--cli PATH] [--tree DIR] [--corpus DIR] [--runs N]
#   --cli     the quarvex-cli binary (default: build/quarvex-cli beside this script's repo)
#   --tree    tree for the name search and the plain walk (default: /usr)
#   --corpus  tree for the content search (default: a corpus of 20000 files made once with
#             /work/shared/bench/make_corpus.py under ${TMPDIR:-/tmp}/quarvex-bench-corpus)
#   --runs    timed runs per command after one warm-up run; the best is kept (default: 3)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench_common.sh
source "$here/bench_common.sh"
cli="$here/../build/quarvex-cli"
tree=/usr
corpus=""
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    --tree) tree="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -x "$cli" ] || { echo "quarvex-cli not found at $cli (use --cli)" >&2; exit 2; }

corpus=$(corpus_folder "$corpus" quarvex-bench-corpus 20000 1200)


echo "tree: $tree   corpus: $corpus   runs: $runs (best kept)"

# Wildcard name search, case-sensitive like find -name.
peers=()
ours=$(best_time "$cli" --path "$tree" --name '*.h' --match wildcard --case-sensitive --silent)
peers+=(find "$(best_time find "$tree" -name '*.h')")
if have bfs; then peers+=(bfs "$(best_time bfs "$tree" -name '*.h')"); fi
if have fdfind; then
  peers+=("fdfind -j1" "$(best_time fdfind -j1 -u -g '*.h' "$tree")")
fi
compare_times "wildcard name search (*.h) in $tree" "$ours" "${peers[@]}"

# Plain walk: every entry listed.
peers=()
ours=$(best_time "$cli" --path "$tree" --silent)
peers+=(find "$(best_time find "$tree")")
if have bfs; then peers+=(bfs "$(best_time bfs "$tree")"); fi
if have fdfind; then peers+=("fdfind -j1" "$(best_time fdfind -j1 -u . "$tree")"); fi
compare_times "plain walk of $tree" "$ours" "${peers[@]}"

# Literal content search; grep -r also reads binary files, so quarvex does too here.
peers=()
ours=$(best_time "$cli" --path "$corpus" --files-only --contains XyloPhantom \
  --content-case-sensitive --include-binary --silent)
peers+=("grep -rlF" "$(best_time grep -rlF XyloPhantom "$corpus")")
if have rg; then peers+=("rg -j1 -l" "$(best_time rg -j1 -l -uuu -F XyloPhantom "$corpus")"); fi
compare_times "literal content search (XyloPhantom) in $corpus" "$ours" "${peers[@]}"
