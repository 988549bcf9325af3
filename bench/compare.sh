#!/usr/bin/env bash
# Quarvex beside find, bfs, fdfind, grep, rg and ugrep on the same work, in one run: installs the
# peers that are missing (scripts/setup --bench), then runs bench/compare.py with the arguments
# given (see its --help). Prints figures and ratios; asserts nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/../scripts/setup" --bench
exec python3 "$here/compare.py" "$@"
