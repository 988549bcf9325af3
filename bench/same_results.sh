#!/usr/bin/env bash
# Runs two builds of quarvex-cli on the same searches and compares what they print, byte for byte:
# streamed paths (sorted, since the listing order is the file system's), sorted output and
# exports as they are, the exit status, and the counters of the summary line (its time left out).
# Prints one line per search; exits 1 when any differs or compared nothing (no side found a
# match: a missing tree, a mistyped option), 2 when a program or tree is missing. Not a test: the
# trees are the machine's.
#
#   bench/same_results.sh OLD_CLI NEW_CLI [TREE] [CORPUS]
#     TREE defaults to /usr. CORPUS defaults to $TMPDIR/quarvex-corpus, made there by
#     bench/make_corpus.py when missing (once, about a minute; compare.py uses the same one).
set -uo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 OLD_CLI NEW_CLI [TREE] [CORPUS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
old=$1 new=$2 tree=${3:-/usr} corpus=${4:-${TMPDIR:-/tmp}/quarvex-corpus}
for cli in "$old" "$new"; do
  [[ -x $cli ]] || { echo "$cli: not a program" >&2; exit 2; }
done
if [[ $# -lt 4 && ! -e $corpus ]]; then
  python3 "$here/make_corpus.py" "$corpus" >&2 || exit 2
fi
for folder in "$tree" "$corpus"; do
  [[ -d $folder ]] || { echo "$folder: no such folder" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
compared=0 failed=0

# The match count of a run's summary line in FILE, 0 when it has none.
matches_in() {
  local n
  n=$(sed -nE 's/^Search completed\. ([0-9]+) matches.*/\1/p' "$1" | head -1)
  echo "${n:-0}"
}

# run NAME SORTED ARGS...: SORTED is "sort" for a stream, "raw" for ordered output.
run() {
  local name=$1 order=$2
  shift 2
  local side
  for side in old new; do
    local cli=${!side} export_args=() out="$work/$side.out"
    local args=("$@")
    # An export argument "EXPORT:format" becomes --format <file>, the same file for both sides.
    for i in "${!args[@]}"; do
      if [[ ${args[$i]} == EXPORT:* ]]; then
        args[$i]="--${args[$i]#EXPORT:}"
        export_args=("$work/export")
      fi
    done
    rm -f "$work/export"
    "$cli" "${args[@]}" "${export_args[@]}" > "$out" 2> "$work/$side.err"
    echo "exit $?" >> "$out"
    [[ $order == sort ]] && sort -o "$out" "$out"
    [[ -f $work/export ]] && cat "$work/export" >> "$out"
    sed -E 's/ \| [0-9.]+s \| / | s | /' "$work/$side.err" | grep -v '^Searching\.\.\.' >> "$out"
  done
  compared=$((compared + 1))
  if ! cmp -s "$work/old.out" "$work/new.out"; then
    echo "DIFFERS  $name"
    diff "$work/old.out" "$work/new.out" | head -5
    failed=$((failed + 1))
  elif [[ $(matches_in "$work/old.err") == 0 && $(matches_in "$work/new.err") == 0 ]]; then
    # Both alike but nothing found: the case compared no results.
    echo "NOTHING  $name (no matches on either side)"
    head -2 "$work/new.err" | sed 's/^/         /'
    failed=$((failed + 1))
  else
    echo "same     $name ($(wc -l < "$work/new.out") lines)"
  fi
}

run "name *.h over $tree" sort --path "$tree" --name '*.h' --match wildcard --case-sensitive
run "plain walk of $tree" sort --path "$tree"
run "folders only, depth 2, $tree" sort --path "$tree" --folders-only --depth 2
run "excluded folders, $tree" sort --path "$tree" --exclude-folders 'share;lib*' --name 'conf'
run "sorted by size, $tree" raw --path "$tree" --sort size --name '*.so*' --match wildcard
run "sorted by modified, descending, $tree" raw --path "$tree" --sort modified --descending --name 'a'
run "CSV export of $tree/include" raw --path "$tree/include" EXPORT:csv
run "JSON export of *.py, $tree" raw --path "$tree" --name '*.py' --match wildcard EXPORT:json
run "size filter, $tree" sort --path "$tree" --min-size 1MB
run "count of $tree" raw --path "$tree" --count
run "literal, $corpus" sort --path "$corpus" --files-only --contains XyloPhantom --content-case-sensitive --include-binary
run "literal, case-insensitive, binary skipped, $corpus" sort --path "$corpus" --contains xylophantom
run "literal, whole words, $corpus" sort --path "$corpus" --contains 'code' --whole-words
run "literal, frequent, $corpus" sort --path "$corpus" --contains 'the'
run "regex, $corpus" sort --path "$corpus" --files-only --regex 'FatalException: code [0-9]{4}' --content-case-sensitive --include-binary
run "regex, case-insensitive, $corpus" sort --path "$corpus" --regex 'fatalexception: +code'
run "HEX, $corpus" sort --path "$corpus" --hex '58 79 ?? 6F 50 68'
run "literal, UTF-16 LE forced, $corpus" sort --path "$corpus" --contains phantom --encoding utf-16le
run "literal sorted CSV export, $corpus" raw --path "$corpus" --contains XyloPhantom --sort location EXPORT:csv
run "literal, $tree/include" sort --path "$tree/include" --contains 'define' --whole-words
echo "$compared searches, $failed differ or compared nothing"
[[ $failed == 0 ]]
