#!/usr/bin/env bash
# Runs every libFuzzer target for a given time from its committed seed corpus and prints, per
# target, the executions and the coverage reached (cov: code edges, ft: features). The targets
# come from the fuzz project's own list (fuzz-targets.txt in its build directory), so a new
# target is run without touching this script. The seeds are copied: what a run finds stays out
# of the tree. The test command's short pass is tests/fuzz/run.sh.
# Usage: bench/fuzz/run.sh [seconds per target, default 300] [target ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-300}
shift || true
build=${LUMORA_FUZZ_BUILD:-$root/build-fuzz}

nice cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
nice cmake --build "$build" -j2 >/dev/null

work=$(mktemp -d -t lumora-fuzz-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The value after "key:" on a libFuzzer status line, e.g. "cov: 412".
field() { sed -nE "s/.*[[:space:]]$1:[[:space:]]*([^[:space:]]+).*/\1/p" <<<"$2"; }
# A final statistic of libFuzzer (-print_final_stats), or "?" when it is missing.
final_stat() {
  local value
  value=$(sed -nE "s/^stat::$1:[[:space:]]*([0-9]+).*/\1/p" "$2" | tail -n1)
  echo "${value:-?}"
}

status=0
printf '%-24s %6s %12s %8s %16s %16s %14s %7s\n' target seconds executions exec/s \
  'cov seeds->end' 'ft seeds->end' corpus rss_mb
while IFS=$'\t' read -r name program corpus; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qxF -e "$name" -e "${name#fuzz_}"; then continue; fi
  mkdir -p "$work/$name"
  if [ -d "$corpus" ]; then
    cp -R "$corpus"/. "$work/$name/"
  else
    echo "$name: no seed corpus at $corpus, starting empty" >&2
  fi
  log="$work/$name.log"
  if ! nice "$program" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/crash-${name#fuzz_}-" "$work/$name" >"$log" 2>&1; then
    echo "$name FAILED (reproducer under $build/crash-${name#fuzz_}-*):" >&2
    tail -n 40 "$log" >&2
    status=1
    continue
  fi
  inited=$(grep -E '^#[0-9]+[[:space:]]+INITED' "$log" | tail -n1 || true)
  last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -n1 || true)
  printf '%-24s %6s %12s %8s %16s %16s %14s %7s\n' "$name" "$seconds" \
    "$(final_stat 'number_of_executed_[a-z]+' "$log")" "$(final_stat average_exec_per_sec "$log")" \
    "$(field cov "$inited")->$(field cov "$last")" "$(field ft "$inited")->$(field ft "$last")" \
    "$(field corp "$last")" "$(final_stat peak_rss_mb "$log")"
done <"$build/fuzz-targets.txt"
exit $status
