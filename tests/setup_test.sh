#!/usr/bin/env bash
# ./run sets itself up on a machine without cmake: as root it installs what
# is missing with apt-get (here a stand-in that records its words and
# fails to install), otherwise it names the packages in one line; either way it ends
# before building, with exit code 69.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# Every command of this machine but cmake and apt-get.
mkdir "$work/bin"
for f in /usr/local/bin/* /usr/bin/* /bin/*; do
  name="${f##*/}"
  case "$name" in cmake | apt-get) continue ;; esac
  [ -e "$work/bin/$name" ] || ln -s "$f" "$work/bin/$name"
done
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$APT_LOG"
case " $* " in *" install "*) exit 1 ;; esac
STUB
chmod 755 "$work/bin/apt-get"

fail() { echo "FAILED: $*"; exit 1; }

as_user=()
if [ "$(id -u)" = 0 ]; then
  status=0
  PATH="$work/bin" APT_LOG="$work/apt.log" "$source_dir/run" crypt >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 69 ] || fail "as root: exit code $status, not 69"
  grep -qx './run: installing cmake' "$work/err" || fail "as root: $(cat "$work/err")"
  grep -qx './run: could not install cmake' "$work/err" || fail "as root: $(cat "$work/err")"
  grep -q ' update ' "$work/apt.log" || fail "apt-get was not updated: $(cat "$work/apt.log")"
  grep -q ' install .*--no-install-recommends cmake$' "$work/apt.log" || fail "apt-get install: $(cat "$work/apt.log")"
  [ ! -s "$work/out" ] || fail "as root: output $(cat "$work/out")"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

status=0
PATH="$work/bin" "${as_user[@]}" "$source_dir/run" crypt >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 69 ] || fail "as a user: exit code $status, not 69: $(cat "$work/err")"
[ "$(cat "$work/err")" = "./run: missing packages (install them as root): cmake" ] || fail "as a user: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "as a user: output $(cat "$work/out")"
echo "passed"
