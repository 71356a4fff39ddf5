#!/usr/bin/env bash
# Installs the desktop entry and icons for the current user, and makes the program the handler of
# "lumora:" links, so that the launcher and `xdg-open 'lumora://login?ticket=…'` start or reach it.
# Usage: install-desktop-entry.sh /path/to/lumora-chat
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "$1")
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
mkdir -p "$apps"

# Exec quoting of the desktop entry format: a plain path stays bare (simple launchers such as
# xdg-open's generic mode do not unquote); anything else goes in double quotes with ", `, $ and \
# escaped, and a literal % doubled.
if [[ "$binary" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
  exec_path="$binary"
else
  exec_path="\"$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\\\&/g' -e 's/%/%%/g')\""
fi
escaped_for_sed=$(printf '%s' "$exec_path" | sed -e 's/[\\&|]/\\&/g')
sed "s|@EXEC@|$escaped_for_sed|" packaging/kr.lumora.desktopchat.desktop.in > "$apps/kr.lumora.desktopchat.desktop"

# The session bus starts the program (without arguments) for a launcher that hands links over
# through it (DBusActivatable); its Exec takes the path with shell-like quoting and no % codes.
services="$data/dbus-1/services"
mkdir -p "$services"
bus_exec="\"$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g')\""
bus_exec_for_sed=$(printf '%s' "$bus_exec" | sed -e 's/[\\&|]/\\&/g')
sed "s|@EXEC@|$bus_exec_for_sed|" packaging/kr.lumora.desktopchat.service.in > "$services/kr.lumora.desktopchat.service"

for size in 16 32 48 64 128 256 512; do
  dir="$data/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  cp "icons/icon-$size.png" "$dir/kr.lumora.desktopchat.png"
done
mkdir -p "$data/icons/hicolor/192x192/apps"
cp icons/icon.png "$data/icons/hicolor/192x192/apps/kr.lumora.desktopchat.png"

update-desktop-database "$apps" 2>/dev/null || true
xdg-mime default kr.lumora.desktopchat.desktop x-scheme-handler/lumora
