// IDispatch of the automation face, answered from the registered type library: type
// information, names, Invoke of CreateMKVSink, and what happens without a registration.
#include "module.h"

#include "platform/memorybytestream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using zrhost::ComPtr;

// Reports a failure with EXPECT because gtest's ASSERT macros return without a value and so need a
// void function. The test therefore carries on after a failure here, with whatever pointer came
// back.
ComPtr<IDispatch> NewDispatch(const CModule& module) {
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(module.CreateSink(IID_IDispatch, dispatch.PutVoid()), S_OK);
    return dispatch;
}

// GetIDsOfNames takes pointers to mutable text, so the literal is copied into a local string that
// lives until the call returns. The HRESULT goes back unchecked, letting tests expect failures as
// well.
HRESULT IdOf(IDispatch* dispatch, const char16_t* name, DISPID* id) {
    std::u16string text(name);
    LPOLESTR names[] = {text.data()};
    return dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, id);
}

TEST(DispatchTest, TypeInformationComesFromTheRegisteredLibrary) {
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    ComPtr<IDispatch> dispatch = NewDispatch(module);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
    // The index is checked before the out pointer: a bad index with a null pointer gives
    // DISP_E_BADINDEX, and E_POINTER appears once the index is valid.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, nullptr), DISP_E_BADINDEX);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, nullptr), E_POINTER);
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, info.Put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IZRMFMkvSink);
    EXPECT_NE(attr->wTypeFlags & TYPEFLAG_FDUAL, 0);
    // The inherited IDispatch methods are not counted here; they show up in the slot offset below.
    // The checks up to the release are EXPECTs, so a mismatch does not skip ReleaseTypeAttr.
    EXPECT_EQ(attr->cFuncs, 1);
    info->ReleaseTypeAttr(attr);
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &desc), S_OK);
    EXPECT_EQ(desc->memid, 1);
    EXPECT_EQ(desc->cParams, 2);
    // The method's slot follows the seven of IDispatch.
    EXPECT_EQ(desc->oVft, static_cast<SHORT>(7 * sizeof(void*)));
    EXPECT_EQ(desc->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
    EXPECT_EQ(desc->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT);
    info->ReleaseFuncDesc(desc);
}

TEST(DispatchTest, NamesAreLookedUpInTheCacheAndThenTheTypeInformation) {
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    ComPtr<IDispatch> dispatch = NewDispatch(module);
    DISPID id = 0;
    EXPECT_EQ(IdOf(dispatch.Get(), u"CreateMKVSink", &id), S_OK);
    EXPECT_EQ(id, 1);
    // The cache matches exactly; the type information without regard to case.
    id = 0;
    EXPECT_EQ(IdOf(dispatch.Get(), u"createmkvsink", &id), S_OK);
    EXPECT_EQ(id, 1);
    // A prefix of the name is no match, and the failed lookup overwrites the 1 left in id by the
    // call before.
    EXPECT_EQ(IdOf(dispatch.Get(), u"CreateMKV", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    // With a parameter name the type information answers for both.
    std::u16string method = u"CreateMKVSink";
    std::u16string param = u"ppSink";
    LPOLESTR names[] = {method.data(), param.data()};
    DISPID ids[2] = {};
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    // The two ones differ in meaning: ids[0] is the method's member id, while ids[1] is the
    // zero-based position of ppSink, the second parameter.
    EXPECT_EQ(ids[1], 1);
}

TEST(DispatchTest, InvokeBindsTheByteStreamAndReportsTheMethodsFailures) {
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    ComPtr<IDispatch> dispatch = NewDispatch(module);
    ComPtr<CMemoryByteStream> output;
    ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
    ComPtr<IUnknown> sink;
    ASSERT_EQ(InvokeCreateMKVSink(dispatch.Get(), output.Get(), sink.Put()), S_OK);
    ComPtr<IMFMediaSink> media;
    ASSERT_EQ(sink.As(&media, IID_IMFMediaSink), S_OK);
    ComPtr<IUnknown> identity;
    ComPtr<IUnknown> created;
    ASSERT_EQ(media.As(&identity, IID_IUnknown), S_OK);
    ASSERT_EQ(dispatch.As(&created, IID_IUnknown), S_OK);
    // COM identity: one object answers IID_IUnknown with the same pointer whichever interface is
    // asked. Equality proves that the returned sink is the very object the dispatch belongs to,
    // not a new one.
    EXPECT_EQ(identity.Get(), created.Get());

    // A byte stream that cannot be written: the method's E_FAIL comes back as an exception.
    ComPtr<CMemoryByteStream> readOnly;
    ASSERT_EQ(CMemoryByteStream::Create(readOnly.Put()), S_OK);
    readOnly->SetCapabilities(MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE);
    EXPECT_EQ(InvokeCreateMKVSink(dispatch.Get(), readOnly.Get(), sink.Put()), E_FAIL);

    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_UNKNOWN;
    // The pointer is borrowed without AddRef, so the variant must not be cleared; output keeps the
    // stream alive during the call.
    arg.punkVal = output.Get();
    // One positional argument and no named ones, where the method has two parameters.
    DISPPARAMS one = {&arg, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Id 2 belongs to no member, as the type information describes a single method with id 1.
    EXPECT_EQ(dispatch->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST(DispatchTest, WithoutARegisteredLibraryOnlyTheInterfaceTableWorks) {
    CModule module;
    ComPtr<IDispatch> dispatch = NewDispatch(module);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, info.Put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(info.Get(), nullptr);
    DISPID id = 0;
    // Even the exact spelling fails, because the name cache has nothing to be filled from without
    // the library.
    EXPECT_EQ(IdOf(dispatch.Get(), u"CreateMKVSink", &id), TYPE_E_LIBNOTREGISTERED);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // The missing library is reported ahead of the argument count, which is wrong here too.
    EXPECT_EQ(dispatch->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              TYPE_E_LIBNOTREGISTERED);

    ComPtr<IZRMFMkvSink> automation;
    ASSERT_EQ(dispatch.As(&automation, IID_IZRMFMkvSink), S_OK);
    ComPtr<CMemoryByteStream> output;
    ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
    ComPtr<IMFMediaSink> sink;
    // A direct call through the interface table needs no type information, so it succeeds while
    // Invoke cannot.
    EXPECT_EQ(automation->CreateMKVSink(output.Get(), sink.Put()), S_OK);

    // Registered later, the library is found by the next call.
    ASSERT_EQ(module.registerServer(), S_OK);
    // The same dispatch object is asked again, which shows that the earlier failure was not
    // remembered.
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, info.Put()), S_OK);
}

TEST(DispatchTest, FirstUseFromManyThreadsAtOnceFillsTheCacheOnce) {
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    ComPtr<IDispatch> dispatch = NewDispatch(module);
    std::atomic<int> ready{0};
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<ITypeInfo*> infos(8, nullptr);
    for (size_t i = 0; i < infos.size(); ++i) {
        // The index is captured by value since the loop goes on changing it; everything else is
        // shared by reference and must outlive the threads, which the joins below ensure.
        threads.emplace_back([&, i] {
            ++ready;
            // Spins until all eight threads have arrived, so that their first lookups overlap as
            // closely as possible.
            while (ready.load() < static_cast<int>(infos.size())) {
            }
            DISPID id = 0;
            if (IdOf(dispatch.Get(), u"CreateMKVSink", &id) == S_OK && id == 1 &&
                dispatch->GetTypeInfo(0, 0, &infos[i]) == S_OK) {
                ++good;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), static_cast<int>(infos.size()));
    // One type information for all of them.
    for (ITypeInfo* info : infos) {
        // Just the address is compared, so it does not matter that the reference in infos[0] is
        // given up in the first pass.
        EXPECT_EQ(info, infos[0]);
        // An entry stays null if its thread failed the name lookup, as the && then skips
        // GetTypeInfo.
        if (info != nullptr) {
            info->Release();
        }
    }
}

} // namespace
