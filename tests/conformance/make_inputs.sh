#!/bin/sh
# Makes every input of the conformance suite into the folder $1 (as conf-NAME), side by
# side.
set -e
dir=$1
mkdir -p "$dir"
here=$(dirname "$0")
for name in h264.mp4 h264-raw.h264 h264-raw-ref.mp4 hevc.mkv hevc-raw.hevc hevc-raw-ref.mp4 \
    hevc-hdr10.mkv \
    vp8.webm vp9.webm av1.mkv mpeg1.mpg mpeg2.ts mpeg4.avi mjpeg.mkv aac.aac mp3.mp3 mp2.mp2 ac3.ac3 \
    eac3.eac3 flac.flac opus.ogg vorbis.mkv pcm16.wav pcm24.wav float.wav srt.srt ass.ass \
    av.mkv movtext.mp4 long.ts gap.mkv gop2.mp4 opus-trim.webm aac-trim.mp4 \
    vorbis-trim.ogg anamorphic-h264.mp4 anamorphic-mpeg2.mpg \
    rotated.mp4 languages.mp4 titles.mkv adpcm.mkv webvtt.vtt aac-latm.ts segment.mkv; do
    echo "$dir/conf-$name"
done | xargs -P "$(nproc)" -n 1 sh "$here/make_input.sh"
