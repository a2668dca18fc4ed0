#!/usr/bin/env bash
# mkvmux against `ffmpeg -c copy -f matroska`, side by side in one run, on three inputs made
# here: a 300 MB 1080p H.264 stream as raw Annex B, the same in MP4 (with AAC), and an hour of
# 96x64 video with AAC (about 259,000 small packets). Then the sink's own memory at two bit
# rates and over a 24-hour recording of small frames (sinkbench memory).
#   bash bench/mkvmux-vs-ffmpeg.sh [WORKDIR]
# WORKDIR should be a tmpfs (default /dev/shm/zrmkvsink-bench); every output goes there.
# Every command runs on one core (taskset -c 0), in ROUNDS alternating rounds (default 7), and
# each figure is the median of its rounds. The floor is FFmpeg's demuxer reading the same input
# with no output (-c copy -f null); "above the floor" is a command's time minus the floor's.
# MKVMUX=PATH measures another mkvmux binary; FRAMES and MINUTES make shorter inputs;
# MEMORY=0 leaves out the sink's memory.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/dev/shm/zrmkvsink-bench}
rounds=${ROUNDS:-7}
frames=${FRAMES:-1500}
minutes=${MINUTES:-60}
core=${CORE:-0}
mkdir -p "$work"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --target mkvmux sinkbench >/dev/null
mkvmux=${MKVMUX:-$(find build/bench -type f -name mkvmux -perm -u+x | head -1)}
sinkbench=$(find build/bench -type f -name sinkbench -perm -u+x | head -1)

ff() { ffmpeg -nostdin -v error -y "$@"; }
mp4="$work/1080p-$frames.mp4"
if [ ! -s "$mp4" ]; then
  echo "making $mp4 (1080p25 H.264 at 40 Mbit/s, AAC)..."
  # Noise keeps the pictures from compressing away, so frames are as large as a camera's.
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -frames:v "$frames" -vf "noise=alls=16:allf=t+u" -c:v libx264 -preset ultrafast -b:v 40M \
    -maxrate 40M -bufsize 40M -g 50 -threads 8 -c:a aac -b:a 128k -shortest "$mp4"
fi
raw="$work/1080p-$frames.h264"
[ -s "$raw" ] || ff -i "$mp4" -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 "$raw"
small="$work/96x64-${minutes}min.mp4"
if [ ! -s "$small" ]; then
  echo "making $small ($minutes minutes of 96x64 H.264 at 25 fps, AAC at 48 kHz)..."
  ff -f lavfi -i "testsrc2=size=96x64:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t $((minutes * 60)) -c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 64k -shortest "$small"
fi
uhd="$work/2160p-params.mp4" # parameter sets of a 2160p stream, for the sink's memory
[ -s "$uhd" ] || ff -f lavfi -i "testsrc2=size=3840x2160:rate=25" -frames:v 2 -c:v libx264 \
  -preset ultrafast "$uhd"

# measure COMMAND...: prints "seconds peak_kib" for one run on the chosen core.
measure() {
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -f "%M" -o "$work/peak" taskset -c "$core" "$@" >/dev/null 2>"$work/err"; then
    cat "$work/err" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -1 "$work/peak")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

packets() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | awk '{ s += $1 } END { print s }'; }

declare -A summary
compare() { # label input mkvmux-args... -- ffmpeg-input-args...
  local label=$1 input=$2
  shift 2
  local margs=() fargs=()
  while [ "$1" != "--" ]; do margs+=("$1"); shift; done
  shift
  fargs=("$@")
  local out="$work/out-$label"
  local -a mt mp ft fp dt dp ct
  for ((r = 0; r < rounds; r++)); do
    rm -f "$out-mkvmux.mkv" "$out-ffmpeg.mkv" "$out-cp"
    read -r t m < <(measure "$mkvmux" "${margs[@]}" "$input" -o "$out-mkvmux.mkv")
    mt+=("$t") mp+=("$m")
    read -r t m < <(measure ffmpeg -nostdin -v error -y "${fargs[@]}" -i "$input" -map 0 -c copy \
      -f matroska "$out-ffmpeg.mkv")
    ft+=("$t") fp+=("$m")
    read -r t m < <(measure ffmpeg -nostdin -v error "${fargs[@]}" -i "$input" -map 0 -c copy -f null -)
    dt+=("$t") dp+=("$m")
    # The input's bytes read and written once, as no remux can beat: its wall is the copy's.
    read -r t m < <(measure cp "$input" "$out-cp")
    ct+=("$t")
  done
  local m_t m_p f_t f_p d_t d_p c_t
  m_t=$(printf '%s\n' "${mt[@]}" | median) m_p=$(printf '%s\n' "${mp[@]}" | median)
  f_t=$(printf '%s\n' "${ft[@]}" | median) f_p=$(printf '%s\n' "${fp[@]}" | median)
  d_t=$(printf '%s\n' "${dt[@]}" | median) d_p=$(printf '%s\n' "${dp[@]}" | median)
  c_t=$(printf '%s\n' "${ct[@]}" | median)
  echo
  echo "== $label: $(basename "$input"), $(($(stat -L -c %s "$input") / 1000000)) MB, $(packets "$input") packets; median of $rounds rounds on core $core"
  printf "  %-36s %8.3f s  %8d KiB peak\n" "mkvmux" "$m_t" "$m_p"
  printf "  %-36s %8.3f s  %8d KiB peak\n" "ffmpeg -c copy -f matroska" "$f_t" "$f_p"
  printf "  %-36s %8.3f s  %8d KiB peak\n" "floor: ffmpeg -c copy -f null" "$d_t" "$d_p"
  printf "  %-36s %8.3f s\n" "copy: cp of the input" "$c_t"
  echo "  packets written: mkvmux $(packets "$out-mkvmux.mkv"), ffmpeg $(packets "$out-ffmpeg.mkv")"
  summary[$label]=$(awk -v mt="$m_t" -v ft="$f_t" -v dt="$d_t" -v mp="$m_p" -v fp="$f_p" -v ct="$c_t" \
    'BEGIN { above = ft - dt; printf "%6.2f  %6.2f  %6.2f  %8.3f s  %6.2f", mt / ft, (above > 0 ? (mt - dt) / above : 0), mp / fp, dt, ct / ft }')
  rm -f "$out-mkvmux.mkv" "$out-ffmpeg.mkv" "$out-cp"
}

compare annexb "$raw" --fps 25 -- -framerate 25
compare mp4 "$mp4" --
compare small "$small" --

echo
echo "### mkvmux / ffmpeg (targets: mux above the floor <= 0.50 on all three, wall <= 0.50 on MP4, peak <= 0.80;"
echo "    cp: the wall of copying the input, over ffmpeg's: what reading and writing the bytes alone costs)"
printf "  %-44s %6s  %6s  %6s  %10s  %6s\n" "input" "wall" "mux" "peak" "floor" "cp"
printf "  %-44s %s\n" "1080p H.264, raw Annex B" "${summary[annexb]}"
printf "  %-44s %s\n" "the same in MP4" "${summary[mp4]}"
printf "  %-44s %s\n" "$minutes min of 96x64 video + AAC" "${summary[small]}"

if [ "${MEMORY:-1}" != 0 ]; then
  echo
  echo "### The sink's own memory (heap in use beyond what the host holds; synthetic frames)"
  "$sinkbench" memory "$mp4" 40000000 60 "1080p at 40 Mbit/s, 60 s"
  "$sinkbench" memory "$uhd" 120000000 60 "2160p at 120 Mbit/s, 60 s"
  "$sinkbench" memory "$small" 40000 86400 "96x64 at 40 kbit/s, 24 h"
fi
