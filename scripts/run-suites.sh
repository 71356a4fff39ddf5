#!/usr/bin/env bash
# Runs every test suite, each writing a JUnit report into build/test-results; a failing suite
# does not stop the others. Run inside scripts/desktop-session.sh.
set -uo pipefail
cd "$(dirname "$0")/.."
results="$PWD/build/test-results"
rm -rf "$results"
mkdir -p "$results"
status=0
export LUMORA_STAGE_TIMES="${LUMORA_STAGE_TIMES:-$PWD/build/test-stage-times.txt}"
source scripts/stage-timer.sh

echo "== one-way includes in the native shell"
stage "  include order check" node --test --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$results/layers.xml" \
  scripts/check-layers.test.mjs || status=1

# The long day mostly waits (ten minutes at the desk), so it runs beside the other suites, in a
# desktop and a network namespace of its own: the service's fixed port and the X display are then
# its own. Where no namespace can be made it runs after the others.
long_day=tests/e2e/journey_long_day.test.mjs
run_long_day() {
  node --test --test-timeout=1080000 \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/e2e-long-day.xml" \
    "$long_day"
}
long_day_pid=""
if command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  echo "== the long-day journey starts beside the other suites (its output follows them)"
  export -f run_long_day stage
  export results long_day
  (stage "  long-day journey (beside the others)" env -u LUMORA_IN_SESSION unshare --net bash -c \
    'ip link set lo up && exec bash scripts/desktop-session.sh bash -c run_long_day' \
    >"$results/long-day.log" 2>&1) &
  long_day_pid=$!
fi

# A developer's release build may hold the native suites too; the test command builds them only
# with the sanitizers.
if [ -f build/CTestTestfile.cmake ] && ctest --test-dir build -N | grep -q '^Total Tests: [1-9]'; then
  echo "== native tests (ctest)"
  # One at a time: several tests drive the same X display with synthetic input.
  stage "  native suites" ctest --test-dir build --output-on-failure --timeout 180 \
    --output-junit "$results/native.xml" || status=1
fi

echo "== native tests under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer"
# The same shell and service tests, built by the asan preset. Leaks are reported at each test
# process's exit; the only suppressions are for system libraries, each with its reason.
ASAN_OPTIONS="detect_leaks=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  stage "  native suites, sanitized" ctest --test-dir build-asan --output-on-failure --timeout 300 \
  --output-junit "$results/native-asan.xml" || status=1

echo "== UI tests (vitest)"
stage "  UI suites" bash -c 'cd ui && LUMORA_UI_SETTINGS="$PWD/../build/ui-settings.json" npx vitest run \
  --reporter=default --reporter=junit --outputFile.junit="$1/ui.xml"' _ "$results" || status=1

# The Wayland journeys and the fuzz pass run beside the X journeys, which mostly wait on the
# program and the service: in a network namespace of their own (the service's port is fixed) when
# one can be made, otherwise after them.
run_second_lane() {
  local lane_status=0
  echo "== end-to-end journeys in a Wayland session (weston, no X server)"
  # A desktop of its own, not nested in this X one; only the journeys that need no X-only tool.
  stage "  Wayland journeys" env -u LUMORA_IN_SESSION bash scripts/desktop-session-wayland.sh \
    node --test --test-concurrency=1 --test-timeout=300000 \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/e2e-wayland.xml" \
    tests/e2e/journey_login.test.mjs tests/e2e/journey_live.test.mjs tests/e2e/journey_notify.test.mjs \
    tests/e2e/settings.test.mjs tests/e2e/journey_offline_start.test.mjs \
    tests/e2e/wayland/*.test.mjs || lane_status=1

  echo "== fuzzing the shell's parsers (libFuzzer, bounded)"
  fuzz_result='<testcase classname="fuzz" name="url scope, bridge arguments, asset paths, update manifests, signatures, service requests"/>'
  if ! stage "  fuzz build and pass" bash tests/fuzz/run.sh 10; then
    fuzz_result='<testcase classname="fuzz" name="url scope, bridge arguments, asset paths, update manifests, signatures, service requests"><failure message="a fuzz target failed"/></testcase>'
    lane_status=1
  fi
  printf '<?xml version="1.0"?>\n<testsuites><testsuite name="fuzz">%s</testsuite></testsuites>\n' \
    "$fuzz_result" > "$results/fuzz.xml"
  return $lane_status
}
second_lane_pid=""
if command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  echo "== Wayland journeys and fuzzing start beside the X journeys (their output follows them)"
  export -f run_second_lane stage
  export results
  (env -u LUMORA_IN_SESSION unshare --net bash -c 'ip link set lo up && run_second_lane' \
    >"$results/second-lane.log" 2>&1) &
  second_lane_pid=$!
fi

echo "== end-to-end tests (WebDriver on the real executable)"
# The long day runs on its own: ten minutes at the desk do not fit the others' time limit.
mapfile -t e2e_files < <(ls tests/e2e/*.test.mjs | grep -vxF "$long_day")
stage "  end-to-end journeys" node --test --test-concurrency=1 --test-timeout=300000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$results/e2e.xml" \
  "${e2e_files[@]}" || status=1

if [ -n "$second_lane_pid" ]; then
  echo "== Wayland journeys and fuzzing (beside the X journeys)"
  wait "$second_lane_pid" || status=1
  cat "$results/second-lane.log"
else
  run_second_lane || status=1
fi

if [ -n "$long_day_pid" ]; then
  echo "== the long-day journey (beside the others)"
  wait "$long_day_pid" || status=1
  cat "$results/long-day.log"
else
  echo "== the long-day journey (about 12 minutes)"
  stage "  long-day journey" run_long_day || status=1
fi

exit $status
