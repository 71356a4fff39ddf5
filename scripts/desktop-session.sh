#!/usr/bin/env bash
# Runs a command inside a private desktop: a fresh home and XDG directories, an Xvfb display with
# the openbox window manager, and a private D-Bus session that starts no service on demand (tests
# start the real services they need themselves). With LUMORA_SESSION_KIND=wayland (what
# scripts/desktop-session-wayland.sh sets) the display is a headless weston compositor instead,
# with no X server at all.
set -euo pipefail

if [ -z "${LUMORA_IN_SESSION:-}" ]; then
  root=$(mktemp -d -t lumora-session.XXXXXX)
  export LUMORA_SESSION_ROOT="$root"
  mkdir -p "$root"/{home,config,data,cache,runtime}
  chmod 700 "$root/runtime"
  sed 's|<standard_session_servicedirs />|<servicedir>/nonexistent</servicedir>|' \
    /usr/share/dbus-1/session.conf > "$root/bus.conf"
  export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
    NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GTK_USE_PORTAL=0 LUMORA_IN_SESSION=1
  unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session --config-file="$root/bus.conf" -- "$0" "$@" || status=$?
  rm -rf "$root"
  exit $status
fi

if [ "${LUMORA_SESSION_KIND:-x11}" = wayland ]; then
  # Inside the bus: a headless compositor, and the toolkit told to use it. --idle-time=0 keeps it
  # from blanking the output.
  weston --backend=headless-backend.so --socket=lumora-wayland --idle-time=0 --width=1280 --height=1024 \
    >"$LUMORA_SESSION_ROOT/weston.log" 2>&1 &
  weston_pid=$!
  trap 'kill "$weston_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/lumora-wayland" ] && break; sleep 0.1; done
  [ -S "$XDG_RUNTIME_DIR/lumora-wayland" ] || { cat "$LUMORA_SESSION_ROOT/weston.log" >&2; echo "weston did not start" >&2; exit 1; }
  # An absolute socket path: each test profile has a runtime directory of its own.
  # The toolkit's own input method, as in the X desktop: weston's on-screen keyboard would otherwise
  # turn typed text into compositions.
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/lumora-wayland" GDK_BACKEND=wayland XDG_SESSION_TYPE=wayland \
    GTK_IM_MODULE=gtk-im-context-simple
  "$@"
  exit
fi

# Inside the bus: the display and the window manager. -noreset: without it Xvfb resets when its
# last client leaves (the readiness checks do), and the window manager then fails to start.
display_file="$LUMORA_SESSION_ROOT/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$LUMORA_SESSION_ROOT/openbox.log" 2>&1 &
wm_pid=$!
cleanup() { kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
"$@"
