// The element rules of Matroska, judged element by element against the registry table in
// tests/data/matroska-elements.tsv: every ID known under its parent, every element within the
// DocTypeVersions it belongs to, WebM files holding only what WebM carries, the number of
// times each child may appear, and the ranges of the values. Void and CRC-32 may stand
// anywhere. A Segment of unknown size may end inside its last element (a file cut short);
// that element is not judged.
#pragma once

#include "common/hex.h"

#include <cstdint>
#include <string>
#include <vector>

struct StructureReport {
    // One line per broken rule, with the element's path and offset.
    std::vector<std::string> problems;
    std::string docType;
    uint64_t docTypeVersion = 0;
    // The highest minver of the elements present (the EBML header's own left out).
    uint64_t highestMinver = 0;
    // Whether the last Segment ends inside an element (a file cut short).
    bool cutShort = false;
    // IDs of the elements present, in file order, once each (for tests that look for one).
    std::vector<uint32_t> seen;
    bool Holds(uint32_t id) const;
};

// Judges a whole file (every EBML document in it, for a live stream that holds several).
StructureReport CheckStructure(const Bytes& bytes);

// A test failure for every problem of the file, named by `what`. The report is returned for
// further expectations.
StructureReport ExpectWellFormed(const Bytes& bytes, const std::string& what);
StructureReport ExpectFileWellFormed(const std::string& path);
