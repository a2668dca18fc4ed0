#include "latm.h"

namespace mkvmux {

namespace {

// Bits from the most significant down, never past the end: a read beyond it fails the reader
// and gives 0.
class CBits {
public:
    CBits(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint32_t Read(unsigned count) {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (m_position >= 8 * m_size) {
                m_failed = true;
                return 0;
            }
            const uint8_t byte = m_data[m_position / 8];
            value = (value << 1) | ((byte >> (7 - m_position % 8)) & 1u);
            ++m_position;
        }
        return value;
    }
    void Skip(uint64_t count) {
        if (count > 8 * m_size - m_position) {
            m_failed = true;
            m_position = 8 * m_size;
            return;
        }
        m_position += count;
    }
    uint64_t Position() const { return m_position; }
    bool Failed() const { return m_failed; }
    // Copies the bits [from, to) into whole bytes, the last padded with zeros.
    Bytes Copy(uint64_t from, uint64_t to) const {
        Bytes out;
        for (uint64_t at = from; at < to; at += 8) {
            uint8_t byte = 0;
            for (uint64_t bit = at; bit < at + 8; ++bit) {
                const uint8_t value = bit < to ? (m_data[bit / 8] >> (7 - bit % 8)) & 1u : 0;
                byte = static_cast<uint8_t>((byte << 1) | value);
            }
            out.push_back(byte);
        }
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    uint64_t m_position = 0;
    bool m_failed = false;
};

uint32_t LatmValue(CBits& bits) {
    const uint32_t bytes = bits.Read(2);
    uint32_t value = 0;
    for (uint32_t i = 0; i <= bytes; ++i) {
        value = (value << 8) | bits.Read(8);
    }
    return value;
}

uint32_t AudioObjectType(CBits& bits) {
    const uint32_t type = bits.Read(5);
    return type == 31 ? 32 + bits.Read(6) : type;
}

void SamplingFrequency(CBits& bits) {
    if (bits.Read(4) == 0xF) {
        bits.Read(24);
    }
}

// Reads an AudioSpecificConfig to its end; false for object types whose configuration this
// reader does not know the length of.
bool SkipAudioSpecificConfig(CBits& bits) {
    uint32_t type = AudioObjectType(bits);
    SamplingFrequency(bits);
    const uint32_t channels = bits.Read(4);
    if (type == 5 || type == 29) {
        // Explicit SBR (and PS) signalling: the extension's rate, then the core's type.
        SamplingFrequency(bits);
        type = AudioObjectType(bits);
        if (type == 22) {
            bits.Read(4);
        }
    }
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        break;
    default:
        return false;
    }
    // GASpecificConfig.
    bits.Read(1); // frameLengthFlag
    if (bits.Read(1) != 0) {
        bits.Read(14); // coreCoderDelay
    }
    const uint32_t extension = bits.Read(1);
    if (channels == 0) {
        return false; // a program_config_element
    }
    if (type == 6 || type == 20) {
        bits.Read(3); // layerNr
    }
    if (extension != 0) {
        if (type == 22) {
            bits.Read(5 + 11);
        }
        if (type == 17 || type == 19 || type == 20 || type == 23) {
            bits.Read(3);
        }
        bits.Read(1); // extensionFlag3
    }
    if (type >= 17) {
        const uint32_t epConfig = bits.Read(2);
        if (epConfig == 2 || epConfig == 3) {
            return false;
        }
    }
    return !bits.Failed();
}

} // namespace

bool CLatmReader::FrameOf(const uint8_t* data, size_t size, Bytes* frame) {
    frame->clear();
    // The LOAS sync layer: an 11-bit sync word and the length of what follows.
    if (size >= 3 && data[0] == 0x56 && (data[1] & 0xE0) == 0xE0) {
        const size_t length = (static_cast<size_t>(data[1] & 0x1F) << 8) | data[2];
        if (length > size - 3) {
            return false;
        }
        data += 3;
        size = length;
    }
    CBits bits(data, size);
    if (bits.Read(1) == 0) {
        // StreamMuxConfig.
        const uint32_t version = bits.Read(1);
        if (version != 0 && bits.Read(1) != 0) {
            return false; // audioMuxVersionA: a later syntax
        }
        if (version != 0) {
            LatmValue(bits); // taraBufferFullness
        }
        if (bits.Read(1) == 0) {
            return false; // streams of different time framing
        }
        if (bits.Read(6) != 0 || bits.Read(4) != 0 || bits.Read(3) != 0) {
            return false; // several subframes, programs or layers
        }
        uint64_t start = bits.Position();
        uint64_t end = 0;
        if (version == 0) {
            if (!SkipAudioSpecificConfig(bits)) {
                return false;
            }
            end = bits.Position();
        } else {
            const uint32_t length = LatmValue(bits);
            start = bits.Position();
            if (!SkipAudioSpecificConfig(bits) || bits.Position() - start > length) {
                return false;
            }
            end = bits.Position();
            bits.Skip(length - (end - start));
        }
        if (bits.Read(3) != 0) {
            return false; // frameLengthType: only lengths in bytes
        }
        bits.Read(8); // latmBufferFullness
        if (bits.Read(1) != 0) {
            // otherDataPresent: its length, which the frame's end does not need.
            if (version != 0) {
                LatmValue(bits);
            } else {
                uint32_t escape = 0;
                do {
                    escape = bits.Read(1);
                    bits.Read(8);
                } while (escape != 0 && !bits.Failed());
            }
        }
        if (bits.Read(1) != 0) {
            bits.Read(8); // crcCheckSum
        }
        if (bits.Failed()) {
            return false;
        }
        m_config = bits.Copy(start, end);
        m_configured = true;
    }
    if (!m_configured) {
        return false;
    }
    // PayloadLengthInfo: the frame's length in bytes, in runs of 255; then the frame.
    uint64_t length = 0;
    uint32_t part = 0;
    do {
        part = bits.Read(8);
        length += part;
    } while (part == 255 && !bits.Failed());
    const uint64_t start = bits.Position();
    bits.Skip(8 * length);
    if (bits.Failed() || length == 0) {
        return false;
    }
    *frame = bits.Copy(start, start + 8 * length);
    return true;
}

} // namespace mkvmux
