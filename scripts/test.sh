#!/usr/bin/env bash
# Sets up the machine, builds every build and runs every test:
#   build/linux  native build, all tests
#   build/asan   AddressSanitizer + UndefinedBehaviorSanitizer, all tests
#   build/tsan   ThreadSanitizer, the tests that drive the sink and the platform's queues
#                and clock from several threads
#   build/win32  mingw-w64 i686 cross-build (the shipped 32-bit DLL)
#   build/win64  mingw-w64 x86_64 cross-build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
status=0

native() { # name, extra cmake args...
  local dir=build/$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
}

# Only what runs on several threads: the sink's concurrency and finalization tests, and the
# event queues, work queues, async results and clock they stand on. halt_on_error makes the
# first race fail the run.
tsan() {
  local dir=build/tsan
  local tests='^(Concurrency|Finalization|EventQueue|PresentationClock|WorkItems|AsyncResult)\.'
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_TSAN=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target test_sink test_mfplatform test_platform
  (cd "$dir" && TSAN_OPTIONS=halt_on_error=1 \
    ctest --output-on-failure --no-tests=error -j "$jobs" -R "$tests") || status=1
}

cross() { # name, toolchain
  cmake -S . -B "build/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2" >/dev/null
  cmake --build "build/$1" -j "$jobs"
}

cross win32 mingw-i686.cmake
cross win64 mingw-x86_64.cmake
native linux
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  native asan -DZR_SANITIZE=ON
tsan

exit $status
