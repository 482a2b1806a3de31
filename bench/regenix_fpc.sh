#!/usr/bin/env bash
# Whether the programs REGENIX writes compile with a plain `fpc` (Free
# Pascal as installed, its own assembler) and write their file again: for
# random bytes, text and alternating printable and control bytes of each
# size given in MiB (default 1 4 16). Prints the size of the Pascal source,
# fpc's time and peak memory, and whether the compiled program wrote the
# file back byte for byte.
# Usage: bench/regenix_fpc.sh [path/to/regenix] [MiB...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh" regenix "${1:-}"
shift || true
command -v fpc >/dev/null || { echo "fpc is needed (Debian: fp-compiler)" >&2; exit 1; }
sizes=("${@:-1 4 16}")
cd "$work"
for mib in ${sizes[*]}; do
  n=$((mib << 20))
  for kind in random text alternating; do
    case $kind in
      random) head -c "$n" /dev/urandom >src.bin ;;
      text) (yes "The quick brown fox jumps over the lazy dog, it's said." || true) | head -c "$n" >src.bin ;;
      alternating) python3 -c "import sys; sys.stdout.buffer.write(b'a\x01' * ($n // 2))" >src.bin ;;
    esac
    "$prog" src.bin
    pas=$(stat -c %s src.pas)
    start=$(date +%s.%N)
    if ! /usr/bin/time -o mem -f %M fpc -v0 src.pas >fpc.log 2>&1; then
      echo "$kind $mib MiB: $((pas >> 20)) MiB of Pascal; fpc FAILED: $(grep -m1 -E 'Fatal|Error' fpc.log || true)"
      continue
    fi
    took=$(python3 -c "import time; print(f'{time.time() - $start:.2f}')")
    mv src.bin orig.bin
    ./src
    cmp -s src.bin orig.bin && back="written back byte for byte" || back="WRITTEN BACK WRONG"
    echo "$kind $mib MiB: $((pas >> 20)) MiB of Pascal; fpc ${took}s, peak $(( $(tail -1 mem) >> 10 )) MB; $back"
    rm -f src src.o src.bin orig.bin src.pas
  done
done
