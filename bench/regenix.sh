#!/usr/bin/env bash
# REGENIX over a 64 MiB random file, beside xxd -i on the same file in the
# same run. Prints both times (best of three), their ratio (target: at most
# 0.25) and REGENIX's peak memory (target: under 10 MB).
# Usage: bench/regenix.sh [path/to/regenix]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" regenix "${1:-}"
command -v xxd >/dev/null || { echo "xxd is needed beside regenix (Debian: xxd)" >&2; exit 1; }
head -c $((64 << 20)) /dev/urandom >"$work/data.bin"
cd "$work"
best() {  # the best of three runs, in seconds; standard output goes to out.txt
  python3 - "$@" <<'PY'
import subprocess, sys, time
runs = []
for _ in range(3):
    with open("out.txt", "wb") as out:
        t = time.perf_counter()
        subprocess.run(sys.argv[1:], stdout=out, stderr=subprocess.DEVNULL, check=True)
        runs.append(time.perf_counter() - t)
print(f"{min(runs):.3f}")
PY
}
t_prog=$(best "$prog" data.bin)
size=$(stat -c %s data.pas)
t_xxd=$(best xxd -i data.bin)
if [ -x /usr/bin/time ]; then
  /usr/bin/time -o mem -f %M "$prog" data.bin >/dev/null
  mem=$(tail -1 mem)
else
  mem=$(python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$prog" data.bin)
fi
echo "regenix: ${t_prog}s (64 MiB in, $((size >> 20)) MiB of Pascal out)  xxd -i: ${t_xxd}s  ratio: $(python3 -c "print(round($t_prog / max($t_xxd, 0.001), 3))")  peak memory: ${mem} KB"
