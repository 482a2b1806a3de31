# The Debian packages ./run and ./test install on a fresh machine, in one
# list that both scripts source. Each entry is "what:package": what is a
# command looked for on PATH, or, when it begins with "/", a file (a glob).

# What building the programs takes (./run and ./test).
build_packages=(
  "cmake:cmake" "make:make" "g++:g++" "/usr/include/utf8proc.h:libutf8proc-dev"
)

# What the tests drive, beside the build (./test).
test_packages=(
  "tmux:tmux" "fpc:fp-compiler" "unzip:unzip" "zip:zip" "faketime:faketime" "iconv:libc-bin"
  "clang++:clang" "/usr/include/gtest/gtest.h:libgtest-dev"
  "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev"
)

# What the Windows build and its tests under Wine take (./test): MinGW-w64,
# GoogleTest's source, dpkg-source for libutf8proc's source, groff for the
# manual pages as text, and Wine.
windows_packages=(
  "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix" "/usr/src/googletest/CMakeLists.txt:googletest"
  "dpkg-source:dpkg-dev" "groff:groff-base" "/usr/lib/wine/wine64:wine64" "wine:wine"
)

# ensure_packages NAME ENTRY...: installs the packages of the entries that are
# missing, with apt-get when run as root; otherwise names them in one line on
# standard error. Fails when a package is still missing. NAME opens each line.
ensure_packages() {
  local name="$1" entry what
  shift
  local missing=()
  for entry in "$@"; do
    what="${entry%:*}"
    if [[ "$what" == /* ]]; then
      compgen -G "$what" >/dev/null && continue
    else
      command -v "$what" >/dev/null 2>&1 && continue
    fi
    missing+=("${entry##*:}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "$name: missing packages (install them as root): ${missing[*]}" >&2
    return 1
  fi
  echo "$name: installing ${missing[*]}" >&2
  # Waits for another apt-get or dpkg that holds the lock, rather than failing.
  if DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null; then
    return 0
  fi
  echo "$name: could not install ${missing[*]}" >&2
  return 1
}
