#!/usr/bin/env bash
# BURNPREP over a tree of 100,000 files in 10,000 directories, beside du -sb
# on the same tree in the same run. Prints both times, their ratio (target:
# at most 1.5) and BURNPREP's peak memory (target: under 10 MB).
# Usage: bench/burnprep.sh [path/to/burnprep]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" burnprep "${1:-}"
python3 - "$work/tree" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(1)
for a in range(100):
    for b in range(100):
        d = os.path.join(root, f"dir{a:03d}", f"sub{b:03d}")
        os.makedirs(d)
        for f in range(10):
            with open(os.path.join(d, f"file{f}.dat"), "wb") as fh:
                fh.truncate(random.randrange(0, 100000))
PY
mkdir "$work/cwd"
best() {  # the best of three runs, in seconds
  python3 - "$@" <<'PY'
import subprocess, sys, time
runs = []
for _ in range(3):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    runs.append(time.perf_counter() - t)
print(f"{min(runs):.3f}")
PY
}
cd "$work/cwd"
"$prog" "$work/tree" >/dev/null; du -sb "$work/tree" >/dev/null  # warm the cache
t_prog=$(best "$prog" "$work/tree")
t_du=$(best du -sb "$work/tree")
if [ -x /usr/bin/time ]; then
  /usr/bin/time -o "$work/mem" -f %M "$prog" "$work/tree" >/dev/null
  mem=$(tail -1 "$work/mem")
else  # from python's resource module: an upper bound, as the child counts the
      # python pages it held before it started the program
  mem=$(python3 - "$prog" "$work/tree" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
)
fi
echo "burnprep: ${t_prog}s  du -sb: ${t_du}s  ratio: $(python3 -c "print(round($t_prog / max($t_du, 0.001), 2))")  peak memory: ${mem} KB"
