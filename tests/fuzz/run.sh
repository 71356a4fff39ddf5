#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from the
# committed seed corpus (copied, so new inputs found on this run stay out of the tree).
# Usage: tests/fuzz/run.sh [seconds per target, default 20]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-20}
build=${LUMORA_FUZZ_BUILD:-$root/build-fuzz}

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
cmake --build "$build" -j2

work=$(mktemp -d -t lumora-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
# Every target of the fuzz project, as it lists them (name, executable, seed corpus).
while IFS=$'\t' read -r name program corpus; do
  [ -n "$name" ] || continue
  target=${name#fuzz_}
  mkdir -p "$work/$target"
  if [ -d "$corpus" ]; then cp -R "$corpus"/. "$work/$target/"; fi
  echo "== $name (${seconds}s)"
  # Crash reproducers land in the build directory, named after the target.
  if ! "$program" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/crash-$target-" "$work/$target" 2>"$work/$target.log"; then
    tail -n 40 "$work/$target.log" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_(units|runs)|#[0-9]+.*DONE)' "$work/$target.log" || true
  fi
done <"$build/fuzz-targets.txt"
exit $status
