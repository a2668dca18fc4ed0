// The elements of what belongs to the whole file rather than to a track: the chapters (one
// edition of chapter atoms) and the attached files. Tags are in mkvmasters.h with the rest
// of the statistics they first carried.
#pragma once

#include "mkv/mkvmasters.h"
#include "mkv/mkvvalues.h"

#include <cstdint>

namespace MkvId {
constexpr uint32_t Chapters = 0x1043A770;
constexpr uint32_t EditionEntry = 0x45B9;
constexpr uint32_t ChapterAtom = 0xB6;
constexpr uint32_t ChapterUID = 0x73C4;
constexpr uint32_t ChapterTimeStart = 0x91;
constexpr uint32_t ChapterTimeEnd = 0x92;
constexpr uint32_t ChapterDisplay = 0x80;
constexpr uint32_t ChapString = 0x85;
constexpr uint32_t ChapLanguage = 0x437C;
constexpr uint32_t Attachments = 0x1941A469;
constexpr uint32_t AttachedFile = 0x61A7;
constexpr uint32_t FileDescription = 0x467E;
constexpr uint32_t FileName = 0x466E;
constexpr uint32_t FileMediaType = 0x4660;
constexpr uint32_t FileData = 0x465C;
constexpr uint32_t FileUID = 0x46AE;
} // namespace MkvId

// A chapter's name in one language.
class CMkvChapterDisplay : public CMkvID {
public:
    explicit CMkvChapterDisplay(uint32_t id = MkvId::ChapterDisplay);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvUTF8 m_chapString;
    CMkvANSI m_chapLanguage;
};

// One chapter: its UID, where it starts and (when set) ends, in nanoseconds whatever the
// TimestampScale, then its names.
class CMkvChapterAtom : public CMkvID {
public:
    explicit CMkvChapterAtom(uint32_t id = MkvId::ChapterAtom);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvUInt m_chapterUID;
    CMkvUInt m_chapterTimeStart;
    CMkvUInt m_chapterTimeEnd;
    CMkvList<CMkvChapterDisplay> m_children;
};

// One edition: the chapters in the order they play.
class CMkvEditionEntry : public CMkvID {
public:
    explicit CMkvEditionEntry(uint32_t id = MkvId::EditionEntry) : CMkvID(id, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvList<CMkvChapterAtom> m_children;
};

// The Chapters element: a list of editions.
class CMkvChapters : public CMkvID {
public:
    explicit CMkvChapters(uint32_t id = MkvId::Chapters) : CMkvID(id, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvList<CMkvEditionEntry> m_children;
};

// One attached file: description, name, media type, bytes and UID, in that order.
class CMkvAttachedFile : public CMkvID {
public:
    explicit CMkvAttachedFile(uint32_t id = MkvId::AttachedFile);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvUTF8 m_fileDescription;
    CMkvUTF8 m_fileName;
    CMkvANSI m_fileMediaType;
    CMkvBinary m_fileData;
    CMkvUInt m_fileUID;
};

// The Attachments element: a list of attached files.
class CMkvAttachments : public CMkvID {
public:
    explicit CMkvAttachments(uint32_t id = MkvId::Attachments) : CMkvID(id, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvList<CMkvAttachedFile> m_children;
};
