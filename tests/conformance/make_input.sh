#!/bin/sh
# Makes one input of the conformance suite with FFmpeg's encoders from its test sources:
# the case is the file name without its folder and extension (h264.mp4, aac.aac, ...), $1
# the file to write. Two seconds of 320x240 video at 25 fps or of a 48 kHz stereo tone,
# bit-exact and single-threaded. The file appears whole or not at all.
set -e
out=$1
name=$(basename "$out")
name=${name#conf-}
mkdir -p "$(dirname "$out")"
tmp="$out.part.${name##*.}"
trap 'rm -f "$tmp"' EXIT
V="-f lavfi -i testsrc2=size=320x240:rate=25:duration=2"
A="-f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=48000:duration=2 -ac 2"
X="-flags +bitexact -fflags +bitexact -map_metadata -1 -threads 1"
X265="-x265-params log-level=error:pools=none:frame-threads=1"
enc() { ffmpeg -nostdin -v error -y "$@" $X "$tmp"; }
case "$name" in
h264.mp4) enc $V -c:v libx264 -bf 3 -g 25 ;;
h264-raw.h264 | h264-raw-ref.mp4) enc $V -c:v libx264 -bf 3 -g 25 -r 25 ;;
hevc.mkv) enc $V -c:v libx265 $X265 -g 25 ;;
hevc-raw.hevc | hevc-raw-ref.mp4) enc $V -c:v libx265 $X265 -g 25 ;;
hevc-hdr10.mkv)
    # 10-bit HDR10: the colour description from the encoder, then the mastering display and
    # light levels as a Matroska file carries them, added by mkvmerge.
    enc $V -pix_fmt yuv420p10le -c:v libx265 $X265 -g 25 -color_primaries bt2020 \
        -color_trc smpte2084 -colorspace bt2020nc -color_range tv
    mkvmerge -q -o "$tmp.hdr.mkv" --max-content-light 0:1000 --max-frame-light 0:400 \
        --chromaticity-coordinates 0:0.68,0.32,0.265,0.69,0.15,0.06 \
        --white-colour-coordinates 0:0.3127,0.329 --max-luminance 0:1000 \
        --min-luminance 0:0.0001 "$tmp"
    mv -f "$tmp.hdr.mkv" "$tmp" ;;
vp8.webm) enc $V -c:v libvpx -b:v 400k -g 25 ;;
vp9.webm) enc $V -c:v libvpx-vp9 -b:v 400k -g 25 -row-mt 0 ;;
av1.mkv) enc $V -c:v libaom-av1 -cpu-used 8 -b:v 400k -g 25 ;;
mpeg1.mpg) enc $V -c:v mpeg1video -b:v 800k -g 12 -f mpeg ;;
mpeg2.ts) enc $V -c:v mpeg2video -b:v 800k -g 12 -bf 2 ;;
mpeg4.avi) enc $V -c:v mpeg4 -q:v 4 -g 12 ;;
mjpeg.mkv) enc $V -c:v mjpeg -q:v 4 ;;
aac.aac) enc $A -c:a aac -b:a 128k ;;
aac-latm.ts) enc $A -c:a aac -b:a 128k -mpegts_flags latm ;;
mp3.mp3) enc $A -c:a libmp3lame -b:a 128k -write_xing 0 ;;
mp2.mp2) enc $A -c:a mp2 -b:a 192k ;;
ac3.ac3) enc $A -c:a ac3 -b:a 192k ;;
eac3.eac3) enc $A -c:a eac3 -b:a 192k ;;
flac.flac) enc $A -c:a flac ;;
opus.ogg) enc $A -c:a libopus -b:a 96k ;;
# Two seconds are not a whole number of Opus frames: the WebM's last block trims its end.
opus-trim.webm) enc $A -c:a libopus -b:a 96k ;;
aac-trim.mp4) enc $A -c:a aac -b:a 128k ;;
# 2.0123 s: the Ogg's last Vorbis packet ends inside its frame.
vorbis-trim.ogg) enc -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2.0123 -ac 2 \
    -c:a libvorbis -q:a 4 ;;
vorbis.mkv) enc $A -c:a libvorbis -q:a 4 ;;
pcm16.wav) enc $A -c:a pcm_s16le ;;
pcm24.wav) enc $A -c:a pcm_s24le ;;
float.wav) enc $A -c:a pcm_f32le ;;
srt.srt)
    printf '1\n00:00:00,250 --> 00:00:00,900\nOne\n\n2\n00:00:01,000 --> 00:00:01,600\nTwo, on\ntwo lines\n\n3\n00:00:01,700 --> 00:00:01,950\nThree\n' >"$tmp" ;;
ass.ass)
    printf '1\n00:00:00,250 --> 00:00:00,900\n{\\i1}One{\\i0}\n\n2\n00:00:01,000 --> 00:00:01,600\nTwo\n' >"$tmp.srt"
    ffmpeg -nostdin -v error -y -i "$tmp.srt" -c:s ass $X "$tmp"
    rm -f "$tmp.srt" ;;
av.mkv) enc $V $A -c:v libx264 -bf 2 -g 25 -c:a aac -b:a 128k ;;
movtext.mp4) printf '1\n00:00:00,250 --> 00:00:00,900\nOne\n' >"$tmp.srt"
    enc $V -i "$tmp.srt" -c:v libx264 -c:s mov_text
    rm -f "$tmp.srt" ;;
anamorphic-h264.mp4) enc $V -c:v libx264 -g 25 -vf setsar=32/27 -metadata:s:v:0 language=jpn \
    -metadata:s:v:0 title="映像 (anamorphic)" ;;
anamorphic-mpeg2.mpg) enc $V -c:v mpeg2video -b:v 800k -g 12 -aspect 16:9 -f mpeg ;;
rotated.mp4)
    # A phone held upright: the picture turned by the track's display matrix, which the
    # encoding step's -map_metadata would drop, so a copy adds it.
    enc $V $A -c:v libx264 -g 25 -c:a aac -b:a 128k
    ffmpeg -nostdin -v error -y -i "$tmp" -map 0 -c copy -metadata:s:v:0 rotate=90 \
        -flags +bitexact -fflags +bitexact "$tmp.turned.mp4"
    mv -f "$tmp.turned.mp4" "$tmp" ;;
languages.mp4)
    # Two audio languages, the second not the default, and forced German subtitles.
    printf '1\n00:00:00,250 --> 00:00:00,900\nEins\n' >"$tmp.srt"
    enc $V $A -f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 -i "$tmp.srt" \
        -map 0 -map 1 -map 2 -map 3 -c:v libx264 -g 25 -c:a aac -b:a 96k -c:s mov_text \
        -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -metadata:s:s:0 language=ger \
        -disposition:a:1 0 -disposition:s:0 forced
    rm -f "$tmp.srt" ;;
titles.mkv)
    # A title on every track, a language on each, and a commentary track.
    printf '1\n00:00:00,250 --> 00:00:00,900\nOne\n' >"$tmp.srt"
    enc $V $A -f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 -i "$tmp.srt" \
        -map 0 -map 1 -map 2 -map 3 -c:v libx264 -g 25 -c:a aac -b:a 96k -c:s srt \
        -metadata:s:v:0 title="Bild — ビデオ" -metadata:s:a:0 title="Hauptton" \
        -metadata:s:a:0 language=ger -metadata:s:a:1 title="Kommentar des Regisseurs" \
        -metadata:s:a:1 language=ger -disposition:a:1 comment \
        -metadata:s:s:0 title="Untertitel für Hörgeschädigte" -metadata:s:s:0 language=ger \
        -disposition:s:0 hearing_impaired
    rm -f "$tmp.srt" ;;
webvtt.vtt)
    printf 'WEBVTT\n\n00:00:00.250 --> 00:00:00.900\nOne <i>cue</i>\n\n00:00:01.000 --> 00:00:01.600\nTwo, on\ntwo lines\n' >"$tmp" ;;
adpcm.mkv) enc $V $A -c:v libx264 -g 25 -c:a adpcm_ima_wav ;;
gap.mkv)
    # Twelve seconds of video and PCM sound whose sound stops from 3 s to 9 s, as a muted
    # microphone's does: its packets keep their times, so the stream jumps forward.
    enc -f lavfi -i testsrc2=size=320x240:rate=25:duration=12 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 \
        -af "aselect='not(between(t,3,9))'" -c:v libx264 -g 25 -c:a pcm_s16le ;;
gop2.mp4)
    # Nine seconds of H.264 in groups of two seconds, with sound.
    enc -f lavfi -i testsrc2=size=320x240:rate=25:duration=9 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=9 -c:v libx264 -g 50 -bf 2 \
        -c:a aac -b:a 96k ;;
long.ts) enc -f lavfi -i testsrc2=size=320x240:rate=25:duration=12 -c:v libx264 -g 25 -bf 2 ;;
segment.mkv)
    # What mkvmerge gives a file: a title, two chapters, tags of the file, an ASS track whose
    # style names DejaVu Sans with that font attached (Debian's fonts-dejavu-core, whose
    # licence lets it be copied; copied here, never committed), and a cover picture.
    font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    [ -r "$font" ] || { echo "$font is missing (fonts-dejavu-core)" >&2; exit 1; }
    enc $V -c:v libx264 -bf 2 -g 25 -f matroska
    mv -f "$tmp" "$tmp.video.mkv"
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=1 -frames:v 1 \
        -c:v mjpeg $X "$tmp.cover.jpg"
    printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n%s\n%s\n\n[Events]\n%s\n%s\n%s\n' \
        'Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Italic, Alignment, MarginV' \
        'Style: Default,DejaVu Sans,28,&H0000FFFF,0,0,2,10' \
        'Format: Layer, Start, End, Style, Text' \
        'Dialogue: 0,0:00:00.20,0:00:00.90,Default,Eins ü' \
        'Dialogue: 0,0:00:01.00,0:00:01.80,Default,{\\b1}Zwei{\\b0}' >"$tmp.ass"
    printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=Anfang\nCHAPTER02=00:00:01.200\nCHAPTER02NAME=Zweiter Teil ä\n' \
        >"$tmp.chapters.txt"
    printf '<?xml version="1.0"?>\n<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>%s%s</Tag></Tags>\n' \
        '<Simple><Name>ARTIST</Name><String>Die Testkapelle</String></Simple>' \
        '<Simple><Name>COMMENT</Name><String>Konformität</String></Simple>' >"$tmp.tags.xml"
    mkvmerge -q -o "$tmp" --title 'Ein Titel ü' --chapters "$tmp.chapters.txt" \
        --global-tags "$tmp.tags.xml" \
        --attachment-mime-type font/ttf --attach-file "$font" \
        --attachment-mime-type image/jpeg --attachment-name cover.jpg \
        --attach-file "$tmp.cover.jpg" "$tmp.video.mkv" "$tmp.ass"
    rm -f "$tmp.video.mkv" "$tmp.cover.jpg" "$tmp.ass" "$tmp.chapters.txt" "$tmp.tags.xml" ;;
*) echo "no such input: $name" >&2; exit 1 ;;
esac
mv -f "$tmp" "$out"
trap - EXIT
