#!/usr/bin/env bash
# Builds if needed and runs the memory benchmark inside a private desktop session, against a fresh
# stand-in service. Knobs: BENCH_SETTLE_S (seconds after start, default 300), BENCH_RUNS (rounds,
# default 1), BENCH_FLOOR_SETTLE_S, BENCH_PROGRAMS; LUMORA_BASE_CHAT_BIN adds a baseline build to the
# same run (e.g. the program before a change); LUMORA_CHAT_BIN and LUMORA_SERVICE_BIN pick another
# build.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${LUMORA_CHAT_BIN:-}" ]; then
  [ -x build/lumora-chat ] && [ -x build/lumora-service ] && [ -d build/ui-dist ] ||
    { cmake --preset default && cmake --build --preset default; }
fi
[ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --no-audit --no-fund)
exec bash scripts/desktop-session.sh node bench/memory/bench.mjs
