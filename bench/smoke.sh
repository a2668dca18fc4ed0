#!/usr/bin/env bash
# The benchmark's smoke form for the test suite: sinkbench runs both of its modes to the end
# on inputs of a second. Its figures are not judged here (bench/run.sh is for that).
set -euo pipefail
sinkbench=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 1 -c:v libx264 -preset ultrafast -g 10 -threads 1 -c:a aac -b:a 64k -shortest "$work/in.mp4"
ff -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 1 -c:a libopus -b:a 32k "$work/in.webm"
"$sinkbench" throughput "$work/in.mp4" "$work" > "$work/throughput.txt"
"$sinkbench" overhead "$work/in.mp4" "$work/in.webm" > "$work/overhead.txt"
cat "$work/throughput.txt" "$work/overhead.txt"
grep -q "Write calls" "$work/throughput.txt"
[ "$(grep -c "overhead" "$work/overhead.txt")" -eq 2 ]
