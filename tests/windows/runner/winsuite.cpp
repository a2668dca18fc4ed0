// The Windows suite's program: one scenario per run, against the real Media Foundation of the
// system it runs on (Wine's, in CI). MakeRegisteredSink (winsink.h) makes the media sink.
//
//   zrwinsuite SCENARIO FIXTURE_FOLDER OUTPUT_FILE
//
// It checks what a host can see for itself (results, events, delivery counts) and writes the
// output file; the Linux side judges that file with the readers of the Linux suite. Each
// failed check is printed; the last line counts them, and the exit code is 0 only when none
// failed.
#include "winsink.h"

#include "codec/codecguids.h"
#include "common/segmentsession.h"
#include "common/sessionstreams.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "platform/memorybytestream.h"

#include <mfreadwrite.h>
#include <uuids.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sessionstreams;
using zrhost::CHostSession;
using zrhost::ComPtr;

int g_checks = 0;
int g_failures = 0;

bool Check(bool ok, const char* what, int line, const std::string& detail = {}) {
    ++g_checks;
    if (!ok) {
        ++g_failures;
        std::printf("FAIL line %d: %s%s%s\n", line, what, detail.empty() ? "" : ": ",
                    detail.c_str());
        std::fflush(stdout);
    }
    return ok;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// CHECK_HR(expression, expected): the HRESULT the expression gives must be `expected`.
#define CHECK_HR(expression, expected)                                                             \
    [&] {                                                                                          \
        const HRESULT zrActual = (expression);                                                     \
        return Check(zrActual == (expected), #expression " == " #expected, __LINE__,               \
                     "got " + Hex(zrActual));                                                      \
    }()
#define CHECK(condition) Check((condition), #condition, __LINE__)

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
    return wide;
}

// The output file as a host opens it: made anew, read and write.
ComPtr<IMFByteStream> OpenOutput(const std::string& path,
                                 MF_FILE_OPENMODE mode = MF_OPENMODE_DELETE_IF_EXIST) {
    ComPtr<IMFByteStream> output;
    CHECK_HR(MFCreateFile(MF_ACCESSMODE_READWRITE, mode, MF_FILEFLAGS_NONE, Wide(path).c_str(),
                          output.Put()),
             S_OK);
    return output;
}

// The event types one stream received, as text, for messages.
std::string EventList(const CHostSession& session, DWORD id) {
    std::string list;
    for (MediaEventType type : session.EventTypes(id)) {
        list += (list.empty() ? "" : " ") + zrhost::EventName(type);
    }
    return list;
}

size_t CountEvents(const CHostSession& session, DWORD id, MediaEventType type) {
    size_t count = 0;
    for (MediaEventType seen : session.EventTypes(id)) {
        count += seen == type ? 1 : 0;
    }
    return count;
}

// ---- registration ---------------------------------------------------------------------------

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string GuidText(REFGUID guid) {
    wchar_t wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    std::string text;
    for (const wchar_t* c = wide; *c != 0; ++c) {
        text += static_cast<char>(*c);
    }
    return text;
}

// The class key, and the type library's key for this build's platform (or the other's).
std::string ClassKey() {
    return "CLSID\\" + GuidText(CLSID_ZRMFMkvSink);
}
std::string TypeLibKey(bool other = false) {
    const bool win64 = sizeof(void*) == 8;
    return "TypeLib\\" + GuidText(LIBID_ZRMkvSinkLib) + "\\1.0\\0\\" +
           ((win64 != other) ? "win64" : "win32");
}

bool KeyExists(const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

// A REG_SZ value under HKEY_CLASSES_ROOT (a null name: the default value); empty if absent.
std::string RegistryText(const std::string& key, const char* name) {
    char text[1024] = {};
    DWORD size = sizeof(text);
    if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    return text;
}

// Registered: the class is made through the registry, its automation interface answers from
// the registered type library, and CreateMKVSink hands back the same object's media sink.
void Registered(const Streams&, const std::string& outputPath) {
    // The class key as registration writes it, in this build's view of the registry.
    CHECK(RegistryText(ClassKey(), nullptr) == "VELT MF MKV Sink");
    const std::string server = RegistryText(ClassKey() + "\\InprocServer32", nullptr);
    const std::string file = "\\zrmkvsink.dll";
    Check(server.size() > file.size() && Lower(server.substr(server.size() - file.size())) == file,
          "InprocServer32 names the DLL", __LINE__, server);
    CHECK(RegistryText(ClassKey() + "\\InprocServer32", "ThreadingModel") == "Both");
    CHECK(KeyExists(TypeLibKey()));
    ComPtr<IUnknown> object;
    if (!CHECK_HR(CoCreateInstance(CLSID_ZRMFMkvSink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   object.PutVoid()),
                  S_OK)) {
        return;
    }
    ComPtr<IZRMFMkvSink> automation;
    if (!CHECK_HR(object.As(&automation, IID_IZRMFMkvSink), S_OK)) {
        return;
    }
    UINT count = 0;
    CHECK_HR(automation->GetTypeInfoCount(&count), S_OK);
    CHECK(count == 1);
    ComPtr<ITypeInfo> info;
    CHECK_HR(automation->GetTypeInfo(0, 0, info.Put()), S_OK);
    CHECK(static_cast<bool>(info));
    OLECHAR name[] = L"CreateMKVSink";
    LPOLESTR names[] = {name};
    DISPID dispid = 0;
    CHECK_HR(automation->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
    CHECK(dispid == 1);

    ComPtr<ITypeLib> library;
    CHECK_HR(LoadRegTypeLib(LIBID_ZRMkvSinkLib, 1, 0, 0, library.Put()), S_OK);

    ComPtr<IMFByteStream> output = OpenOutput(outputPath);
    ComPtr<IMFMediaSink> sink;
    if (!output || !CHECK_HR(automation->CreateMKVSink(output.Get(), sink.Put()), S_OK)) {
        return;
    }
    ComPtr<IUnknown> identity;
    CHECK_HR(sink.As(&identity, IID_IUnknown), S_OK);
    CHECK(identity.Get() == object.Get());
    DWORD characteristics = 0;
    CHECK_HR(sink->GetCharacteristics(&characteristics), S_OK);
    CHECK(characteristics == MEDIASINK_RATELESS);

    // The same method through IDispatch::Invoke, as a script host would call it.
    ComPtr<IMFByteStream> second = OpenOutput(outputPath + ".dispatch");
    VARIANTARG arguments[2];
    VariantInit(&arguments[0]);
    VariantInit(&arguments[1]);
    IMFMediaSink* dispatched = nullptr;
    // Arguments go in reverse order: the out pointer first.
    arguments[0].vt = VT_BYREF | VT_UNKNOWN;
    arguments[0].ppunkVal = reinterpret_cast<IUnknown**>(&dispatched);
    arguments[1].vt = VT_UNKNOWN;
    arguments[1].punkVal = second.Get();
    DISPPARAMS parameters = {arguments, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    UINT badArgument = 0;
    CHECK_HR(automation->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &parameters, &result, nullptr,
                                &badArgument),
             S_OK);
    CHECK(dispatched != nullptr);
    if (dispatched != nullptr) {
        dispatched->Release();
    }
    CHECK_HR(sink->Shutdown(), S_OK);
}

// Unregistered: this build's class key is gone, CoCreateInstance cannot find the class, and
// this build's type library entry (win32 or win64) is gone. The other build's entries may
// still be there.
void Unregistered(const Streams&, const std::string&) {
    ComPtr<IUnknown> object;
    CHECK_HR(CoCreateInstance(CLSID_ZRMFMkvSink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              object.PutVoid()),
             REGDB_E_CLASSNOTREG);
    CHECK(!KeyExists(ClassKey()));
    CHECK(!KeyExists(TypeLibKey()));
}

// Nothing registered any more, by either build: neither view has the class, and no type
// library of ours can be loaded.
void NothingRegistered(const Streams& streams, const std::string& outputPath) {
    Unregistered(streams, outputPath);
    ComPtr<ITypeLib> library;
    CHECK_HR(LoadRegTypeLib(LIBID_ZRMkvSinkLib, 1, 0, 0, library.Put()), TYPE_E_LIBNOTREGISTERED);
    CHECK(!KeyExists(TypeLibKey(true)));
}

// ---- sessions through the host driver --------------------------------------------------------

// A whole session: H.264, AAC and UTF-8 subtitles from the fixtures, every sample asked for
// and delivered, stopped, finalized and shut down. The first IsMediaTypeSupported of the H.264
// type and the AAC type are where the platform's own conversions fail on Wine, and the start
// of the file is where Wine's file stream cannot truncate.
void RunWhole(const Streams& streams, IMFByteStream* output) {
    const Recording& run = streams.whole;
    CHostSession session(MakeRegisteredSink);
    if (!CHECK_HR(session.CreateSink(output), S_OK) ||
        !CHECK_HR(AddStreams(session, streams, &run), S_OK)) {
        return;
    }
    CHECK_HR(session.RunSession(), S_OK);
    CHECK(session.Delivered(kVideo) == run.video.size());
    CHECK(session.Delivered(kAudio) == run.audio.size());
    CHECK(session.Delivered(kText) == run.subtitles.size());
}

void Session(const Streams& streams, const std::string& outputPath) {
    ComPtr<IMFByteStream> output = OpenOutput(outputPath);
    if (output) {
        RunWhole(streams, output.Get());
    }
}

// Writes the bytes of a memory stream as the scenario's file.
void SaveBytes(CMemoryByteStream* memory, const std::string& path) {
    const std::vector<BYTE> bytes = memory->GetBytes();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (CHECK(file != nullptr)) {
        CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
        std::fclose(file);
    }
}

// The whole session on a byte stream that says it can only be written and refuses every
// seek: the sink writes the live form, which never goes back.
void Live(const Streams& streams, const std::string& outputPath) {
    CMemoryByteStream* memory = nullptr;
    if (CHECK_HR(CMemoryByteStream::Create(&memory), S_OK)) {
        ComPtr<IMFByteStream> output = ComPtr<IMFByteStream>::Attach(memory);
        memory->SetCapabilities(MFBYTESTREAM_IS_WRITABLE);
        memory->RefuseSeeks(true);
        RunWhole(streams, output.Get());
        SaveBytes(memory, outputPath);
    }
}

// Starts the clock on a sink whose file cannot be started and checks what the host learns:
// MEError with that failure on every stream, and no MEStreamSinkStarted that would promise
// requests that never come.
void ExpectStartFailure(const Streams& streams, IMFByteStream* output, HRESULT expected) {
    CHostSession session(MakeRegisteredSink);
    if (!CHECK_HR(session.CreateSink(output), S_OK) ||
        !CHECK_HR(AddStreams(session, streams, &streams.whole), S_OK) ||
        !CHECK_HR(session.SetTypes(), S_OK) || !CHECK_HR(session.AttachClock(), S_OK)) {
        return;
    }
    session.StartClock(0);
    session.Pump();
    for (DWORD id : {kVideo, kAudio, kText}) {
        Check(CountEvents(session, id, MEError) == 1, "one MEError on the stream", __LINE__,
              "stream " + std::to_string(id) + ": " + EventList(session, id));
        Check(CountEvents(session, id, MEStreamSinkStarted) == 0, "no MEStreamSinkStarted",
              __LINE__, "stream " + std::to_string(id) + ": " + EventList(session, id));
        Check(session.Delivered(id) == 0, "no sample asked for", __LINE__,
              "stream " + std::to_string(id));
    }
    for (const zrhost::EventRecord& event : session.Events()) {
        if (event.type == MEError) {
            Check(event.status == expected, "MEError carries the failure", __LINE__,
                  "got " + Hex(event.status) + ", expected " + Hex(expected));
        }
    }
    CHECK_HR(session.StopClock(), S_OK);
    CHECK_HR(session.Shutdown(), S_OK);
}

// A byte stream that cannot be written: the start fails and the host is told.
void FailingStream(const Streams& streams, const std::string& outputPath) {
    const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    CMemoryByteStream* failing = nullptr;
    if (CHECK_HR(CMemoryByteStream::Create(&failing), S_OK)) {
        ComPtr<IMFByteStream> output = ComPtr<IMFByteStream>::Attach(failing);
        failing->LimitWrites(0, CMemoryByteStream::WriteLimitFails, diskFull);
        ExpectStartFailure(streams, output.Get(), diskFull);
    }

    // A file that already holds bytes, on a platform whose file stream cannot truncate
    // (Wine's answers E_NOTIMPL): the old bytes cannot be made part of a new file, so the
    // start fails the same way. Where truncation works the session is simply a session.
    const std::string stale = outputPath + ".stale";
    {
        ComPtr<IMFByteStream> old = OpenOutput(stale);
        ULONG written = 0;
        const BYTE junk[64] = {1, 2, 3};
        if (!old || !CHECK_HR(old->Write(junk, sizeof(junk), &written), S_OK)) {
            return;
        }
    }
    ComPtr<IMFByteStream> reopened = OpenOutput(stale, MF_OPENMODE_FAIL_IF_NOT_EXIST);
    if (!reopened) {
        return;
    }
    const HRESULT truncation = reopened->SetLength(64);
    std::printf("file stream SetLength: %s\n", Hex(truncation).c_str());
    if (truncation == E_NOTIMPL) {
        ExpectStartFailure(streams, reopened.Get(), E_NOTIMPL);
    }
}

// The events one stream received since the last stop, as the host driver wrote them down.
std::vector<zrhost::EventRecord> EventsAfterStop(const CHostSession& session, DWORD id) {
    std::vector<zrhost::EventRecord> after;
    for (const zrhost::EventRecord& event : session.Events()) {
        if (event.streamId != id) {
            continue;
        }
        if (event.type == MEStreamSinkStopped) {
            after.clear();
        } else {
            after.push_back(event);
        }
    }
    return after;
}

// Stop and start again without finalization. The first file is given up: on a byte stream
// that can be truncated the second run's file is written from byte 0 of the same stream;
// on one that cannot (Wine's file stream) the old bytes cannot become part of a new file, so
// the second start is reported as failed (MEError with E_NOTIMPL, and the finalization
// reports it too) instead of leaving a file with the first one's tail.
void RestartOn(const Streams& streams, IMFByteStream* output, bool canTruncate) {
    QWORD firstLength = 0;
    QWORD secondLength = 0;
    CHostSession session(MakeRegisteredSink);
    if (!CHECK_HR(session.CreateSink(output), S_OK) ||
        !CHECK_HR(AddStreams(session, streams, &streams.whole), S_OK) ||
        !CHECK_HR(session.SetTypes(), S_OK) || !CHECK_HR(session.AttachClock(), S_OK) ||
        !CHECK_HR(session.StartClock(0), S_OK) || !CHECK_HR(session.RunToEnd(), S_OK) ||
        !CHECK_HR(session.StopClock(), S_OK)) {
        return;
    }
    session.Pump();
    CHECK_HR(output->GetLength(&firstLength), S_OK);

    session.SetAnswerRequests(false);
    if (!CHECK_HR(session.StartClock(0), S_OK)) {
        return;
    }
    session.Pump();
    if (!canTruncate) {
        for (DWORD id : {kVideo, kAudio, kText}) {
            const std::vector<zrhost::EventRecord> after = EventsAfterStop(session, id);
            Check(after.size() == 1 && after[0].type == MEError && after[0].status == E_NOTIMPL,
                  "the restart is reported with MEError E_NOTIMPL", __LINE__,
                  "stream " + std::to_string(id) + ": " + EventList(session, id));
        }
        CHECK_HR(session.StopClock(), S_OK);
        session.Pump();
        CHECK_HR(session.Finalize(), E_NOTIMPL);
        CHECK_HR(session.Shutdown(), S_OK);
        return;
    }
    const Recording& second = streams.second;
    CHECK_HR(DeliverInOrder(session, second.video, second.audio, SubtitleSamples(second.subtitles)),
             S_OK);
    for (DWORD id : {kVideo, kAudio, kText}) {
        CHECK_HR(session.PlaceMarker(id, MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr), S_OK);
    }
    CHECK_HR(session.StopClock(), S_OK);
    session.Pump();
    CHECK_HR(session.Finalize(), S_OK);
    CHECK_HR(output->GetLength(&secondLength), S_OK);
    CHECK_HR(session.Shutdown(), S_OK);
    // The first file was the longer one; the Linux side checks that only the second is left.
    Check(firstLength > secondLength, "the second file is shorter than the first", __LINE__,
          std::to_string(firstLength) + " then " + std::to_string(secondLength));
}

void Restart(const Streams& streams, const std::string& outputPath) {
    // A byte stream in memory, which can be truncated; its bytes are the scenario's file.
    CMemoryByteStream* memory = nullptr;
    if (CHECK_HR(CMemoryByteStream::Create(&memory), S_OK)) {
        ComPtr<IMFByteStream> output = ComPtr<IMFByteStream>::Attach(memory);
        RestartOn(streams, output.Get(), true);
        SaveBytes(memory, outputPath);
    }
    // The platform's file stream, whichever way it truncates.
    ComPtr<IMFByteStream> file = OpenOutput(outputPath + ".file");
    if (file) {
        const HRESULT truncation = file->SetLength(0);
        std::printf("file stream SetLength: %s\n", Hex(truncation).c_str());
        Check(truncation == S_OK || truncation == E_NOTIMPL, "SetLength", __LINE__,
              Hex(truncation));
        RestartOn(streams, file.Get(), truncation == S_OK);
    }
}

// ---- many threads at once --------------------------------------------------------------------

// One PCM stream of the concurrency scenario.
struct PcmPlan {
    DWORD id;
    UINT32 channels;
    UINT32 sampleRate;
    LONGLONG interval; // 100-ns units, a whole number of milliseconds
    size_t count;
};
const PcmPlan kPcmPlans[] = {
    {1, 2, 48000, 100000, 250},
    {2, 1, 44100, 200000, 120},
    {3, 2, 32000, 150000, 160},
};

// Bytes that differ from stream to stream and sample to sample (16-bit little-endian PCM).
std::vector<uint8_t> PcmBytes(const PcmPlan& plan, size_t index) {
    const size_t frames =
        static_cast<size_t>(static_cast<LONGLONG>(plan.sampleRate) * plan.interval / 10000000);
    std::vector<uint8_t> bytes(frames * plan.channels * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(plan.id * 31 + index * 7 + i);
    }
    return bytes;
}

// Waits for the finalization callback and gives EndFinalize's result.
HRESULT FinalizeThroughSink(IMFFinalizableMediaSink* sink) {
    std::atomic<bool> done{false};
    HRESULT result = E_FAIL;
    auto* callback = new zrhost::CFunctionCallback([&](IMFAsyncResult* asyncResult) {
        result = sink->EndFinalize(asyncResult);
        done = true;
    });
    HRESULT hr = sink->BeginFinalize(callback, nullptr);
    callback->Release();
    if (FAILED(hr)) {
        return hr;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done ? result : E_FAIL;
}

// A delivering thread per stream waits for its stream's events (blocking GetEvent) and
// answers every request; another thread reads the stream table all the while; the clock
// runs on its own thread and the file is finished on the work queue. Each stream's samples
// are also written raw beside the output, for the Linux side to compare with the decode.
void Concurrency(const Streams&, const std::string& outputPath) {
    ComPtr<IMFByteStream> output = OpenOutput(outputPath);
    ComPtr<IUnknown> object;
    if (!output || !CHECK_HR(MakeRegisteredSink(output.Get(), object.Put()), S_OK)) {
        return;
    }
    ComPtr<IMFFinalizableMediaSink> sink;
    if (!CHECK_HR(object.As(&sink, IID_IMFFinalizableMediaSink), S_OK)) {
        return;
    }
    std::vector<ComPtr<IMFStreamSink>> streamSinks;
    for (const PcmPlan& plan : kPcmPlans) {
        ComPtr<IMFStreamSink> stream;
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> type = zrhost::MakePcmType(plan.channels, plan.sampleRate, 16);
        if (!CHECK_HR(sink->AddStreamSink(plan.id, nullptr, stream.Put()), S_OK) ||
            !CHECK_HR(stream->GetMediaTypeHandler(handler.Put()), S_OK) ||
            !CHECK_HR(handler->SetCurrentMediaType(type.Get()), S_OK)) {
            return;
        }
        streamSinks.push_back(stream);
    }
    ComPtr<IMFPresentationClock> clock;
    ComPtr<IMFPresentationTimeSource> timeSource;
    if (!CHECK_HR(MFCreatePresentationClock(clock.Put()), S_OK) ||
        !CHECK_HR(MFCreateSystemTimeSource(timeSource.Put()), S_OK) ||
        !CHECK_HR(clock->SetTimeSource(timeSource.Get()), S_OK) ||
        !CHECK_HR(sink->SetPresentationClock(clock.Get()), S_OK)) {
        return;
    }

    std::atomic<bool> stopReading{false};
    std::atomic<int> tableFailures{0};
    std::thread reader([&] {
        while (!stopReading) {
            DWORD count = 0;
            if (FAILED(sink->GetStreamSinkCount(&count)) || count != 3) {
                ++tableFailures;
            }
            for (DWORD i = 0; i < count; ++i) {
                ComPtr<IMFStreamSink> stream;
                if (FAILED(sink->GetStreamSinkByIndex(i, stream.Put()))) {
                    ++tableFailures;
                }
            }
            std::this_thread::yield();
        }
    });

    struct Outcome {
        size_t delivered = 0;
        size_t markers = 0;
        HRESULT failure = S_OK;
    };
    std::vector<Outcome> outcomes(streamSinks.size());
    std::vector<std::thread> deliverers;
    for (size_t s = 0; s < streamSinks.size(); ++s) {
        deliverers.emplace_back([&, s] {
            const PcmPlan& plan = kPcmPlans[s];
            IMFStreamSink* stream = streamSinks[s].Get();
            Outcome& outcome = outcomes[s];
            bool ended = false;
            while (outcome.markers == 0) {
                ComPtr<IMFMediaEvent> event;
                HRESULT hr = stream->GetEvent(0, event.Put());
                MediaEventType type = MEUnknown;
                if (SUCCEEDED(hr)) {
                    hr = event->GetType(&type);
                }
                if (FAILED(hr)) {
                    outcome.failure = hr;
                    return;
                }
                if (type == MEStreamSinkMarker) {
                    ++outcome.markers;
                } else if (type == MEError) {
                    event->GetStatus(&outcome.failure);
                    return;
                } else if (type == MEStreamSinkRequestSample && !ended) {
                    if (outcome.delivered < plan.count) {
                        zrhost::SampleDesc desc;
                        desc.time = static_cast<LONGLONG>(outcome.delivered) * plan.interval;
                        desc.duration = plan.interval;
                        desc.data = PcmBytes(plan, outcome.delivered);
                        ComPtr<IMFSample> sample;
                        hr = zrhost::MakeSample(desc, sample.Put());
                        if (SUCCEEDED(hr)) {
                            hr = stream->ProcessSample(sample.Get());
                        }
                        ++outcome.delivered;
                    } else {
                        hr =
                            stream->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr);
                        ended = true;
                    }
                    if (FAILED(hr)) {
                        outcome.failure = hr;
                        return;
                    }
                }
            }
        });
    }
    CHECK_HR(clock->Start(0), S_OK);
    for (std::thread& thread : deliverers) {
        thread.join();
    }
    stopReading = true;
    reader.join();
    for (size_t s = 0; s < outcomes.size(); ++s) {
        const std::string which = "stream " + std::to_string(kPcmPlans[s].id);
        Check(outcomes[s].failure == S_OK, "no failure", __LINE__,
              which + ": " + Hex(outcomes[s].failure));
        Check(outcomes[s].delivered == kPcmPlans[s].count, "every sample delivered", __LINE__,
              which + ": " + std::to_string(outcomes[s].delivered));
    }
    CHECK(tableFailures == 0);

    CHECK_HR(clock->Stop(), S_OK);
    MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
    // The stop reaches the sink on the clock's thread; finalization needs it to have arrived.
    for (int i = 0; i < 200 && state != MFCLOCK_STATE_STOPPED; ++i) {
        clock->GetState(0, &state);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CHECK_HR(FinalizeThroughSink(sink.Get()), S_OK);
    CHECK_HR(sink->Shutdown(), S_OK);

    // The raw sound of each stream, for the comparison with the decoded tracks.
    for (const PcmPlan& plan : kPcmPlans) {
        const std::string path = outputPath + ".track" + std::to_string(plan.id) + ".raw";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!CHECK(file != nullptr)) {
            return;
        }
        for (size_t i = 0; i < plan.count; ++i) {
            const std::vector<uint8_t> bytes = PcmBytes(plan, i);
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        }
        std::fclose(file);
    }
}

// ---- the platform's own identifiers ------------------------------------------------------------

// The codec layer spells out the GUIDs it reads, so that it builds the same everywhere; each
// must be the value the platform's headers give the same name, or the sink would not find
// the attribute or recognise the type on Windows.
void Guids(const Streams&, const std::string&) {
#define ZR_SAME_GUID(name) Check(CodecGuid::name == name, #name, __LINE__)
    ZR_SAME_GUID(MEDIATYPE_Video);
    ZR_SAME_GUID(MEDIATYPE_Audio);
    ZR_SAME_GUID(MEDIATYPE_Text);
    ZR_SAME_GUID(MEDIATYPE_AUXLine21Data);
    ZR_SAME_GUID(MEDIASUBTYPE_MPEG1Payload);
    ZR_SAME_GUID(MEDIASUBTYPE_MPEG2_VIDEO);
    ZR_SAME_GUID(FORMAT_None);
    ZR_SAME_GUID(FORMAT_VideoInfo);
    ZR_SAME_GUID(FORMAT_VideoInfo2);
    ZR_SAME_GUID(FORMAT_MPEGVideo);
    ZR_SAME_GUID(FORMAT_MPEG2Video);
    ZR_SAME_GUID(FORMAT_WaveFormatEx);
    ZR_SAME_GUID(MFVideoFormat_H264);
    ZR_SAME_GUID(MFVideoFormat_HEVC);
    ZR_SAME_GUID(MFVideoFormat_AV1);
    ZR_SAME_GUID(MFAudioFormat_Dolby_AC3);
    ZR_SAME_GUID(MFAudioFormat_Dolby_DDPlus);
    ZR_SAME_GUID(MFAudioFormat_Dolby_AC3_SPDIF);
    ZR_SAME_GUID(MFAudioFormat_Float);
    ZR_SAME_GUID(MFAudioFormat_AAC);
    ZR_SAME_GUID(MF_MT_MAJOR_TYPE);
    ZR_SAME_GUID(MF_MT_SUBTYPE);
    ZR_SAME_GUID(MF_MT_AM_FORMAT_TYPE);
    ZR_SAME_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT);
    ZR_SAME_GUID(MF_MT_FIXED_SIZE_SAMPLES);
    ZR_SAME_GUID(MF_MT_SAMPLE_SIZE);
    ZR_SAME_GUID(MF_MT_USER_DATA);
    ZR_SAME_GUID(MF_MT_AAC_PAYLOAD_TYPE);
    ZR_SAME_GUID(MF_MT_FRAME_SIZE);
    ZR_SAME_GUID(MF_MT_FRAME_RATE);
    ZR_SAME_GUID(MF_MT_PIXEL_ASPECT_RATIO);
    ZR_SAME_GUID(MF_MT_INTERLACE_MODE);
    ZR_SAME_GUID(MF_MT_AVG_BITRATE);
    ZR_SAME_GUID(MF_MT_AVG_BIT_ERROR_RATE);
    ZR_SAME_GUID(MF_MT_MPEG_START_TIME_CODE);
    ZR_SAME_GUID(MF_MT_MPEG_SEQUENCE_HEADER);
    ZR_SAME_GUID(MF_MT_MPEG2_PROFILE);
    ZR_SAME_GUID(MF_MT_MPEG2_LEVEL);
    ZR_SAME_GUID(MF_MT_MPEG2_FLAGS);
    ZR_SAME_GUID(MF_MT_AUDIO_NUM_CHANNELS);
    ZR_SAME_GUID(MF_MT_AUDIO_SAMPLES_PER_SECOND);
    ZR_SAME_GUID(MF_MT_AUDIO_AVG_BYTES_PER_SECOND);
    ZR_SAME_GUID(MF_MT_AUDIO_BLOCK_ALIGNMENT);
    ZR_SAME_GUID(MF_MT_AUDIO_BITS_PER_SAMPLE);
    ZR_SAME_GUID(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE);
    ZR_SAME_GUID(MF_MT_AUDIO_CHANNEL_MASK);
    ZR_SAME_GUID(MF_MT_VIDEO_CHROMA_SITING);
    ZR_SAME_GUID(MF_MT_TRANSFER_FUNCTION);
    ZR_SAME_GUID(MF_MT_VIDEO_PRIMARIES);
    ZR_SAME_GUID(MF_MT_YUV_MATRIX);
    ZR_SAME_GUID(MF_MT_VIDEO_NOMINAL_RANGE);
    ZR_SAME_GUID(MF_MT_CUSTOM_VIDEO_PRIMARIES);
    ZR_SAME_GUID(MF_MT_VIDEO_ROTATION);
    ZR_SAME_GUID(MF_MT_VIDEO_3D);
    ZR_SAME_GUID(MF_MT_VIDEO_3D_FORMAT);
    ZR_SAME_GUID(MF_MT_VIDEO_3D_FIRST_IS_LEFT);
    ZR_SAME_GUID(MF_SD_LANGUAGE);
    ZR_SAME_GUID(MF_SD_STREAM_NAME);
#undef ZR_SAME_GUID
}

// ---- the Sink Writer ---------------------------------------------------------------------------

// The Sink Writer over the media sink: the writer adds the stream sinks with their types
// (AddStreamSink with a media type) and delivers the samples itself. Where the writer cannot
// finalize (Wine's answers E_NOTIMPL), the host stops the presentation clock the writer
// attached and finalizes through the sink.
void SinkWriter(const Streams& streams, const std::string& outputPath) {
    const Recording& run = streams.whole;
    ComPtr<IMFByteStream> output = OpenOutput(outputPath);
    ComPtr<IUnknown> object;
    if (!output || !CHECK_HR(MakeRegisteredSink(output.Get(), object.Put()), S_OK)) {
        return;
    }
    ComPtr<IMFFinalizableMediaSink> sink;
    ComPtr<IMFSinkWriter> writer;
    if (!CHECK_HR(object.As(&sink, IID_IMFFinalizableMediaSink), S_OK) ||
        !CHECK_HR(MFCreateSinkWriterFromMediaSink(sink.Get(), nullptr, writer.Put()), S_OK)) {
        return;
    }
    const ComPtr<IMFMediaType> types[] = {
        zrhost::MakeH264Type(kWidth, kHeight, 25, 1),
        zrhost::MakeAacType(streams.channels, streams.sampleRate, streams.audioConfig),
        zrhost::MakeUtf8SubtitleType(kSubtitleLanguage, kSubtitleName)};
    DescribeTracks(types[0].Get(), types[1].Get(), types[2].Get());
    DWORD indexes[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (!CHECK_HR(writer->AddStream(types[i].Get(), &indexes[i]), S_OK)) {
            return;
        }
        // The writer's stream sink has its type now, whether or not the writer can also take
        // an input type of its own.
        const HRESULT input = writer->SetInputMediaType(indexes[i], types[i].Get(), nullptr);
        Check(input == S_OK || input == E_NOTIMPL, "SetInputMediaType", __LINE__, Hex(input));
    }
    DWORD count = 0;
    CHECK_HR(sink->GetStreamSinkCount(&count), S_OK);
    CHECK(count == 3);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFStreamSink> stream;
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> current;
        if (CHECK_HR(sink->GetStreamSinkByIndex(i, stream.Put()), S_OK) &&
            CHECK_HR(stream->GetMediaTypeHandler(handler.Put()), S_OK)) {
            CHECK_HR(handler->GetCurrentMediaType(current.Put()), S_OK);
        }
    }
    // The writer hands out the sink's other interfaces, as a host reaches them: the title
    // goes in front of the first cluster (the Linux side reads it back).
    ComPtr<IZRMFMkvSegment> segment;
    if (CHECK_HR(writer->GetServiceForStream(MF_SINK_WRITER_MEDIASINK, GUID_NULL,
                                             IID_IZRMFMkvSegment, segment.PutVoid()),
                 S_OK)) {
        BSTR title = segmentsession::MakeBstr("Sink Writer");
        CHECK_HR(segment->SetTitle(title), S_OK);
        SysFreeString(title);
    }
    if (!CHECK_HR(writer->BeginWriting(), S_OK)) {
        return;
    }
    // Every sample in time order across the streams.
    const std::vector<SampleDesc> text = SubtitleSamples(run.subtitles);
    const std::vector<SampleDesc>* lists[] = {&run.video, &run.audio, &text};
    size_t next[3] = {};
    for (;;) {
        int earliest = -1;
        for (int i = 0; i < 3; ++i) {
            if (next[i] < lists[i]->size() &&
                (earliest < 0 ||
                 (*lists[i])[next[i]].time < (*lists[earliest])[next[earliest]].time)) {
                earliest = i;
            }
        }
        if (earliest < 0) {
            break;
        }
        ComPtr<IMFSample> sample;
        if (!CHECK_HR(zrhost::MakeSample((*lists[earliest])[next[earliest]++], sample.Put()),
                      S_OK) ||
            !CHECK_HR(writer->WriteSample(indexes[earliest], sample.Get()), S_OK)) {
            return;
        }
    }
    for (DWORD index : indexes) {
        CHECK_HR(writer->NotifyEndOfSegment(index), S_OK);
    }
    const HRESULT finalized = writer->Finalize();
    std::printf("Sink Writer Finalize: %s\n", Hex(finalized).c_str());
    if (finalized == E_NOTIMPL) {
        // The writer delivers on the sink's requests from threads of its own: wait until the
        // file stops growing, which it does once every sample is in and only the end is left.
        QWORD length = 0;
        QWORD last = ~QWORD{0};
        int steady = 0;
        for (int i = 0; i < 400 && steady < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            output->GetLength(&length);
            steady = length == last ? steady + 1 : 0;
            last = length;
        }
        ComPtr<IMFPresentationClock> clock;
        if (CHECK_HR(sink->GetPresentationClock(clock.Put()), S_OK)) {
            CHECK_HR(clock->Stop(), S_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        CHECK_HR(FinalizeThroughSink(sink.Get()), S_OK);
    } else {
        CHECK_HR(finalized, S_OK);
    }
    writer.Reset();
    sink->Shutdown();
}

// ---- what belongs to the whole file --------------------------------------------------------

// The second automation interface, from QueryInterface on the media sink (and on its clock
// state sink face, the same object), and by name through IDispatch: the segment session of
// the Linux suite, whose file the Linux side judges. The chapter made "now" and the file's
// start are measured here and handed over in OUTPUT_FILE.plan.
void Segment(const Streams& streams, const std::string& outputPath) {
    ComPtr<IMFByteStream> output = OpenOutput(outputPath);
    CHostSession session(MakeRegisteredSink);
    if (!output || !CHECK_HR(session.CreateSink(output.Get()), S_OK) ||
        !CHECK_HR(AddStreams(session, streams, &streams.whole), S_OK)) {
        return;
    }
    ComPtr<IZRMFMkvSegment> segment;
    if (!CHECK_HR(session.Sink()->QueryInterface(IID_IZRMFMkvSegment, segment.PutVoid()), S_OK)) {
        return;
    }
    ComPtr<IMFClockStateSink> clockSink;
    ComPtr<IZRMFMkvSegment> again;
    CHECK_HR(session.Sink()->QueryInterface(IID_IMFClockStateSink, clockSink.PutVoid()), S_OK);
    CHECK_HR(clockSink->QueryInterface(IID_IZRMFMkvSegment, again.PutVoid()), S_OK);
    CHECK(again.Get() == segment.Get());
    // Its type information is the registered library's.
    ComPtr<ITypeInfo> info;
    if (CHECK_HR(segment->GetTypeInfo(0, 0, info.Put()), S_OK)) {
        TYPEATTR* attr = nullptr;
        if (CHECK_HR(info->GetTypeAttr(&attr), S_OK)) {
            CHECK(attr->guid == IID_IZRMFMkvSegment);
            // The dispatch view of a dual interface lists the three methods of IUnknown and
            // the four of IDispatch before its own six.
            Check(attr->cFuncs == 13, "13 functions", __LINE__, std::to_string(attr->cFuncs));
            CHECK((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0);
            info->ReleaseTypeAttr(attr);
        }
    }
    segmentsession::Plan plan;
    if (!CHECK_HR(segmentsession::RunSegmentSession(session, streams.whole, segment.Get(), &plan),
                  S_OK)) {
        return;
    }
    FILE* file = std::fopen((outputPath + ".plan").c_str(), "w");
    if (CHECK(file != nullptr && plan.chapters.size() == 3)) {
        std::fprintf(file, "%lld %lld\n", plan.chapters[1].startMs, plan.chapters[0].startMs);
        std::fclose(file);
    }
}

struct Scenario {
    const char* name;
    std::function<void(const Streams&, const std::string&)> run;
};

} // namespace

// The number of threads this process has now, or 0 when it cannot be told.
size_t ThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    size_t count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
        entry.dwSize = sizeof(entry);
    }
    CloseHandle(snapshot);
    return count;
}

// Waits (at most 2 s) until no thread of the process is still on its way out. Media
// Foundation's shutdown lets its work queue threads end by themselves; 32-bit Wine 8.0 kills
// the process with a segmentation fault, after every check has run, about once in a hundred
// runs when such a thread is still ending as the process exits.
void WaitForEndingThreads() {
    size_t last = ThreadCount();
    int steady = 0;
    for (int i = 0; i < 100 && last > 1 && steady < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = ThreadCount();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
}

int main(int argc, char** argv) {
    const Scenario scenarios[] = {
        {"registered", Registered},
        {"unregistered", Unregistered},
        {"nothing-registered", NothingRegistered},
        {"session", Session},
        {"failing", FailingStream},
        {"restart", Restart},
        {"concurrency", Concurrency},
        {"sinkwriter", SinkWriter},
        {"live", Live},
        {"guids", Guids},
        {"segment", Segment},
    };
    if (argc != 4) {
        std::printf("usage: zrwinsuite SCENARIO FIXTURE_FOLDER OUTPUT_FILE\n");
        return 2;
    }
    const std::string name = argv[1];
    const Scenario* scenario = nullptr;
    for (const Scenario& candidate : scenarios) {
        scenario = name == candidate.name ? &candidate : scenario;
    }
    if (scenario == nullptr) {
        std::printf("unknown scenario %s\n", name.c_str());
        return 2;
    }
    // A scenario that hangs (a host waiting for an event that never comes) fails instead.
    // The watchdog is ended and joined before the process exits (see WaitForEndingThreads).
    std::mutex watchdogLock;
    std::condition_variable watchdogWake;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchdogLock);
        if (!watchdogWake.wait_for(lock, std::chrono::seconds(45), [&] { return finished; })) {
            std::printf("FAIL: %s did not finish within 45 s\n%s: timed out\n", name.c_str(),
                        name.c_str());
            std::fflush(stdout);
            ExitProcess(3);
        }
    });
    const bool comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (Check(comReady, "CoInitializeEx", __LINE__)) {
        zrhost::CPlatformScope platform;
        if (CHECK_HR(platform.Result(), S_OK)) {
            const Streams streams = LoadStreams(argv[2]);
            if (Check(streams.ok, "fixtures", __LINE__, streams.problem)) {
                scenario->run(streams, argv[3]);
            }
        }
    }
    if (comReady) {
        CoUninitialize();
    }
    {
        std::lock_guard<std::mutex> lock(watchdogLock);
        finished = true;
    }
    watchdogWake.notify_one();
    watchdog.join();
    WaitForEndingThreads();
    std::printf("%s: %d checks, %d failed\n", name.c_str(), g_checks, g_failures);
    std::fflush(stdout);
    return g_failures == 0 ? 0 : 1;
}
