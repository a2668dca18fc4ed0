#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz (clang-14 with libclang-rt-14-dev).
#
#   bash scripts/fuzz.sh run [SECONDS] [TARGET...]
#       Builds build/fuzz and runs every target (or the ones named) at once, one worker
#       each, for SECONDS (default 600). The corpus grows in build/fuzz-campaign/NAME/corpus;
#       an input that fails lands in build/fuzz-campaign/NAME/artifacts. Prints each
#       target's executions per second and total executions.
#   bash scripts/fuzz.sh coverage [TARGET...]
#       Builds build/fuzzcov with source-based coverage, replays the committed seeds, the
#       regression inputs and the campaign's corpus, and prints llvm-cov's line coverage
#       of the files each target drives.
#   bash scripts/fuzz.sh one BINARY NAME SECONDS WORKDIR
#       One short run, as the test suite makes it: fails on any crash, leak, timeout or
#       sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# The build of the fuzz targets (another one lets a campaign run while this one is rebuilt).
builddir=${FUZZ_BUILD:-build/fuzz}
fuzzdir=$root/tests/fuzz

# The source files each target drives, for the coverage report.
driven() {
  case $1 in
  hevc) echo src/codec/hevcparser.cpp src/codec/hevcconfig.cpp src/codec/nalunit.cpp \
    src/codec/bitreader.cpp ;;
  avc) echo src/codec/avcconfig.cpp src/codec/codecprivate.cpp src/codec/videotrack.cpp ;;
  mediatype) echo src/codec/mediatype.cpp src/codec/videotrack.cpp src/codec/audiotrack.cpp \
    src/codec/codecprivate.cpp src/codec/formatblock.cpp src/codec/waveformat.cpp \
    src/mf/mfmkvstream.cpp ;;
  startcodes) echo src/codec/startcodes.cpp ;;
  session) echo src/mf/mfmkvsink.cpp src/mf/mfmkvstream.cpp src/mux/zrmkvmux.cpp \
    src/mux/zrmkvmuxinputpin.cpp src/codec/framing.cpp src/mux/zrmkvmuxoutputpin.cpp \
    src/io/streamwriter.cpp ;;
  *) ls src/codec/*"$1"*.cpp src/mux/*"$1"*.cpp 2>/dev/null | tr '\n' ' ' ;;
  esac
}

targets_or_all() {
  if [ $# -gt 0 ]; then
    echo "$@"
  else
    # On one line: the callers read the names with one `read -a`.
    for f in "$fuzzdir"/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done | tr '\n' ' '
  fi
}

seeds() { # name: the committed input folders of a target
  for d in "$fuzzdir/corpus/$1" "$fuzzdir/regressions/$1"; do
    [ -d "$d" ] && echo "$d"
  done
  return 0
}

dict_option() {
  [ -f "$fuzzdir/$1.dict" ] && echo "-dict=$fuzzdir/$1.dict"
  return 0
}

configure() { # dir, extra cmake args
  local dir=$1
  shift
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZR_WERROR=ON -DZR_FUZZ=ON "$@" >/dev/null
}

build_targets() { # dir, names
  local dir=$1
  shift
  local list=()
  for t in "$@"; do list+=("fuzz_$t"); done
  cmake --build "$dir" --target "${list[@]}"
}

# Figures from libFuzzer's final statistics.
report_stats() { # name, log
  local execs rate
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$2" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$2" | tail -1)
  printf '%-12s %10s exec/s %14s executions\n' "$1" "${rate:-?}" "${execs:-?}"
}

one() { # binary, name, seconds, workdir
  local binary=$1 name=$2 seconds=$3 work=$4
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  local status=0
  # shellcheck disable=SC2046
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" $(dict_option "$name") \
    "$work/corpus" $(seeds "$name") >"$work/log" 2>&1 || status=$?
  if [ $status -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$work/log"; then
    tail -n 60 "$work/log"
    echo "fuzz target $name failed (status $status); inputs in $work/artifacts" >&2
    return 1
  fi
  report_stats "$name" "$work/log"
}

run() { # [seconds] [names]
  local seconds=600
  if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
  fi
  local names
  read -r -a names <<<"$(targets_or_all "$@")"
  configure "$builddir"
  build_targets "$builddir" "${names[@]}"
  local pids=() status=0
  for t in "${names[@]}"; do
    local work=build/fuzz-campaign/$t
    mkdir -p "$work/corpus" "$work/artifacts"
    # shellcheck disable=SC2046
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$builddir"/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" $(dict_option "$t") \
      "$work/corpus" $(seeds "$t") >"$work/log" 2>&1 &
    pids+=($!)
  done
  for i in "${!names[@]}"; do
    wait "${pids[$i]}" || { status=1; echo "${names[$i]}: failed, see build/fuzz-campaign/${names[$i]}/log" >&2; }
  done
  for t in "${names[@]}"; do report_stats "$t" "build/fuzz-campaign/$t/log"; done
  return $status
}

coverage() { # [names]
  local names
  read -r -a names <<<"$(targets_or_all "$@")"
  configure build/fuzzcov -DZR_FUZZ_COVERAGE=ON
  build_targets build/fuzzcov "${names[@]}"
  for t in "${names[@]}"; do
    local work=build/fuzzcov/profiles/$t
    rm -rf "$work"
    mkdir -p "$work"
    local inputs
    inputs=$(seeds "$t")
    [ -d "build/fuzz-campaign/$t/corpus" ] && inputs="$inputs build/fuzz-campaign/$t/corpus"
    # shellcheck disable=SC2086
    LLVM_PROFILE_FILE="$work/%p.profraw" build/fuzzcov/tests/fuzz/fuzz_"$t" -runs=0 $inputs \
      >"$work/log" 2>&1
    llvm-profdata-14 merge -sparse "$work"/*.profraw -o "$work/merged.profdata"
    echo "== $t"
    # shellcheck disable=SC2046
    llvm-cov-14 report build/fuzzcov/tests/fuzz/fuzz_"$t" -instr-profile="$work/merged.profdata" \
      $(driven "$t") | awk '$1 != "Filename" && NF >= 13 {
        printf "  %-24s %6s lines %6s missed  %8s\n", $1, $8, $9, $10 }'
  done
}

command=${1:-run}
shift || true
case $command in
one) one "$@" ;;
run) run "$@" ;;
coverage) coverage "$@" ;;
*)
  echo "usage: $0 run [SECONDS] [TARGET...] | coverage [TARGET...] | one BINARY NAME SECONDS DIR" >&2
  exit 2
  ;;
esac
