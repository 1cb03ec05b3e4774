#!/usr/bin/env bash
# Times the project against reference tools on the same generated input and prints one ratio per
# row: the reference's time divided by ours (above 1: we are faster). Each command runs a few
# times with the page cache warm and its best wall-clock time counts.
#
#   bench/compare.sh [build-dir]        default build/release; build it first with
#                                       cmake --preset release && cmake --build --preset release
#
# A new comparison is one more `row` line at the end: a label, the reference command, "--",
# and the project's command.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
bench_wav="$build/bench/quelt_bench_wav"
if [ ! -x "$bench_wav" ]; then
  echo "compare.sh: $bench_wav is missing; build the bench first" >&2
  exit 1
fi
runs=${QUELT_COMPARE_RUNS:-3}

# best_seconds CMD...: the shortest wall-clock time of $runs runs, output discarded.
best_seconds() {
  local best="" start end took
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$took
    fi
  done
  echo "$best"
}

# row LABEL REFERENCE-CMD... -- OUR-CMD...
row() {
  local label=$1
  shift
  local reference=()
  while [ "$1" != "--" ]; do
    reference+=("$1")
    shift
  done
  shift
  local theirs ours
  theirs=$(best_seconds "${reference[@]}")
  ours=$(best_seconds "$@")
  awk -v l="$label" -v r="${reference[0]}" -v t="$theirs" -v o="$ours" \
    'BEGIN { printf "%-32s %-10s %8.3f s   ours %8.3f s   ratio %5.2f\n", l, r, t, o, t / o }'
}

master=$("$bench_wav" --generate)  # 10 min, 12 channels, 48 kHz, 24-bit
cat "$master" >/dev/null           # warm the page cache

row "read and decode to f32" cat "$master" -- "$bench_wav" --stream "$master"
