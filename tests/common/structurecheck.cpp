/*
 * Walks the EBML documents in a byte buffer and collects one line of text for each broken element
 * rule. The rules are loaded once into an index keyed by the parent's path, which the walk
 * consults at every level. Master reads the children and finds their rules, Element judges version
 * and WebM membership, and then either Master goes deeper or Value checks the payload. The header
 * must be walked before its Segment, because Value takes from it the DocType and version that
 * Element compares with. Problems are only gathered during the walk; the Expect functions turn
 * them into test failures.
 */
#include "common/structurecheck.h"

#include "common/ebmlreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#ifndef ZR_SOURCE_DIR
#define ZR_SOURCE_DIR "."
#endif

namespace {

constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kCrc32 = 0xBF;
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kDocTypeVersion = 0x4287;
constexpr uint32_t kDocTypeReadVersion = 0x4285;

// One row of the element table. The defaults of the numeric fields match what AddRule puts in for
// an empty cell.
struct Rule {
    std::string name;
    uint32_t id = 0;
    std::string path;   // the element's own path, as the table writes it
    std::string parent; // the path of the master it stands in
    bool recursive = false;
    std::string type;
    int minver = 1;
    int maxver = -1; // -1: no upper bound; 0: in no version
    std::string webm;
    int minOccurs = 0;
    int maxOccurs = -1; // -1: unbounded
    std::string defaultValue;
    std::string range;
    bool header = false; // the EBML header's own, outside every DocTypeVersion
};

// Lets an empty cell differ from a written 0: an empty maxver becomes -1 (no upper bound), while
// "0" stays 0 (in no version).
int Number(const std::string& text, int empty) {
    return text.empty() ? empty : std::atoi(text.c_str());
}

// Splits at tabs and keeps empty fields, so that a column's index never shifts: "a", two tabs and
// "b" give "a", "" and "b". A tab at the end of the line yields one more empty field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// Needs all eleven fields, as it indexes them unchecked; the constructor tests the count for rows
// read from the file.
void AddRule(std::vector<Rule>* rules, const std::vector<std::string>& f) {
    Rule rule;
    rule.name = f[0];
    rule.id = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 16));
    rule.path = f[2];
    // The parent is all before the last backslash: "\A\B" stands in "\A", and "\A" in the root,
    // whose path is empty. A plus after that backslash marks a recursive element; it stays part of
    // the path, so the children of "\A\+B" are looked up under "\A\+B".
    const size_t last = rule.path.rfind('\\');
    rule.parent = last == 0 ? std::string() : rule.path.substr(0, last);
    rule.recursive = rule.path.compare(last + 1, 1, "+") == 0;
    rule.type = f[3];
    rule.minver = Number(f[4], 1);
    rule.maxver = Number(f[5], -1);
    rule.webm = f[6];
    rule.minOccurs = Number(f[7], 0);
    rule.maxOccurs = Number(f[8], -1);
    rule.defaultValue = f[9];
    rule.range = f[10];
    rule.header = rule.path.compare(0, 6, "\\EBML\\") == 0 || rule.path == "\\EBML";
    rules->push_back(rule);
}

// The registry, with the EBML header's elements that it leaves to EBML itself.
class CRules {
public:
    CRules() {
        const char* const kHeader[] = {
            "EBML\t0x1A45DFA3\t\\EBML\tmaster\t\t\t\t1\t1\t\t",
            "EBMLVersion\t0x4286\t\\EBML\\EBMLVersion\tuinteger\t\t\t\t1\t1\t1\tnot 0",
            "EBMLReadVersion\t0x42F7\t\\EBML\\EBMLReadVersion\tuinteger\t\t\t\t1\t1\t1\t1",
            "DocType\t0x4282\t\\EBML\\DocType\tstring\t\t\t\t1\t1\tmatroska\t",
            "DocTypeVersion\t0x4287\t\\EBML\\DocTypeVersion\tuinteger\t\t\t\t1\t1\t1\tnot 0",
            "DocTypeReadVersion\t0x4285\t\\EBML\\DocTypeReadVersion\tuinteger\t\t\t\t1\t1\t1\tnot "
            "0",
            "DocTypeExtension\t0x4281\t\\EBML\\DocTypeExtension\tmaster\t\t\t\t0\t\t\t",
            "DocTypeExtensionName\t0x4283\t\\EBML\\DocTypeExtension\\DocTypeExtensionName\tstring\t"
            "\t\t\t1\t1\t\t",
            "DocTypeExtensionVersion\t0x4284\t\\EBML\\DocTypeExtension\\DocTypeExtensionVersion\tui"
            "nteger\t\t\t\t1\t1\t\tnot 0",
        };
        for (const char* line : kHeader) {
            AddRule(&m_rules, Fields(line));
        }
        std::ifstream in(std::string(ZR_SOURCE_DIR) + "/tests/data/matroska-elements.tsv");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#' || line.compare(0, 5, "name\t") == 0) {
                continue;
            }
            const std::vector<std::string> fields = Fields(line);
            if (fields.size() == 11) {
                AddRule(&m_rules, fields);
            }
        }
        // The nine header rules above count too, so at least 192 rows must have come from the
        // file. If it cannot be opened, only those nine are there and the checker refuses to
        // judge.
        m_loaded = m_rules.size() > 200;
        // The index holds pointers into m_rules, so it is built only when the vector is complete:
        // a later push_back could move the rules and leave the pointers dangling. Copying a CRules
        // would likewise leave the copy pointing into the original.
        for (const Rule& rule : m_rules) {
            m_byParent[rule.parent].push_back(&rule);
            // Listed under its own path as well, so that Find accepts the element inside itself at
            // any depth.
            if (rule.recursive) {
                m_byParent[rule.path].push_back(&rule);
            }
        }
    }

    bool Loaded() const { return m_loaded; }
    // The rule of the element with that ID in the master of that path, or null.
    const Rule* Find(const std::string& parent, uint32_t id) const {
        for (const Rule* rule : Children(parent)) {
            if (rule->id == id) {
                return rule;
            }
        }
        return nullptr;
    }
    // An unknown path gives a shared empty list, static so that the returned reference outlives
    // the call.
    const std::vector<const Rule*>& Children(const std::string& parent) const {
        static const std::vector<const Rule*> kNone;
        const auto it = m_byParent.find(parent);
        return it == m_byParent.end() ? kNone : it->second;
    }

private:
    std::vector<Rule> m_rules;
    std::map<std::string, std::vector<const Rule*>> m_byParent;
    bool m_loaded = false;
};

// The table is read on the first call and shared by all later checks, so the Rule pointers and
// references stay valid between them.
const CRules& Rules() {
    static const CRules rules;
    return rules;
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// One bound of a range: ">= x", "> x", "<= x", "< x", "not 0", "x" or "a-b".
bool Satisfies(const std::string& condition, double value) {
    std::string c = condition;
    while (!c.empty() && c.front() == ' ') {
        c.erase(c.begin());
    }
    if (c == "not 0") {
        return value != 0;
    }
    const char* text = c.c_str();
    auto number = [](const char* from) { return std::strtod(from, nullptr); };
    // The two-character operators must be tried first: taken as ">", the condition ">= 5" would
    // parse "= 5" as 0 and accept 3.
    if (c.compare(0, 2, ">=") == 0) {
        return value >= number(text + 2);
    }
    if (c.compare(0, 2, "<=") == 0) {
        return value <= number(text + 2);
    }
    if (c[0] == '>') {
        return value > number(text + 1);
    }
    if (c[0] == '<') {
        return value < number(text + 1);
    }
    // strtod takes a leading minus as part of the low bound and stops at the dash between the two:
    // "-1-1" gives low -1 and leaves "-1", whose second character starts the high bound 1. Both
    // ends are included.
    char* rest = nullptr;
    const double low = std::strtod(text, &rest);
    if (*rest == '-') {
        return value >= low && value <= std::strtod(rest + 1, nullptr);
    }
    return value == low;
}

// Conditions are separated by commas and must all hold: 5 fails ">= 0, < 5" at the second. An
// empty range has no conditions and accepts any value.
bool InRange(const std::string& range, double value) {
    std::istringstream in(range);
    for (std::string condition; std::getline(in, condition, ',');) {
        if (!Satisfies(condition, value)) {
            return false;
        }
    }
    return true;
}

bool ValidUtf8(const Bytes& text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = text[i];
        // The lead byte tells how many continuation bytes follow: 0xE2 shifted right by 4 is 14,
        // so two more are due, each with 10 as its top bits. A continuation byte in the lead
        // position matches no pattern and gives -1.
        const int extra = b < 0x80         ? 0
                          : (b >> 5) == 6  ? 1
                          : (b >> 4) == 14 ? 2
                          : (b >> 3) == 30 ? 3
                                           : -1;
        // The last byte of the sequence must still lie inside the text, which also keeps the loop
        // below in bounds.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((text[i + static_cast<size_t>(k)] >> 6) != 2) {
                return false;
            }
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Text up to the zero bytes that may pad it.
Bytes Unpadded(Bytes text) {
    while (!text.empty() && text.back() == 0) {
        text.pop_back();
    }
    return text;
}

// Holds the state of one walk. It keeps only a reference to the bytes and a pointer to the report,
// so both must outlive it. The DocType, version and Segment end belong to the document being read.
class CChecker {
public:
    CChecker(const Bytes& bytes, StructureReport* report) : m_bytes(bytes), m_report(report) {}

    // Document returns the buffer's size when it cannot go on, which ends this loop. An empty
    // buffer holds no document and yields no problems.
    void Run() {
        if (!Rules().Loaded()) {
            Problem("the element table tests/data/matroska-elements.tsv cannot be read");
            return;
        }
        uint64_t offset = 0;
        while (offset < m_bytes.size()) {
            offset = Document(offset);
        }
    }

private:
    void Problem(const std::string& text) { m_report->problems.push_back(text); }

    // One EBML header and the Segment after it; returns where the next document starts.
    uint64_t Document(uint64_t offset) {
        EbmlElement ebml;
        if (!ReadElementAt(m_bytes, offset, m_bytes.size(), &ebml) || ebml.id != kEbml) {
            Problem("no EBML header at " + std::to_string(offset));
            return m_bytes.size();
        }
        // Cleared for each document, or a second header in a live stream would inherit the values
        // of the first.
        m_docType.clear();
        m_version = 0;
        // Find's result is used without a null test here and for the Segment: the EBML rule is
        // among the built-in rows, and the table must supply a root rule for the Segment.
        Master(ebml, *Rules().Find("", kEbml), false);
        m_report->docType = m_docType;
        m_report->docTypeVersion = m_version;
        if (m_docType != "matroska" && m_docType != "webm") {
            Problem("DocType \"" + m_docType + "\" is neither matroska nor webm");
        }
        EbmlElement readVersion = FindChild(m_bytes, ebml, kDocTypeReadVersion);
        if (readVersion.id != 0 && ReadUnsigned(m_bytes, readVersion) > m_version) {
            Problem("DocTypeReadVersion is above DocTypeVersion");
        }
        EbmlElement segment;
        if (!ReadElementAt(m_bytes, ebml.End(), m_bytes.size(), &segment) ||
            segment.id != kSegment) {
            Problem("no Segment after the EBML header at " + std::to_string(ebml.End()));
            return m_bytes.size();
        }
        // Goes down through Master, which sets m_segmentEnd as it leaves the Segment, so the
        // return value is right only after this call.
        Element(segment, *Rules().Find("", kSegment));
        return m_segmentEnd;
    }

    // Judges one element found where `rule` allows it.
    void Element(const EbmlElement& element, const Rule& rule) {
        if (std::find(m_report->seen.begin(), m_report->seen.end(), rule.id) ==
            m_report->seen.end()) {
            m_report->seen.push_back(rule.id);
        }
        const std::string where = rule.path + " at " + std::to_string(element.offset);
        // Header elements are exempt: m_version and m_docType are still being filled in while they
        // are judged, and their rows leave the webm column empty.
        if (!rule.header) {
            m_report->highestMinver =
                std::max<uint64_t>(m_report->highestMinver, static_cast<uint64_t>(rule.minver));
            if (rule.maxver == 0) {
                Problem(where + " belongs to no DocTypeVersion");
            } else if (static_cast<uint64_t>(rule.minver) > m_version ||
                       (rule.maxver > 0 && static_cast<uint64_t>(rule.maxver) < m_version)) {
                Problem(where + " is not in DocTypeVersion " + std::to_string(m_version));
            }
            if (m_docType == "webm" && rule.webm != "1") {
                Problem(where + " is not carried by WebM");
            }
        }
        if (rule.type == "master") {
            // Only a master of unknown size may be cut short; in one of known size an unreadable
            // child is a problem.
            Master(element, rule, element.unknownSize);
            return;
        }
        Value(element, rule, where);
    }

    void Value(const EbmlElement& element, const Rule& rule, const std::string& where) {
        const std::string& type = rule.type;
        double value = 0;
        bool numeric = true;
        // Sizes are tested before the payload is read. An empty payload passes for every numeric
        // type, and a date otherwise takes exactly 8 bytes.
        if (type == "uinteger" || type == "integer" || type == "date") {
            if (element.size > 8 || (type == "date" && element.size != 0 && element.size != 8)) {
                Problem(where + " has " + std::to_string(element.size) + " bytes");
                return;
            }
            value = type == "uinteger" ? static_cast<double>(ReadUnsigned(m_bytes, element))
                                       : static_cast<double>(ReadSigned(m_bytes, element));
        } else if (type == "float") {
            if (element.size != 0 && element.size != 4 && element.size != 8) {
                Problem(where + " is a float of " + std::to_string(element.size) + " bytes");
                return;
            }
            value = ReadFloat(m_bytes, element);
        } else {
            // The other types, binary included, come through here, but only string and utf-8 have
            // their bytes judged.
            numeric = false;
            const Bytes text = Unpadded(ReadPayload(m_bytes, element));
            if (type == "string") {
                for (uint8_t c : text) {
                    if (c < 0x20 || c > 0x7E) {
                        Problem(where + " holds a byte outside printable ASCII");
                        break;
                    }
                }
            } else if (type == "utf-8" && !ValidUtf8(text)) {
                Problem(where + " is not UTF-8");
            }
            // Taken after the padding is removed, so "webm" followed by zero bytes still equals
            // "webm" in the comparisons.
            if (rule.id == kDocType) {
                m_docType.assign(text.begin(), text.end());
            }
        }
        if (numeric && !InRange(rule.range, value)) {
            std::ostringstream text;
            text << where << " holds " << value << ", outside " << rule.range;
            Problem(text.str());
        }
        // Read again as an integer rather than converted back from the double used for the range
        // check.
        if (rule.id == kDocTypeVersion) {
            m_version = ReadUnsigned(m_bytes, element);
        }
    }

    // The children of a master: each known here, then how often each appears. A master of
    // unknown size may be cut short (its children are judged as far as they go), and a
    // Segment of unknown size ends where the next EBML header starts.
    void Master(const EbmlElement& master, const Rule& rule, bool mayBeCut) {
        // Counts belong to this one master: two siblings of the same kind are each checked on
        // their own.
        std::map<uint32_t, int> counts;
        uint64_t offset = master.PayloadOffset();
        const uint64_t end = master.End();
        bool cut = false;
        while (offset < end) {
            EbmlElement child;
            if (!ReadElementAt(m_bytes, offset, end, &child)) {
                if (mayBeCut) {
                    cut = true;
                    m_report->cutShort = true;
                } else {
                    Problem(rule.path + ": a malformed element at " + std::to_string(offset));
                }
                // Without a readable header and size there is no telling where the next element
                // starts, so the walk of this master ends here.
                break;
            }
            // Leaves before offset moves on, so that it still points at the new EBML header and
            // Run resumes there.
            if (rule.id == kSegment && master.unknownSize && child.id == kEbml) {
                break; // the next file of a live stream
            }
            offset = child.End();
            // Skipped before the lookup and the counting, as they may stand in any master. offset
            // is already past them, so the loop goes on.
            if (child.id == kVoid || child.id == kCrc32) {
                continue;
            }
            const Rule* childRule = Rules().Find(rule.path, child.id);
            if (childRule == nullptr) {
                Problem("unknown ID " + Hex(child.id) + " in " + rule.path + " at " +
                        std::to_string(child.offset));
                continue;
            }
            ++counts[child.id];
            Element(child, *childRule);
        }
        if (rule.id == kSegment) {
            // After a cut, nothing that follows can be located, so the whole buffer counts as
            // consumed.
            m_segmentEnd = cut ? m_bytes.size() : offset;
        }
        if (cut) {
            return; // what is missing may be in the part cut off
        }
        for (const Rule* child : Rules().Children(rule.path)) {
            // Recursive rules are listed under their own path too; one with a minOccurs of 1 would
            // otherwise demand endless nesting.
            if (child->path == rule.path) {
                continue; // a recursive element need not hold itself
            }
            const int count = counts.count(child->id) ? counts[child->id] : 0;
            // A mandatory element with a default may be left out: the default stands.
            if (count < child->minOccurs && child->defaultValue.empty()) {
                Problem(rule.path + " at " + std::to_string(master.offset) + " lacks " +
                        child->name);
            }
            // For a child with both limits at 1 and no default, none is reported as lacking and
            // two as "holds 2"; -1 switches the upper limit off.
            if (child->maxOccurs >= 0 && count > child->maxOccurs) {
                Problem(rule.path + " at " + std::to_string(master.offset) + " holds " +
                        std::to_string(count) + " " + child->name);
            }
        }
    }

    const Bytes& m_bytes;
    StructureReport* m_report;
    std::string m_docType;
    uint64_t m_version = 0;
    uint64_t m_segmentEnd = 0;
};

// ok tells whether the file could be opened, so an empty file counts as read and gives no bytes.
Bytes ReadFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

bool StructureReport::Holds(uint32_t id) const {
    return std::find(seen.begin(), seen.end(), id) != seen.end();
}

StructureReport CheckStructure(const Bytes& bytes) {
    StructureReport report;
    CChecker(bytes, &report).Run();
    return report;
}

// ADD_FAILURE does not stop the test, so every problem is shown and the caller still gets the
// report.
StructureReport ExpectWellFormed(const Bytes& bytes, const std::string& what) {
    StructureReport report = CheckStructure(bytes);
    for (const std::string& problem : report.problems) {
        ADD_FAILURE() << what << ": " << problem;
    }
    return report;
}

StructureReport ExpectFileWellFormed(const std::string& path) {
    bool ok = false;
    const Bytes bytes = ReadFile(path, &ok);
    if (!ok) {
        ADD_FAILURE() << path << " cannot be read";
        // The empty report lets the caller go on, with the test already marked as failed.
        return StructureReport();
    }
    return ExpectWellFormed(bytes, path);
}
