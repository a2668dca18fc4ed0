#!/usr/bin/env bash
# The demo: sets the machine up (Debian packages, when run as root), builds the sink module
# and mkvmux, and muxes the bundled sample (samples/demo.mp4 and samples/demo.srt: H.264,
# AAC and subtitles) into demo.mkv, or into the file named by $1. Then it shows what it
# wrote, as ffprobe reads it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
output=${1:-$root/demo.mkv}

bash scripts/setup.sh
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux --target mkvmux -j "$(nproc)" >/dev/null
build/linux/tools/mkvmux/mkvmux --demo "$output"
ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height,sample_rate,channels:format=format_name,duration,size \
  -of compact=p=0 "$output"
