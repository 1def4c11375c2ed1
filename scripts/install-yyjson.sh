#!/usr/bin/env bash
# Makes yyjson 0.12.0 (library and development files) available to pkg-config.
#
# Debian 12 does not package yyjson; the unstable suite does, and its two packages
# depend only on libc6. They are fetched with apt under a throw-away configuration
# (own sources list, own state and cache folders) that points at the mirror the
# machine's own apt sources already use, so the system's sources stay untouched.
set -euo pipefail

want=0.12.0
if pkg-config --exact-version="$want" yyjson 2>/dev/null; then
  exit 0
fi

die() { echo "install-yyjson: $*" >&2; exit 1; }

# The first Debian archive URI among the configured sources (deb822 or one-line form).
mirror=$(
  { grep -hs -E '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' || true
    grep -hs -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -E 's/\[[^]]*\]//' | awk '{print $2}' || true
  } 2>/dev/null | grep -E '/debian/?$' | head -n 1 || true
)
[ -n "$mirror" ] || die "no Debian mirror found in the apt sources; install libyyjson-dev $want by hand"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/state/lists/partial" "$tmp/cache/archives/partial" "$tmp/etc/preferences.d" "$tmp/etc/apt.conf.d"
: > "$tmp/status"
cat > "$tmp/sources.list" <<SRC
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror%/} unstable main
SRC

aptopts=(
  -o Dir::Etc::SourceList="$tmp/sources.list"
  -o Dir::Etc::SourceParts="$tmp/etc/sources.list.d"
  -o Dir::Etc::Parts="$tmp/etc/apt.conf.d"
  -o Dir::Etc::PreferencesParts="$tmp/etc/preferences.d"
  -o Dir::State="$tmp/state"
  -o Dir::State::status="$tmp/status"
  -o Dir::Cache="$tmp/cache"
  -o APT::Architecture="$(dpkg --print-architecture)"
  -o Debug::NoLocking=1
  -o APT::Sandbox::User=root
)
apt-get "${aptopts[@]}" -qq update >/dev/null || die "apt could not read the unstable suite from $mirror"
(cd "$tmp" && apt-get "${aptopts[@]}" -qq download libyyjson0=0.12.0+ds-2 libyyjson-dev=0.12.0+ds-2) \
  || die "apt could not download libyyjson0 and libyyjson-dev 0.12.0+ds-2"
dpkg -i "$tmp"/libyyjson0_*.deb "$tmp"/libyyjson-dev_*.deb >/dev/null || die "dpkg could not install the yyjson packages"

pkg-config --exact-version="$want" yyjson || die "yyjson $want is still not visible to pkg-config after installing"
