#!/usr/bin/env bash
# CRYPT's OLD and NEW on a 1 GiB file in the page cache, beside cp of the
# same file in the same run. Prints the times (least of five), the ratios to
# cp (target: at most 1.5) and to cat of the same file into a new one (target:
# at most 1.3) and CRYPT's peak memory (target: under 10 MB). CRYPT syncs its
# result to the disk before it takes the destination's name, which cp and cat
# do not: with strace installed, the sync's share is shown apart and the ratio
# to cat without it.
# Usage: bench/crypt.sh [path/to/crypt]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" crypt "${1:-}"
cd "$work"
python3 - "$work/big" <<'PY'
import random, sys
random.seed(3)
block = random.randbytes(1 << 20)
with open(sys.argv[1], "wb") as f:
    for _ in range(1024):
        f.write(block)
PY
cat big >/dev/null  # into the page cache
printf 'o' >answer.old
printf 'n' >answer.new
best() {  # the least of five runs of a shell command line, in seconds; out is removed before each
  python3 - "$1" <<'PY'
import os, subprocess, sys, time
exec(open(os.environ["BESIDE_CAT"]).read())
runs = []
for _ in range(5):
    if os.path.exists("out"):
        os.remove("out")
    t = time.perf_counter()
    subprocess.run(["/bin/sh", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
    runs.append(time.perf_counter() - t)
    beside_cat()
print(f"{min(runs):.3f}")
PY
}
peak() {  # peak resident memory in KB of one run with that answer
  rm -f out
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o mem -f %M "$prog" big INTO out USING benchmark <"$1" >/dev/null
    tail -1 mem
  else
    python3 -c "
import resource, subprocess, sys
subprocess.run([sys.argv[1], 'big', 'INTO', 'out', 'USING', 'benchmark'], stdin=open(sys.argv[2]),
               stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)" "$prog" "$1"
  fi
}
t_cp=$(best "cp big out")
t_old=$(CAT_SOURCE=big best "'$prog' big INTO out USING benchmark <answer.old")
t_new=$(best "'$prog' big INTO out USING benchmark <answer.new")
t_cat=$(cat_time)
mem_old=$(peak answer.old)
mem_new=$(peak answer.new)
[ "$(stat -c %s out)" -eq $(( (1 << 30) + 9 )) ] || { echo "NEW wrote $(stat -c %s out) bytes" >&2; exit 1; }
echo "input: $(stat -c %s big) bytes"
echo "cp: ${t_cp}s  cat: ${t_cat}s"
echo "crypt OLD: ${t_old}s  ratio to cp: $(ratio "$t_old" "$t_cp")  ratio to cat: $(ratio "$t_old" "$t_cat") (target: at most 1.3)  peak memory: ${mem_old} KB"
echo "crypt NEW: ${t_new}s  ratio to cp: $(ratio "$t_new" "$t_cp")  ratio to cat: $(ratio "$t_new" "$t_cat") (target: at most 1.3)  peak memory: ${mem_new} KB"
for method in old new; do
  split=$(CAT_SOURCE=big sync_split "rm -f out" "'$prog' big INTO out USING benchmark <answer.$method")
  [ -n "$split" ] || { echo "(strace is not installed: the share of the sync is not shown)"; break; }
  read -r t_without t_sync <<<"$split"
  t_cat_beside=$(cat_time)
  echo "crypt ${method^^}: the sync of the result takes ${t_sync}s ($(python3 -c "print(round(100 * $t_sync / max($t_sync + $t_without, 0.001)))")% of the run); without it: ${t_without}s, cat beside these runs: ${t_cat_beside}s, ratio to cat: $(ratio "$t_without" "$t_cat_beside")"
done
