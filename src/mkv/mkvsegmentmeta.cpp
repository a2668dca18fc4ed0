/*
 * Sizes and writes the chapter and attachment masters, each as a header followed by its fixed
 * children and then its list, if it has one. Each GetSize sums a payload and hands it to
 * WithHeader; each Write goes through WriteMaster, which measures the children again before
 * writing them. No size is cached, so children may change between calls, but not while a Write is
 * under way. A class must name the same children in GetSize and Write, or the size its parent
 * announces will not match the bytes.
 */
#include "mkv/mkvsegmentmeta.h"

#include <initializer_list>

namespace {

// A master's payload: its fixed children, then its list.
template <typename List>
uint64_t Payload(std::initializer_list<const CMkvID*> fixed, const List* list) {
    uint64_t total = 0;
    for (const CMkvID* child : fixed) {
        total += child->GetSize(true);
    }
    return list != nullptr ? total + list->TotalSize() : total;
}

// The size stands ahead of the payload in the stream, so all children are measured before the
// first byte goes out.
template <typename List>
HRESULT WriteMaster(const CMkvID& master, IStream* stream, std::initializer_list<CMkvID*> fixed,
                    const List* list) {
    uint64_t payload = 0;
    for (const CMkvID* child : fixed) {
        payload += child->GetSize(true);
    }
    if (list != nullptr) {
        payload += list->TotalSize();
    }
    master.WriteHeader(stream, payload, master.m_sizeLength);
    for (CMkvID* child : fixed) {
        // A failing child does not stop the ones after it, whereas WriteAll ends the list at its
        // first failure.
        child->Write(stream);
    }
    if (list != nullptr) {
        list->WriteAll(stream);
    }
    return S_OK;
}

// With an empty list and no fixed children the payload is 0: the result is 0 without the header
// and the bare header's size with it.
uint64_t WithHeader(const CMkvID& master, uint64_t payload, bool includeHeader) {
    return includeHeader ? payload + master.GetHeaderSize(payload) : payload;
}

using NoList = CMkvList<CMkvID>;

} // namespace

CMkvChapterDisplay::CMkvChapterDisplay(uint32_t id)
    : CMkvID(id, 0), m_chapString(MkvId::ChapString), m_chapLanguage(MkvId::ChapLanguage) {}

uint64_t CMkvChapterDisplay::GetSize(bool includeHeader) const {
    // NoList is spelled out because a null pointer gives the template no list type to deduce.
    return WithHeader(*this, Payload<NoList>({&m_chapString, &m_chapLanguage}, nullptr),
                      includeHeader);
}

HRESULT CMkvChapterDisplay::Write(IStream* stream) {
    return WriteMaster<NoList>(*this, stream, {&m_chapString, &m_chapLanguage}, nullptr);
}

CMkvChapterAtom::CMkvChapterAtom(uint32_t id)
    : CMkvID(id, 0), m_chapterUID(MkvId::ChapterUID), m_chapterTimeStart(MkvId::ChapterTimeStart),
      m_chapterTimeEnd(MkvId::ChapterTimeEnd) {}

uint64_t CMkvChapterAtom::GetSize(bool includeHeader) const {
    return WithHeader(*this,
                      Payload({&m_chapterUID, &m_chapterTimeStart, &m_chapterTimeEnd}, &m_children),
                      includeHeader);
}

HRESULT CMkvChapterAtom::Write(IStream* stream) {
    return WriteMaster(*this, stream, {&m_chapterUID, &m_chapterTimeStart, &m_chapterTimeEnd},
                       &m_children);
}

uint64_t CMkvEditionEntry::GetSize(bool includeHeader) const {
    return WithHeader(*this, Payload({}, &m_children), includeHeader);
}

HRESULT CMkvEditionEntry::Write(IStream* stream) {
    return WriteMaster(*this, stream, {}, &m_children);
}

uint64_t CMkvChapters::GetSize(bool includeHeader) const {
    return WithHeader(*this, Payload({}, &m_children), includeHeader);
}

HRESULT CMkvChapters::Write(IStream* stream) {
    // Measuring here walks the whole subtree, and each child measures its own part again when its
    // turn to be written comes.
    return WriteMaster(*this, stream, {}, &m_children);
}

CMkvAttachedFile::CMkvAttachedFile(uint32_t id)
    : CMkvID(id, 0), m_fileDescription(MkvId::FileDescription), m_fileName(MkvId::FileName),
      m_fileMediaType(MkvId::FileMediaType), m_fileData(MkvId::FileData),
      m_fileUID(MkvId::FileUID) {}

uint64_t CMkvAttachedFile::GetSize(bool includeHeader) const {
    return WithHeader(
        *this,
        Payload<NoList>(
            {&m_fileDescription, &m_fileName, &m_fileMediaType, &m_fileData, &m_fileUID}, nullptr),
        includeHeader);
}

HRESULT CMkvAttachedFile::Write(IStream* stream) {
    return WriteMaster<NoList>(
        *this, stream, {&m_fileDescription, &m_fileName, &m_fileMediaType, &m_fileData, &m_fileUID},
        nullptr);
}

uint64_t CMkvAttachments::GetSize(bool includeHeader) const {
    return WithHeader(*this, Payload({}, &m_children), includeHeader);
}

HRESULT CMkvAttachments::Write(IStream* stream) {
    return WriteMaster(*this, stream, {}, &m_children);
}
