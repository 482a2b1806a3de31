#!/usr/bin/env bash
# REFLOW over a 256 MiB text with long lines (paragraphs of 200 to 4000
# characters, a few unbreakable runs), beside fold -s -w 78 on the same file
# in the same run. Prints both times (least of five), their ratio (target: at
# most 0.5), the ratio to cat of the same file (target: at most 1.6) and
# REFLOW's peak memory (target: under 10 MB). Then the same for a UTF-8 text
# of the same size and kind (accented words, a euro sign, CJK, combining
# accents), which REFLOW breaks by the columns a terminal shows.
# Usage: bench/reflow.sh [path/to/reflow]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" reflow "${1:-}"
python3 - "$work/text.txt" "$work/utf8.txt" <<'PY'
import random, sys
random.seed(5)
words = "the a of and to in is was for on with as by at from that this it be are or an".split()
words += ["paragraph", "re-wrapped", "(note)", "column", "seventy-eight", "backup,", "done.", "why?", "yes!",
          "[list]", "{set}", "semi;", "colon:"]
utf8_words = words + ["citt\u00e0", "perch\u00e9", "caff\u00e8,", "5\u20ac", "\u4e2d\u6587\u5b57", "e\u0301t\u00e9", "\u00fcber."]
for name, words in ((sys.argv[1], words), (sys.argv[2], utf8_words)):
  random.seed(5)
  parts = []
  size = 0
  while size < 4 << 20:
    length = random.randrange(200, 4000)
    line = []
    n = 0
    while n < length:
        w = random.choice(words) if random.random() > 0.01 else "http://example.net/" + "x" * random.randrange(80, 200)
        line.append(w)
        n += len(w) + 1
    text = (" ".join(line) + "\r\n").encode()
    parts.append(text)
    size += len(text)
  block = b"".join(parts)
  with open(name, "wb") as f:
    for _ in range((256 << 20) // len(block) + 1):
        f.write(block)
    # 256 MiB; the UTF-8 text is cut at the line end before, so that no
    # character is cut
    size = 256 << 20
    if name == sys.argv[2]:
        size -= (256 << 20) % len(block) - (block.rfind(b"\r\n", 0, (256 << 20) % len(block)) + 2)
    f.truncate(size)
PY
cd "$work"
cat text.txt >/dev/null  # warm the cache
best() {  # the least of five runs, in seconds; reflow gets its source back before each
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
exec(open(os.environ["BESIDE_CAT"]).read())
runs = []
for _ in range(5):
    if os.path.exists("text.bak"):
        os.replace("text.bak", "text.txt")
    if os.path.exists("out.txt"):
        os.remove("out.txt")
    with open("out.txt", "wb") as out:
        t = time.perf_counter()
        subprocess.run(sys.argv[1:], stdout=out, stderr=subprocess.DEVNULL, check=True)
        runs.append(time.perf_counter() - t)
        beside_cat()
print(f"{min(runs):.3f}")
PY
}
for kind in dos utf8; do
  if [ "$kind" = utf8 ]; then mv -f utf8.txt text.txt; rm -f text.bak; cat text.txt >/dev/null; label="UTF-8 text"; else label="DOS text"; fi
  bytes=$(stat -c %s text.txt)
  t_prog=$(CAT_SOURCE=text.txt best "$prog" text.txt)
  t_fold=$(best fold -s -w 78 text.txt)
  [ -e text.bak ] && mv -f text.bak text.txt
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
  echo "reflow, $label ($bytes bytes): ${t_prog}s  fold -s -w 78: ${t_fold}s  ratio: $(ratio "$t_prog" "$t_fold")  cat: ${t_cat}s  ratio to cat: $(ratio "$t_prog" "$t_cat") (target: at most 1.6)  peak memory: ${mem} KB"
done
