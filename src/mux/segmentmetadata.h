// What a host says about the whole file rather than about a track: its title, its chapters,
// the files attached to it and its tags. The multiplexer's output keeps them here from the
// moment they are given until they are written: what is known when the first cluster is
// about to be written goes in front of it, what comes later at the end, after the Cues.
//
// The checks of what a host hands over live here too, so that the sink and every other
// caller refuse the same things.
#pragma once

#include "mkv/mkvsegmentmeta.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CZRMkvMuxInputPin;

class CSegmentMetadata {
public:
    // The largest attached file: the bytes are held in memory until they are written (in
    // front, or at the end of the file), and a 32-bit host has about 2 GB for everything.
    // Fonts (a few MB, CJK fonts up to about 30 MB) and cover pictures fit many times over.
    static constexpr size_t MAX_ATTACHMENT_BYTES = size_t{64} << 20;
    // All attached files of one file together, for the same reason.
    static constexpr size_t MAX_ATTACHMENTS_BYTES = size_t{256} << 20;
    // A chapter given without an end.
    static constexpr LONGLONG NO_END = -1;

    struct Chapter {
        uint64_t uid = 0;
        // The host's time (100 ns, the clock of its samples), or the file's start.
        LONGLONG start = 0;
        bool atFileStart = false;
        LONGLONG end = NO_END;
        std::basic_string<WCHAR> name;
        std::string language;
        bool written = false;
    };
    struct Attachment {
        uint64_t uid = 0;
        std::basic_string<WCHAR> fileName;
        std::string mediaType;
        std::basic_string<WCHAR> description;
        std::vector<BYTE> data;
        bool written = false;
    };
    struct Tag {
        // The track the tag describes (not owned), null for the whole file.
        const CZRMkvMuxInputPin* input = nullptr;
        std::basic_string<WCHAR> name;
        std::basic_string<WCHAR> value;
        std::string language;
        bool written = false;
    };
    // Where an element written in front is, so that it can give way to a whole one at the
    // end. A size of 0: none written.
    struct FrontElement {
        uint64_t position = 0;
        uint64_t size = 0;
    };

    // Text a host may hand over: UTF-16 without an unpaired surrogate, a NUL or a
    // noncharacter (U+FFFE, U+FFFF), which no reader could take back as the same text.
    static bool IsText(const WCHAR* text, size_t length);
    // An ISO 639-2 language code: three ASCII letters, kept in lower case in *code.
    static bool ToLanguage(const WCHAR* text, size_t length, std::string* code);
    // A media type "type/subtype" of printable ASCII without spaces, in *type.
    static bool ToMediaType(const WCHAR* text, size_t length, std::string* type);
    // A file name without a folder: no slash, backslash, control character, and not "." or
    // "..", so that a reader that extracts attachments under their names writes nowhere
    // else than where it is told.
    static bool IsFileName(const WCHAR* text, size_t length);

    bool HasTitle() const { return !m_title.empty(); }
    bool HasAttachments() const { return !m_attachments.empty(); }
    size_t AttachmentBytes() const;
    // Whether anything of a kind is waiting to be written.
    bool ChaptersPending() const;
    bool AttachmentsPending() const;

    // The file these were for has been finished: everything goes, and nothing more is
    // taken until a new file starts.
    void Close();
    // A new file has started: from now on everything is for it.
    void Open() { m_closed = false; }
    // The file being written was given up or is about to start: nothing counts as written.
    void ForgetWritten();
    // The input is going away; the tags of its track go with it.
    void ForgetInput(const CZRMkvMuxInputPin* input);

    // The Chapters element of every chapter, in start order, with its times in the file
    // (ns): the host's time less `base` (100 ns), less `offsetMs`, never before 0.
    void BuildChapters(CMkvChapters* chapters, LONGLONG base, int64_t offsetMs) const;
    // The Attachments element of every attached file, in the order they were given.
    void BuildAttachments(CMkvAttachments* attachments) const;
    // A UID that no chapter (chapters true) or attachment of these has.
    uint64_t NewUID(bool chapters) const;

    bool m_closed = false;
    std::basic_string<WCHAR> m_title;
    std::vector<Chapter> m_chapters;
    std::vector<Attachment> m_attachments;
    std::vector<Tag> m_tags;
    // Per file: what went in front, with its Seek entries (owned by the SeekHead).
    FrontElement m_frontChapters;
    FrontElement m_frontAttachments;
    CMkvSeekHead* m_frontChaptersSeek = nullptr;
    CMkvSeekHead* m_frontAttachmentsSeek = nullptr;
    // The front has been written (the first cluster is next, or the file had none).
    bool m_frontWritten = false;
};
