#!/usr/bin/env bash
# Builds if needed and runs the local cache benchmark inside a private desktop session.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x build/lumora-chat ] || { cmake --preset default && cmake --build --preset default; }
exec bash scripts/desktop-session.sh node bench/cache/bench.mjs
