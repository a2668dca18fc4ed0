#!/bin/sh
# Makes the seed corpora of the fuzz targets (corpus/NAME) from real streams that ffmpeg
# encodes here: H.264 (libx264, several profiles), H.265 (libx265, 8 and 10 bit, with HRD
# parameters), MPEG-1/2 video sequence headers, AV1 (libaom), AAC and Opus audio. Each seed is a few KB: the
# parameter sets and the first frames, wrapped in the input form each target reads (see
# make_corpus.py). Needs ffmpeg and python3; rerun after a target's input form changes.
set -e
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
enc() { ffmpeg -nostdin -v error -y -threads 1 -flags +bitexact -fflags +bitexact "$@"; }
src="-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4"
enc $src -c:v libx264 -profile:v baseline -pix_fmt yuv420p -f h264 "$work/baseline.h264"
enc $src -c:v libx264 -profile:v high -pix_fmt yuv420p -bf 2 -x264-params aud=1 -f h264 \
    "$work/high.h264"
enc $src -c:v libx264 -profile:v high444 -pix_fmt yuv444p -x264-params nal-hrd=vbr:bitrate=200:vbv-maxrate=300:vbv-bufsize=300 \
    -f h264 "$work/high444.h264"
enc $src -c:v libx265 -pix_fmt yuv420p -x265-params log-level=error -f hevc "$work/main.hevc"
enc $src -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error:hrd=1:vbv-maxrate=300:vbv-bufsize=300:repeat-headers=1 \
    -f hevc "$work/main10.hevc"
enc $src -c:v libx265 -pix_fmt yuv444p -x265-params log-level=error:scaling-list=default:bframes=0 \
    -f hevc "$work/rext.hevc"
enc $src -c:v mpeg1video -f mpeg1video "$work/video.m1v"
enc $src -c:v mpeg2video -f mpeg2video "$work/video.m2v"
enc -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 -c:a aac -b:a 64k -ac 2 \
    -f adts "$work/audio.aac"
enc $src -c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p -f obu "$work/aom.obu"
enc $src -c:v libaom-av1 -cpu-used 8 -pix_fmt yuv444p10le -f obu "$work/aom10.obu"
enc -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.25 -c:a libopus -b:a 32k \
    -f opus "$work/audio.opus"
python3 make_corpus.py "$work" corpus
