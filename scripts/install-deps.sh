#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12: Debian packages with apt-get
# (only those missing), then checks Node.js. The UI's npm packages come from its lock file
# during the build.
set -euo pipefail

packages=(
  # build
  g++ make cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev libsodium-dev
  nlohmann-json3-dev libsecret-1-dev libnotify-dev libdbusmenu-glib-dev libxss-dev libx11-dev
  libsqlite3-dev libgtest-dev googletest
  # run: fonts for Korean text, desktop integration, the keychain and notification services
  fonts-noto-cjk fonts-noto-color-emoji xdg-utils desktop-file-utils dbus dbus-x11 gnome-keyring
  # video playback in the web view (WebKitGTK plays through GStreamer)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-gl
  # test: a private X display with a window manager, WebDriver for the web view, real services
  xvfb xauth openbox xdotool x11-utils xclip trayer libsecret-tools webkit2gtk-driver dunst
  libnotify-bin
  # Korean typed through real input methods (with their GTK 3 modules)
  ibus ibus-hangul ibus-gtk3 fcitx5 fcitx5-hangul fcitx5-frontend-gtk3
  # the long-day journey's network namespace (ip brings its loopback up)
  iproute2
  python3 python3-gi minisign chromium imagemagick
  # the accessibility bus and its Python client: what a screen reader reads of the program
  at-spi2-core python3-pyatspi
  # packages: the .deb and its checks, and a Wayland session for the journeys
  dpkg-dev binutils file lintian appstream weston
  # fuzzing the shell's parsers
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The UI build needs Node.js 20.19 or newer with npm.
node_ok() {
  command -v node >/dev/null && command -v npm >/dev/null &&
    node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'
}
if ! node_ok; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nodejs npm >/dev/null || true
  if ! node_ok; then
    echo "Node.js 20.19 or newer (with npm) is needed to build the UI; found: $(node --version 2>/dev/null || echo none)" >&2
    exit 1
  fi
fi
