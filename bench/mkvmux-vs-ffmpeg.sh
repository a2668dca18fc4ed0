#!/usr/bin/env bash
# mkvmux against `ffmpeg -c copy -f matroska`, side by side in one run, on the 1080p MP4 that
# bench/run.sh makes and on its video as a raw Annex B stream:
#   bash bench/mkvmux-vs-ffmpeg.sh [WORKDIR]
# Prints the best wall time and the peak memory (maximum resident set) of each over ROUNDS
# alternating rounds (default 5), their ratios, and two floors measured in the same run:
# cp of the input, and FFmpeg's demuxer reading the input with no output.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/dev/shm/zrmkvsink-bench}
rounds=${ROUNDS:-5}
frames=${FRAMES:-1500}
mkdir -p "$work"

# MKVMUX names another mkvmux to measure; by default the one of this tree, built in Release.
mkvmux=${MKVMUX:-}
if [ -z "$mkvmux" ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  if ! cmake --build build/bench --target mkvmux >/dev/null 2>&1; then
    echo "mkvmux is not part of this tree yet: nothing to compare" >&2
    exit 1
  fi
  mkvmux=$(find build/bench -type f -name mkvmux -perm -u+x | head -1)
fi

ff() { ffmpeg -nostdin -v error -y "$@"; }
mp4="$work/1080p-$frames.mp4"
if [ ! -s "$mp4" ]; then
  echo "making $mp4 (1080p25 H.264 at 40 Mbit/s, AAC)..."
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -frames:v "$frames" -vf "noise=alls=16:allf=t+u" -c:v libx264 -preset ultrafast -b:v 40M \
    -maxrate 40M -bufsize 40M -g 50 -threads 8 -c:a aac -b:a 128k -shortest "$mp4"
fi
raw="$work/1080p-$frames.h264"
[ -s "$raw" ] || ff -i "$mp4" -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 "$raw"

# measure COMMAND...: prints "seconds peak_kib" for one run.
measure() {
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -f "%M" -o "$work/peak" "$@" >/dev/null 2>"$work/err"; then
    cat "$work/err" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$work/peak")"
}

# best NAME COMMAND...: keeps the least time and the least peak of the rounds in globals.
declare -A best_time best_peak
best() {
  local name=$1
  shift
  read -r t m < <(measure "$@")
  if [ -z "${best_time[$name]:-}" ] || awk -v a="$t" -v b="${best_time[$name]}" 'BEGIN { exit !(a < b) }'; then
    best_time[$name]=$t
  fi
  if [ -z "${best_peak[$name]:-}" ] || [ "$m" -lt "${best_peak[$name]}" ]; then
    best_peak[$name]=$m
  fi
}

packets() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

compare() { # label input mkvmux-args... -- ffmpeg-input-args...
  local label=$1 input=$2
  shift 2
  local margs=() fargs=()
  while [ "$1" != "--" ]; do margs+=("$1"); shift; done
  shift
  fargs=("$@")
  local out="$work/out-$label"
  best_time=() best_peak=()
  for ((r = 0; r < rounds; r++)); do
    rm -f "$out-mkvmux.mkv" "$out-ffmpeg.mkv" "$out.cp"
    best mkvmux "$mkvmux" "${margs[@]}" "$input" -o "$out-mkvmux.mkv"
    best ffmpeg ffmpeg -nostdin -v error -y "${fargs[@]}" -i "$input" -map 0 -c copy -f matroska "$out-ffmpeg.mkv"
    best cp cp "$input" "$out.cp"
    best demux ffmpeg -nostdin -v error "${fargs[@]}" -i "$input" -map 0 -c copy -f null -
  done
  local size
  size=$(stat -c %s "$input")
  echo
  echo "== $label: $(basename "$input"), $((size / 1000000)) MB; best of $rounds rounds"
  printf "  %-34s %8s s  %8s MiB peak\n" "mkvmux" "${best_time[mkvmux]}" "$((best_peak[mkvmux] / 1024))"
  printf "  %-34s %8s s  %8s MiB peak\n" "ffmpeg -c copy -f matroska" "${best_time[ffmpeg]}" "$((best_peak[ffmpeg] / 1024))"
  printf "  %-34s %8s s  %8s MiB peak\n" "floor: cp of the input" "${best_time[cp]}" "$((best_peak[cp] / 1024))"
  printf "  %-34s %8s s  %8s MiB peak\n" "floor: ffmpeg demuxing, no output" "${best_time[demux]}" "$((best_peak[demux] / 1024))"
  awk -v mt="${best_time[mkvmux]}" -v ft="${best_time[ffmpeg]}" -v mm="${best_peak[mkvmux]}" -v fm="${best_peak[ffmpeg]}" \
    'BEGIN { printf "  mkvmux / ffmpeg: wall time %.2fx, peak memory %.2fx (targets <= 0.50)\n", mt / ft, mm / fm }'
  echo "  video packets: input $(packets "$input"), mkvmux $(packets "$out-mkvmux.mkv"), ffmpeg $(packets "$out-ffmpeg.mkv")"
  rm -f "$out-mkvmux.mkv" "$out-ffmpeg.mkv" "$out.cp"
}

compare mp4 "$mp4" --
compare annexb "$raw" --fps 25 -- -framerate 25
