#!/usr/bin/env bash
# Builds if needed and runs the scroll benchmark inside a private desktop session, against a fresh
# stand-in service. Knobs: BENCH_ROOM_SIZE (messages, default 5000), BENCH_STEP_PX (per frame,
# default 200), BENCH_PROGRAMS; LUMORA_BASE_CHAT_BIN and LUMORA_BASE_UI_DIST add a baseline build
# and its bundle to the same run; LUMORA_CHAT_BIN and LUMORA_SERVICE_BIN pick another build.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${LUMORA_CHAT_BIN:-}" ]; then
  [ -x build/lumora-chat ] && [ -x build/lumora-service ] && [ -d build/ui-dist ] ||
    { cmake --preset default && cmake --build --preset default; }
fi
[ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --no-audit --no-fund)
exec bash scripts/desktop-session.sh node bench/scroll/bench.mjs
