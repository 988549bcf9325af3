#!/usr/bin/env bash
# The same regex content search run alone, paused in the middle (SIGSTOP, then SIGCONT), and on a
# crowded CPU (pinned to one processor beside busy loops there), printing the number of files
# each run found, its exit status and its time, beside grep -P over the same files. The answer is
# the expression engine's own for each line, so it must be the same every time: the script exits
# with status 1 when the runs (grep's included) disagree on the count or Quarvex's exit statuses
# differ, and 0 when they all agree.
#
# Usage: bench/regex_steady.sh [CLI] [FILES] [PAUSE_SECONDS]
#   CLI            quarvex-cli (default build/quarvex-cli)
#   FILES          one-MB files, each with its only match on its last line (default 8)
#   PAUSE_SECONDS  how long the paused run is stopped (default 2)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/quarvex-cli}"
files="${2:-8}"
pause="${3:-2}"
pattern='(?<!x)(?:a|b)*[cd]'
[ -x "$cli" ] || { echo "quarvex-cli not found at $cli" >&2; exit 1; }

corpus="$(mktemp -d "${TMPDIR:-/tmp}/quarvex-regex-steady.XXXXXX")"
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$corpus"
}
trap cleanup EXIT

# Lines of 600 letters a and b (each costs the expression work in proportion to its length
# squared), then one line that matches.
python3 - "$corpus" "$files" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(24)
for i in range(count):
    with open(os.path.join(root, f"f{i:03}.txt"), "w") as f:
        for _ in range(1600):
            f.write("".join(random.choice("ab") for _ in range(600)) + "\n")
        f.write("abab c\n")
EOF

search=("$cli" --path "$corpus" --regex "$pattern" --content-case-sensitive --count --silent)

# The count and exit status of every run, "count/status", compared at the end.
outcomes=()

# Runs the search with the given prefix (a command such as taskset, or nothing) and prints the
# count it printed, its exit status and its time.
run() {
  local label="$1"; shift
  local out start end status=0
  start=$(date +%s.%N)
  out=$("$@" "${search[@]}" 2>/dev/null) || status=$?
  end=$(date +%s.%N)
  printf '%-32s files found: %-4s exit %-2s %6.2f s\n' "$label" "${out:-?}" "$status" "$(echo "$end - $start" | bc)"
  outcomes+=("${out:-?}/$status")
}

echo "$files files of 1 MB, each matching on its last line; pattern $pattern"
grep_start=$(date +%s.%N)
grep_count=$(grep -P -l "$pattern" "$corpus"/* | wc -l)
printf '%-32s files found: %-4s         %6.2f s\n' "grep -P -l (for reference)" "$grep_count" \
  "$(echo "$(date +%s.%N) - $grep_start" | bc)"

run "alone"

# Paused: stopped a little after it starts, for PAUSE_SECONDS, then let go on.
out_file="$corpus/paused.out"
start=$(date +%s.%N)
"${search[@]}" > "$out_file" 2>/dev/null &
pid=$!
sleep 0.3
kill -STOP "$pid" 2>/dev/null || true
sleep "$pause"
kill -CONT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
paused_count="$(cat "$out_file")"
printf '%-32s files found: %-4s exit %-2s %6.2f s\n' "paused ${pause} s (SIGSTOP/SIGCONT)" \
  "${paused_count:-?}" "$status" "$(echo "$(date +%s.%N) - $start" | bc)"
outcomes+=("${paused_count:-?}/$status")

# Crowded: pinned to CPU 0 beside two busy loops on the same CPU.
if command -v taskset > /dev/null; then
  for _ in 1 2; do
    taskset -c 0 sh -c 'while :; do :; done' &
    busy+=("$!")
  done
  run "one CPU shared with 2 busy loops" taskset -c 0
fi

for outcome in "${outcomes[@]}"; do
  if [ "$outcome" != "${outcomes[0]}" ] || [ "${outcome%/*}" != "$grep_count" ]; then
    echo "DISAGREE: the runs found ${outcomes[*]} (files/exit), grep -P $grep_count" >&2
    exit 1
  fi
done
echo "all runs agree: $grep_count files"
