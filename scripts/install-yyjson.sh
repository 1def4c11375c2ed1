#!/usr/bin/env bash
# Makes yyjson 0.12.0 (library and development files) available to pkg-config.
#
# Debian 12 does not package yyjson; the testing and unstable suites do, as
# libyyjson0 and libyyjson-dev 0.12.0+ds-N. They are fetched with apt under a
# throw-away configuration (own sources list, state and cache folders) that
# points at the Debian mirrors the machine's own apt sources use (one-line and
# deb822 forms, http, https and mirror+file: URIs) through the proxies apt is
# configured with, so the system's sources stay untouched. The testing suite is
# tried before unstable, and any revision N whose dependencies the installed
# system satisfies is taken, the newest first. When nothing works, one message
# says what was tried and how to install the packages by hand.
#
# APT_ETC (default /etc/apt) names the apt configuration folder to read.
set -euo pipefail

want=0.12.0
if pkg-config --exact-version="$want" yyjson 2>/dev/null; then
  exit 0
fi
etc=${APT_ETC:-/etc/apt}
suites=(testing unstable)
packages=(libyyjson0 libyyjson-dev)
tried=()

give_up() {
  {
    echo "install-yyjson: could not install yyjson $want (libyyjson0 and libyyjson-dev $want+ds-N)."
    if [ ${#tried[@]} -gt 0 ]; then
      echo "Tried:"
      printf '  - %s\n' "${tried[@]}"
    fi
    echo "To install by hand: fetch libyyjson0 and libyyjson-dev $want+ds-N for $(dpkg --print-architecture)"
    echo "from pool/main/y/yyjson/ of a Debian mirror (for example"
    echo "http://deb.debian.org/debian/pool/main/y/yyjson/), then run as root:"
    echo "  dpkg -i libyyjson0_${want}+ds-*.deb libyyjson-dev_${want}+ds-*.deb"
  } >&2
  exit 1
}

# Every URI of the Debian archive that the apt sources name, in apt's order:
# the URI of one-line "deb" entries (after their [options]), then the "URIs:"
# fields of deb822 .sources files (several per field), the official mirror
# last as a fallback. Security
# and other archives are left out.
debian_uris() {
  {
    for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
      [ -r "$f" ] && sed -E -n 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\2/p' "$f"
    done
    for f in "$etc"/sources.list.d/*.sources; do
      [ -r "$f" ] && awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$f"
    done
    echo http://deb.debian.org/debian
  } | grep -v -i security | grep -E -i '(/debian/?|debian[^/]*\.list)$' | awk '!seen[$0]++'
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The proxies that apt is configured with (Acquire::http::Proxy and the like),
# carried into the throw-away configuration; proxy variables of the
# environment reach apt by themselves.
apt-config dump 2>/dev/null | grep -E -i '^Acquire::[a-z+]+::Proxy' > "$tmp/proxies.conf" || true

# Checks that every dependency of the package in `apt-cache show` output on
# stdin is satisfied by an installed package (an alternative of a "|" group
# is enough; the two yyjson packages satisfy each other).
deps_met() {
  local deps group alt name op ver have ok
  # Continuation lines (starting with a blank) belong to the field above.
  deps=$(awk '/^[ \t]/ { line = line $0; next } { if (line != "") print line; line = $0 } END { print line }' |
    sed -n -E 's/^(Pre-)?Depends: //p' | tr ',' '\n')
  while IFS= read -r group; do
    [ -n "${group// /}" ] || continue
    ok=no
    IFS='|' read -ra alts <<<"$group"
    for alt in "${alts[@]}"; do
      alt=$(echo "$alt" | sed -E 's/:any//; s/^[[:space:]]+|[[:space:]]+$//g')
      name=${alt%% *}
      case "$name" in libyyjson0|libyyjson-dev) ok=yes; break ;; esac
      have=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null | sed -n 's/^install ok installed //p')
      [ -n "$have" ] || continue
      if [[ "$alt" =~ \(([<>=]+)[[:space:]]*([^\)]+)\) ]]; then
        op=${BASH_REMATCH[1]}; ver=${BASH_REMATCH[2]}
        case "$op" in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
        dpkg --compare-versions "$have" "$op" "$ver" || continue
      fi
      ok=yes
      break
    done
    [ "$ok" = yes ] || return 1
  done <<<"$deps"
  return 0
}

# Tries one mirror and suite; 0 once the packages are installed.
try_suite() {
  local uri=$1 suite=$2 dir="$tmp/$3" version versions
  mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/etc/sources.list.d" \
    "$dir/etc/apt.conf.d" "$dir/etc/preferences.d" "$dir/debs"
  : > "$dir/status"
  cp "$tmp/proxies.conf" "$dir/etc/apt.conf.d/proxies.conf"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${uri%/} $suite main" > "$dir/sources.list"
  local apt=(
    -o Dir::Etc::SourceList="$dir/sources.list"
    -o Dir::Etc::SourceParts="$dir/etc/sources.list.d"
    -o Dir::Etc::Parts="$dir/etc/apt.conf.d"
    -o Dir::Etc::PreferencesParts="$dir/etc/preferences.d"
    -o Dir::State="$dir/state"
    -o Dir::State::status="$dir/status"
    -o Dir::Cache="$dir/cache"
    -o APT::Architecture="$(dpkg --print-architecture)"
    -o Debug::NoLocking=1
    -o APT::Sandbox::User=root
    -c "$dir/etc/apt.conf.d/proxies.conf"
  )
  if ! apt-get "${apt[@]}" -qq update >/dev/null 2>"$dir/log"; then
    tried+=("$suite from $uri: apt could not read the suite ($(tail -n 1 "$dir/log"))")
    return 1
  fi
  versions=$(apt-cache "${apt[@]}" madison libyyjson0 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' |
    grep -E "^${want//./\\.}\+ds-[0-9]+$" | sort -r -V || true)
  if [ -z "$versions" ]; then
    tried+=("$suite from $uri: no libyyjson0 $want+ds-N there")
    return 1
  fi
  for version in $versions; do
    local met=yes p
    for p in "${packages[@]}"; do
      apt-cache "${apt[@]}" show "$p=$version" 2>/dev/null | awk 'NF == 0 { exit } { print }' | deps_met || met=no
    done
    if [ "$met" = no ]; then
      tried+=("$suite from $uri: $version needs newer packages than this system has")
      continue
    fi
    if ! (cd "$dir/debs" && apt-get "${apt[@]}" -qq download "${packages[@]/%/=$version}" >/dev/null 2>"$dir/log"); then
      tried+=("$suite from $uri: could not download $version ($(tail -n 1 "$dir/log"))")
      continue
    fi
    if ! dpkg -i "$dir"/debs/libyyjson0_*.deb "$dir"/debs/libyyjson-dev_*.deb >/dev/null 2>"$dir/log"; then
      tried+=("$suite from $uri: dpkg could not install $version ($(tail -n 1 "$dir/log"))")
      continue
    fi
    return 0
  done
  return 1
}

n=0
while IFS= read -r uri; do
  for suite in "${suites[@]}"; do
    n=$((n + 1))
    if try_suite "$uri" "$suite" "$n"; then
      pkg-config --exact-version="$want" yyjson && exit 0
      tried+=("$suite from $uri: installed, but pkg-config still does not see yyjson $want")
    fi
  done
done < <(debian_uris)
give_up
