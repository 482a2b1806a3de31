#!/usr/bin/env bash
# PICSWAP beside a shell peer doing the same work (awk rotates the list into
# a new file, mv puts it in place, unzip extracts, mv puts the picture in
# place), in the same run:
#  1. 200 runs, one after another, on a datafile with a list of 366 names and
#     a zip library of 366 pictures, with Debian's unzip as the depacker;
#  2. one run on a list of 2,000,000 names (about 30 MB) with /bin/true as
#     the depacker: the list is streamed, so memory stays small.
# Prints both times, their ratio and PICSWAP's peak memory.
# Usage: bench/picswap.sh [path/to/picswap]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" picswap "${1:-}"
command -v unzip >/dev/null || { echo "needs unzip" >&2; exit 1; }
cd "$work"

python3 - <<'PY'
import zipfile
names = ["pic%03d.pcx" % i for i in range(366)]
with zipfile.ZipFile("pics.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for n in names:
        z.writestr(n, (n + " ") * 2000)
head = ("; bench\r\n[OUTFILE] out.pcx\r\n[LIBRARY] pics.zip\r\n[DEPACKER] {dep}\r\n"
        "[PARAMETERS] -o -qq\r\n[SCREENS]\r\n")
with open("small.cfg", "wb") as f:
    f.write(head.format(dep="/usr/bin/unzip").encode())
    f.write("".join(n + "\r\n" for n in names).encode())
with open("big.cfg", "wb") as f:
    f.write(head.format(dep="/bin/true").encode())
    f.write(b"".join(b"picture%07d.pcx\r\n" % i for i in range(2000000)))
PY

# The peer: the same rotation and depacking as a shell script.
cat >peer.sh <<'SH'
#!/bin/sh
cfg="$1"; depacker="$2"
awk -v RS='\r\n' -v ORS='\r\n' '
  list { if ($0 == "") next; if (!got) { first = $0; got = 1; next } print; next }
  { print } toupper($0) == "[SCREENS]" { list = 1; print "" }
  END { print first > "/dev/stderr"; print first }' "$cfg" >"$cfg.new" 2>name.txt
mv "$cfg.new" "$cfg"
name=$(tr -d '\r\n' <name.txt)
"$depacker" -o -qq pics.zip "$name" || true
mv -f "$name" out.pcx 2>/dev/null || echo "Problems?"
SH
chmod +x peer.sh


t_prog=$(best small.cfg a.cfg 200 "$prog" /PATH=a.cfg)
t_peer=$(best small.cfg b.cfg 200 ./peer.sh b.cfg /usr/bin/unzip)
cp small.cfg a.cfg
echo "200 runs, 366 names, real unzip: picswap ${t_prog}s  shell peer ${t_peer}s  ratio $(ratio "$t_prog" "$t_peer")  peak memory $(peak "$prog" /PATH=a.cfg) KB"

t_prog=$(best big.cfg a.cfg 1 "$prog" /PATH=a.cfg)
t_peer=$(best big.cfg b.cfg 1 ./peer.sh b.cfg /bin/true)
cp big.cfg a.cfg
echo "one run, 2,000,000 names:        picswap ${t_prog}s  shell peer ${t_peer}s  ratio $(ratio "$t_prog" "$t_peer")  peak memory $(peak "$prog" /PATH=a.cfg) KB"
