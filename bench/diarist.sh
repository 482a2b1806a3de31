#!/usr/bin/env bash
# DIARIST beside sed -i, which also rewrites a file through a new one and a
# rename, in the same run:
#  1. 500 starts, one after another, on a log of 21 lines (the usual case);
#  2. one start on a log of 20 lines of 1 MB each and 100,000 more lines
#     (about 22 MB): only the lines kept are read, memory stays small.
# Prints both times, their ratio and DIARIST's peak memory.
# Usage: bench/diarist.sh [path/to/diarist]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" diarist "${1:-}"
cd "$work"

python3 - <<'PY'
with open("small.log", "wb") as f:
    for i in range(21):
        f.write(b"Sabato 01/02/2003 04:03.02 old start %d\r\n" % i)
line = b"x" * (1024 * 1024) + b"\r\n"
with open("big.log", "wb") as f:
    for i in range(20):
        f.write(line)
    f.write(b"a short old line\r\n" * 100000)
PY

# The peer: put a line on top, keep 21 lines, each cut to 80 characters.
peer=(sed -i -e '1i Sabato 01/02/2003 04:03.02 bench' -e '21q' -e 's/^\(.\{80\}\).*/\1/')

t_prog=$(best small.log a.log 500 "$prog" /LOG:a.log bench)
t_peer=$(best small.log b.log 500 "${peer[@]}" b.log)
echo "500 starts on a 21-line log: diarist ${t_prog}s  sed -i ${t_peer}s  ratio $(ratio "$t_prog" "$t_peer")  peak memory $(peak "$prog" /LOG:a.log bench) KB"

t_prog=$(best big.log a.log 1 "$prog" /LOG:a.log bench)
t_peer=$(best big.log b.log 1 "${peer[@]}" b.log)
cp big.log a.log
echo "one start on a 22 MB log:    diarist ${t_prog}s  sed -i ${t_peer}s  ratio $(ratio "$t_prog" "$t_peer")  peak memory $(peak "$prog" /LOG:a.log bench) KB"
