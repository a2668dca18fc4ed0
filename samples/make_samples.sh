#!/usr/bin/env bash
# Makes the bundled demo sample from FFmpeg's test sources: five seconds of H.264 (x264,
# with B-frames) and AAC in an MP4 file, and a subtitle file to go with it. The files are
# committed; run this only to make them again.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -nostdin -v error -y \
  -f lavfi -i "testsrc2=size=640x360:rate=25:duration=5" \
  -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=5" \
  -c:v libx264 -preset medium -crf 30 -bf 3 -g 50 -threads 1 -pix_fmt yuv420p \
  -c:a aac -b:a 96k -ac 2 \
  -map_metadata -1 -flags +bitexact -fflags +bitexact -movflags +faststart \
  -metadata:s:a:0 language=eng demo.mp4
cat > demo.srt <<'SRT'
1
00:00:00,500 --> 00:00:02,000
This is the ZRMkvSink demo.

2
00:00:02,200 --> 00:00:04,000
H.264 video, AAC audio and these subtitles,
muxed through the Matroska media sink.

3
00:00:04,100 --> 00:00:04,900
The end.
SRT
ls -l demo.mp4 demo.srt
