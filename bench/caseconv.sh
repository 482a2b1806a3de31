#!/usr/bin/env bash
# CASECONV over a 256 MiB text, answered Y (every letter made a capital),
# beside tr a-z A-Z on the same file in the same run. Prints both times (least
# of five), their ratio (target: at most 1), the ratio to cat of the same
# file (target: at most 1.3) and CASECONV's peak memory (target: under 10 MB);
# first on DOS text, then on UTF-8 text of the same size and the same words.
# Usage: bench/caseconv.sh [path/to/caseconv]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" caseconv "${1:-}"
cd "$work"
python3 - "$work/big.txt" "$work/utf8.txt" <<'PY'
import random, sys
random.seed(8)
words = [b"perch\x82", b"citt\x85", b"universit\x85", b"pi\x97", b"per\xf2", b"cos\x8d",
         b"caff\x8a", b"casa", b"Roma", b"\x90 vero", b"lettera", b"ZAINO", b"tab\there", b"x\x1ay"]
line = lambda: b" ".join(random.choice(words) for _ in range(random.randrange(4, 14))) + b"\r\n"
def write(name, block, size=256 * 1024 * 1024):
    with open(name, "wb") as f:
        done = 0
        while done < size:
            part = block[: size - done]
            f.write(part)
            done += len(part)
write(sys.argv[1], b"".join(line() for _ in range(20000)))
# The same words in UTF-8, with a euro sign and CJK among them.
random.seed(8)
words = [w.decode("cp437").encode() for w in words] + ["5€".encode(), "中文".encode()]
write(sys.argv[2], b"".join(line() for _ in range(20000)))
PY
printf 'y' >"$work/answer"
best() {  # the least of five runs of a shell command line, in seconds; each writes a new result
  python3 - "$1" <<'PY'
import os, subprocess, sys, time
exec(open(os.environ["BESIDE_CAT"]).read())
runs = []
for _ in range(5):
    for old in ("big.prt", "peer.out"):
        if os.path.exists(old):
            os.remove(old)
    t = time.perf_counter()
    subprocess.run(["/bin/sh", "-c", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
    runs.append(time.perf_counter() - t)
    beside_cat()
print(f"{min(runs):.3f}")
PY
}
for kind in dos utf8; do
  [ "$kind" = dos ] || mv utf8.txt big.txt
  run_prog="'$prog' big <answer"
  run_peer="tr a-z A-Z <big.txt >peer.out"
  t_prog=$(CAT_SOURCE=big.txt best "$run_prog")
  t_peer=$(best "$run_peer")
  t_cat=$(cat_time)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$work/mem" -f %M "$prog" big <answer >/dev/null
    mem=$(tail -1 "$work/mem")
  else
    mem=$(python3 -c "
import resource, subprocess, sys
subprocess.run([sys.argv[1], 'big'], stdin=open('answer'), stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)" "$prog")
  fi
  [ "$kind" = dos ] && label="DOS text" || label="UTF-8 text"
  echo "$label: $(stat -c %s big.txt) bytes, result: $(stat -c %s big.prt) bytes"
  echo "caseconv: ${t_prog}s  tr a-z A-Z: ${t_peer}s  ratio: $(ratio "$t_prog" "$t_peer")  cat: ${t_cat}s  ratio to cat: $(ratio "$t_prog" "$t_cat") (target: at most 1.3)  peak memory: ${mem} KB"
done
