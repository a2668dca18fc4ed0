/*
 * Fills a Segment from option text, files on disk and opened FFmpeg inputs, then passes it to the
 * sink through COM calls. CollectFromInput runs once per input on the same Segment, so the order
 * of calls decides whose title and tags are kept, while chapters and attachments add up. TellSink
 * comes last and only reads the Segment. Text stays UTF-8 until that point, where it becomes a
 * BSTR for each call.
 */
#include "segment.h"

#include "hresult.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace mkvmux {

namespace {

constexpr AVRational kHundredNs = {1, 10000000};

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes of non-ASCII UTF-8 may be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string BaseName(const std::string& path) {
    // A path that ends in a slash gives an empty name; CollectFromInput puts a numbered name in
    // its place.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* Value(const AVDictionary* metadata, const char* key) {
    // With no flags the key must match as a whole but in either case. The returned text belongs to
    // the dictionary and lives no longer than it.
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry != nullptr ? entry->value : nullptr;
}

// Keys FFmpeg makes of what is not a tag of the file: the file's own writer and date, which
// the new file states for itself, and the title, which goes into Info.
bool IsOwnField(const std::string& key) {
    const std::string lower = Lower(key);
    return lower == "title" || lower == "encoder" || lower == "creation_time" ||
           lower == "duration";
}

// FFmpeg names a tag in a language NAME-lng.
SegmentTag TagOf(const std::string& key, const std::string& value) {
    SegmentTag tag;
    tag.name = Upper(key);
    tag.value = value;
    const size_t dash = key.rfind('-');
    // The size test asks for a hyphen and exactly three characters after it, which must all be
    // letters: "comment-ger" has its hyphen at 7 and size 11, so it becomes COMMENT in "ger". A
    // key that fails the test keeps its hyphen in the name and has no language.
    if (dash != std::string::npos && dash > 0 && key.size() - dash == 4 &&
        std::all_of(key.begin() + static_cast<std::ptrdiff_t>(dash) + 1, key.end(),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
        tag.name = Upper(key.substr(0, dash));
        tag.language = Lower(key.substr(dash + 1));
    }
    return tag;
}

// Decodes UTF-8 and encodes it again as UTF-16. The caller owns the result and must free it with
// SysFreeString, which CText does.
BSTR Bstr(const std::string& utf8) {
    std::u16string text;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t code = c;
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The lead byte keeps only its payload bits and each following byte adds six: E2 82 AC
        // gives 2, then 0x82, then 0x20AC.
        code = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : extra == 1 ? c & 0x1Fu : c;
        // The second condition keeps a sequence cut off at the end of the string from reading past
        // it.
        for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        i += 1 + extra;
        if (code >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // which splits into 0xD83D and 0xDE00.
            code -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(code));
        }
    }
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                             static_cast<UINT>(text.size()));
}

// A BSTR for one call, freed after it.
class CText {
public:
    // Used as a temporary in an argument list, it lives until the whole call expression ends, so
    // the BSTR stays valid throughout the call. Copying is deleted because two owners would free
    // the same string.
    explicit CText(const std::string& utf8) : m_text(Bstr(utf8)) {}
    ~CText() { SysFreeString(m_text); }
    CText(const CText&) = delete;
    CText& operator=(const CText&) = delete;
    operator BSTR() const { return m_text; }

private:
    BSTR m_text;
};

} // namespace

// Splits the time at its colons and folds the fields from left to right; *chapter is written only
// once the whole time has been accepted.
bool ParseChapterOption(const std::string& text, SegmentChapter* chapter) {
    const size_t equals = text.find('=');
    // Without an equals sign, substr takes the whole text as the time.
    const std::string time = text.substr(0, equals);
    if (time.empty()) {
        return false;
    }
    // [HH:]MM:SS[.fff] or plain seconds.
    double seconds = 0;
    size_t start = 0;
    int fields = 0;
    for (;;) {
        const size_t colon = time.find(':', start);
        const std::string part =
            time.substr(start, colon == std::string::npos ? colon : colon - start);
        char* end = nullptr;
        const double value = std::strtod(part.c_str(), &end);
        // strtod alone is too lenient: it reads an empty field as 0 and accepts signs, so "1::2"
        // and "-0" need tests of their own. The negated comparison also turns away NaN, which a
        // plain `value < 0` would let through.
        if (part.empty() || *end != '\0' || !(value >= 0) || part[0] == '+' || part[0] == '-') {
            return false;
        }
        const bool last = colon == std::string::npos;
        if (!last && part.find('.') != std::string::npos) {
            return false; // only the seconds have a fraction
        }
        // Only the first field may reach 60, so "90:00" is ninety minutes but "1:75" is refused.
        if (fields > 0 && value >= 60) {
            return false;
        }
        // Each further field moves the earlier ones up by a factor of 60: "1:02:03.5" goes 1, 62,
        // 3723.5 seconds.
        seconds = seconds * 60 + value;
        ++fields;
        if (last) {
            break;
        }
        start = colon + 1;
    }
    // The upper limit also catches infinity, and keeps the conversion below within int64_t: 1e9
    // seconds are 1e16 units.
    if (fields > 3 || seconds > 1e9) {
        return false;
    }
    // Adding 0.5 before the cast rounds to the nearest 100-ns unit instead of cutting off.
    chapter->start = static_cast<int64_t>(seconds * 1e7 + 0.5);
    chapter->end = ZRMKV_NO_CHAPTER_END;
    // Only the first equals sign separates, so a title may contain more of them.
    chapter->title = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    return true;
}

std::string MediaTypeOfFileName(const std::string& fileName) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"ttf", "font/ttf"},       {"otf", "font/otf"},        {"ttc", "font/collection"},
        {"woff", "font/woff"},     {"woff2", "font/woff2"},    {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},    {"png", "image/png"},       {"gif", "image/gif"},
        {"webp", "image/webp"},    {"bmp", "image/bmp"},       {"txt", "text/plain"},
        {"nfo", "text/plain"},     {"xml", "application/xml"}, {"json", "application/json"},
        {"pdf", "application/pdf"}};
    // Only what follows the last dot counts, compared in lower case, so "Scan.v2.PNG" is
    // image/png.
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = Lower(fileName.substr(dot + 1));
        for (const auto& entry : kTypes) {
            if (extension == entry.extension) {
                return entry.type;
            }
        }
    }
    return "application/octet-stream";
}

// The messages are the end of a sentence, without the path, for the caller to put the file's name
// in front. On failure *attachment is left as it was.
bool ReadAttachmentFile(const std::string& path, SegmentAttachment* attachment,
                        std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be read";
        return false;
    }
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure, so the sign is tested before the cast to unsigned below. The size
    // limit is checked before any of the file is loaded into memory.
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        *error = "cannot be read";
        return false;
    }
    if (static_cast<uint64_t>(size) > ZRMKV_MAX_ATTACHMENT_BYTES) {
        *error = "is larger than the " + std::to_string(ZRMKV_MAX_ATTACHMENT_BYTES >> 20) +
                 " MiB an attachment may have";
        return false;
    }
    if (size == 0) {
        *error = "is empty";
        return false;
    }
    attachment->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    attachment->fileName = BaseName(path);
    attachment->mediaType = MediaTypeOfFileName(attachment->fileName);
    attachment->origin = path;
    return true;
}

// CollectFromInput relies on this test before it copies: true means there are bytes, in extradata
// for an attachment stream and in attached_pic for a picture.
bool IsAttachmentStream(const AVFormatContext* context, unsigned streamIndex) {
    const AVStream* stream = context->streams[streamIndex];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
        return stream->codecpar->extradata_size > 0;
    }
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 &&
           (stream->disposition & AV_DISPOSITION_TIMED_THUMBNAILS) == 0 &&
           stream->attached_pic.size > 0;
}

void CollectFromInput(const AVFormatContext* context, int64_t startOffset, const std::string& path,
                      Segment* segment) {
    const char* title = Value(context->metadata, "title");
    // A title that is already set stays, whoever set it; an empty one does not count, so a later
    // input can still supply it.
    if (!segment->hasTitle && title != nullptr && *title != '\0') {
        segment->title = title;
        segment->hasTitle = true;
    }
    // The tags of the first input that has any: the others describe the same content.
    bool hasTags = false;
    const AVDictionaryEntry* entry = nullptr;
    std::vector<SegmentTag> tags;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back moves on to the next.
    while ((entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (!IsOwnField(entry->key)) {
            tags.push_back(TagOf(entry->key, entry->value));
            hasTags = true;
        }
    }
    // The tags are taken over as a set or not at all, so those of two inputs never mix.
    if (segment->tags.empty() && hasTags) {
        segment->tags = std::move(tags);
    }

    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter* chapter = context->chapters[i];
        SegmentChapter made;
        // A start that the offset would move below zero is held at 0. With a time base of 1/1000,
        // a start of 5000 is 50000000 units, and an offset of 10000000 leaves 40000000.
        made.start = std::max<int64_t>(
            0, av_rescale_q(chapter->start, chapter->time_base, kHundredNs) - startOffset);
        const int64_t end =
            av_rescale_q(chapter->end, chapter->time_base, kHundredNs) - startOffset;
        // The end is compared with the start after clamping; one that is absent or not later than
        // it becomes "no end".
        made.end = chapter->end != AV_NOPTS_VALUE && end > made.start ? end : ZRMKV_NO_CHAPTER_END;
        const char* name = Value(chapter->metadata, "title");
        made.title = name != nullptr ? name : "";
        segment->chapters.push_back(made);
    }

    for (unsigned s = 0; s < context->nb_streams; ++s) {
        if (!IsAttachmentStream(context, s)) {
            continue;
        }
        const AVStream* stream = context->streams[s];
        SegmentAttachment attachment;
        const char* fileName = Value(stream->metadata, "filename");
        const char* mediaType = Value(stream->metadata, "mimetype");
        const char* description = Value(stream->metadata, "title");
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
            const uint8_t* bytes = stream->codecpar->extradata;
            attachment.data.assign(bytes, bytes + stream->codecpar->extradata_size);
        } else {
            // An attached picture is the file's cover art, by the name Matroska players look
            // for unless it had one of its own.
            const uint8_t* bytes = stream->attached_pic.data;
            attachment.data.assign(bytes, bytes + stream->attached_pic.size);
            const bool png = stream->codecpar->codec_id == AV_CODEC_ID_PNG;
            if (fileName == nullptr) {
                fileName = png ? "cover.png" : "cover.jpg";
            }
            if (mediaType == nullptr) {
                mediaType = png ? "image/png" : "image/jpeg";
            }
            if (description == nullptr) {
                description = Value(stream->metadata, "comment");
            }
        }
        attachment.fileName = fileName != nullptr ? BaseName(fileName) : "";
        if (attachment.fileName.empty()) {
            // The number counts the attachments of all inputs so far: with two already collected,
            // the next nameless one is "attachment3".
            attachment.fileName = "attachment" + std::to_string(segment->attachments.size() + 1);
        }
        attachment.mediaType =
            mediaType != nullptr ? mediaType : MediaTypeOfFileName(attachment.fileName);
        attachment.description = description != nullptr ? description : "";
        attachment.origin = path + ", stream " + std::to_string(s);
        segment->attachments.push_back(std::move(attachment));
    }
}

// *what names the item in hand before each call, because both the refusal text and the caller's
// message for a returned failure use it. It is empty after success.
HRESULT TellSink(IZRMFMkvSegment* sink, const Segment& segment, std::vector<std::string>* refused,
                 std::string* what) {
    // A refusal leaves one thing out; the sink's own failure ends the telling.
    auto settle = [&](HRESULT hr) {
        if (SUCCEEDED(hr)) {
            return true;
        }
        if (hr == E_OUTOFMEMORY || hr == MF_E_SHUTDOWN || hr == E_UNEXPECTED) {
            return false;
        }
        refused->push_back(*what + ": " + DescribeHResult(hr));
        return true;
    };
    HRESULT hr = S_OK;
    if (segment.hasTitle) {
        *what = "the title";
        hr = sink->SetTitle(CText(segment.title));
        if (!settle(hr)) {
            return hr;
        }
    }
    for (const SegmentChapter& chapter : segment.chapters) {
        char at[32];
        std::snprintf(at, sizeof(at), "%.3f s", static_cast<double>(chapter.start) / 1e7);
        *what = "the chapter at " + std::string(at);
        hr = sink->AddChapter(chapter.start, chapter.end, CText(chapter.title), nullptr);
        if (!settle(hr)) {
            return hr;
        }
    }
    for (const SegmentAttachment& attachment : segment.attachments) {
        *what = "the attachment " + attachment.fileName + " (" + attachment.origin + ")";
        SAFEARRAY* data =
            SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(attachment.data.size()));
        void* bytes = nullptr;
        if (data == nullptr || FAILED(SafeArrayAccessData(data, &bytes))) {
            SafeArrayDestroy(data);
            return E_OUTOFMEMORY;
        }
        // The data may be touched only between access and unaccess, and the lock must be released
        // before the array can be destroyed.
        std::copy(attachment.data.begin(), attachment.data.end(), static_cast<uint8_t*>(bytes));
        SafeArrayUnaccessData(data);
        hr = sink->AddAttachment(CText(attachment.fileName), CText(attachment.mediaType),
                                 CText(attachment.description), data);
        // The array remains this function's own and is freed before the result is looked at, so an
        // early return does not leak it.
        SafeArrayDestroy(data);
        if (!settle(hr)) {
            return hr;
        }
    }
    for (const SegmentTag& tag : segment.tags) {
        *what = "the tag " + tag.name;
        hr = sink->AddTag(CText(tag.name), CText(tag.value), CText(tag.language));
        if (!settle(hr)) {
            return hr;
        }
    }
    what->clear();
    return S_OK;
}

} // namespace mkvmux
