#!/usr/bin/env bash
# Installs the built suite into a temporary prefix, then runs each installed
# program's help or usage and renders each installed manual page, which must
# give no warning. Usage: man/install_test.sh BUILD_DIR PROGRAM...
set -uo pipefail
build="$1"; shift
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
failed=0
expect() {  # expect PROGRAM TEXT INPUT ARGS...: the program's output holds TEXT
  local program="$1" text="$2" input="$3"; shift 3
  local out
  out="$(cd "$prefix" && printf '%s' "$input" | "$prefix/bin/$program" "$@" 2>&1)"
  if [[ "$out" != *"$text"* ]]; then
    echo "FAIL: $program $* did not show \"$text\":"; echo "$out" | head -5; failed=1
  fi
}
for program in "$@"; do
  [ -x "$prefix/bin/$program" ] || { echo "FAIL: $program was not installed"; failed=1; continue; }
  page="$prefix/share/man/man1/$program.1"
  [ -f "$page" ] || { echo "FAIL: no manual page for $program"; failed=1; continue; }
  warnings="$(MANWIDTH=80 man -l --warnings=all "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "FAIL: $program.1: $warnings"; failed=1; }
  MANPATH="$prefix/share/man" MANWIDTH=80 man "$program" 2>/dev/null | grep -q "^SYNOPSIS" ||
    { echo "FAIL: man $program does not find its page"; failed=1; }
  case "$program" in
    burnprep) expect burnprep "Usage: BURNPREP <path1>" "" "?" ;;
    crypt) expect crypt "Syntax: CRYPT (source INTO destination) (USING password)" "" one ;;
    pagesmith) expect pagesmith "Enter path & name of the textfile to turn into HTML format:" "" ;;
    picswap) expect picswap "Usage: PICSWAP <picture-name>" "" "?" ;;
    reflow) expect reflow "Enter source file path & name:" "" ;;
    caseconv) expect caseconv "CAPS only?" "nothing" ;;
    regenix) expect regenix "Syntax: REGENIX source-file" "" ;;
    diarist) expect diarist "Usage: DIARIST" "" "/?" ;;
    cpconv) out="$("$prefix/bin/cpconv" 2>&1)"; [ -z "$out" ] || { echo "FAIL: cpconv without words wrote: $out"; failed=1; } ;;
    quotegen) expect quotegen "Syntax: QUOTEGEN txt-file" "" ;;
  esac
done
[ "$failed" = 0 ] && echo "installed and checked: $*"
exit "$failed"
