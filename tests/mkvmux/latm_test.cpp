// The LATM reader: the raw AAC frame and the AudioSpecificConfig of each AudioMuxElement,
// behind the LOAS sync layer or without it, and the packets it cannot take.
#include "latm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using mkvmux::Bytes;

// Bits, most significant first, into bytes padded with zeros.
class CBitWriter {
public:
    CBitWriter& Put(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            if (m_bits % 8 == 0) {
                m_bytes.push_back(0);
            }
            m_bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - m_bits % 8));
            ++m_bits;
        }
        return *this;
    }
    Bytes bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    size_t m_bits = 0;
};

// An AudioMuxElement: the stream configuration of AAC LC at 48 kHz in stereo (config 11 90)
// unless it leans on the one before, then the frame behind its length.
Bytes Element(bool sameConfig, const Bytes& frame, unsigned subFrames = 0) {
    CBitWriter w;
    w.Put(sameConfig ? 1 : 0, 1);
    if (!sameConfig) {
        w.Put(0, 1);         // audioMuxVersion
        w.Put(1, 1);         // allStreamsSameTimeFraming
        w.Put(subFrames, 6); // numSubFrames
        w.Put(0, 4).Put(0, 3);
        w.Put(2, 5).Put(3, 4).Put(2, 4).Put(0, 3); // AudioSpecificConfig: LC, 48 kHz, stereo
        w.Put(0, 3).Put(0xFF, 8);                  // frameLengthType 0, buffer fullness
        w.Put(0, 1).Put(0, 1);                     // no other data, no CRC
    }
    size_t length = frame.size();
    while (length >= 255) {
        w.Put(255, 8);
        length -= 255;
    }
    w.Put(static_cast<uint32_t>(length), 8);
    for (uint8_t byte : frame) {
        w.Put(byte, 8);
    }
    return w.bytes();
}

// The same behind the LOAS sync word and length.
Bytes Loas(const Bytes& element) {
    CBitWriter w;
    w.Put(0x2B7, 11).Put(static_cast<uint32_t>(element.size()), 13);
    for (uint8_t byte : element) {
        w.Put(byte, 8);
    }
    return w.bytes();
}

TEST(Latm, FramesAndTheirConfiguration) {
    const Bytes frame = {0xAB, 0xCD, 0xEF};
    const Bytes long_(300, 0x5A); // a length coded as 255 + 45
    mkvmux::CLatmReader reader;
    Bytes out;
    EXPECT_FALSE(reader.FrameOf(Element(true, frame).data(), Element(true, frame).size(), &out))
        << "a configuration no packet gave";
    for (const Bytes& packet : {Loas(Element(false, frame)), Element(false, frame)}) {
        ASSERT_TRUE(reader.FrameOf(packet.data(), packet.size(), &out));
        EXPECT_EQ(out, frame);
        EXPECT_EQ(reader.AudioSpecificConfig(), (Bytes{0x11, 0x90}));
    }
    const Bytes same = Loas(Element(true, long_));
    ASSERT_TRUE(reader.FrameOf(same.data(), same.size(), &out));
    EXPECT_EQ(out, long_);
}

TEST(Latm, PacketsItCannotTakeAreRefused) {
    const Bytes frame = {1, 2, 3, 4};
    Bytes cut = Element(false, frame);
    cut.pop_back(); // the frame runs past the end
    Bytes loasLonger = Loas(Element(false, frame));
    loasLonger.pop_back(); // the sync layer says more than there is
    const std::vector<Bytes> refused = {cut, loasLonger, Element(false, frame, 1), Bytes{},
                                        Element(false, {})};
    for (const Bytes& packet : refused) {
        mkvmux::CLatmReader reader;
        Bytes out;
        EXPECT_FALSE(reader.FrameOf(packet.data(), packet.size(), &out));
    }
}

} // namespace
