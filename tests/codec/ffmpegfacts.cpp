/*
 * Gathers what FFmpeg's tools report about an H.265 stream into maps and lists that tests can look
 * up by name. The facts come either from a stored text file or from running ffmpeg and ffprobe,
 * whose printed output is parsed line by line. Both routes fill the caller's containers in place,
 * and syntax elements keep the first value seen for a name. The hvcC record is taken straight from
 * the bytes of an MP4 file.
 */
#include "ffmpegfacts.h"

#include "common/outsidereader.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// "[trace_headers @ 0x...] 121         chroma_format_idc        010 = 1"
void ParseTraceOutput(const std::string& output, TraceFacts* trace) {
    static const std::regex prefix(R"(^\[trace_headers @ [^\]]*\] (.*)$)");
    // Captures position, name and value and skips the bit pattern: the sample line above gives
    // 121, chroma_format_idc and 1.
    static const std::regex element(R"(^(\d+)\s+(\S+)\s+\S+\s+=\s+(-?\d+)$)");
    const std::map<std::string, std::string> sections = {
        {"Video Parameter Set", "VPS"},
        {"Sequence Parameter Set", "SPS"},
        {"Picture Parameter Set", "PPS"},
    };
    std::istringstream lines(output);
    std::string line;
    std::string section;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, prefix)) {
            continue;
        }
        std::string text = m[1].str();
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
            text.pop_back();
        }
        const auto s = sections.find(text);
        if (s != sections.end()) {
            // Only the first unit of each kind: later repeats are the same sets.
            section = trace->count(s->second) ? std::string() : s->second;
            // Creates the entry even if no element follows, since TraceHeaders and the test for
            // repeats go by its presence.
            if (!section.empty()) {
                (*trace)[section];
            }
            continue;
        }
        std::smatch e;
        if (!section.empty() && std::regex_match(text, e, element)) {
            (*trace)[section].emplace(e[2].str(),
                                      TraceValue{std::stoull(e[1].str()), std::stoll(e[3].str())});
        }
    }
}

} // namespace

bool ReadFactsFile(const std::string& path, StreamFacts* facts) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        // The first word picks the kind of line: "SPS name position value", "nal type offset
        // size", or else a probe value split at its first equals sign.
        if (first == "VPS" || first == "SPS" || first == "PPS") {
            std::string name;
            TraceValue value;
            fields >> name >> value.position >> value.value;
            facts->trace[first].emplace(name, value);
        } else if (first == "nal") {
            NalFact nal;
            fields >> nal.type >> nal.offset >> nal.size;
            facts->nals.push_back(nal);
        } else if (equals != std::string::npos) {
            facts->probe[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return true;
}

// Pass an empty map: a section already present makes the parser skip that kind of unit, so old
// facts would remain.
bool TraceHeaders(const std::string& hevcPath, TraceFacts* trace) {
    const ToolResult result =
        RunTool({"ffmpeg", "-nostdin", "-v", "trace", "-f", "hevc", "-i", hevcPath, "-c", "copy",
                 "-bsf:v", "trace_headers", "-f", "null", "-"});
    // The exit code is not looked at: FFmpeg's decoder may refuse a stream that its header
    // reader (which prints the trace) reads to the end. The callers check that it did.
    ParseTraceOutput(result.output, trace);
    return trace->count("VPS") && trace->count("SPS") && trace->count("PPS");
}

bool ProbeStream(const std::string& path, std::map<std::string, std::string>* probe) {
    const ToolResult result =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=profile,level,pix_fmt", "-of", "default=noprint_wrappers=1", path});
    if (result.exitCode != 0) {
        return false;
    }
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            (*probe)[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return probe->count("profile") && probe->count("level") && probe->count("pix_fmt");
}

// Finds the box by its four letters rather than by walking the box tree; the big-endian size sits
// just before them and counts the 8 header bytes. Letters at offset 104 with size 30 give the
// content from 108 to 130, 22 bytes.
Bytes HvccOfMp4(const Bytes& mp4) {
    static const uint8_t type[] = {'h', 'v', 'c', 'C'};
    for (size_t at = 4; at + 4 <= mp4.size(); ++at) {
        if (std::equal(type, type + 4, mp4.begin() + at)) {
            const size_t size = size_t(mp4[at - 4]) << 24 | size_t(mp4[at - 3]) << 16 |
                                size_t(mp4[at - 2]) << 8 | mp4[at - 1];
            // A size too small for the header, or reaching past the end of the file, ends the
            // search instead of trying a later match.
            if (size < 8 || at - 4 + size > mp4.size()) {
                return {};
            }
            return Bytes(mp4.begin() + at + 4, mp4.begin() + at - 4 + size);
        }
    }
    return {};
}
