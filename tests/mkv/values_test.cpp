// Encoding of IDs, sizes, numbers, strings, binary data and Void, byte for byte.
#include "common/capturestream.h"
#include "common/hex.h"

#include "mkv/mkvvalues.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Checks the exact bytes that single elements write, and that GetSize announces the same count.
// Each table row holds a factory, so the parameterized test builds a fresh element, writes it to a
// capture stream and compares the hex. The tests after it cover payload sizes without headers, how
// writes are split into calls, and which write failures are reported.
struct EncodingCase {
    const char* name;
    std::function<std::unique_ptr<CMkvID>()> make;
    std::string expected; // hex; empty for an element that writes nothing
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns a factory that creates the element only when the test runs. The ID and value are
// captured by copy; for text the copy is just a pointer, so pass string literals, which outlive
// the table.
template <typename T, typename V>
std::function<std::unique_ptr<CMkvID>()> Value(uint32_t id, V value) {
    return [=] {
        auto e = std::make_unique<T>(id);
        e->Set(value);
        return std::unique_ptr<CMkvID>(std::move(e));
    };
}

// Gives a size field alone, without an element ID. A minBytes of 0 leaves the shortest encoding.
std::function<std::unique_ptr<CMkvID>()> Length(uint64_t value, int32_t minBytes = 0) {
    return [=] { return std::unique_ptr<CMkvID>(new CMkvLength(value, minBytes)); };
}

// A Void's payload is filled with 0x80 bytes, so the expected text is the header followed by that
// many of them.
std::string VoidHex(const std::string& header, size_t payload) {
    return ToHex(Concat(FromHex(header), Repeat(0x80, payload)));
}

// A size field marks its length with its leading bit: 126 is 80 | 7E = FE. All ones means unknown,
// so 127 cannot be FF and takes two bytes, 40 7F; likewise 16383 needs three. A minimum length
// only widens: 300 with a minimum of 1 still takes 41 2C. Signed values use the fewest bytes that
// keep the sign: 200 is 00 C8, since C8 alone would read as -56. A number that was never Set
// writes nothing, even if its value field was assigned.
const EncodingCase kCases[] = {
    {"UIntZero", Value<CMkvUInt>(0xE7, uint64_t(0)), "E7 81 00"},
    {"UInt256", Value<CMkvUInt>(0xE7, uint64_t(256)), "E7 82 01 00"},
    {"UIntMax", Value<CMkvUInt>(0xE7, ~uint64_t(0)), "E7 88 FF FF FF FF FF FF FF FF"},
    {"UIntUnsetIgnoresValue",
     [] {
         auto e = std::make_unique<CMkvUInt>(0xE7);
         e->m_value = 42;
         return std::unique_ptr<CMkvID>(std::move(e));
     },
     ""},
    {"FloatOne", Value<CMkvFloat>(0x4489, 1.0f), "44 89 84 3F 80 00 00"},
    {"FloatUnset", [] { return std::unique_ptr<CMkvID>(new CMkvFloat(0x4489)); }, ""},
    {"IntMinus40", Value<CMkvInt>(0xFB, int64_t(-40)), "FB 81 D8"},
    {"Int200", Value<CMkvInt>(0xFB, int64_t(200)), "FB 82 00 C8"},
    {"IntMinus129", Value<CMkvInt>(0xFB, int64_t(-129)), "FB 82 FF 7F"},
    {"IntMinus1", Value<CMkvInt>(0xFB, int64_t(-1)), "FB 81 FF"},
    {"Int127", Value<CMkvInt>(0xFB, int64_t(127)), "FB 81 7F"},
    {"Int128", Value<CMkvInt>(0xFB, int64_t(128)), "FB 82 00 80"},
    {"IntMinus128", Value<CMkvInt>(0xFB, int64_t(-128)), "FB 81 80"},
    {"IntMinus300", Value<CMkvInt>(0xFB, int64_t(-300)), "FB 82 FE D4"},
    {"IntZero", Value<CMkvInt>(0xFB, int64_t(0)), "FB 81 00"},
    {"IntLowest", Value<CMkvInt>(0xFB, INT64_MIN), "FB 88 80 00 00 00 00 00 00 00"},
    {"Size126", Length(126), "FE"},
    {"Size127", Length(127), "40 7F"},
    {"Size16383", Length((1u << 14) - 1), "20 3F FF"},
    {"SizeLargestEightByte", Length((uint64_t(1) << 56) - 2), "01 FF FF FF FF FF FF FE"},
    {"UnknownSize", Length(UNKNOWN_SIZE), "01 FF FF FF FF FF FF FF"},
    {"SizeWithMinimumLength", Length(5, 8), "01 00 00 00 00 00 00 05"},
    {"SizeMinimumShorterThanNeeded", Length(300, 1), "41 2C"},
    {"AnsiEmpty", [] { return std::unique_ptr<CMkvID>(new CMkvANSI(0x4282)); }, ""},
    {"AnsiOneLetter", Value<CMkvANSI>(0x4282, "a"), "42 82 81 61"},
    {"Utf8Empty", [] { return std::unique_ptr<CMkvID>(new CMkvUTF8(0x7BA9)); }, ""},
    {"Utf8EAcute", Value<CMkvUTF8>(0x7BA9, u"\u00E9"), "7B A9 82 C3 A9"},
    {"Utf8StopsAtNul",
     [] {
         auto e = std::make_unique<CMkvUTF8>(0x7BA9);
         e->m_text = std::basic_string<WCHAR>(u"ab\0cd", 5);
         return std::unique_ptr<CMkvID>(std::move(e));
     },
     "7B A9 82 61 62"},
    // Non-empty text that converts to nothing is still written, with size 0.
    {"Utf8LeadingNul",
     [] {
         auto e = std::make_unique<CMkvUTF8>(0x7BA9);
         e->m_text = std::basic_string<WCHAR>(u"\0x", 2);
         return std::unique_ptr<CMkvID>(std::move(e));
     },
     "7B A9 80"},
    {"BinaryEmpty", [] { return std::unique_ptr<CMkvID>(new CMkvBinary(0x63A2)); }, ""},
    {"BinaryCodecIdWithTerminator",
     [] {
         auto e = std::make_unique<CMkvBinary>(0x86);
         e->SetText("A_AAC");
         return std::unique_ptr<CMkvID>(std::move(e));
     },
     "86 86 41 5F 41 41 43 00"},
    {"Void0", [] { return std::unique_ptr<CMkvID>(new CMkvVoid(0, 0, 0xEC)); }, "EC 80"},
    {"Void100", [] { return std::unique_ptr<CMkvID>(new CMkvVoid(100, 0, 0xEC)); },
     VoidHex("EC E4", 100)},
    {"Void200", [] { return std::unique_ptr<CMkvID>(new CMkvVoid(200, 0, 0xEC)); },
     VoidHex("EC 40 C8", 200)},
    // The finalization filler: a fixed size-field length so the Void covers an exact count.
    {"VoidFixedSizeLength", [] { return std::unique_ptr<CMkvID>(new CMkvVoid(6, 3, 0xEC)); },
     VoidHex("EC 20 00 06", 6)},
    {"BareId", [] { return std::unique_ptr<CMkvID>(new CMkvID(0x1549A966, 0)); }, "15 49 A9 66"},
    {"BareOneByteId", [] { return std::unique_ptr<CMkvID>(new CMkvID(0xE7, 0)); }, "E7"},
    // The writer gives an ID the length marker of its byte count.
    {"IdWithoutItsMarker", [] { return std::unique_ptr<CMkvID>(new CMkvID(0x0155, 0)); }, "41 55"},
    {"BareNoId", [] { return std::unique_ptr<CMkvID>(new CMkvID(0, 0)); }, ""},
};

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, WritesExactBytesAndAnnouncesThem) {
    const EncodingCase& c = GetParam();
    std::unique_ptr<CMkvID> element = c.make();
    CCaptureStream stream;
    // Elements that write nothing must also return S_OK.
    EXPECT_EQ(element->Write(&stream), S_OK);
    EXPECT_EQ(ToHex(stream.Data()), c.expected);
    // The stream advances by exactly what GetSize(true) announced.
    EXPECT_EQ(element->GetSize(true), stream.Data().size());
}

INSTANTIATE_TEST_SUITE_P(Elements, EncodingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Encoding, PayloadSizeExcludesHeader) {
    CMkvUInt timecode(0xE7);
    timecode.Set(256);
    // 256 needs two bytes, 01 00; the ID and the size field are left out.
    EXPECT_EQ(timecode.GetSize(false), 2u);
    CMkvVoid filler(200, 0, 0xEC);
    EXPECT_EQ(filler.GetSize(false), 200u);
    // 200 bytes of fill, one ID byte and a two-byte size field, because 200 no longer fits in one.
    EXPECT_EQ(filler.GetSize(true), 203u);
    CMkvID bare(0x1549A966, 0);
    // For a bare ID the ID bytes themselves count as content, so the size without header is not 0.
    EXPECT_EQ(bare.GetSize(false), 4u);
    EXPECT_EQ(bare.GetHeaderSize(127), 6u); // 4 ID bytes and a 2-byte size field
}

TEST(Encoding, VoidFillIsDeliveredInChunksOfAtMost64) {
    CMkvVoid filler(200, 0, 0xEC);
    CCaptureStream stream;
    filler.Write(&stream);
    std::vector<size_t> payloadChunks;
    // Write 0 is the header, checked separately below, so the payload starts at index 1.
    for (size_t i = 1; i < stream.Writes().size(); ++i) {
        payloadChunks.push_back(stream.Writes()[i].size());
    }
    EXPECT_EQ(ToHex(stream.Writes()[0]), "EC 40 C8");
    // 3 * 64 + 8 = 200: the last chunk carries just the remainder.
    EXPECT_EQ(payloadChunks, (std::vector<size_t>{64, 64, 64, 8}));
}

// A leaf reports the result of its payload write only; header failures go unnoticed, and a
// Void reports S_OK whatever happens. Each leaf writes its header in call 0, payload in 1.
TEST(Encoding, LeafReportsOnlyPayloadFailure) {
    CMkvUInt value(0xE7);
    value.Set(7);
    CMkvANSI text(0x4282);
    text.Set("webm");
    CMkvVoid filler(10, 0, 0xEC);
    struct Case {
        const char* name;
        CMkvID* element;
        size_t failingCall;
        HRESULT expected;
    } cases[] = {
        {"uint header", &value, 0, S_OK},  {"uint payload", &value, 1, STG_E_MEDIUMFULL},
        {"string header", &text, 0, S_OK}, {"string payload", &text, 1, STG_E_MEDIUMFULL},
        {"void fill", &filler, 1, S_OK},
    };
    // The elements are shared between rows, so writing must leave them unchanged. The stream is
    // new for each row, which restarts its count of calls.
    for (const Case& c : cases) {
        CCaptureStream stream;
        // Only this one call fails. That is what shows whether a header error is remembered once
        // the payload write succeeds.
        stream.FailOnlyWrite(c.failingCall, STG_E_MEDIUMFULL);
        EXPECT_EQ(c.element->Write(&stream), c.expected) << c.name;
        // Two calls even when the header fails: the payload is still attempted.
        EXPECT_EQ(stream.Writes().size(), 2u) << c.name;
    }
}

// Sizes computed by GetSize and the bytes Write produces agree for UTF-8 text of every
// sequence length, so a master's size field always matches its content.
TEST(Encoding, Utf8SizeMatchesBytesWritten) {
    // Code units and bytes differ here: the second text has three units and five bytes, the emoji
    // two units and four bytes. The lone surrogate is built by count and value because a literal
    // cannot hold it; it grows to three bytes.
    const std::basic_string<WCHAR> texts[] = {
        u"VELT MKV Multiplexer",
        u"\u00E9t\u00E9",
        u"\u20AC 5",
        u"\U0001F600",
        std::basic_string<WCHAR>(1, static_cast<WCHAR>(0xD800)),
    };
    for (const auto& text : texts) {
        CMkvUTF8 e(0x4D80);
        // Assigning the text directly is enough for this type to be written; unlike the numbers,
        // it needs no Set.
        e.m_text = text;
        CCaptureStream stream;
        e.Write(&stream);
        EXPECT_EQ(e.GetSize(true), stream.Data().size());
    }
}

} // namespace
