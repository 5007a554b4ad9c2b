// The shared part of the CCD component's end-to-end tests: "ZQCCD.ZQMCD" of the program folder,
// with the link and controller servers of the program folder, in a registry sandbox, against a
// simulated controller that each test sets up on its own link.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/device_doubles.h"
#include "qor/sim/test_objects.h"

namespace qor::sim::ccd_e2e {

// The values of the data object `id` of a result, as whole numbers.
inline std::vector<int32_t> Values(IZQResultsObject* r, const char* id) {
    CComPtr<IZQResultsProvider> p;
    r->QueryInterface(IZQResultsProvider::uuid, reinterpret_cast<void**>(&p));
    if (!p) return {};
    IZQDataObject* d = nullptr; // lent
    CComVariant key(CComBSTR(qor::com::Utf8ToUtf16(id).c_str()));
    if (FAILED(p->GetDataObjectById(key, &d, CComVariant::Missing())) || !d) return {};
    LONG n = 0;
    d->GetDimension(1, &n);
    std::vector<int32_t> v;
    for (LONG i = 1; i <= n; ++i) {
        CComVariant e;
        d->GetElement(1, &i, &e);
        CComVariant l;
        VariantChangeType(&l, &e, 0, VT_I4);
        v.push_back(l.lVal);
    }
    return v;
}

// Keeps the values of area 1 of every Update's result.
class UpdateSink : public qor::sim::EventSink {
public:
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* r,
                   EXCEPINFO* e, UINT* a) override {
        if (id == 3) {
            qor::com::DispArgs args(params);
            CComPtr<IZQEventInfo> info;
            if (SUCCEEDED(args.GetInterface(1, &info.p)) && info) {
                CComPtr<IZQResultsObject> result;
                info->GetResult(&result);
                std::lock_guard<std::mutex> l(mutex);
                updates.push_back(result ? Values(result, "0001:AREA1:1") : std::vector<int32_t>{});
            }
        }
        return EventSink::Invoke(id, riid, lcid, flags, params, r, e, a);
    }
    std::vector<std::vector<int32_t>> updates;
};

class CcdEndToEnd : public ::testing::Test {
protected:
    // The support folder is named after the test suite, so that suites never share one.
    void SetUp() override {
        static qor::sim::ComSandbox sandbox(
            {"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so", "ZQCCD.so"});
        ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
        const char* suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        support = std::filesystem::path(qor::os::TempFolder()) / (std::string(suite) + "_support");
        std::filesystem::create_directories(support);
    }
    void TearDown() override {
        if (ccd) {
            AtlUnadvise(ccd, DIID__IZQDeviceReqdEvents, cookie);
            ccd->Uninitialize();
            ccd.Release();
        }
        std::filesystem::remove_all(support);
    }
    // Pumps the owner's queue until `done` (bounded in real time).
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            qor::os::PumpMessages();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::vector<qor::sim::EventSink::Event> Of(DISPID id) {
        std::vector<qor::sim::EventSink::Event> r;
        for (auto& e : sink.Events())
            if (e.id == id) r.push_back(e);
        return r;
    }

    // Creates the component, listens to its events, opens the link and initialises the
    // controller; `*init` is the first Initialize event (status S_OK checked here).
    void Connect(const char16_t* uniqueId, long commType, long port, const CComVariant& rate,
                 const CComVariant& bits, const CComVariant& parity, const CComVariant& stop,
                 qor::sim::EventSink::Event* init) {
        ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
        ASSERT_EQ(AtlAdvise(ccd, &sink, DIID__IZQDeviceReqdEvents, &cookie), S_OK);
        ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(uniqueId)), S_OK);
        ASSERT_EQ(ccd->put_SupportFilesPath(CComBSTR(qor::com::Utf8ToUtf16(support.string()).c_str())), S_OK);
        ASSERT_EQ(ccd->OpenCommunicationsEx(static_cast<zqCommType>(commType), port, CComVariant::Missing(),
                                            rate, bits, parity, stop),
                  S_OK)
            << qor::sim::ErrorText();
        ASSERT_EQ(ccd->OpenCommunications(), S_OK) << qor::sim::ErrorText();
        ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(false)), S_OK) << qor::sim::ErrorText();
        ASSERT_TRUE(PumpUntil([&] { return !Of(1).empty(); }));
        *init = Of(1)[0];
        EXPECT_EQ(init->status, S_OK) << init->description;
    }
    // The same on a USB link (`port` is the product number), which takes no line settings.
    void ConnectUsb(const char16_t* uniqueId, long port, qor::sim::EventSink::Event* init) {
        Connect(uniqueId, 4, port, CComVariant::Missing(), CComVariant::Missing(), CComVariant::Missing(),
                CComVariant::Missing(), init);
    }
    // A scan of one area `width` pixels wide on the first row.
    void DefineScan(long width) {
        ASSERT_EQ(ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 1), S_OK) << qor::sim::ErrorText();
        ASSERT_EQ(ccd->DefineArea(1, 1, 1, width, 1, 1, 1), S_OK) << qor::sim::ErrorText();
    }
    // One acquisition of the area defined; `*got` is the values of its Update, the n-th.
    void AcquireOne(size_t n, std::vector<int32_t>* got) {
        const size_t updates = Of(3).size();
        ASSERT_EQ(ccd->DoAcquisition(VARIANT_TRUE), S_OK) << qor::sim::ErrorText();
        ASSERT_TRUE(PumpUntil([&] { return Of(3).size() > updates || !Of(4).empty(); }));
        ASSERT_TRUE(Of(4).empty()) << Of(4)[0].description << " " << std::hex << Of(4)[0].status;
        std::lock_guard<std::mutex> l(sink.mutex);
        ASSERT_EQ(sink.updates.size(), n);
        *got = sink.updates.back();
    }

    std::filesystem::path support;
    CComPtr<IZQCCDReqd> ccd;
    UpdateSink sink;
    DWORD cookie = 0;
};

} // namespace qor::sim::ccd_e2e
