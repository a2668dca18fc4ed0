/*
 * Checks what a host supplies about the whole file, holds it until it is written and turns it into
 * Matroska elements. The static checks touch no member, and those with an output parameter set it
 * only on success. The written flags and the record of what went in front are state of one file:
 * ForgetWritten clears them but keeps the entries, while Close drops the entries as well. The
 * Build methods take in each stored entry whatever its written flag says, and leave the flag as it
 * is.
 */
#include "mux/segmentmetadata.h"

#include "codec/trackuid.h"

#include <algorithm>
#include <memory>

// A null pointer passes only with length 0. The loop counts UTF-16 units, not characters: D83D
// DE00 is one pair and passes, while DE00 alone, or D83D as the last unit, is refused.
bool CSegmentMetadata::IsText(const WCHAR* text, size_t length) {
    if (text == nullptr) {
        return length == 0;
    }
    for (size_t i = 0; i < length; ++i) {
        const uint32_t unit = static_cast<uint16_t>(text[i]);
        if (unit == 0 || unit == 0xFFFE || unit == 0xFFFF) {
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs its low one right after it.
            if (i + 1 == length) {
                return false;
            }
            const uint32_t next = static_cast<uint16_t>(text[i + 1]);
            if (next < 0xDC00 || next > 0xDFFF) {
                return false;
            }
            // Steps over the low half; the next pass would otherwise meet it alone and refuse a
            // valid pair.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// "GER" gives "ger", while "de" and "de1" are refused. Only the form is checked, not whether the
// code is assigned to a language.
bool CSegmentMetadata::ToLanguage(const WCHAR* text, size_t length, std::string* code) {
    if (text == nullptr || length != 3) {
        return false;
    }
    std::string result;
    for (size_t i = 0; i < length; ++i) {
        const WCHAR c = text[i];
        if (c >= 'A' && c <= 'Z') {
            result.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c >= 'a' && c <= 'z') {
            result.push_back(static_cast<char>(c));
        } else {
            return false;
        }
    }
    *code = result;
    return true;
}

bool CSegmentMetadata::ToMediaType(const WCHAR* text, size_t length, std::string* type) {
    if (text == nullptr || length == 0) {
        return false;
    }
    std::string result;
    size_t slash = std::string::npos;
    for (size_t i = 0; i < length; ++i) {
        const WCHAR c = text[i];
        if (c <= 0x20 || c >= 0x7F) {
            return false;
        }
        if (c == '/') {
            if (slash != std::string::npos) {
                return false;
            }
            slash = i;
        }
        result.push_back(static_cast<char>(c));
    }
    // Both sides of the one slash need a character. "image/png" has its slash at 5 of 9 and
    // passes; "/png" has it at 0, and "image/" at 5 of 6, so both fail.
    if (slash == std::string::npos || slash == 0 || slash + 1 == length) {
        return false;
    }
    *type = result;
    return true;
}

bool CSegmentMetadata::IsFileName(const WCHAR* text, size_t length) {
    if (text == nullptr || length == 0 || !IsText(text, length)) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const WCHAR c = text[i];
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            return false;
        }
    }
    // Only the whole names "." and ".." are refused; ".a" and "..." pass.
    const bool dot = length == 1 && text[0] == '.';
    const bool dots = length == 2 && text[0] == '.' && text[1] == '.';
    return !dot && !dots;
}

size_t CSegmentMetadata::AttachmentBytes() const {
    size_t total = 0;
    for (const Attachment& attachment : m_attachments) {
        total += attachment.data.size();
    }
    return total;
}

bool CSegmentMetadata::ChaptersPending() const {
    return std::any_of(m_chapters.begin(), m_chapters.end(),
                       [](const Chapter& c) { return !c.written; });
}

bool CSegmentMetadata::AttachmentsPending() const {
    return std::any_of(m_attachments.begin(), m_attachments.end(),
                       [](const Attachment& a) { return !a.written; });
}

// The lists are emptied before ForgetWritten, which then has only the front's state left to reset.
// m_closed stays true until Open, since ForgetWritten does not touch it.
void CSegmentMetadata::Close() {
    m_title.clear();
    m_chapters.clear();
    m_attachments.clear();
    m_tags.clear();
    ForgetWritten();
    m_closed = true;
}

// The entries themselves stay, so they are pending again for the next file. The Seek pointers are
// only set to null, because the SeekHead owns what they point to.
void CSegmentMetadata::ForgetWritten() {
    for (Chapter& chapter : m_chapters) {
        chapter.written = false;
    }
    for (Attachment& attachment : m_attachments) {
        attachment.written = false;
    }
    for (Tag& tag : m_tags) {
        tag.written = false;
    }
    m_frontChapters = FrontElement();
    m_frontAttachments = FrontElement();
    m_frontChaptersSeek = nullptr;
    m_frontAttachmentsSeek = nullptr;
    m_frontWritten = false;
}

// Tags are matched by the input's address, so this has to run before that address can be reused.
// Tags of the whole file have a null input and stay, provided the argument is not null.
void CSegmentMetadata::ForgetInput(const CZRMkvMuxInputPin* input) {
    m_tags.erase(std::remove_if(m_tags.begin(), m_tags.end(),
                                [input](const Tag& tag) { return tag.input == input; }),
                 m_tags.end());
}

void CSegmentMetadata::BuildChapters(CMkvChapters* chapters, LONGLONG base,
                                     int64_t offsetMs) const {
    std::vector<const Chapter*> order;
    for (const Chapter& chapter : m_chapters) {
        order.push_back(&chapter);
    }
    // Players list and step through chapters in the order of the edition.
    auto fileNs = [base, offsetMs](const Chapter& chapter, LONGLONG hostTime) -> uint64_t {
        if (chapter.atFileStart) {
            return 0;
        }
        // Floating point keeps the difference and the scaling from overflowing 64-bit integers.
        // With a base of 10000000, a host time of 30000000 and an offset of 500 ms, this is
        // 2000000000 - 500000000 = 1500000000 ns.
        const long double ns =
            (static_cast<long double>(hostTime) - static_cast<long double>(base)) * 100.0L -
            static_cast<long double>(offsetMs) * 1000000.0L;
        if (ns <= 0) {
            return 0;
        }
        // The bound lies just below 2^64 (about 1.845e19), so the cast is reached only with values
        // that fit.
        return ns >= 1.8e19L ? UINT64_MAX : static_cast<uint64_t>(ns);
    };
    // Sorted by time in the file, not host time, so chapters at the file's start and those clamped
    // to 0 compare equal. The stable sort keeps such ties in the order they were given.
    std::stable_sort(order.begin(), order.end(), [&fileNs](const Chapter* a, const Chapter* b) {
        return fileNs(*a, a->start) < fileNs(*b, b->start);
    });
    std::unique_ptr<CMkvEditionEntry> edition(new CMkvEditionEntry());
    for (const Chapter* chapter : order) {
        std::unique_ptr<CMkvChapterAtom> atom(new CMkvChapterAtom());
        atom->m_chapterUID.Set(chapter->uid);
        const uint64_t start = fileNs(*chapter, chapter->start);
        atom->m_chapterTimeStart.Set(start);
        if (chapter->end != NO_END) {
            // An end that falls before the start is raised to it, so a chapter never has a
            // negative length.
            atom->m_chapterTimeEnd.Set(std::max(start, fileNs(*chapter, chapter->end)));
        }
        if (!chapter->name.empty()) {
            std::unique_ptr<CMkvChapterDisplay> display(new CMkvChapterDisplay());
            display->m_chapString.Set(chapter->name.c_str());
            // "und" is the ISO 639-2 code for an undetermined language.
            display->m_chapLanguage.Set(chapter->language.empty() ? "und"
                                                                  : chapter->language.c_str());
            atom->m_children.Append(std::move(display));
        }
        edition->m_children.Append(std::move(atom));
    }
    chapters->m_children.Append(std::move(edition));
}

void CSegmentMetadata::BuildAttachments(CMkvAttachments* attachments) const {
    for (const Attachment& attachment : m_attachments) {
        std::unique_ptr<CMkvAttachedFile> file(new CMkvAttachedFile());
        if (!attachment.description.empty()) {
            file->m_fileDescription.Set(attachment.description.c_str());
        }
        file->m_fileName.Set(attachment.fileName.c_str());
        file->m_fileMediaType.Set(attachment.mediaType.c_str());
        // The size is narrowed to 32 bits, which loses nothing as long as each attachment keeps to
        // MAX_ATTACHMENT_BYTES.
        file->m_fileData.Set(attachment.data.data(), static_cast<uint32_t>(attachment.data.size()));
        file->m_fileUID.Set(attachment.uid);
        attachments->m_children.Append(std::move(file));
    }
}

// Draws again until the number is free among the stored entries of that kind. A UID handed out but
// not yet stored is not seen by the next call.
uint64_t CSegmentMetadata::NewUID(bool chapters) const {
    for (;;) {
        const uint64_t uid = NewTrackUID();
        const bool taken = chapters
                               ? std::any_of(m_chapters.begin(), m_chapters.end(),
                                             [uid](const Chapter& c) { return c.uid == uid; })
                               : std::any_of(m_attachments.begin(), m_attachments.end(),
                                             [uid](const Attachment& a) { return a.uid == uid; });
        if (!taken) {
            return uid;
        }
    }
}
