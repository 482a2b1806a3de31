#!/usr/bin/env bash
# Installs the Windows build into a temporary prefix and packs its zip, then
# checks what they hold (the ten static programs, the manual pages and the
# README as text) and runs each installed program's help or usage under
# Wine. Usage: man/windows_install_test.sh BUILD_DIR WINE_RUN PROGRAM...
set -uo pipefail
build="$1" wine_run="$2"; shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
expect() {  # expect PROGRAM TEXT INPUT ARGS...: the program's output holds TEXT
  local program="$1" text="$2" input="$3"; shift 3
  local out
  out="$(cd "$work" && printf '%s' "$input" | "$wine_run" "$build/wine" "$prefix/bin/$program.exe" "$@" 2>&1)"
  [[ "$out" == *"$text"* ]] || { fail "$program.exe $* did not show \"$text\":"; echo "$out" | head -5; }
}
for program in "$@"; do
  exe="$prefix/bin/$program.exe"
  [ -f "$exe" ] || { fail "$program.exe was not installed"; continue; }
  # Static: no MinGW DLL is needed beside it.
  dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | grep -viE '^(kernel32|msvcrt|shell32|user32|advapi32)\.dll$')"
  [ -z "$dlls" ] || fail "$program.exe needs $dlls"
  text="$prefix/doc/$program.txt"
  [ -f "$text" ] || { fail "no manual text for $program"; continue; }
  grep -q $'^SYNOPSIS\r$' "$text" || fail "$program.txt has no SYNOPSIS line ending in CR LF"
  case "$program" in
    burnprep) expect burnprep "Usage: BURNPREP <path1>" "" "?" ;;
    crypt) expect crypt "Syntax: CRYPT (source INTO destination) (USING password)" "" one ;;
    pagesmith) expect pagesmith "Enter path & name of the textfile to turn into HTML format:" "" ;;
    picswap) expect picswap "Usage: PICSWAP <picture-name>" "" "?" ;;
    reflow) expect reflow "Enter source file path & name:" "" ;;
    caseconv) expect caseconv "CAPS only?" "nothing" ;;
    regenix) expect regenix "Syntax: REGENIX source-file" "" ;;
    diarist) expect diarist "Usage: DIARIST" "" "/?" ;;
    cpconv) out="$("$wine_run" "$build/wine" "$prefix/bin/cpconv.exe" 2>&1)"; [ -z "$out" ] || fail "cpconv.exe without words wrote: $out" ;;
    quotegen) expect quotegen "Syntax: QUOTEGEN txt-file" "" ;;
  esac
done
[ -f "$prefix/doc/README.txt" ] || fail "no README.txt"
[ -z "$(find "$prefix/bin" -type f ! -name '*.exe')" ] || fail "more than programs in bin: $(ls "$prefix/bin")"

# The zip holds the same files under one folder.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/pack" >/dev/null 2>&1) || fail "cpack failed"
zip="$(find "$work/pack" -maxdepth 1 -name '*.zip' | head -1)"
if [ -z "$zip" ]; then
  fail "no zip was made"
else
  listing="$(cmake -E tar tf "$zip")"
  for program in "$@"; do
    grep -q "/bin/$program.exe$" <<<"$listing" || fail "the zip lacks $program.exe"
    grep -q "/doc/$program.txt$" <<<"$listing" || fail "the zip lacks $program.txt"
  done
  grep -q "/doc/README.txt$" <<<"$listing" || fail "the zip lacks README.txt"
fi
[ "$failed" = 0 ] && echo "installed, packed and checked: $*"
exit "$failed"
