#include "common/segmentsession.h"

#include <algorithm>
#include <map>

namespace segmentsession {

namespace {

using sessionstreams::kMs;

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t code = c;
        size_t extra = 0;
        if (c >= 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += 1 + extra;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Bytes that repeat nowhere in a file, so that a misplaced byte shows.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

HRESULT AddAttachment(IZRMFMkvSegment* segment, const Attachment& attachment) {
    BSTR name = MakeBstr(attachment.fileName);
    BSTR type = MakeBstr(attachment.mediaType);
    BSTR description = MakeBstr(attachment.description);
    SAFEARRAY* data = MakeByteArray(attachment.data);
    const HRESULT hr =
        data == nullptr ? E_OUTOFMEMORY : segment->AddAttachment(name, type, description, data);
    SafeArrayDestroy(data);
    SysFreeString(name);
    SysFreeString(type);
    SysFreeString(description);
    return hr;
}

HRESULT AddChapter(IZRMFMkvSegment* segment, LONGLONG start, LONGLONG end, const std::string& name,
                   const std::string& language) {
    BSTR n = MakeBstr(name);
    BSTR l = MakeBstr(language);
    const HRESULT hr = segment->AddChapter(start, end, n, l);
    SysFreeString(n);
    SysFreeString(l);
    return hr;
}

HRESULT AddTag(IZRMFMkvSegment* segment, const std::string& name, const std::string& value,
               const DWORD* stream = nullptr) {
    BSTR n = MakeBstr(name);
    BSTR v = MakeBstr(value);
    // The track's tag in a language of its own, the file's in none ("und").
    BSTR l = MakeBstr(stream == nullptr ? "" : "ger");
    const HRESULT hr =
        stream == nullptr ? segment->AddTag(n, v, l) : segment->AddTrackTag(*stream, n, v, l);
    SysFreeString(n);
    SysFreeString(v);
    SysFreeString(l);
    return hr;
}

// Calls a method by name through IDispatch, as a script would: GetIDsOfNames, which must
// give `expected`, then Invoke with the arguments (last one first, each freed here). A
// failing method's result comes back as the exception's code.
HRESULT InvokeByName(IDispatch* dispatch, const std::string& name, DISPID expected,
                     std::vector<VARIANT> args) {
    BSTR text = MakeBstr(name);
    LPOLESTR names[] = {text};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    SysFreeString(text);
    if (SUCCEEDED(hr) && id != expected) {
        hr = DISP_E_MEMBERNOTFOUND;
    }
    if (SUCCEEDED(hr)) {
        DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        EXCEPINFO exception{};
        UINT argError = 0;
        hr = dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception,
                              &argError);
        hr = hr == DISP_E_EXCEPTION ? exception.scode : hr;
    }
    for (VARIANT& arg : args) {
        VariantClear(&arg);
    }
    return hr;
}

VARIANT TextArgument(const std::string& utf8) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = MakeBstr(utf8);
    return value;
}

} // namespace

BSTR MakeBstr(const std::string& utf8) {
    const std::u16string text = Utf16(utf8);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                             static_cast<UINT>(text.size()));
}

SAFEARRAY* MakeByteArray(const Bytes& bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    if (array != nullptr && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
        SafeArrayUnaccessData(array);
    }
    return array;
}

Plan PlanFor(const sessionstreams::Recording& run, long long nowMs, long long earliestMs) {
    Plan plan;
    plan.title = "Ein Abend im Park \xE2\x80\x93 Aufnahme \xF0\x9F\x8E\xA5";
    const std::string text = "Liesmich: \xC3\xBC\xC3\xB6\xC3\xA4\n";
    plan.attachments = {{"liesmich.txt", "text/plain", "Notizen", Bytes(text.begin(), text.end())},
                        {"muster.bin", "application/octet-stream", "", Pattern(200000, 7)}};
    // A time of the host's in the file, which starts at the earliest sample.
    auto fileMs = [earliestMs](long long ms) { return ms - earliestMs; };
    const long long endMs = sessionstreams::EndMs(run.video);
    plan.chapters = {{"Anfang \xC3\xBC", fileMs(0), fileMs(1500)},
                     {"Tor!", nowMs, -1},
                     {"Schluss", fileMs(endMs - 600), -1}};
    plan.tags = {{"ARTIST", "Die Kapelle"}, {"DATE_RECORDED", "2026-12-31"}};
    plan.videoTag = {"COMMENT", "Bildspur"};
    return plan;
}

HRESULT RunSegmentSession(zrhost::CHostSession& session, const sessionstreams::Recording& run,
                          IZRMFMkvSegment* segment, Plan* plan) {
    // What each call gives; the times of "now" are measured on the way.
    const Plan given = PlanFor(run, 0, 0);
    const Attachment& first = given.attachments[0];
    const Attachment& second = given.attachments[1];
    const long long endMs = sessionstreams::EndMs(run.video);

    // Before the clock starts: in front of the first cluster. The title by name through
    // the interface's IDispatch.
    HRESULT hr = InvokeByName(segment, "SetTitle", 101, {TextArgument(given.title)});
    if (SUCCEEDED(hr)) {
        hr = AddChapter(segment, 0, 1500 * kMs, "Anfang \xC3\xBC", "ger");
    }
    if (SUCCEEDED(hr)) {
        hr = AddAttachment(segment, first);
    }
    if (SUCCEEDED(hr)) {
        hr = AddTag(segment, "ARTIST", "Die Kapelle");
    }
    const DWORD video = sessionstreams::kVideo;
    if (SUCCEEDED(hr)) {
        hr = AddTag(segment, "COMMENT", "Bildspur", &video);
    }
    if (FAILED(hr)) {
        return hr;
    }

    // While the samples come: a chapter "now", after the 30th picture. Now is the latest
    // sample's time of any track, counted, like the file, from the first sample's time.
    std::map<DWORD, LONGLONG> latest;
    bool haveBase = false;
    LONGLONG earliest = 0;
    size_t pictures = 0;
    HRESULT during = S_OK;
    long long nowMs = -1;
    session.SetDeliveryObserver([&](DWORD id, IMFSample* sample, HRESULT result) {
        LONGLONG time = 0;
        if (SUCCEEDED(result) && SUCCEEDED(sample->GetSampleTime(&time))) {
            if (!haveBase) {
                earliest = time;
                haveBase = true;
            }
            earliest = std::min(earliest, time);
            latest[id] = time;
        }
        if (id == video && ++pictures == 30) {
            LONGLONG now = 0;
            for (const auto& entry : latest) {
                now = std::max(now, entry.second);
            }
            // The file starts at its earliest block, which moves everything by as much.
            nowMs = (now - earliest) / kMs;
            BSTR name = MakeBstr("Tor!");
            BSTR language = MakeBstr("ger");
            during = segment->AddChapterNow(name, language);
            SysFreeString(name);
            SysFreeString(language);
        }
        return result;
    });
    hr = session.SetTypes();
    if (SUCCEEDED(hr)) {
        hr = session.AttachClock();
    }
    if (SUCCEEDED(hr)) {
        hr = session.StartClock(0);
    }
    if (SUCCEEDED(hr)) {
        hr = session.RunToEnd();
        hr = hr == S_FALSE ? E_FAIL : hr;
    }
    if (SUCCEEDED(hr)) {
        hr = during;
    }
    if (FAILED(hr)) {
        return hr;
    }

    // After the samples and before the end: at the end of the file, after the Cues. The
    // second attachment makes the front Attachments give way to a whole one at the end.
    hr = AddChapter(segment, (endMs - 600) * kMs, ZRMKV_NO_CHAPTER_END, "Schluss", "");
    if (SUCCEEDED(hr)) {
        hr = AddAttachment(segment, second);
    }
    // A tag by name through the sink's own IDispatch, the one a script holds.
    IDispatch* sinkDispatch = nullptr;
    if (SUCCEEDED(hr)) {
        hr = segment->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sinkDispatch));
    }
    if (SUCCEEDED(hr)) {
        hr = InvokeByName(
            sinkDispatch, "AddTag", 105,
            {TextArgument(""), TextArgument("2026-12-31"), TextArgument("DATE_RECORDED")});
        sinkDispatch->Release();
    }
    if (SUCCEEDED(hr)) {
        hr = session.StopClock();
    }
    if (SUCCEEDED(hr)) {
        hr = session.Pump();
    }
    if (SUCCEEDED(hr)) {
        hr = session.Finalize();
    }
    // The file is finished: nothing more can go into it.
    if (SUCCEEDED(hr)) {
        const HRESULT late = AddChapter(segment, 0, ZRMKV_NO_CHAPTER_END, "Zu sp\xC3\xA4t", "");
        hr = late == MF_E_INVALIDREQUEST ? S_OK : E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
        hr = session.Shutdown();
    }
    if (FAILED(hr)) {
        return hr;
    }
    *plan = PlanFor(run, nowMs, earliest / kMs);
    return S_OK;
}

} // namespace segmentsession
