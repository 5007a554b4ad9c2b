// End to end: the CCD component "ZQCCD.ZQMCD" of the program folder on the USB line-scan board
// (product 5), with the link and controller servers of the program folder, against the
// simulated line-scan board: each reading is the board's line divided by its accumulation count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/device_doubles.h"
#include "qor/sim/test_objects.h"
#include "usbboards_sim.h"

namespace {

using qor::sim::usbboards::LineScanBoard;

std::vector<int32_t> Values(IZQResultsObject* r, const char* id) {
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

class LineScanEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        static qor::sim::ComSandbox sandbox(
            {"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so", "ZQCCD.so"});
        ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
        support = std::filesystem::path(qor::os::TempFolder()) / "linescansupport";
        std::filesystem::create_directories(support);
        board = std::make_unique<LineScanBoard>(bus, 0);
        board->accumulations = 4;
    }
    void TearDown() override {
        if (ccd) {
            AtlUnadvise(ccd, DIID__IZQDeviceReqdEvents, cookie);
            ccd->Uninitialize();
            ccd.Release();
        }
        std::filesystem::remove_all(support);
    }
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

    std::filesystem::path support;
    qor::sim::UsbBus bus;
    std::unique_ptr<LineScanBoard> board;
    CComPtr<IZQCCDReqd> ccd;
    UpdateSink sink;
    DWORD cookie = 0;
};

TEST_F(LineScanEndToEnd, DeliversEachLineDividedByTheAccumulationCount) {
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(AtlAdvise(ccd, &sink, DIID__IZQDeviceReqdEvents, &cookie), S_OK);
    ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(u"LineScan")), S_OK);
    ASSERT_EQ(ccd->put_SupportFilesPath(CComBSTR(qor::com::Utf8ToUtf16(support.string()).c_str())), S_OK);
    ASSERT_EQ(ccd->OpenCommunicationsEx(static_cast<zqCommType>(4), 5, CComVariant::Missing(),
                                        CComVariant::Missing(), CComVariant::Missing(),
                                        CComVariant::Missing(), CComVariant::Missing()),
              S_OK)
        << qor::sim::ErrorText();
    ASSERT_EQ(ccd->OpenCommunications(), S_OK) << qor::sim::ErrorText();
    ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(false)), S_OK) << qor::sim::ErrorText();
    ASSERT_TRUE(PumpUntil([&] { return !Of(1).empty(); }));
    auto init = Of(1);
    EXPECT_EQ(init[0].status, S_OK) << init[0].description;

    ASSERT_EQ(ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 1), S_OK) << qor::sim::ErrorText();
    ASSERT_EQ(ccd->DefineArea(1, 1, 1, 1024, 1, 1, 1), S_OK) << qor::sim::ErrorText();
    std::vector<int32_t> previous;
    for (int line = 1; line <= 2; ++line) {
        const size_t updates = Of(3).size();
        ASSERT_EQ(ccd->DoAcquisition(VARIANT_TRUE), S_OK) << qor::sim::ErrorText();
        ASSERT_TRUE(PumpUntil([&] { return Of(3).size() > updates || !Of(4).empty(); }));
        ASSERT_TRUE(Of(4).empty()) << Of(4)[0].description << " " << std::hex << Of(4)[0].status;
        std::vector<int32_t> got;
        {
            std::lock_guard<std::mutex> l(sink.mutex);
            ASSERT_EQ(sink.updates.size(), static_cast<size_t>(line));
            got = sink.updates.back();
        }
        ASSERT_EQ(board->Lines(), line);
        ASSERT_EQ(got.size(), 1024u);
        for (size_t p = 0; p < got.size(); ++p)
            ASSERT_EQ(got[p], LineScanBoard::Sample(line, p) / 4) << "line " << line << " pixel " << p;
        EXPECT_NE(got, previous);
        previous = got;
    }
}

} // namespace
