#!/usr/bin/env bash
# Builds if needed and runs the image preparation benchmark inside a private desktop session.
# LUMORA_CHAT_BIN picks another build of the program.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${LUMORA_CHAT_BIN:-}" ]; then
  [ -x build/lumora-chat ] || { cmake --preset default && cmake --build --preset default; }
fi
exec bash scripts/desktop-session.sh node bench/images/bench.mjs
