#!/usr/bin/env bash
# Sets up the machine, builds every build and runs every test:
#   build/linux  native build, all tests
#   build/asan   AddressSanitizer + UndefinedBehaviorSanitizer, all tests
#   build/tsan   ThreadSanitizer, all tests
#   build/win32  mingw-w64 i686 cross-build (the shipped 32-bit DLL)
#   build/win64  mingw-w64 x86_64 cross-build
#   build/release  a plain Release build of everything as a user makes it (built, not run)
#   build/fuzz   clang-14, AddressSanitizer + UndefinedBehaviorSanitizer: everything is built,
#                and each libFuzzer target runs for ZR_FUZZ_SECONDS (scripts/fuzz.sh runs
#                them for longer)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
status=0

native() { # name, extra cmake args...
  local dir=build/$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
}

# The multi-threaded code (the sink, its event queues, work queues, async results and
# clock) under ThreadSanitizer; the whole suite runs there, so every test that drives the
# sink from several threads is checked. halt_on_error makes the first race fail the run.
tsan() {
  TSAN_OPTIONS=halt_on_error=1 native tsan -DZR_TSAN=ON
}

# Each fuzz target for a short fixed time; a crash, leak, timeout or sanitizer report fails
# the run. The ordinary suite is not run again here: building it proves the clang build.
fuzz() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZR_WERROR=ON -DZR_FUZZ=ON -DZR_FUZZ_SECONDS="${ZR_FUZZ_SECONDS:-25}" >/dev/null
  cmake --build build/fuzz -j "$jobs"
  (cd build/fuzz && ctest --output-on-failure -j "$jobs" -L fuzz) || status=1
}

cross() { # name, toolchain
  cmake -S . -B "build/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2" >/dev/null
  cmake --build "build/$1" -j "$jobs"
}

# A Release build as a user makes it (warnings stay warnings): at -O3 GCC 12 reports false
# array-bounds errors inside the standard library, which must never stop a user's build.
release() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_WERROR=OFF >/dev/null
  cmake --build build/release -j "$jobs"
}

cross win32 mingw-i686.cmake
cross win64 mingw-x86_64.cmake
release
native linux
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  native asan -DZR_SANITIZE=ON
tsan
fuzz

exit $status
