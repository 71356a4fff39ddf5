#!/usr/bin/env bash
# Builds a signed release of a finished build for the update feed: the program's executable is the
# package, signed with minisign, and pc/latest.json offers it for linux-x86_64.
#
#   tools/make-release.sh [--build-dir DIR] [--out DIR] [--base-url URL] [--notes TEXT]
#                         [--trusted-key FILE]
#
#   --build-dir DIR  the build to release (default: build/ of the repository); its lumora-chat,
#                    stripped of its debug symbols, is the package and its configured version is
#                    the release's version
#   --out DIR        the feed directory, served by the local service with --updates DIR
#                    (default: <build-dir>/updates); writes DIR/pc/latest.json and the package
#   --base-url URL   the origin the feed is reached at (default: $LUMORA_UPDATE_BASE_URL, else
#                    http://127.0.0.1:8787); packages are linked as URL/downloads/pc/<name>
#   --notes TEXT     release notes (default: "Lumora Chat <version>")
#   --trusted-key FILE
#                    the minisign public key file that the programs reading this feed trust,
#                    when they were built with another key than the build being released (the
#                    older program of the update test); the secret key must belong to it instead
#
# Settings (environment), never kept in the repository:
#   LUMORA_UPDATE_SECRET_KEY    the minisign secret key file to sign with (required)
#   LUMORA_UPDATE_KEY_PASSWORD  its password, when it has one
#
# The key must be the one whose public key the build was configured with (LUMORA_UPDATE_PUBKEY),
# or the one given with --trusted-key: a release the programs cannot verify would only ever fail
# to install. Earlier packages in the feed directory are kept; the manifest always names the one
# just made.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$repo/build"
out_dir=""
base_url="${LUMORA_UPDATE_BASE_URL:-http://127.0.0.1:8787}"
notes=""
trusted_key=""
platform="linux-x86_64"

die() {
  echo "make-release: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="${2:?--build-dir needs a directory}"; shift 2 ;;
    --out) out_dir="${2:?--out needs a directory}"; shift 2 ;;
    --base-url) base_url="${2:?--base-url needs a URL}"; shift 2 ;;
    --notes) notes="${2?--notes needs a text}"; shift 2 ;;
    --trusted-key) trusted_key="${2:?--trusted-key needs a public key file}"; shift 2 ;;
    -h | --help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
done

command -v minisign >/dev/null || die "minisign is not installed"
command -v python3 >/dev/null || die "python3 is not installed"
command -v objcopy >/dev/null || die "objcopy (binutils) is not installed"
secret_key="${LUMORA_UPDATE_SECRET_KEY:-}"
[ -n "$secret_key" ] || die "set LUMORA_UPDATE_SECRET_KEY to the minisign secret key file"
[ -f "$secret_key" ] || die "no secret key file at $secret_key"
[ -z "$trusted_key" ] || [ -f "$trusted_key" ] || die "no public key file at $trusted_key"

binary="$build_dir/lumora-chat"
settings="$build_dir/generated/build_settings.hpp"
[ -x "$binary" ] || die "no built program at $binary"
[ -f "$settings" ] || die "no build settings at $settings"

# The version and the public key the build was configured with.
setting() {
  sed -n "s/^inline constexpr std::string_view $1 = \"\\(.*\\)\";\$/\\1/p" "$settings"
}
version="$(setting kVersion)"
configured_key="$(setting kUpdatePubkey)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] ||
  die "the build's version is not a semantic version: '$version'"
[ -n "$notes" ] || notes="Lumora Chat $version"

feed="${out_dir:-$build_dir/updates}/pc"
mkdir -p "$feed"
# Made aside in the feed directory itself (the service never serves hidden names), so that every
# file goes into place with one rename.
work="$(mktemp -d "$feed/.release-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# minisign asks for a password only when the key has one; it reads it from standard input.
run_minisign() {
  if [ -n "${LUMORA_UPDATE_KEY_PASSWORD:-}" ]; then
    printf '%s\n' "$LUMORA_UPDATE_KEY_PASSWORD" | minisign "$@"
  else
    minisign "$@" </dev/null
  fi
}

run_minisign -R -s "$secret_key" -p "$work/signing.pub" >/dev/null ||
  die "cannot read the secret key (wrong password?)"
signing_key_line="$(sed -n 2p "$work/signing.pub")"
if [ -n "$trusted_key" ]; then
  trusted_key_line="$(sed -n 2p "$trusted_key" | tr -d '\r')"
  [ "$signing_key_line" = "$trusted_key_line" ] ||
    die "the secret key does not belong to the public key in $trusted_key"
else
  configured_key_line="$(printf '%s' "$configured_key" | base64 -d 2>/dev/null | sed -n 2p | tr -d '\r')"
  [ "$signing_key_line" = "$configured_key_line" ] ||
    die "the secret key does not belong to the build's configured public key (LUMORA_UPDATE_PUBKEY)"
fi

name="lumora-chat-$version-$platform"

# The manifest goes into place last, so the service never offers a package that is not there.
# Members download the program without its debug symbols (a tenth of the build's file); they stay
# in the build tree.
objcopy --strip-all "$binary" "$work/$name" || die "cannot strip $binary"
chmod 0755 "$work/$name"
run_minisign -S -s "$secret_key" -m "$work/$name" -x "$work/$name.minisig" \
  -t "lumora-chat $version $platform" >/dev/null
minisign -V -q -p "$work/signing.pub" -m "$work/$name" -x "$work/$name.minisig" >/dev/null ||
  die "the new signature does not verify"

pub_date="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
VERSION="$version" NOTES="$notes" PUB_DATE="$pub_date" PLATFORM="$platform" \
  URL="${base_url%/}/downloads/pc/$name" SIGNATURE="$(base64 -w0 "$work/$name.minisig")" \
  python3 - >"$work/latest.json" <<'EOF'
import json, os
print(json.dumps({
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": os.environ["PUB_DATE"],
    "platforms": {
        os.environ["PLATFORM"]: {"url": os.environ["URL"], "signature": os.environ["SIGNATURE"]},
    },
}, ensure_ascii=False, indent=2))
EOF

mv -f "$work/$name" "$feed/$name"
mv -f "$work/$name.minisig" "$feed/$name.minisig"
mv -f "$work/latest.json" "$feed/latest.json"
echo "$feed/latest.json: version $version, package $name"
