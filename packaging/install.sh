#!/bin/sh
# Installs Lumora Chat for the current user, without administrator rights, from the unpacked
# archive this script came in:
#   ~/.local/bin/lumora-chat                      the program (it updates itself in place)
#   ~/.local/share/applications/…desktop          the launcher entry, handler of "lumora:" links
#   ~/.local/share/icons/hicolor/*/apps/…png      the icon
#   ~/.local/share/metainfo/…metainfo.xml         the software centre's description
#   ~/.local/share/dbus-1/services/…service       how the session bus starts it for a launcher
#   ~/.local/share/lumora-chat/install.sh         this script, to uninstall later
#
#   sh install.sh               install (again), replacing an earlier per-user install
#   sh install.sh --uninstall   remove all of the above, the "lumora:" link association and the
#                               program's auto-start entry; the member's data stays
set -eu

id=kr.lumora.desktopchat
bin_dir="$HOME/.local/bin"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
sizes="16 32 48 64 128 256 512"
program="$bin_dir/lumora-chat"
own_dir="$data/lumora-chat"

refresh() {
  command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$data/applications" 2>/dev/null || true
  command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$data/icons/hicolor/index.theme" ] &&
    gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
}

# Drops the "lumora:" association of this program from the user's defaults; other lines stay.
forget_handler() {
  list="$config/mimeapps.list"
  [ -f "$list" ] || return 0
  tmp="$list.lumora-$$"
  grep -v "^x-scheme-handler/lumora=$id\.desktop;\{0,1\}\$" "$list" > "$tmp" || true
  # A list with nothing but section headers left was ours alone.
  if grep -qv '^\[.*\]$\|^[[:space:]]*$' "$tmp"; then
    mv -f "$tmp" "$list"
  else
    rm -f "$tmp" "$list"
  fi
}

uninstall() {
  rm -f "$program" "$data/applications/$id.desktop" "$data/metainfo/$id.metainfo.xml"
  rm -f "$data/dbus-1/services/$id.service"
  for size in $sizes; do rm -f "$data/icons/hicolor/${size}x${size}/apps/$id.png"; done
  rm -f "$own_dir/install.sh"
  # The program's own auto-start entry would start a program that is gone.
  rm -f "$config/autostart/lumora-chat.desktop"
  rmdir "$own_dir" 2>/dev/null || true
  forget_handler
  refresh
}

if [ "${1:-}" = "--uninstall" ]; then
  uninstall
  echo "Lumora Chat is uninstalled."
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: sh install.sh [--uninstall]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
[ -f "$here/bin/lumora-chat" ] || { echo "install.sh: run it from the unpacked archive" >&2; exit 1; }

mkdir -p "$bin_dir" "$data/applications" "$data/metainfo" "$own_dir"
# A new file renamed into place: a running copy keeps its old file.
cp "$here/bin/lumora-chat" "$program.new"
chmod 0755 "$program.new"
mv -f "$program.new" "$program"

# Exec quoting of the desktop entry format: a plain path stays bare; anything else goes in double
# quotes with ", `, $ and \ escaped, and a literal % doubled.
case "$program" in
  *[!A-Za-z0-9/._+-]*)
    exec_path="\"$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\\\&/g' -e 's/%/%%/g')\"" ;;
  *) exec_path="$program" ;;
esac
entry_tmp="$data/applications/.$id.desktop.new"
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) printf 'Exec=%s %%u\n' "$exec_path" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$here/share/applications/$id.desktop" > "$entry_tmp"
mv -f "$entry_tmp" "$data/applications/$id.desktop"

# The bus service's Exec takes the full path with shell-like quoting (no % codes).
mkdir -p "$data/dbus-1/services"
service_tmp="$data/dbus-1/services/.$id.service.new"
bus_exec="\"$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g')\""
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) printf 'Exec=%s\n' "$bus_exec" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$here/share/dbus-1/services/$id.service" > "$service_tmp"
mv -f "$service_tmp" "$data/dbus-1/services/$id.service"

for size in $sizes; do
  mkdir -p "$data/icons/hicolor/${size}x${size}/apps"
  cp "$here/share/icons/hicolor/${size}x${size}/apps/$id.png" "$data/icons/hicolor/${size}x${size}/apps/$id.png"
done
cp "$here/share/metainfo/$id.metainfo.xml" "$data/metainfo/$id.metainfo.xml"
if [ "$here/install.sh" != "$own_dir/install.sh" ]; then
  cp "$here/install.sh" "$own_dir/install.sh"
fi

refresh
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default "$id.desktop" x-scheme-handler/lumora
fi
echo "Lumora Chat is installed in $program."
case ":$PATH:" in
  *":$bin_dir:"*) ;;
  *) echo "($bin_dir is not on your PATH; the launcher entry works without it.)" ;;
esac
