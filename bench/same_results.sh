#!/usr/bin/env bash
# Runs two builds of quarvex-cli on the same searches and compares what they print, byte for byte:
# streamed paths (sorted, since the listing order is the file system's), sorted output and
# exports as they are, the exit status, and the counters of the summary line (its time left out).
# Prints one line per search; exits 1 when any differs. Not a test: the trees are the machine's.
#
#   bench/same_results.sh OLD_CLI NEW_CLI [TREE] [CORPUS]   (defaults /usr and /tmp/qcorpus)
set -uo pipefail
old=$1 new=$2 tree=${3:-/usr} corpus=${4:-/tmp/qcorpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
differ=0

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
  if cmp -s "$work/old.out" "$work/new.out"; then
    echo "same     $name ($(wc -l < "$work/new.out") lines)"
  else
    echo "DIFFERS  $name"
    diff "$work/old.out" "$work/new.out" | head -5
    differ=1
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
exit $differ
