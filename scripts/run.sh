#!/usr/bin/env bash
# Installs what is missing, builds, registers the program with the desktop for this user, then
# starts the local chat service with demo data and the client against it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
bash scripts/install-desktop-entry.sh build/lumora-chat

# The client's deployment settings name the service it talks to; its health check is at the root.
health=$(node -e "const s=require('./build/ui-settings.json'); console.log(new URL(s.LUMORA_API_BASE_URL).origin + '/healthz')")
healthy() { node -e "fetch('$health').then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))"; }

if [ -x build/lumora-service ] && ! healthy; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/lumora-service"
  build/lumora-service --data "$data" &
  service=$!
  trap 'kill "$service" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do healthy && break; sleep 0.2; done
  healthy || { echo "the local chat service did not start" >&2; exit 1; }
fi

build/lumora-chat "$@"
