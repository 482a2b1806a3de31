#!/usr/bin/env bash
# PAGESMITH over a 256 MiB text of mixed lines (plain words, reserved
# characters, DOS and Windows vowels, tabs, empty and very long lines), beside
# a peer doing the same escaping job in the same run: Python's html.escape
# over the file in 1 MiB blocks. Prints both times (least of five), the
# throughput (target: at least 300 MB/s), the ratio (target: below 1), the
# ratio to cat of the same file (target: at most 2) and PAGESMITH's peak
# memory (target: bounded, a few MB); first for DOS text, then for UTF-8
# text of the same size and kind of lines (the peer then decodes UTF-8).
# Usage: bench/pagesmith.sh [path/to/pagesmith]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" pagesmith "${1:-}"
cd "$work"
python3 - "$work/big.txt" "$work/utf8.txt" <<'PY'
import random, sys
random.seed(3)
words = [b"the", b"page", b"of", b"text", b"caff\x8a", b"t\x82", b"citt\x85", b"perch\xe9",
         b"<b>", b"&", b"\"quoted\"", b"a>b", b"pi\xf9", b"\x95ra", b"line", b"\x81ber"]
utf8_words = [w.encode() for w in ["the", "page", "of", "text", "caff\u00e8", "t\u00e9", "citt\u00e0", "perch\u00e9",
              "<b>", "&", "\"quoted\"", "a>b", "pi\u00f9", "\u00f2ra", "line", "\u00fcber", "5\u20ac", "\u4e2d\u6587"]]
for name, words in ((sys.argv[1], words), (sys.argv[2], utf8_words)):
  lines = []
  for _ in range(20000):
    kind = random.random()
    if kind < 0.1:
        lines.append(b"")
    elif kind < 0.12:
        lines.append(b"x" * random.randrange(300, 3000))
    else:
        n = random.randrange(3, 18)
        lines.append(b" ".join(random.choice(words) for _ in range(n)).replace(b"of", b"of\t"))
  block = b"\r\n".join(lines) + b"\r\n"
  size = 256 * 1024 * 1024
  with open(name, "wb") as f:
    written = 0
    while written < size:
        chunk = block[: size - written]
        f.write(chunk)
        written += len(chunk)
PY
cat > "$work/peer.py" <<'PY'
import html, sys
with open(sys.argv[1], "rb") as src, open(sys.argv[2], "wb") as out:
    while True:
        block = src.read(1 << 20)
        if not block:
            break
        out.write(html.escape(block.decode(sys.argv[3], "replace")).encode(sys.argv[3]))
PY
best() {  # the least of five runs, in seconds; each writes a new page
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
exec(open(os.environ["BESIDE_CAT"]).read())
runs = []
for _ in range(5):
    for old in ("big.htm", "peer.out"):
        if os.path.exists(old):
            os.remove(old)
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    runs.append(time.perf_counter() - t)
    beside_cat()
print(f"{min(runs):.3f}")
PY
}
for kind in dos utf8; do
  if [ "$kind" = dos ]; then encoding=latin-1; label="DOS text"; else mv utf8.txt big.txt; encoding=utf-8; label="UTF-8 text"; fi
  "$prog" big.txt >/dev/null  # warm the cache
  t_prog=$(CAT_SOURCE=big.txt best "$prog" big.txt)
  t_peer=$(best python3 "$work/peer.py" big.txt peer.out "$encoding")
  t_cat=$(cat_time)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$work/mem" -f %M "$prog" big.txt >/dev/null
    mem=$(tail -1 "$work/mem")
  else
    mem=$(python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$prog" big.txt)
  fi
  python3 - "$t_prog" "$t_peer" "$mem" "$(stat -c %s big.txt)" "$(stat -c %s big.htm)" "$t_cat" "$label" <<'PY'
import sys
t_prog, t_peer, mem, src, page = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
t_cat = float(sys.argv[6])
rate = src / 1e6 / max(t_prog, 0.001)
print(f"pagesmith, {sys.argv[7]}: {t_prog:.3f}s ({rate:.0f} MB/s, page {page} bytes for {src})  "
      f"html.escape peer: {t_peer:.3f}s  ratio: {t_prog / max(t_peer, 0.001):.2f}  "
      f"cat: {t_cat:.3f}s  ratio to cat: {t_prog / max(t_cat, 0.001):.2f} (target: at most 2)  peak memory: {mem} KB")
PY
done
