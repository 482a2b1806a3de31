#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM.exe [ARGS...]: runs a Windows program of the
# build under Wine, in the build's own Wine prefix, made on first use.
#   - no display, no menus or file associations written under $HOME;
#   - names beginning with "." are not hidden unless their attribute says so,
#     as on Windows;
#   - run by root, without the capability to write past permissions, so that
#     the read-only attribute holds as on Windows.
# wine-run.sh PREFIX --stop ends the prefix's Wine server.
set -euo pipefail
prefix="$(realpath -m "$1")"; shift  # Wine takes only an absolute prefix
wine="$(dirname "$(readlink -f "$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)")")"
[ -x "$wine/wine64" ] || wine=/usr/lib/wine
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# Wine keeps its server's socket in TMPDIR: one of the prefix's own, so that
# every caller finds the same server and nothing is left in /tmp.
export TMPDIR="$prefix.tmp"
unset DISPLAY WAYLAND_DISPLAY
if [ "${1:-}" = --stop ]; then
  [ -d "$prefix" ] && "$wine/wineserver64" -k 2>/dev/null || true
  exit 0
fi
mkdir -p "$TMPDIR"
bounded=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  bounded=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search)
fi
mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    # wineboot's output goes to a file: the services it starts keep a pipe open.
    "${bounded[@]}" "$wine/wine64" wineboot -i >"$prefix/wineboot.log" 2>&1 </dev/null 9>&-
    "${bounded[@]}" "$wine/wine64" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >>"$prefix/wineboot.log" 2>&1 </dev/null 9>&-
    # The server wineboot started ends, so that the one below stays.
    "$wine/wineserver64" -k 2>/dev/null || true
    touch "$prefix/.ready"
  fi
  # The server stays between programs (a start then takes hundredths of a
  # second, not half a second) and ends two minutes after the last. A new
  # one starts its services at once, away from the caller's pipes, which
  # they would hold open.
  # (The lock's descriptor is not handed on: the server would hold the lock.)
  if "${bounded[@]}" "$wine/wineserver64" -p120 </dev/null >/dev/null 2>&1 9>&-; then
    "${bounded[@]}" "$wine/wine64" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec "${bounded[@]}" "$wine/wine64" "$@"
