# What every benchmark script starts with: `. bench/common.sh NAME [PROGRAM]`
# sets here (the checkout), prog (the program to time: PROGRAM, else the
# one ./run builds) and work (a fresh directory, removed at exit).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prog="${2:-$here/build/run/bin/$1}"
prog="$(realpath "$prog" 2>/dev/null || echo "$prog")"
[ -x "$prog" ] || { echo "build first: ./run $1 (or pass the program's path)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The ratio of two times, to two decimals.
ratio() { python3 -c "print(round($1 / max($2, 0.001), 2))"; }
