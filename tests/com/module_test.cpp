// The module as a host uses it: loaded with dlopen, its class object from DllGetClassObject,
// the sink's faces, DllCanUnloadNow, and a whole session whose sink was bound through
// IDispatch::Invoke, judged by ffprobe and mkvinfo.
#include "module.h"

#include "common/outsidereader.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "platform/memorybytestream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using zrhost::ComPtr;

TEST(ModuleTest, ClassObjectIsOnlyAClassFactoryOfTheSinkClass) {
    CModule module;
    ComPtr<IUnknown> object;
    // An interface id stands where the class id belongs. The requested interface is a valid one,
    // so only the class can be the reason for the refusal.
    EXPECT_EQ(module.getClassObject(IID_IZRMFMkvSink, IID_IClassFactory, object.PutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    // The factory made for a refused interface is freed: nothing stays alive.
    EXPECT_EQ(module.getClassObject(CLSID_ZRMFMkvSink, IID_IDispatch, object.PutVoid()),
              E_NOINTERFACE);
    // Neither refused call left a pointer behind.
    EXPECT_EQ(object.Get(), nullptr);
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.getClassObject(CLSID_ZRMFMkvSink, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IUnknown> asUnknown;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, asUnknown.PutVoid()), S_OK);
    // The casts to void* compare raw addresses, with no adjustment between interface types.
    EXPECT_EQ(static_cast<void*>(asUnknown.Get()), static_cast<void*>(factory.Get()));
    EXPECT_EQ(factory->QueryInterface(IID_IDispatch, object.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ModuleTest, CreateInstanceRefusesAggregation) {
    CModule module;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.getClassObject(CLSID_ZRMFMkvSink, IID_IClassFactory, factory.PutVoid()), S_OK);
    // A real sink serves as the would-be outer object, so the refusals below cannot be blamed on a
    // bad pointer.
    ComPtr<IUnknown> outer;
    ASSERT_EQ(module.CreateSink(IID_IUnknown, outer.PutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    // COM lets an aggregated object be asked only for IUnknown at creation. With an outer object
    // and another interface, the interface error is the one expected, not CLASS_E_NOAGGREGATION.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IMFMediaSink, inner.PutVoid()),
              E_NOINTERFACE);
    // No outer object here: the sink simply does not offer its factory's interface.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, inner.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(inner.Get(), nullptr);
}

TEST(ModuleTest, CanUnloadNowCountsObjectsAndLocks) {
    CModule module;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.getClassObject(CLSID_ZRMFMkvSink, IID_IClassFactory, factory.PutVoid()), S_OK);
    // A class object alone does not hold the module.
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    ComPtr<IMFMediaSink> sink;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFMediaSink, sink.PutVoid()), S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    // The lock is taken while the sink is still alive. After the Reset only the lock can account
    // for S_FALSE, and after the unlock nothing can.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    sink.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

// COM's identity rule: asking any interface of an object for IUnknown must give the same pointer.
// Each face is obtained from the created object and then asked back for IUnknown, and the two
// IUnknown pointers are compared.
TEST(ModuleTest, EveryFaceHasTheSameIdentity) {
    CModule module;
    ComPtr<IUnknown> created;
    ASSERT_EQ(module.CreateSink(IID_IUnknown, created.PutVoid()), S_OK);
    for (const IID* iid : {&IID_IDispatch, &IID_IZRMFMkvSink, &IID_IMFMediaSink,
                           &IID_IMFFinalizableMediaSink, &IID_IMFClockStateSink}) {
        ComPtr<IUnknown> face;
        ASSERT_EQ(created->QueryInterface(*iid, face.PutVoid()), S_OK);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
        EXPECT_EQ(identity.Get(), created.Get());
    }
    // IDispatch and IZRMFMkvSink are one face.
    ComPtr<IDispatch> dispatch;
    ComPtr<IZRMFMkvSink> automation;
    ASSERT_EQ(created.As(&dispatch, IID_IDispatch), S_OK);
    ASSERT_EQ(created.As(&automation, IID_IZRMFMkvSink), S_OK);
    // The cast is a plain upcast, so equality means that both requests were answered with the same
    // interface pointer.
    EXPECT_EQ(static_cast<IDispatch*>(automation.Get()), dispatch.Get());
}

TEST(ModuleTest, CreateMKVSinkThroughTheInterfaceTable) {
    CModule module;
    ComPtr<IZRMFMkvSink> automation;
    ASSERT_EQ(module.CreateSink(IID_IZRMFMkvSink, automation.PutVoid()), S_OK);
    ComPtr<CMemoryByteStream> output;
    ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
    ComPtr<IMFMediaSink> sink;
    ASSERT_EQ(automation->CreateMKVSink(output.Get(), sink.Put()), S_OK);
    ComPtr<IUnknown> identity;
    ComPtr<IUnknown> created;
    ASSERT_EQ(sink.As(&identity, IID_IUnknown), S_OK);
    ASSERT_EQ(automation.As(&created, IID_IUnknown), S_OK);
    // CreateMKVSink hands back the object it was called on, seen through another interface, and
    // not a second sink. Comparing IUnknown pointers is the valid way to tell, as other interface
    // pointers of one object may differ.
    EXPECT_EQ(identity.Get(), created.Get());
    // A sink cannot be bound without a byte stream.
    EXPECT_EQ(automation->CreateMKVSink(nullptr, sink.Put()), E_INVALIDARG);
}

// A whole session of a sink made and bound the way a scripting host would: class factory,
// IDispatch, GetIDsOfNames, Invoke.
TEST(ModuleTest, SessionThroughDispatchMakesAFileOutsideReadersAccept) {
    // Checked before any work is done, because the finished file is judged by both tools.
    for (const char* tool : {"ffprobe", "mkvinfo"}) {
        if (!ToolAvailable(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // Declared first and so destroyed last, after the module and the stream.
    zrhost::CPlatformScope platform;
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::string path = TestOutputPath("dispatch.mkv");
    ComPtr<IMFByteStream> output;
    // Each byte becomes one UTF-16 unit, which is correct for an ASCII path.
    const std::u16string widePath(path.begin(), path.end());
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           reinterpret_cast<LPCWSTR>(widePath.c_str()), output.Put()),
              S_OK);
    {
        // The session gets its sink from this callback: a new object asked for IDispatch, then
        // bound to the stream by method name. The dispatch reference ends with the callback,
        // leaving the one stored in sink. The enclosing block destroys the session before the
        // stream is released and the module is polled.
        zrhost::CHostSession session([&module](IMFByteStream* stream, IUnknown** sink) {
            ComPtr<IDispatch> dispatch;
            HRESULT hr = module.CreateSink(IID_IDispatch, dispatch.PutVoid());
            if (SUCCEEDED(hr)) {
                hr = InvokeCreateMKVSink(dispatch.Get(), stream, sink);
            }
            return hr;
        });
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        // One second of 48 kHz stereo 16-bit PCM in 20-ms samples.
        ASSERT_EQ(session.AddStream(1, zrhost::MakePcmType(2, 48000, 16).Get(),
                                    zrhost::MakeSyntheticSource(50, 200000, 3840, 1)),
                  S_OK);
        // The source added above delivers 50 samples of 200000 units of 100 ns, that is 20 ms
        // each. At 48000 Hz this makes 960 frames of 4 bytes, hence 3840 bytes a sample.
        ASSERT_EQ(session.RunSession(), S_OK);
    }
    // The test's own reference to the file goes before the tools below read it.
    output.Reset();
    // The clock's and the work queue's threads let go of their last references to the sink
    // on their own time; once they have, nothing holds the module.
    HRESULT unload = S_FALSE;
    // Polls up to 500 times, 10 ms apart, so a module that is never let go fails the test after
    // about 5 seconds instead of hanging it.
    for (int i = 0; i < 500 && unload != S_OK; ++i) {
        unload = module.canUnloadNow();
        if (unload != S_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(unload, S_OK);

    ToolResult probe = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,channels,sample_rate", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    // ffprobe prints the fields in its own order, not in the order requested, so the sample rate
    // comes before the channel count.
    EXPECT_EQ(probe.output, "pcm_s16le,48000,2\n");
    ToolResult duration = RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    // The tolerance of 0.03 s is a little more than one 20-ms sample. Text that is no number makes
    // atof return 0, which fails here too.
    EXPECT_NEAR(std::atof(duration.output.c_str()), 1.0, 0.03) << duration.output;
    ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    // Matroska's codec id for little-endian integer PCM, matching the pcm_s16le that ffprobe
    // reports.
    EXPECT_NE(info.output.find("Codec ID: A_PCM/INT/LIT"), std::string::npos) << info.output;
}

} // namespace
