#!/usr/bin/env bash
# Locations one inside another beside the outer one alone: a tree of 1.2 million entries (hard
# links, made once in $TMPDIR/quarvex-nested) with a subfolder of a million, given also as a second
# location after the outer one and before it; with MOUNT=1 (root only) a small file system
# mounted inside the tree too, which the outer walk leaves closed, given as the second location.
# For each case, counted (--count) and streamed (paths to /dev/null): wall seconds (median, least,
# most) and the highest peak memory of one or two console programs (before and after a change),
# paired in interleaved rounds, the load average noted per round; and whether their outputs and
# counters agree. Asserts nothing.
#
# Usage: bench/nested_locations.sh [CLI [CLI_BEFORE]] [ROUNDS]
#   CLI         quarvex-cli (default build/quarvex-cli)
#   CLI_BEFORE  a second quarvex-cli to compare with, e.g. ../main/build/quarvex-cli (or "-")
#   ROUNDS      interleaved rounds per case (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/quarvex-cli}"
before="${2:--}"
rounds="${3:-5}"
[ -x "$cli" ] || { echo "quarvex-cli not found at $cli" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time for peak memory" >&2; exit 1; }

tree="${TMPDIR:-/tmp}/quarvex-nested"
if [ ! -f "$tree/.made" ]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(os.path.join(root, "seeds"))
made = 0
seed = None
def fill(base, folders, files):
    global made, seed
    for d in range(folders):
        folder = os.path.join(base, "d%03d" % (d // 100), "e%05d" % d)
        os.makedirs(folder)
        for f in range(files):
            if made % 60000 == 0:  # below the file system's limit of links to one file
                seed = os.path.join(root, "seeds", "s%d" % (made // 60000))
                open(seed, "w").close()
            os.link(seed, os.path.join(folder, "file-%04d.txt" % f))
            made += 1
fill(os.path.join(root, "inner"), 10000, 99)   # 1,000,100 entries
fill(os.path.join(root, "beside"), 2000, 99)   # 200,020 more
PY
  touch "$tree/.made"
fi

mounted=""
if [ "${MOUNT:-0}" = 1 ]; then
  mkdir -p "$tree/mnt"
  mount -t tmpfs -o size=64m tmpfs "$tree/mnt"
  mounted="$tree/mnt"
  trap 'umount "$mounted"' EXIT
  python3 - "$tree/mnt" <<'PY'
import os, sys
base = sys.argv[1]
open(os.path.join(base, "seed"), "w").close()
for d in range(1000):
    folder = os.path.join(base, "m%04d" % d)
    os.mkdir(folder)
    for f in range(99):
        os.link(os.path.join(base, "seed"), os.path.join(folder, "f%03d" % f))
PY
fi

cases=("outer alone|--path $tree"
       "outer, then inner|--path $tree --path $tree/inner"
       "inner, then outer|--path $tree/inner --path $tree")
[ -n "$mounted" ] && cases+=("outer, then a mount inside|--path $tree --path $mounted"
                             "a mount inside, then outer|--path $mounted --path $tree")
programs=("$cli")
[ "$before" != "-" ] && programs=("$before" "$cli")

out="$(mktemp -d)"
trap '[ -n "$mounted" ] && umount "$mounted"; rm -rf "$out"' EXIT
# One run: "seconds peak_kB", its stdout kept for the comparison and its summary line.
run() {
  local program="$1" mode="$2" args="$3" tag="$4" extra=""
  [ "$mode" = counted ] && extra="--count"
  # shellcheck disable=SC2086
  /usr/bin/time -f "%e %M" -o "$out/time" "$program" $args $extra >"$out/$tag.out" 2>"$out/$tag.err" || true
  cat "$out/time"
}

# The counters of a run's last summary, without its time.
summary() { tr '\r' '\n' <"$1" | grep -o '[0-9]* matches.*' | tail -1 | sed 's/|[^|]*s |/|/'; }

printf '%-28s %-9s %-7s %8s %8s %8s %10s  %s\n' case mode program median min max "peak MB" "load (per round)"
for entry in "${cases[@]}"; do
  name="${entry%%|*}"; args="${entry#*|}"
  for mode in counted streamed; do
    declare -A times=() peaks=() loads=()
    for ((r = 0; r < rounds; ++r)); do
      for i in "${!programs[@]}"; do
        read -r secs peak < <(run "${programs[$i]}" "$mode" "$args" "p$i")
        times[$i]+="$secs "; loads[$i]+="$(cut -d' ' -f1 /proc/loadavg) "
        [ "${peaks[$i]:-0}" -ge "$peak" ] || peaks[$i]="$peak"
      done
    done
    for i in "${!programs[@]}"; do
      label=$([ "${#programs[@]}" = 2 ] && { [ "$i" = 0 ] && echo before || echo after; } || echo this)
      read -r med lo hi < <(tr ' ' '\n' <<<"${times[$i]}" | grep . | sort -n |
        awk '{a[NR]=$1} END {print a[int((NR+1)/2)], a[1], a[NR]}')
      printf '%-28s %-9s %-7s %8s %8s %8s %10.1f  %s\n' "$name" "$mode" "$label" "$med" "$lo" "$hi" \
        "$(awk "BEGIN {print ${peaks[$i]} / 1024}")" "${loads[$i]}"
    done
    if [ "${#programs[@]}" = 2 ]; then
      same=yes
      cmp -s <(sort "$out/p0.out") <(sort "$out/p1.out") || same=NO
      [ "$(summary "$out/p0.err")" = "$(summary "$out/p1.err")" ] || same=NO
      echo "    outputs and counters the same: $same"
    fi
    unset times peaks loads
  done
done
