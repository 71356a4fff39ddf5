#!/usr/bin/env bash
# Runs the soak benchmark (SOAK_MINUTES, 30 by default) inside a private desktop session against
# a stand-in service of its own. The service's fixed port must be free: run it inside a private
# network namespace when anything else may use it:
#   unshare --net bash -c 'ip link set lo up && bash bench/soak/run.sh'
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${LUMORA_CHAT_BIN:-}" ]; then
  [ -x build/lumora-chat ] && [ -x build/lumora-service ] ||
    { cmake --preset default && cmake --build --preset default; }
fi
exec bash scripts/desktop-session.sh node bench/soak/soak.mjs
