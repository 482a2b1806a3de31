# What every benchmark script starts with: `. bench/common.sh NAME [PROGRAM]`
# sets here (the checkout), prog (the program to time: PROGRAM, else the
# one ./run builds) and work (a fresh directory, removed at exit).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prog="${2:-$here/build/run/bin/$1}"
prog="$(realpath "$prog" 2>/dev/null || echo "$prog")"
[ -x "$prog" ] || { echo "build first: ./run $1 (or pass the program's path)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The ratio of two times, to two decimals.
ratio() { python3 -c "print(round($1 / max($2, 0.001), 2))"; }
# The best of three rounds of count runs of a command, in seconds; before
# each round the file copy is made afresh from source.
best() {
  local source="$1" copy="$2" count="$3"; shift 3
  python3 - "$source" "$copy" "$count" "$@" <<'PY'
import shutil, subprocess, sys, time
source, copy, count, argv = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
rounds = []
for _ in range(3):
    shutil.copyfile(source, copy)
    t = time.perf_counter()
    for _ in range(count):
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    rounds.append(time.perf_counter() - t)
print(f"{min(rounds):.3f}")
PY
}
# The peak memory in KB of one run of a command.
peak() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$work/mem" -f %M "$@" >/dev/null && tail -1 "$work/mem"
  else
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  fi
}
# The copy limit for a program that reads a file once and writes about as
# much: cat SOURCE > a new file. A script's timing loop calls beside_cat()
# after each run of the program; when CAT_SOURCE names the input, it times
# one cat of it there (the copy removed before, outside the time), so that
# both meet the same load on a busy machine, and leaves the least of those
# times in $work/cat.time. Read it with cat_time.
cat >"$work/beside_cat.py" <<'PY'
import os, subprocess, time
cat_runs = []
def beside_cat():
    source = os.environ.get("CAT_SOURCE")
    if not source:
        return
    out = os.path.join(os.environ["BENCH_WORK"], "cat.out")
    if os.path.exists(out):
        os.remove(out)
    with open(source, "rb") as src, open(out, "wb") as dst:
        t = time.perf_counter()
        subprocess.run(["cat"], stdin=src, stdout=dst, check=True)
        cat_runs.append(time.perf_counter() - t)
    os.remove(out)
    with open(os.path.join(os.environ["BENCH_WORK"], "cat.time"), "w") as f:
        f.write(f"{min(cat_runs):.3f}")
PY
export BENCH_WORK="$work" BESIDE_CAT="$work/beside_cat.py"
cat_time() { cat "$work/cat.time"; }
# A program that must sync what it wrote waits for the disk, which cat does
# not. sync_split PREP COMMAND runs the shell command line COMMAND five
# times under strace (after the shell command line PREP each time) and
# prints the least time of a run without its syncs (fsync, fdatasync,
# sync_file_range) and the least time of its syncs, in seconds; nothing
# when strace is not installed. Each run is followed by a cat of CAT_SOURCE
# as in the timing loops (cat_time gives the least).
sync_split() {
  command -v strace >/dev/null || return 0
  python3 - "$1" "$2" "$work/strace.log" <<'PY'
import os, re, subprocess, sys, time
exec(open(os.environ["BESIDE_CAT"]).read())
prep, command, log = sys.argv[1], sys.argv[2], sys.argv[3]
without, syncs = [], []
for _ in range(5):
    subprocess.run(["/bin/sh", "-c", prep], check=True)
    t = time.perf_counter()
    subprocess.run(["strace", "-f", "--seccomp-bpf", "-qq", "-T", "-o", log,
                    "-e", "trace=fsync,fdatasync,sync_file_range", "/bin/sh", "-c", command],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    total = time.perf_counter() - t
    synced = sum(float(m) for m in re.findall(r"<([0-9.]+)>\s*$", open(log).read(), re.M))
    without.append(total - synced)
    syncs.append(synced)
    beside_cat()
print(f"{min(without):.3f} {min(syncs):.3f}")
PY
}
