#!/usr/bin/env bash
# Runs the sink benchmarks by hand (CI does not):
#   bash bench/run.sh [WORKDIR]
# WORKDIR should be a tmpfs (default /dev/shm/zrmkvsink-bench). It makes its inputs there
# with ffmpeg and libx264 (a 60 s 1080p H.264 stream of about 300 MB with AAC, a 5 s Opus
# file, a 2 s H.264 file), builds build/bench (Release) and prints every figure side by side
# with its floor or peer. FRAMES=250 makes a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/dev/shm/zrmkvsink-bench}
frames=${FRAMES:-1500}
mkdir -p "$work"

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --target sinkbench >/dev/null

ff() { ffmpeg -nostdin -v error -y "$@"; }
big="$work/1080p-$frames.mp4"
if [ ! -s "$big" ]; then
  echo "making $big (1080p25 H.264 at 40 Mbit/s, AAC)..."
  # Noise keeps the pictures from compressing away, so frames are as large as a camera's.
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -frames:v "$frames" -vf "noise=alls=16:allf=t+u" -c:v libx264 -preset ultrafast -b:v 40M \
    -maxrate 40M -bufsize 40M -g 50 -threads 8 -c:a aac -b:a 128k -shortest "$big"
fi
ff -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 5 -c:a libopus -b:a 64k "$work/opus-5s.webm"
ff -f lavfi -i "testsrc2=size=1280x720:rate=25" -t 2 -c:v libx264 -preset veryfast -g 25 \
  "$work/h264-2s.mp4"

echo
echo "### The sink alone: throughput, Write calls, copies"
build/bench/bench/sinkbench throughput "$big" "$work"
echo
echo "### File overhead: output size beyond its blocks (payloads and block headers)"
build/bench/bench/sinkbench overhead "$work/opus-5s.webm" "$work/h264-2s.mp4"
