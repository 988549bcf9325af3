#!/usr/bin/env bash
# Regex content search over one-line files with long lines, beside grep -P on the same file: the
# time (wall and CPU) and the answer of each, for one or two console programs (before and after a
# change), each run cut at CAP seconds. Then eleven 2.1 MB files where an answer depends on the
# start of the search (a verb after a leading .*), searched RUNS times: the number of different
# outputs (1 when the answer is repeatable) and whether they agree with grep -P. Asserts nothing.
#
# Usage: bench/regex_long_lines.sh [CLI [CLI_BEFORE]] [CAP] [RUNS]
#   CLI         quarvex-cli (default build/quarvex-cli)
#   CLI_BEFORE  a second quarvex-cli to compare with (or "-"), e.g. a build of the commit before
#               the change: git worktree add /tmp/before HEAD~1 && /tmp/before/scripts/build,
#               then /tmp/before/build/quarvex-cli
#   CAP         seconds after which a run is stopped and shown as "> CAP" (default 30)
#   RUNS        runs of the eleven files (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/quarvex-cli}"
before="${2:--}"
cap="${3:-30}"
runs="${4:-5}"
[ -x "$cli" ] || { echo "quarvex-cli not found at $cli" >&2; exit 1; }

corpus="$(mktemp -d "${TMPDIR:-/tmp}/quarvex-regex-long.XXXXXX")"
trap 'rm -rf "$corpus"' EXIT

python3 - "$corpus" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(42)
def words(size, kinds=("lorem ", "ipsum ", "dolor ", "sit ", "amet, ")):
    out, n = [], 0
    while n < size:
        w = random.choice(kinds); out.append(w); n += len(w)
    return "".join(out)
cases = {
    "a_dash_b": "a" * 524000 + "-b",
    "words_1_8mb": words(1_800_000),
    "words_1mb": words(1_000_000),
    "y_70kb": words(70_000, ("lorem ", "y ", "ipsum ", "y", "dolor ")),
}
for name, text in cases.items():
    os.makedirs(os.path.join(root, name))
    with open(os.path.join(root, name, "f.txt"), "w") as f:
        f.write(text + "\n")
os.makedirs(os.path.join(root, "e_acute"))
body = words(2_100_000)
for i, pos in enumerate([1, 2, 3, 10, 100, 1000, 5000, 10000, 30000, 60000, 100000]):
    with open(os.path.join(root, "e_acute", f"f{i:02}.txt"), "w", encoding="utf-8") as f:
        f.write("x" + body[:pos - 1] + "\u00e9" + body[pos - 1:] + "\n")
PY

# Prints "seconds wall / seconds CPU  answer" of one command, cut at the cap.
timed() {
  local out status=0 t0 t1 c0 c1
  t0=$(date +%s.%N)
  c0=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  out=$(timeout "$cap" bash -c 'count_files "$@"' _ "$@" 2>/dev/null) || status=$?
  t1=$(date +%s.%N)
  c1=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  if [ "$status" = 124 ]; then
    printf '%12s' "> ${cap} s"
  else
    printf '%6.2f/%-5.2f' "$(echo "$t1 - $t0" | bc)" "$(echo "($c1 - $c0) / $(getconf CLK_TCK)" | bc -l)"
  fi
  printf ' %-9s' "${out:-none}"
}

# The number of files found by quarvex-cli CLI or by grep -P (CLI "grep") under DIR.
count_files() {  # CLI DIR PATTERN
  if [ "$1" = grep ]; then
    grep -P -l -r -- "$3" "$2" | wc -l
  else
    "$1" --path "$2" --regex "$3" --content-case-sensitive --count --silent
  fi
}
export -f count_files
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); times are wall/CPU seconds, answers are files found"
printf '%-14s %-34s' "file" "expression"
[ "$before" != "-" ] && printf ' %-22s' "before"
printf ' %-22s %-22s\n' "after" "grep -P"
while IFS='|' read -r dir pattern; do
  printf '%-14s %-34s' "$dir" "$pattern"
  [ "$before" != "-" ] && timed "$before" "$corpus/$dir" "$pattern"
  timed "$cli" "$corpus/$dir" "$pattern"
  timed grep "$corpus/$dir" "$pattern"
  echo
done <<'CASES'
a_dash_b|\w+$
a_dash_b|[a-z]+$
words_1_8mb|.*foo|bar
words_1_8mb|.*error|fatal
words_1mb|[ -z]*?[!?]
y_70kb|.*(?:y(?!(?-s).++)(*PRUNE))
CASES

pattern='.*(*PRUNE)a|\x{e9}'
echo
echo "11 files of 2.1 MB with one e-acute at positions 1 to 100,000, $pattern, $runs runs each"
for label_cli in "after:$cli" ${before/#/before:}; do
  [ "${label_cli#*:}" = "-" ] && continue
  label="${label_cli%%:*}"; which="${label_cli#*:}"
  outputs=()
  for ((i = 0; i < runs; i++)); do
    listing=$(timeout "$cap" "$which" --path "$corpus/e_acute" --regex "$pattern" --content-case-sensitive \
      --silent 2>/dev/null) && found=$(printf '%s' "$listing" | grep -c .) || found="none(>${cap}s)"
    outputs+=("$(printf '%s' "$listing" | sort | md5sum | cut -c1-8)/$found")
  done
  distinct=$(printf '%s\n' "${outputs[@]}" | sort -u | wc -l)
  printf '%-7s %d different output(s) in %d runs; files found: %s\n' "$label" "$distinct" "$runs" \
    "$(printf '%s\n' "${outputs[@]}" | cut -d/ -f2 | sort | uniq -c | tr '\n' ' ')"
done
printf '%-7s files found: %s\n' "grep -P" "$(count_files grep "$corpus/e_acute" "$pattern")"
