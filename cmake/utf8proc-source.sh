#!/usr/bin/env bash
# utf8proc-source.sh DEST: puts the source of libutf8proc into DEST, from
# Debian's source package of the version the Linux build uses, for a build
# of the library for another host (Debian packages no MinGW build of it).
# apt works on a list of its own here, so the machine's sources and package
# lists stay as they are; the package is checked against Debian's keyring.
set -euo pipefail
dest="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. /etc/os-release
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $VERSION_CODENAME main" \
  >"$work/sources.list"
apt=(apt-get -q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
     -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User="$(id -un)")
"${apt[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
version="$(dpkg-query -W -f='${Version}' libutf8proc-dev 2>/dev/null || true)"
(cd "$work/src" && "${apt[@]}" source "utf8proc${version:+=$version}" >"$work/source.log" 2>&1) ||
  (cd "$work/src" && "${apt[@]}" source utf8proc >"$work/source.log" 2>&1) || { cat "$work/source.log" >&2; exit 1; }
tree="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'utf8proc-*' | head -1)"
[ -f "$tree/utf8proc.c" ] || { echo "utf8proc-source.sh: no utf8proc.c in the source package" >&2; exit 1; }
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
cp -r "$tree" "$dest"
