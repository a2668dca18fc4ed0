#!/usr/bin/env python3
"""Wraps the real streams make_corpus.sh encoded into the input form of each fuzz target.

Usage: make_corpus.py STREAMDIR CORPUSDIR. The forms mirror the targets' readers
(tests/fuzz/*_fuzz.cpp): change both together.
"""
import os
import struct
import sys


def nal_units(data):
    """The NAL units of an Annex B stream, without their start codes."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    units = []
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        while end > start and data[end - 1] == 0:
            end -= 1
        units.append(data[start:end])
    return units


def annexb(units):
    return b"".join(b"\x00\x00\x00\x01" + u for u in units)


def access_units(units, is_vcl):
    """Groups units into access units: the non-VCL units before a picture, then the picture."""
    aus, pending = [], []
    for u in units:
        pending.append(u)
        if is_vcl(u):
            aus.append(annexb(pending))
            pending = []
    return aus


def h264_type(u):
    return u[0] & 0x1F


def h265_type(u):
    return (u[0] >> 1) & 0x3F


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def bitmap_info(width, height, fourcc=b"H264", extra=0):
    return struct.pack("<IiiHH4sIiiII", 40 + extra, width, height, 1, 24, fourcc, 0, 0, 0, 0, 0)


def video_info(width, height, fourcc=b"H264", extra=0):
    rect = struct.pack("<iiii", 0, 0, width, height)
    return rect + rect + struct.pack("<IIq", 500000, 0, 400000) + bitmap_info(
        width, height, fourcc, extra)


def video_info2(width, height, fourcc=b"H264", extra=0):
    rect = struct.pack("<iiii", 0, 0, width, height)
    return (rect + rect + struct.pack("<IIqIIIIII", 500000, 0, 400000, 0, 0, 4, 3, 0, 0) +
            bitmap_info(width, height, fourcc, extra))


def mpeg2_video_info(sequence, profile=0, level=0, flags=0):
    block = video_info2(64, 48) + struct.pack("<IIIII", 0, len(sequence), profile, level, flags)
    block += sequence
    return block + b"\x00" * max(0, 136 - len(block))


def mpeg1_video_info(sequence):
    return video_info(64, 48, b"\x00\x00\x00\x00") + struct.pack("<II", 0, len(sequence)) + sequence


def length_prefixed(units):
    return b"".join(struct.pack(">H", len(u)) + u for u in units)


def avcc_record(sps, pps):
    return (bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]) + length_prefixed([sps]) +
            bytes([1]) + length_prefixed([pps]))


def sized(data):
    """CInput::SizedBytes: one length byte, or 0xFF and a 16-bit length."""
    if len(data) < 0xFF:
        return bytes([len(data)]) + data
    return b"\xff" + struct.pack("<H", len(data)) + data


def adts_frames(data):
    frames, i = [], 0
    while i + 7 <= len(data):
        length = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        header = 7 if data[i + 1] & 1 else 9
        frames.append(data[i + header:i + length])
        i += length
    return frames


def sequence_header(data, code):
    """The MPEG-1/2 sequence header (and its extension) up to the first picture or GOP."""
    start = data.find(b"\x00\x00\x01" + bytes([code]))
    end = data.find(b"\x00\x00\x01\xb8", start)
    if end < 0:
        end = data.find(b"\x00\x00\x01\x00", start)
    return data[start:end]


def leb128_size(data):
    """Bytes of the leb128 number at the start of data."""
    n = 0
    while n < len(data) and data[n] & 0x80:
        n += 1
    return n + 1


def leb128(data):
    value = 0
    for i in range(leb128_size(data)):
        value |= (data[i] & 0x7F) << (7 * i)
    return value


def obu_list(data):
    """The OBUs of a low-overhead stream (each with its size field), headers included."""
    obus, i = [], 0
    while i < len(data):
        header = 2 if data[i] & 0x04 else 1
        size = leb128(data[i + header:])
        end = i + header + leb128_size(data[i + header:]) + size
        obus.append(data[i:end])
        i = end
    return obus


def ogg_packets(data):
    """The packets of an Ogg stream with one logical stream."""
    packets, current, i = [], b"", 0
    while i + 27 <= len(data) and data[i:i + 4] == b"OggS":
        segments = data[i + 26]
        table = data[i + 27:i + 27 + segments]
        i += 27 + segments
        for lace in table:
            current += data[i:i + lace]
            i += lace
            if lace < 255:
                packets.append(current)
                current = b""
    return packets


def main(streams, corpus):
    read = lambda name: open(os.path.join(streams, name), "rb").read()
    seeds = {"hevc": {}, "avc": {}, "mediatype": {}, "session": {}}  # more below

    h264 = {n: read(n + ".h264") for n in ("baseline", "high", "high444")}
    h265 = {n: read(n + ".hevc") for n in ("main", "main10", "rext")}
    params264, aus264 = {}, {}
    for name, data in h264.items():
        units = nal_units(data)
        params264[name] = [u for u in units if h264_type(u) in (7, 8)]
        aus264[name] = access_units(units, lambda u: h264_type(u) in (1, 5))
    params265, aus265 = {}, {}
    for name, data in h265.items():
        units = nal_units(data)
        params265[name] = [u for u in units if h265_type(u) in (32, 33, 34, 39)]
        aus265[name] = access_units(units, lambda u: h265_type(u) < 32)
    m1v = sequence_header(read("video.m1v"), 0xB3)
    m2v = sequence_header(read("video.m2v"), 0xB3)
    aac = adts_frames(read("audio.aac"))
    asc = bytes([0x11, 0x90])  # AAC-LC, 48 kHz, stereo

    # hevc: Annex B bytes.
    for name, data in h265.items():
        seeds["hevc"][name + "-head"] = data[:3000]
        seeds["hevc"][name + "-params"] = annexb(params265[name])

    # avc: a form byte, then Annex B bytes (below 0x40) or a format block whose subtype and
    # format type the byte picks.
    for name, data in h264.items():
        seeds["avc"][name + "-annexb"] = b"\x00" + data[:3000]
        seeds["avc"][name + "-params"] = b"\x00" + annexb(params264[name])
        seeds["avc"][name + "-prefixed"] = b"\x00" + length_prefixed(params264[name])
        sps, pps = params264[name][0], params264[name][1]
        seeds["avc"][name + "-mpeg2-avc1"] = b"\x40" + mpeg2_video_info(
            length_prefixed([sps, pps]), sps[1], sps[3], 4)
        seeds["avc"][name + "-mpeg2-h264"] = b"\x46" + mpeg2_video_info(
            annexb(params264[name]))
        record = avcc_record(sps, pps)
        seeds["avc"][name + "-videoinfo-avcc"] = (
            b"\x48" + video_info(64, 48, b"avc1") + struct.pack(">I", len(record) + 8) + b"avcC" +
            record)
        extra = annexb(params264[name])
        seeds["avc"][name + "-videoinfo2"] = b"\x54" + video_info2(64, 48, b"H264",
                                                                  len(extra)) + extra
    seeds["avc"]["zrp2-mpeg2"] = b"\x43" + mpeg2_video_info(length_prefixed([m2v]))
    seeds["avc"]["mpeg1-videoinfo"] = b"\x59" + mpeg1_video_info(m1v)
    seeds["avc"]["mpeg2-videoinfo"] = b"\x61" + mpeg2_video_info(m2v)

    # mediatype, through the type handler: 0x01, major, subtype, start, attribute count,
    # attributes (key byte and value), then the payload of one sample.
    def size_attr(width, height):
        return b"\x81" + struct.pack("<II", height, width)

    def ratio_attr(key, numerator, denominator):
        return bytes([key]) + struct.pack("<II", denominator, numerator)

    def u32_attr(index, value):
        return bytes([index]) + le32(value)

    def handler(major, subtype, attrs, payload):
        return bytes([1, major, subtype, 1, len(attrs)]) + b"".join(attrs) + sized(payload)

    video_attrs = [size_attr(64, 48), ratio_attr(0x82, 25, 1), ratio_attr(0x80, 1, 1),
                   u32_attr(0, 2)]
    seeds["mediatype"]["h264-type"] = handler(
        0, 11, video_attrs + [b"\xc1" + sized(annexb(params264["high"]))], aus264["high"][0])
    seeds["mediatype"]["h264-nosequence"] = handler(0, 11, video_attrs, aus264["baseline"][0])
    seeds["mediatype"]["hevc-type"] = handler(
        0, 10, video_attrs + [b"\xc1" + sized(annexb(params265["main"]))], aus265["main"][0][:4000])
    seeds["mediatype"]["mpeg2-type"] = handler(0, 22, video_attrs + [b"\xc1" + sized(m2v)], b"")
    seeds["mediatype"]["vp9-type"] = handler(0, 3, video_attrs, b"\x82\x49\x83\x42\x00")
    heaac = struct.pack("<HHHHI", 0, 0x29, 0, 0, 0) + asc
    seeds["mediatype"]["aac-type"] = handler(
        1, 2, [u32_attr(10, 2), u32_attr(11, 48000), u32_attr(14, 16), u32_attr(13, 1),
               u32_attr(12, 16000), u32_attr(17, 0), b"\xc0" + sized(heaac)], aac[0])
    seeds["mediatype"]["pcm-type"] = handler(
        1, 0, [u32_attr(10, 2), u32_attr(11, 48000), u32_attr(14, 16), u32_attr(13, 4),
               u32_attr(12, 192000), u32_attr(4, 1)], bytes(range(256)) * 4)
    seeds["mediatype"]["utf8-type"] = handler(3, 0, [], b"Hello")
    seeds["mediatype"]["line21-type"] = handler(4, 5, [], b"\x94\x2c")
    # mediatype, through the codec layer: 0x00, major (0 video, 1 audio, 2 subtitles), subtype,
    # format type, for subtitles the major type, then the format block.
    wave = lambda tag, ch, rate, align, bits, extra=b"": struct.pack(
        "<HHIIHHH", tag, ch, rate, rate * align, align, bits, len(extra)) + extra
    seeds["mediatype"]["pcm-block"] = b"\x00\x01\x00\x05" + wave(1, 2, 48000, 4, 16)
    seeds["mediatype"]["aac-block"] = b"\x00\x01\x02\x05" + wave(0x1610, 2, 48000, 1, 16, heaac)
    seeds["mediatype"]["rawaac-block"] = b"\x00\x01\x0a\x05" + wave(0xFF, 2, 48000, 1, 16, asc)
    seeds["mediatype"]["mp3-block"] = b"\x00\x01\x03\x05" + wave(
        0x55, 2, 44100, 1, 0, struct.pack("<HIHHH", 1, 2, 417, 1, 0))
    seeds["mediatype"]["h264-block"] = b"\x00\x00\x0b\x04" + mpeg2_video_info(
        annexb(params264["high"]))
    seeds["mediatype"]["hevc-block"] = b"\x00\x00\x0a\x04" + mpeg2_video_info(
        annexb(params265["main10"]))
    seeds["mediatype"]["fourcc-block"] = b"\x00\x00\x13\x01" + video_info(64, 48, b"MJPG")
    seeds["mediatype"]["vp8-block"] = b"\x00\x00\x02\x02" + video_info2(64, 48, b"VP80")
    name = "Subtitles".encode("utf-16-le").ljust(512, b"\x00")
    header = b"[Script Info]\nScriptType: v4.00+\n"
    seeds["mediatype"]["ass-block"] = b"\x00\x02\x02\x08\x01" + le32(520) + b"eng\x00" + name + header

    # session: streams - 1, each stream's type and details, then operations (see CScript).
    def h264_stream(sequence):
        return b"\x02" + sized(sequence) + bytes([3, 2, 0, 0])

    def hevc_stream(sequence):
        return b"\x03" + sized(sequence)

    aac_stream = b"\x01\x01\x00" + sized(asc)
    pcm_stream = b"\x00\x01\x02\x01"
    sub_stream = b"\x06"
    start = b"\x00\x00" + struct.pack("<q", 0)
    stop, finalize, shutdown, pump, pause, restart = b"\x02", b"\x0d", b"\x0e", b"\x0f", b"\x01", b"\x03"

    def sample(stream, payload, key, step_ms=40):
        flags = 0x08 if key else 0x04
        return bytes([4, stream, flags, 0]) + struct.pack("<H", step_ms * 10) + struct.pack(
            "<H", step_ms * 10) + sized(payload)

    def video_samples(stream, aus, count, limit=1500):
        return b"".join(sample(stream, au[:limit], n == 0) for n, au in enumerate(aus[:count]))

    seeds["session"]["h264"] = (b"\x00" + h264_stream(annexb(params264["high"])) + start +
                                video_samples(0, aus264["high"], 6) + pump + stop + finalize)
    interleaved = b""
    for n in range(5):
        interleaved += sample(0, aus264["baseline"][n][:1200], n == 0)
        interleaved += sample(1, aac[n], True, 21)
    seeds["session"]["h264-aac-marker"] = (
        b"\x01" + h264_stream(b"") + aac_stream + start + interleaved +
        b"\x08\x01\x00" + struct.pack("<Q", 7) + b"\x01" + pump + stop + finalize + shutdown)
    seeds["session"]["hevc-pause"] = (
        b"\x00" + hevc_stream(annexb(params265["main"])) + start +
        video_samples(0, aus265["main"], 3) + pause + b"\x00\x01" + restart +
        video_samples(0, aus265["main"][3:], 2) + stop + finalize)
    seeds["session"]["pcm-sub-fault"] = (
        b"\x01" + pcm_stream + sub_stream + start + sample(0, bytes(800), True, 10) +
        bytes([4, 1, 0x08, 1]) + struct.pack("<q", -50000) + struct.pack("<H", 500) +
        sized(b"Line one") + b"\x0c\x00" + struct.pack("<H", 200) +
        sample(0, bytes(800), True, 10) + stop + finalize)
    seeds["session"]["restart-new-file"] = (
        b"\x02" + pcm_stream + h264_stream(annexb(params264["baseline"])) + sub_stream + start +
        video_samples(1, aus264["baseline"], 2) + stop + start + sample(0, bytes(400), True) +
        video_samples(1, aus264["baseline"], 2) + b"\x0a\x02\x01" + b"\x0b" + b"\x06" +
        sample(2, b"late", True) + stop + finalize + shutdown)

    # startcodes: a byte for what the frame held before, then an Annex B frame.
    seeds["startcodes"] = {}
    for name, aus in (("h264", aus264["high"]), ("hevc", aus265["main10"])):
        seeds["startcodes"][name + "-key"] = b"\x00" + aus[0][:4000]
        seeds["startcodes"][name + "-frame"] = b"\x05" + aus[1][:4000]
    seeds["startcodes"]["three-byte-codes"] = b"\x01" + b"".join(
        b"\x00\x00\x01" + u[:600] for u in nal_units(h264["baseline"])[:6])
    seeds["startcodes"]["zero-runs"] = b"\x00\x07\x00\x00\x00\x00\x01\x65\x00\x00\x00\x00\x00\x01"

    # av1: OBU runs and 'av1C' records.
    seeds["av1"] = {}
    for name in ("aom", "aom10"):
        obu = read(name + ".obu")
        seeds["av1"][name + "-obus"] = obu[:3000]
        # The temporal unit delimiter and the sequence header OBU, then an av1C record of them.
        first = obu_list(obu)
        sequence = [o for o in first if (o[0] >> 3) & 0x0F == 1][0]
        seeds["av1"][name + "-sequence"] = sequence
        seeds["av1"][name + "-av1c"] = bytes([0x81, 0, 0, 0]) + sequence
        # Without size fields: the last OBU runs to the end.
        header = bytes([sequence[0] & ~0x02]) + sequence[1 + leb128_size(sequence[1:]):]
        seeds["av1"][name + "-unsized"] = header

    # opus: a sample duration (8 bytes, 100-ns units), then one packet.
    seeds["opus"] = {}
    for n, packet in enumerate(ogg_packets(read("audio.opus"))[2:8]):
        seeds["opus"]["packet%d" % n] = struct.pack("<q", 200000) + packet
    seeds["opus"]["short-last"] = struct.pack("<q", 50000) + ogg_packets(read("audio.opus"))[-1]
    seeds["opus"]["code3"] = struct.pack("<q", 600000) + bytes([0x0B, 0x83, 0x10, 0x20, 0x30])

    # session again: AV1 video (its sequence header in the type) beside Opus audio.
    av1 = obu_list(read("aom.obu"))
    av1_sequence = [o for o in av1 if (o[0] >> 3) & 0x0F == 1][0]
    units, unit = [], b""
    for o in av1:
        if (o[0] >> 3) & 0x0F == 2 and unit:  # a temporal delimiter starts the next unit
            units.append(unit)
            unit = b""
        unit += o
    units.append(unit)
    opus_packets = ogg_packets(read("audio.opus"))[2:]
    av1_opus = b"\x01" + b"\x07" + sized(av1_sequence) + b"\x05\x01" + sized(b"") + start
    for n in range(4):
        av1_opus += sample(0, units[n][:1500], n == 0) + sample(1, opus_packets[n], True, 20)
    seeds["session"]["av1-opus"] = av1_opus + stop + finalize

    for target, files in seeds.items():
        folder = os.path.join(corpus, target)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            os.remove(os.path.join(folder, old))
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
