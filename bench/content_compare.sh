#!/usr/bin/env bash
# Content search throughput of quarvex-cli (one search thread) beside grep -r and, where
# installed, rg -j1, over a generated corpus of mixed encodings and binary files. Prints MB/s and
# ratios measured in one run. Not a test: compare the ratios, not the seconds.
#
# Usage: bench/content_compare.sh [--cli PATH] [--corpus DIR] [--runs N]
#   --cli     the quarvex-cli binary (default: build/quarvex-cli of this repo)
#   --corpus  folder to search (default: made once with /work/shared/bench/make_corpus.py under
#             ${TMPDIR:-/tmp}/quarvex-content-corpus, 100000 files, about 1.1 GB)
#   --runs    timed runs per command after one warm-up run; the best is kept (default: 3)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench_common.sh
source "$here/bench_common.sh"
cli="$here/../build/quarvex-cli"
corpus=""
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -x "$cli" ] || { echo "quarvex-cli not found at $cli (use --cli)" >&2; exit 2; }
corpus=$(corpus_folder "$corpus" quarvex-content-corpus 100000 6000)
bytes=$(du -sb "$corpus" | cut -f1)
export LC_ALL=C  # byte semantics for grep's -i and -P, as fast as grep gets

mbps() { echo "scale=0; $bytes / 1048576 / $1" | bc -l; }

# One line per program: seconds, MB/s, files found, and quarvex-cli's time over the peer's.
compare() {
  local title="$1" ours_cmd="$2"; shift 2
  local ours hits
  ours=$(best_time bash -c "$ours_cmd")
  hits=$(bash -c "$ours_cmd" 2>/dev/null | wc -l)
  echo "== $title"
  printf '  %-14s %7ss %6s MB/s %7s files\n' quarvex-cli "$ours" "$(mbps "$ours")" "$hits"
  while [ $# -gt 0 ]; do
    local name="$1" cmd="$2" secs
    shift 2
    secs=$(best_time bash -c "$cmd")
    hits=$(bash -c "$cmd" 2>/dev/null | wc -l)
    printf '  %-14s %7ss %6s MB/s %7s files   quarvex/%s = %s\n' "$name" "$secs" "$(mbps "$secs")" "$hits" \
      "$name" "$(echo "scale=2; $ours / $secs" | bc -l)"
  done
}

q="'$cli' --path '$corpus' --files-only --silent"
t="$q --include-binary"  # grep and rg read binary files too
c="'$corpus'"
echo "corpus: $corpus ($((bytes / 1048576)) MiB)   runs: $runs (best kept)"
echo "(quarvex-cli decodes UTF-16 files too, so it may find more files than the byte-level peers)"

rg_args() { have rg && printf '%s\n' "rg -j1" "rg -j1 -l -uuu -a $1 $c"; }

mapfile -t peers < <(rg_args "-F XyloPhantom")
compare "literal, case-sensitive" "$t --contains XyloPhantom --content-case-sensitive" \
  "grep -rlF" "grep -rlF XyloPhantom $c" "${peers[@]}"

mapfile -t peers < <(rg_args "-i -F xylophantom")
compare "literal, case-insensitive" "$t --contains xylophantom" \
  "grep -rliF" "grep -rliF xylophantom $c" "${peers[@]}"

mapfile -t peers < <(rg_args "'FatalException: code [0-9]{4}'")
compare "regular expression" "$t --regex 'FatalException: code [0-9]{4}' --content-case-sensitive" \
  "grep -rlE" "grep -rlE 'FatalException: code [0-9]{4}' $c" "${peers[@]}"

mapfile -t peers < <(rg_args "'(?s-u)Xy.oPh'")
compare "HEX with a wildcard (58 79 ?? 6F 50 68)" "$q --hex '58 79 ?? 6F 50 68'" \
  "grep -rlaP" "grep -rlaP '(?s)Xy.oPh' $c" "${peers[@]}"
