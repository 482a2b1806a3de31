#!/usr/bin/env bash
# QUOTEGEN over a 256 MiB text (lines of 0 to 400 characters, apostrophes
# among them, a few lines of several thousand), beside cat on the same file
# in the same run. Prints QUOTEGEN's throughput (target: at least 300 MB/s),
# cat's time (least of five) for comparison, their ratio (target: at most 2)
# and QUOTEGEN's peak memory.
# Usage: bench/quotegen.sh [path/to/quotegen]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" quotegen "${1:-}"
python3 - "$work/text.txt" <<'PY'
import random, sys
random.seed(10)
words = "the a of and to in is was for on with it's don't 'quoted' WRITELN tab\there".split()
parts = []
size = 0
while size < 4 << 20:
    length = random.randrange(0, 400) if random.random() > 0.002 else random.randrange(2000, 9000)
    line = []
    n = 0
    while n < length:
        w = random.choice(words)
        line.append(w)
        n += len(w) + 1
    text = " ".join(line) + ("\r\n" if random.random() > 0.5 else "\n")
    parts.append(text)
    size += len(text)
block = "".join(parts).encode()
with open(sys.argv[1], "wb") as f:
    for _ in range((256 << 20) // len(block) + 1):
        f.write(block)
    f.truncate(256 << 20)
PY
cd "$work"
cat text.txt >/dev/null  # warm the cache
best() {  # the least of five runs, in seconds; each writes a new text.pas
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
exec(open(os.environ["BESIDE_CAT"]).read())
runs = []
for _ in range(5):
    if os.path.exists("text.pas"):
        os.remove("text.pas")
    with open("out.txt", "wb") as out:
        t = time.perf_counter()
        subprocess.run(sys.argv[1:], stdout=out, stderr=subprocess.DEVNULL, check=True)
        runs.append(time.perf_counter() - t)
        beside_cat()
print(f"{min(runs):.3f}")
PY
}
t_prog=$(CAT_SOURCE=text.txt best "$prog" text.txt)
t_cat=$(cat_time)
if [ -x /usr/bin/time ]; then
  /usr/bin/time -o mem -f %M "$prog" text.txt >/dev/null
  mem=$(tail -1 mem)
else
  mem=$(python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$prog" text.txt)
fi
echo "quotegen: ${t_prog}s = $(python3 -c "print(round(256 * 1.048576 / max($t_prog, 0.001)))") MB/s  cat: ${t_cat}s  ratio to cat: $(ratio "$t_prog" "$t_cat") (target: at most 2)  peak memory: ${mem} KB"
