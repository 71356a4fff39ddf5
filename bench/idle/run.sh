#!/usr/bin/env bash
# Runs the idle benchmark (BENCH_IDLE_S, 600 by default) inside a private desktop session against
# a stand-in service of its own. The service's fixed port must be free: run it inside a private
# network namespace when anything else may use it:
#   unshare --net bash -c 'ip link set lo up && bash bench/idle/run.sh'
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${LUMORA_CHAT_BIN:-}" ]; then
  [ -x build/lumora-chat ] && [ -x build/lumora-service ] && [ -d build/ui-dist ] ||
    { cmake --preset default && cmake --build --preset default; }
fi
exec bash scripts/desktop-session.sh node --experimental-websocket bench/idle/idle.mjs
