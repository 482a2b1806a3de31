#!/usr/bin/env bash
# CPCONV over a 256 MiB code page 850 text, beside iconv -f CP850 -t CP1252
# on the same text in the same run. Prints both times (least of five), their
# ratio (target: at most 0.33), the ratio to cat of the same text (target: at
# most 1.3) and CPCONV's peak memory (target: under 10 MB); with strace
# installed, also the share of the sync of the result and the ratio to cat
# without it. Then the same over a UTF-8 text of the same size, which CPCONV
# reads through once and leaves alone, beside the same iconv command (with
# -c, so that it goes on past what code page 1252 lacks).
# Usage: bench/cpconv.sh [path/to/cpconv]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" cpconv "${1:-}"
command -v iconv >/dev/null || { echo "iconv is needed beside it" >&2; exit 1; }
# Lines of words with accented letters, now and then trailing blanks or a
# tab; CR LF line ends. No box-drawing characters: iconv refuses them.
python3 - "$work/source.txt" "$work/utf8.txt" <<'PY'
import random, sys
random.seed(6)
letters = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" * 3 + bytes([0x82, 0x85, 0x8A, 0x97, 0xA0, 0xA4, 0x81, 0x94])
lines = []
size = 0
while size < 1 << 20:
    words = []
    for _ in range(random.randrange(3, 16)):
        words.append(bytes(random.choice(letters) for _ in range(random.randrange(1, 9))))
    line = b" ".join(words) + b" " * random.choice([0, 0, 0, 1, 3]) + (b"\t" if random.random() < 0.02 else b"")
    lines.append(line + b"\r\n")
    size += len(lines[-1])
chunk = b"".join(lines)
with open(sys.argv[1], "wb") as f:
    for _ in range(256):
        f.write(chunk)
# The same kind of lines in UTF-8: accented letters, now and then a euro
# sign, CJK or a combining accent.
random.seed(7)
letters = list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" * 3) + list("éàèùáñüö") + ["€", "中文", "e\u0301"]
lines = []
size = 0
while size < 1 << 20:
    words = []
    for _ in range(random.randrange(3, 16)):
        words.append("".join(random.choice(letters) for _ in range(random.randrange(1, 9))))
    line = (" ".join(words) + " " * random.choice([0, 0, 0, 1, 3])).encode() + b"\r\n"
    lines.append(line)
    size += len(line)
chunk = b"".join(lines)
with open(sys.argv[2], "wb") as f:
    for _ in range(256):
        f.write(chunk)
PY
cd "$work"
best() {  # the least of five runs, in seconds; each starts from the original
  # text, with no backup and no output file of an earlier run left
  python3 - "$@" <<'PY'
import os, shutil, subprocess, sys, time
exec(open(os.environ["BESIDE_CAT"]).read())
runs = []
for _ in range(5):
    shutil.copyfile("source.txt", "text.txt")
    for old in ("text.bak", "iconv.out"):
        if os.path.exists(old):
            os.remove(old)
    with open("iconv.out", "wb") as out:
        t = time.perf_counter()
        # iconv -c ends with 1 when it dropped characters; anything else fails.
        if subprocess.run(sys.argv[1:], stdout=out, stderr=subprocess.DEVNULL).returncode not in (0, 1):
            sys.exit("the run failed")
        runs.append(time.perf_counter() - t)
        beside_cat()
print(f"{min(runs):.3f}")
PY
}
t_prog=$(CAT_SOURCE=source.txt best "$prog" text.txt)
t_iconv=$(best iconv -f CP850 -t CP1252 text.txt)
t_cat=$(cat_time)
cp source.txt text.txt
rm -f text.bak
if [ -x /usr/bin/time ]; then
  /usr/bin/time -o mem -f %M "$prog" text.txt >/dev/null
  mem=$(tail -1 mem)
else
  mem=$(python3 -c "import resource, subprocess, sys; subprocess.run([sys.argv[1], 'text.txt'], stdout=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)" "$prog")
fi
echo "cpconv: ${t_prog}s  iconv: ${t_iconv}s  ratio: $(ratio "$t_prog" "$t_iconv")  cat: ${t_cat}s  ratio to cat: $(ratio "$t_prog" "$t_cat") (target: at most 1.3)  peak memory: ${mem} KB"
# CPCONV syncs the converted text to the disk before it takes the file's
# name; iconv and cat do not.
split=$(CAT_SOURCE=source.txt sync_split "cp source.txt text.txt && rm -f text.bak" "'$prog' text.txt")
if [ -n "$split" ]; then
  read -r t_without t_sync <<<"$split"
  t_cat_beside=$(cat_time)
  echo "cpconv: the sync of the result takes ${t_sync}s ($(python3 -c "print(round(100 * $t_sync / max($t_sync + $t_without, 0.001)))")% of the run); without it: ${t_without}s, cat beside these runs: ${t_cat_beside}s, ratio to cat: $(ratio "$t_without" "$t_cat_beside")"
else
  echo "(strace is not installed: the share of the sync is not shown)"
fi

# UTF-8 text: read through once and left alone.
cp source.txt dos.txt
cp utf8.txt source.txt
t_prog=$(CAT_SOURCE=source.txt best "$prog" text.txt)
t_iconv=$(best iconv -c -f CP850 -t CP1252 text.txt)
t_cat=$(cat_time)
cp source.txt text.txt
mem=$(peak "$prog" text.txt)
echo "cpconv on UTF-8 text (left alone): ${t_prog}s  iconv -c: ${t_iconv}s  ratio: $(ratio "$t_prog" "$t_iconv")  cat: ${t_cat}s  ratio to cat: $(ratio "$t_prog" "$t_cat")  peak memory: ${mem} KB"
