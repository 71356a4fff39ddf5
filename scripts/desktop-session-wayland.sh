#!/usr/bin/env bash
# Runs a command inside a private Wayland desktop: the same fresh home, XDG directories and private
# D-Bus session as scripts/desktop-session.sh, with a headless weston compositor and no X server.
set -euo pipefail
export LUMORA_SESSION_KIND=wayland
exec bash "$(dirname "$0")/desktop-session.sh" "$@"
