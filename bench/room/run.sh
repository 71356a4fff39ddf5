#!/usr/bin/env bash
# Builds if needed and runs the room benchmark inside a private desktop session, against a fresh
# stand-in service. LUMORA_CHAT_BIN, LUMORA_SERVICE_BIN and LUMORA_SERVICE_PORT pick another build
# (its service settings must match the port).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${LUMORA_CHAT_BIN:-}" ]; then
  [ -x build/lumora-chat ] && [ -x build/lumora-service ] ||
    { cmake --preset default && cmake --build --preset default; }
fi
exec bash scripts/desktop-session.sh node bench/room/bench.mjs
