// The output's part in what belongs to the whole file: taking the title, chapters,
// attachments and tags a host gives, and writing them in front of the first cluster or at
// the end.
#include "io/streamwriter.h"
#include "mux/zrmkvmux.h"
#include "mux/zrmkvmuxinputpin.h"
#include "mux/zrmkvmuxoutputpin.h"
#include "support/error.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// A null text yields an empty string whatever `length` says, because a string must not be built
// from a null pointer.
std::basic_string<WCHAR> Copy(const WCHAR* text, size_t length) {
    return text == nullptr ? std::basic_string<WCHAR>() : std::basic_string<WCHAR>(text, length);
}

// An optional language: none, or an ISO 639-2 code.
bool OptionalLanguage(const WCHAR* text, size_t length, std::string* code) {
    // An empty code stands for "no language given"; AppendPendingTags later writes it as "und".
    if (length == 0) {
        code->clear();
        return true;
    }
    return CSegmentMetadata::ToLanguage(text, length, code);
}

// Runs the operation and turns running out of memory or a CHResultError into a result code, so
// neither leaves the host's call as an exception; other exceptions pass through. The Add methods
// append to their list as the operation's last step, so a failure while copying the texts leaves
// the list as it was.
template <typename F> HRESULT Taking(F&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const CHResultError& error) {
        return error.Result();
    }
}

} // namespace

// The text is checked before the state, so bad text gives E_INVALIDARG even after closing. Before
// the file starts the title is only stored; later UpdateInfoTitle compares it with what Info holds
// and rewrites Info if they differ.
HRESULT CZRMkvMuxOutputPin::SetTitle(const WCHAR* text, size_t length) {
    if (!CSegmentMetadata::IsText(text, length)) {
        return E_INVALIDARG;
    }
    if (m_metadata.m_closed) {
        return MF_E_INVALIDREQUEST;
    }
    // Info is written when the file starts; a seekable file can write it again, bigger,
    // until the Tracks element follows it.
    if (m_fileStarted && m_info && (m_live || m_tracksWritten)) {
        return MF_E_INVALIDREQUEST;
    }
    return Taking([&] {
        m_metadata.m_title = Copy(text, length);
        return S_OK;
    });
}

// Finds the greatest m_prevHostTime among the inputs that have started and had a sample. With
// inputs at 400 and 900 and a third not started, it gives 900. If there is none, it returns false
// and leaves `time` untouched, which AddChapter relies on.
bool CZRMkvMuxOutputPin::LatestSampleTime(LONGLONG* time) {
    bool found = false;
    for (CZRMkvMuxInputPin* input : m_mux->m_inputPins) {
        // Each input's lock is held for one pass of the loop only, so no two intake locks are ever
        // held together here.
        CLockGuard intakeGuard(&input->m_intakeLock);
        if (!input->m_started || input->m_prevTime == CZRMkvMuxInputPin::NO_PREVIOUS_TIME) {
            continue;
        }
        // The first time found is taken without a comparison, since `*time` holds no sample time
        // until then.
        if (!found || input->m_prevHostTime > *time) {
            *time = input->m_prevHostTime;
            found = true;
        }
    }
    return found;
}

HRESULT CZRMkvMuxOutputPin::AddChapter(LONGLONG start, LONGLONG end, bool now, const WCHAR* name,
                                       size_t nameLength, const WCHAR* language,
                                       size_t languageLength) {
    std::string code;
    if (!CSegmentMetadata::IsText(name, nameLength) ||
        !OptionalLanguage(language, languageLength, &code)) {
        return E_INVALIDARG;
    }
    // An end equal to the start is accepted: start 5 with end 5 passes, end 4 does not. With `now`
    // the start is not checked, as it is replaced below or gives way to atFileStart.
    if (!now && (start < 0 || (end != CSegmentMetadata::NO_END && end < start))) {
        return E_INVALIDARG;
    }
    if (now && end != CSegmentMetadata::NO_END) {
        return E_INVALIDARG; // a chapter marked now has not ended
    }
    if (m_metadata.m_closed) {
        return MF_E_INVALIDREQUEST;
    }
    // Chapters added after the front element was written need a new element at the end and the
    // front one voided, which takes seeking back. A live file cannot do that, but one that has no
    // front chapters can still take them for the end.
    if (m_fileStarted && m_live && m_metadata.m_frontChapters.size != 0) {
        return MF_E_INVALIDREQUEST;
    }
    return Taking([&] {
        CSegmentMetadata::Chapter chapter;
        chapter.uid = m_metadata.NewUID(true);
        chapter.start = start;
        chapter.end = end;
        if (now) {
            // Without any sample yet there is no time to take, so the chapter is marked as
            // standing at the file's start instead.
            chapter.atFileStart = !LatestSampleTime(&chapter.start);
        }
        chapter.name = Copy(name, nameLength);
        chapter.language = code;
        m_metadata.m_chapters.push_back(std::move(chapter));
        return S_OK;
    });
}

// Checks the arguments, then the size limits, then the state of the file, and only then copies. An
// empty attachment is refused; the description may be absent if IsText accepts it.
HRESULT CZRMkvMuxOutputPin::AddAttachment(const WCHAR* fileName, size_t fileNameLength,
                                          const WCHAR* mediaType, size_t mediaTypeLength,
                                          const WCHAR* description, size_t descriptionLength,
                                          const BYTE* data, size_t size) {
    std::string type;
    if (!CSegmentMetadata::IsFileName(fileName, fileNameLength) ||
        !CSegmentMetadata::ToMediaType(mediaType, mediaTypeLength, &type) ||
        !CSegmentMetadata::IsText(description, descriptionLength) || data == nullptr || size == 0) {
        return E_INVALIDARG;
    }
    // The single size is tested first, so the sum is formed only with a size already known to be
    // within its limit.
    if (size > CSegmentMetadata::MAX_ATTACHMENT_BYTES ||
        m_metadata.AttachmentBytes() + size > CSegmentMetadata::MAX_ATTACHMENTS_BYTES) {
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }
    if (m_metadata.m_closed) {
        return MF_E_INVALIDREQUEST;
    }
    // This refuses attachments only once a WebM file has started; before that they are taken here.
    if (m_fileStarted && m_webm) {
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    if (m_fileStarted && m_live && m_metadata.m_frontAttachments.size != 0) {
        return MF_E_INVALIDREQUEST;
    }
    return Taking([&] {
        CSegmentMetadata::Attachment attachment;
        attachment.uid = m_metadata.NewUID(false);
        attachment.fileName = Copy(fileName, fileNameLength);
        attachment.mediaType = type;
        attachment.description = Copy(description, descriptionLength);
        // The bytes are copied, so the host may release its buffer as soon as the call returns.
        attachment.data.assign(data, data + size);
        m_metadata.m_attachments.push_back(std::move(attachment));
        return S_OK;
    });
}

// A null `input` makes a tag for the whole file, otherwise it is for that input's track. The name
// must not be empty.
HRESULT CZRMkvMuxOutputPin::AddTag(const CZRMkvMuxInputPin* input, const WCHAR* name,
                                   size_t nameLength, const WCHAR* value, size_t valueLength,
                                   const WCHAR* language, size_t languageLength) {
    std::string code;
    if (nameLength == 0 || !CSegmentMetadata::IsText(name, nameLength) ||
        !CSegmentMetadata::IsText(value, valueLength) ||
        !OptionalLanguage(language, languageLength, &code)) {
        return E_INVALIDARG;
    }
    if (m_metadata.m_closed) {
        return MF_E_INVALIDREQUEST;
    }
    // Before the start it is not yet settled which inputs get a track, so the input is accepted
    // and resolved when the tags are written.
    if (input != nullptr && m_fileStarted && !HasTrackOf(input)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    return Taking([&] {
        CSegmentMetadata::Tag tag;
        // Only the pointer is kept, without ownership; TrackUIDOf checks that the input still
        // exists before it reads from it.
        tag.input = input;
        tag.name = Copy(name, nameLength);
        tag.value = Copy(value, valueLength);
        tag.language = code;
        m_metadata.m_tags.push_back(std::move(tag));
        return S_OK;
    });
}

// Rewrites Info in place after a title change. A longer Info runs over the bytes behind it, so
// this must happen before Tracks is written; SetTitle refuses new titles from then on.
void CZRMkvMuxOutputPin::UpdateInfoTitle(StreamWriter* writer) {
    if (m_live || !m_info || m_info->m_title.m_text == m_metadata.m_title) {
        return;
    }
    const uint64_t before = m_info->GetSize(true);
    m_info->m_title.Set(m_metadata.m_title.empty() ? nullptr : m_metadata.m_title.c_str());
    // A Void needs at least two bytes, one for its ID and one for its size. If Info shrinks from
    // 100 bytes to 99, the title's size field is made one byte longer and Info is 100 again.
    if (m_info->GetSize(true) + 1 == before) {
        // One byte short, which no Void fills: the title's size field takes it.
        const uint64_t payload = m_info->m_title.GetSize(false);
        m_info->m_title.m_sizeLength = CMkvLength::EncodedLength(payload, 0) + 1;
    }
    SeekTo(writer, m_infoPosition);
    m_info->Write(writer);
    const uint64_t after = m_info->GetSize(true);
    // From 100 bytes down to 90, a Void of 10 fills the rest. If Info kept its size or grew, there
    // is nothing to cover.
    if (after + 2 <= before) {
        WriteVoid(writer, before - after); // what the longer Info held is covered
    }
    // Tracks comes next, so its entry in the seek head must name the place where the writer now
    // stands, counted from the start of the segment's data.
    const uint64_t tracksPosition = Position(writer) - m_segmentDataStart;
    for (CMkvSeekHead* seek : m_seekHead->m_children) {
        if (seek->m_seekID.m_target.m_id == MkvId::Tracks) {
            seek->m_seekPosition.Set(tracksPosition);
        }
    }
}

LONGLONG CZRMkvMuxOutputPin::FileBase() {
    LONGLONG base = 0;
    // The base is set to 0 again so that the result does not depend on what a failed Peek left in
    // it.
    if (!m_timeBase.Peek(&base)) {
        base = 0;
    }
    return base;
}

uint64_t CZRMkvMuxOutputPin::TrackUIDOf(const CZRMkvMuxInputPin* input) const {
    // Compares pointers only. The input may have been removed since the tag was added, and must
    // not be dereferenced before it is found in the list.
    if (std::find(m_mux->m_inputPins.begin(), m_mux->m_inputPins.end(), input) ==
        m_mux->m_inputPins.end()) {
        return 0;
    }
    for (const TrackStatistics& stats : m_statistics) {
        if (stats.trackNumber == input->m_trackNumber) {
            return stats.trackUID;
        }
    }
    return 0;
}

// Gives each pending tag a Tag element of its own and marks it written at once, so the caller must
// really write `tags` afterwards. Tags whose track is missing stay unmarked and are skipped again
// on a later call.
void CZRMkvMuxOutputPin::AppendPendingTags(CMkvTags* tags) {
    for (CSegmentMetadata::Tag& pending : m_metadata.m_tags) {
        if (pending.written) {
            continue;
        }
        uint64_t trackUID = 0;
        if (pending.input != nullptr) {
            trackUID = TrackUIDOf(pending.input);
            if (trackUID == 0) {
                continue; // the track is not in the file, nor will it be
            }
        }
        std::unique_ptr<CMkvTag> tag(new CMkvTag());
        // A Tag without a track UID in its targets applies to the whole file.
        if (trackUID != 0) {
            tag->m_targets.m_tagTrackUID.Set(trackUID);
        }
        std::unique_ptr<CMkvSimpleTag> simple(new CMkvSimpleTag());
        simple->m_tagName.Set(pending.name.c_str());
        simple->m_tagLanguage.Set(pending.language.empty() ? "und" : pending.language.c_str());
        simple->m_tagString.Set(pending.value.c_str());
        tag->m_children.Append(std::move(simple));
        tags->m_children.Append(std::move(tag));
        pending.written = true;
    }
}

// Each element gets its seek entry while the writer still stands where the element will begin, so
// the entry has to be added before the Write.
void CZRMkvMuxOutputPin::WriteFrontMetadata(StreamWriter* writer, int64_t offsetMs) {
    m_metadata.m_frontWritten = true;
    if (!m_metadata.m_chapters.empty()) {
        CMkvChapters chapters;
        m_metadata.BuildChapters(&chapters, FileBase(), offsetMs);
        AddSeekEntry(writer, m_seekHead.get(), MkvId::Chapters);
        // The entry just added is the last child; it is kept so that VoidReplacedFront can remove
        // it later.
        m_metadata.m_frontChaptersSeek = m_seekHead->m_children.Last();
        // Position and full size are noted before writing moves the writer. A size other than 0
        // also tells the Add methods that a front element exists.
        m_metadata.m_frontChapters = {Position(writer), chapters.GetSize(true)};
        chapters.Write(writer);
        for (CSegmentMetadata::Chapter& chapter : m_metadata.m_chapters) {
            chapter.written = true;
        }
    }
    if (!m_metadata.m_attachments.empty()) {
        CMkvAttachments attachments;
        m_metadata.BuildAttachments(&attachments);
        AddSeekEntry(writer, m_seekHead.get(), MkvId::Attachments);
        m_metadata.m_frontAttachmentsSeek = m_seekHead->m_children.Last();
        m_metadata.m_frontAttachments = {Position(writer), attachments.GetSize(true)};
        attachments.Write(writer);
        for (CSegmentMetadata::Attachment& attachment : m_metadata.m_attachments) {
            attachment.written = true;
        }
    }
    CMkvTags tags;
    AppendPendingTags(&tags);
    // With no tag to write, both the element and its seek entry are left out.
    if (!tags.m_children.Empty()) {
        AddSeekEntry(writer, m_seekHead.get(), MkvId::Tags);
        tags.Write(writer);
    }
}

// Writes the chapters and attachments again at the end if some are pending, and otherwise forgets
// the front element's place. It must run before VoidReplacedFront, which voids every front element
// still noted and would otherwise erase one that has no replacement.
void CZRMkvMuxOutputPin::WriteEndMetadata(StreamWriter* writer) {
    if (m_metadata.ChaptersPending()) {
        CMkvChapters chapters;
        m_metadata.BuildChapters(&chapters, FileBase(), m_timeOffset);
        AddSeekEntry(writer, m_seekHead.get(), MkvId::Chapters);
        chapters.Write(writer);
        for (CSegmentMetadata::Chapter& chapter : m_metadata.m_chapters) {
            chapter.written = true;
        }
    } else {
        m_metadata.m_frontChapters = CSegmentMetadata::FrontElement(); // stays where it is
    }
    if (m_metadata.AttachmentsPending()) {
        CMkvAttachments attachments;
        m_metadata.BuildAttachments(&attachments);
        AddSeekEntry(writer, m_seekHead.get(), MkvId::Attachments);
        attachments.Write(writer);
        for (CSegmentMetadata::Attachment& attachment : m_metadata.m_attachments) {
            attachment.written = true;
        }
    } else {
        m_metadata.m_frontAttachments = CSegmentMetadata::FrontElement();
    }
}

// Covers each replaced front element with a Void of the same size, so nothing behind it moves, and
// drops its seek entry from the seek head in memory. The writer is left behind the last Void, not
// at the end of the file.
void CZRMkvMuxOutputPin::VoidReplacedFront(StreamWriter* writer) {
    const std::pair<CSegmentMetadata::FrontElement*, CMkvSeekHead**> fronts[] = {
        {&m_metadata.m_frontChapters, &m_metadata.m_frontChaptersSeek},
        {&m_metadata.m_frontAttachments, &m_metadata.m_frontAttachmentsSeek}};
    for (const auto& front : fronts) {
        if (front.first->size == 0) {
            continue;
        }
        SeekTo(writer, front.first->position);
        WriteVoid(writer, front.first->size);
        if (*front.second != nullptr) {
            m_seekHead->m_children.Remove(*front.second);
            *front.second = nullptr;
        }
        *front.first = CSegmentMetadata::FrontElement();
    }
}

// Writes a Void that covers exactly `bytes` bytes, header included. `bytes` must be at least 2, or
// the payload length below wraps around.
void CZRMkvMuxOutputPin::WriteVoid(StreamWriter* writer, uint64_t bytes) {
    // The size field takes exactly L bytes so that the Void covers `bytes` bytes.
    int32_t sizeLength = 1;
    // A size field of L bytes has 7 * L value bits, and all ones is reserved for an unknown size,
    // hence the 2. The whole length is compared, not just the payload: 126 bytes take L = 1, 127
    // take L = 2.
    while (bytes > (uint64_t{1} << (7 * sizeLength)) - 2) {
        ++sizeLength;
    }
    // One byte goes to the ID and L to the size: 10 bytes leave a payload of 8, and 127 bytes with
    // L = 2 leave 124.
    CMkvVoid filler(bytes - 1 - static_cast<uint64_t>(sizeLength), sizeLength, MkvId::Void);
    filler.Write(writer);
}
