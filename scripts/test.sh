#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test suite and ends with the line
# "N passed, N failed" for all suites together.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
# The Debian package and the per-user archive, which the end-to-end tests install and check.
cmake --build --preset default --target package
# The native suites again with the sanitizers (it embeds the bundle built just above).
cmake --preset asan
cmake --build --preset asan

suites=0
bash scripts/desktop-session.sh bash scripts/run-suites.sh || suites=$?
summary=0
node scripts/summarize-results.mjs build/test-results || summary=$?
if [ "$suites" -ne 0 ] || [ "$summary" -ne 0 ]; then exit 1; fi
