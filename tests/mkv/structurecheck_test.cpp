// The tests' structure check itself: a small file that keeps every element rule passes, and
// each way of breaking one rule is found.
#include "common/hex.h"
#include "common/structurecheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One element: its ID bytes, the shortest size field, the payload.
Bytes El(const std::string& idHex, const Bytes& payload) {
    // In one byte, 127 would give 0xFF, which EBML reserves for an unknown size, so the short form
    // stops at 126. A payload of 300 bytes gets 0x41 0x2C. Two bytes carry sizes up to 16382, and
    // nothing here checks for more, so payloads must stay below that.
    Bytes bytes = FromHex(idHex);
    const size_t n = payload.size();
    if (n < 127) {
        bytes.push_back(static_cast<uint8_t>(0x80 | n));
    } else {
        bytes.push_back(static_cast<uint8_t>(0x40 | (n >> 8)));
        bytes.push_back(static_cast<uint8_t>(n));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Empty parts add nothing, which lets the helpers below pass an optional extra element straight
// through.
Bytes Cat(const std::vector<Bytes>& parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// DocType, DocTypeVersion and a DocTypeReadVersion fixed at 2. A version below 2 would break the
// rule that the read version may not be above it, so callers pass 2 or more.
Bytes Header(const std::string& docType, uint8_t version) {
    return El("1A45DFA3", Cat({El("4282", Text(docType)), El("4287", {version}), El("4285", {2})}));
}

// A TimestampScale of 0x0F4240 = 1000000, then MuxingApp and WritingApp. The extra bytes go inside
// Info after these, which is how a test plants a Duration or a misplaced element.
Bytes Info(const Bytes& extra = {}) {
    return El("1549A966", Cat({El("2AD7B1", FromHex("0F4240")), El("4D80", Text("test")),
                               El("5741", Text("test")), extra}));
}

// Number 1, UID 0x12 and type 2 for audio. The number is the one Cluster's block names and the UID
// the one Tags targets, so the three helpers have to change together.
Bytes Track(const Bytes& extra = {}, const std::string& codec = "A_OPUS") {
    return El("AE", Cat({El("D7", {1}), El("73C5", {0x12}), El("83", {2}), El("86", Text(codec)),
                         extra}));
}

// Timestamp 0 and one SimpleBlock: 81 is track 1 as a variable-length number, 0000 the time
// offset, 80 the keyframe flag and AA a frame of one byte.
Bytes Cluster() {
    return El("1F43B675", Cat({El("E7", {0}), El("A3", FromHex("81 0000 80 AA"))}));
}

// A Segment of known size around its children.
Bytes Segment(const std::vector<Bytes>& children) {
    const Bytes payload = Cat(children);
    Bytes bytes = FromHex("18538067 01");
    // The 01 above announces an 8-byte size, and these seven bytes hold the value, high byte
    // first: 300 becomes five zeros, then 01 2C.
    for (int i = 6; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
    }
    return Cat({bytes, payload});
}

// A size whose value bits are all ones means unknown. Such a Segment runs until something that
// cannot be its child, like the next EBML header, or until the file ends.
Bytes UnknownSegment(const std::vector<Bytes>& children) {
    return Cat({FromHex("18538067 01FFFFFFFFFFFFFF"), Cat(children)});
}

Bytes Tags() {
    // One Tag for the track with UID 0x12.
    return El("1254C367",
              El("7373", Cat({El("63C0", El("63C5", {0x12})),
                              El("67C8", Cat({El("45A3", Text("DURATION")),
                                              El("4487", Text("00:00:00.001000000")),
                                              // A SimpleTag may hold SimpleTags.
                                              El("67C8", El("45A3", Text("NESTED")))}))})));
}

// Joins the problems one to a line. An empty string means none were found, so a test can compare
// with "" and a failure prints the whole list.
std::string Problems(const Bytes& bytes) {
    std::string text;
    for (const std::string& problem : CheckStructure(bytes).problems) {
        text += problem + "\n";
    }
    return text;
}

TEST(StructureCheck, AFileThatKeepsTheRulesPasses) {
    // Void and CRC-32 stand anywhere; Duration is 8 bytes; the track's version-4 CodecDelay
    // is within DocTypeVersion 4.
    const Bytes file =
        Cat({Header("webm", 4),
             Segment({El("EC", Bytes(5, 0)), Info(El("4489", FromHex("408F400000000000"))),
                      El("1654AE6B", Track(Cat({El("BF", Bytes(4, 0)), El("56AA", {1})}))),
                      Cluster(), Tags()})});
    const StructureReport report = CheckStructure(file);
    EXPECT_EQ(Problems(file), "");
    EXPECT_EQ(report.docType, "webm");
    EXPECT_EQ(report.docTypeVersion, 4u);
    // CodecDelay, which came with version 4, sets this value; the check compares it with what the
    // header declares.
    EXPECT_EQ(report.highestMinver, 4u);
    // The ID of SimpleTag, which stands both directly in the Tag and inside another SimpleTag.
    EXPECT_TRUE(report.Holds(0x67C8));
    EXPECT_FALSE(report.cutShort);
}

// Each file is built from the valid helpers with one deviation. The expected text has to appear
// among the problems, but others may stand beside it, so a case does not prove its problem is the
// sole one.
TEST(StructureCheck, EachBrokenRuleIsFound) {
    const struct {
        const char* name;
        Bytes file;
        const char* found; // a part of the problem's text
    } cases[] = {
        {"an unknown ID", Cat({Header("matroska", 2), Segment({Info(El("7777", {1}))})}),
         "unknown ID 0x7777 in \\Segment\\Info"},
        {"a known ID under the wrong parent",
         Cat({Header("matroska", 2), Segment({Info(El("D7", {1}))})}), "unknown ID 0xD7"},
        {"an element of no version",
         Cat({Header("matroska", 4),
              Segment({Info(), El("1654AE6B", Track(El("6DE7", {1}), "A_AAC"))})}),
         "MinCache at"},
        {"a version-4 element in a version-2 file",
         Cat({Header("matroska", 2), Segment({Info(), El("1654AE6B", Track(El("56AA", {1})))})}),
         "is not in DocTypeVersion 2"},
        {"an element past its maxver",
         Cat({Header("matroska", 4),
              Segment({Info(), El("1654AE6B", Track(El("23314F", FromHex("3F800000")), "A_AAC"))})}),
         "TrackTimestampScale"},
        {"an element WebM does not carry",
         Cat({Header("webm", 2), Segment({Info(El("7BA9", Text("t"))),
                                          El("1654AE6B", Track(El("AA", {1}), "A_VORBIS"))})}),
         "CodecDecodeAll"},
        {"a mandatory element missing",
         Cat({Header("matroska", 2), Segment({El("1549A966", El("4D80", Text("test")))})}),
         "lacks WritingApp"},
        {"an element once too often", Cat({Header("matroska", 2), Segment({Info(), Info()})}),
         "holds 2 Info"},
        {"a value out of its range: Duration 0",
         Cat({Header("matroska", 2), Segment({Info(El("4489", Bytes(8, 0)))})}),
         "holds 0, outside > 0x0p+0"},
        {"a value out of its range: TrackNumber 0",
         Cat({Header("matroska", 2),
              Segment({Info(), El("1654AE6B", El("AE", Cat({El("D7", {0}), El("73C5", {1}),
                                                              El("83", {2}),
                                                              El("86", Text("A_AAC"))})))})}),
         "holds 0, outside not 0"},
        {"a float of 3 bytes", Cat({Header("matroska", 2), Segment({Info(El("4489", {1, 2, 3}))})}),
         "a float of 3 bytes"},
        {"an empty Tags", Cat({Header("matroska", 2), Segment({Info(), El("1254C367", {})})}),
         "lacks Tag"},
        {"a known-size Segment cut short",
         [] {
             // The Segment still declares its full length, 3 bytes more than are left, and the
             // check then accepts no Segment at all. The same cut under an unknown size passes in
             // the test below.
             Bytes file = Cat({Header("matroska", 2), Segment({Info(), Cluster()})});
             file.resize(file.size() - 3);
             return file;
         }(),
         "no Segment"},
        {"DocTypeReadVersion above DocTypeVersion",
         Cat({El("1A45DFA3", Cat({El("4282", Text("matroska")), El("4287", {2}), El("4285", {3})})),
              Segment({Info()})}),
         "DocTypeReadVersion is above"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, and EXPECT lets the remaining cases run after one fails.
        SCOPED_TRACE(c.name);
        const std::string problems = Problems(c.file);
        EXPECT_NE(problems.find(c.found), std::string::npos) << problems;
    }
}

// A file cut short inside its last element, as a stopped recording leaves it, passes as far
// as it goes when its Segment has an unknown size; a live stream of two files is two files.
TEST(StructureCheck, AnUnknownSizeSegmentMayEndInsideItsLastElement) {
    Bytes cut = Cat({Header("matroska", 2), UnknownSegment({Info(), Cluster(), Cluster()})});
    // The last SimpleBlock has a 5-byte payload, 81 00 00 80 AA, so the cut falls inside it and
    // leaves 81 00. The Cluster before it stays whole.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(Problems(cut), "");
    EXPECT_TRUE(CheckStructure(cut).cutShort);

    const Bytes one = Cat({Header("matroska", 2), UnknownSegment({Info(), Cluster()})});
    // Each Segment holds one Info. If the second header did not end the first Segment, the
    // elements of both would be counted together and the Info would appear twice.
    const Bytes two = Cat({one, Header("matroska", 2), UnknownSegment({Info(), Cluster()})});
    EXPECT_EQ(Problems(two), "");
    // A fault in the second part alone must be reported, which shows that checking goes on past
    // the end of the first.
    const Bytes secondBroken =
        Cat({one, Header("matroska", 2), UnknownSegment({Info(), Info(), Cluster()})});
    EXPECT_NE(Problems(secondBroken).find("holds 2 Info"), std::string::npos);
}

} // namespace
