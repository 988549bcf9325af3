# Shared by the comparison scripts: sourced, never run. Expects `runs` to be set.

have() { command -v "$1" >/dev/null 2>&1; }

# Best wall time in seconds of `runs` runs (after one warm-up), output discarded.
best_time() {
  "$@" >/dev/null 2>&1 || true
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

# Prints the corpus folder: `given` when set, else FOLDER under $TMPDIR made once with the shared
# corpus maker and FILES files in DIRS folders.
corpus_folder() {
  local given="$1" folder="$2" files="$3" dirs="$4"
  if [ -n "$given" ]; then echo "$given"; return; fi
  local corpus="${TMPDIR:-/tmp}/$folder"
  if [ ! -d "$corpus" ]; then
    local maker=/work/shared/bench/make_corpus.py
    [ -f "$maker" ] || { echo "no corpus given and $maker is missing" >&2; exit 2; }
    echo "making corpus in $corpus ..." >&2
    python3 "$maker" "$corpus" "$files" "$dirs" >/dev/null
  fi
  echo "$corpus"
}

# Prints TITLE, quarvex-cli's time OURS, then one line per NAME SECONDS pair: the peer's time and
# quarvex-cli's time divided by it.
compare_times() {
  local title="$1"; shift
  local ours="$1"; shift
  echo "== $title"
  printf '  %-28s %8ss\n' "quarvex-cli" "$ours"
  while [ $# -gt 0 ]; do
    local name="$1" secs="$2"; shift 2
    printf '  %-28s %8ss   quarvex/%s = %s\n' "$name" "$secs" "$name" \
      "$(echo "scale=2; $ours / $secs" | bc -l)"
  done
}
