#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test suite and ends with the line
# "N passed, N failed" for all suites together; the time each stage took is printed before it.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
export LUMORA_STAGE_TIMES="$PWD/build/test-stage-times.txt"
: >"$LUMORA_STAGE_TIMES"
source scripts/stage-timer.sh
started=$SECONDS

stage "installs (apt-get)" bash scripts/install-deps.sh
# The release build makes what the end-to-end tests run: the program, the service, the packages.
# The native suites are compiled once, by the sanitizer build below, and run there.
build_release() {
  cmake --preset default -DLUMORA_NATIVE_TESTS=OFF
  cmake --build --preset default
  # The Debian package and the per-user archive, which the end-to-end tests install and check.
  cmake --build --preset default --target package
}
stage "release build and packages" build_release
# The native suites with the sanitizers (it embeds the bundle built just above).
build_asan() {
  cmake --preset asan
  cmake --build --preset asan
}
stage "sanitizer build of the native suites" build_asan

suites=0
stage "all suites" bash scripts/desktop-session.sh bash scripts/run-suites.sh || suites=$?
took=$((SECONDS - started))
printf '%-58s %3dm%02ds\n' "whole test command" $((took / 60)) $((took % 60)) >>"$LUMORA_STAGE_TIMES"
print_stage_times
summary=0
node scripts/summarize-results.mjs build/test-results || summary=$?
if [ "$suites" -ne 0 ] || [ "$summary" -ne 0 ]; then exit 1; fi
