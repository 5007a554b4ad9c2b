// End to end: the CCD component "ZQCCD.ZQMCD" of the program folder configured for a Q52
// controller on a serial port, with the link and controller servers of the program folder,
// against the simulated Z-command CCD on a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/device_doubles.h"
#include "qor/sim/test_objects.h"
#include "zccd_sim.h"

namespace {

using qor::sim::ZCommandCcd;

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

class Q52EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        static qor::sim::ComSandbox sandbox(
            {"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so", "ZQCCD.so"});
        ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
        support = std::filesystem::path(qor::os::TempFolder()) / "q52support";
        std::filesystem::create_directories(support);
        std::string load = "CCDLOAD\r\n";
        for (long v : {1, 1024, 256, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 26, 26, 0, 0, 0, 0})
            load += std::to_string(v) + "\r\n";
        std::ofstream(support / "CCDLOAD.INI", std::ios::binary) << load;
        for (const char* kind : {"stid", "serw", "serc", "serb", "part", "bcon", "econ", "nidl"})
            std::ofstream(support / (std::string(kind) + "1601.tab"), std::ios::binary)
                << "00000002\r\n0A0B0C0D\r\n01020304\r\n";
        sim = std::make_shared<ZCommandCcd>(ZCommandCcd::Model::kQ52, "1.69", 'B');
        dev = std::make_unique<qor::sim::PtyDevice>(sim);
        qor::io::SetSerialDevicePath(43, dev->Path());
    }
    void TearDown() override {
        if (ccd) {
            AtlUnadvise(ccd, DIID__IZQDeviceReqdEvents, cookie);
            ccd->Uninitialize();
            ccd.Release();
        }
        qor::io::SetSerialDevicePath(43, "");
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

    std::filesystem::path support;
    std::shared_ptr<ZCommandCcd> sim;
    std::unique_ptr<qor::sim::PtyDevice> dev;
    CComPtr<IZQCCDReqd> ccd;
    UpdateSink sink;
    DWORD cookie = 0;
};

TEST_F(Q52EndToEnd, InitialisesAndDeliversEachNewFrame) {
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(AtlAdvise(ccd, &sink, DIID__IZQDeviceReqdEvents, &cookie), S_OK);
    ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(u"CCDQ52")), S_OK);
    ASSERT_EQ(ccd->put_SupportFilesPath(CComBSTR(qor::com::Utf8ToUtf16(support.string()).c_str())), S_OK);
    ASSERT_EQ(ccd->OpenCommunicationsEx(static_cast<zqCommType>(2), 43, CComVariant::Missing(),
                                        CComVariant(int32_t(9600)), CComVariant(int32_t(8)),
                                        CComVariant(int32_t(0)), CComVariant(int32_t(0))),
              S_OK)
        << qor::sim::ErrorText();
    ASSERT_EQ(ccd->OpenCommunications(), S_OK) << qor::sim::ErrorText();
    const uint32_t me = qor::os::GetCurrentThreadId();
    ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(false)), S_OK) << qor::sim::ErrorText();
    ASSERT_TRUE(PumpUntil([&] { return !Of(1).empty(); }));
    auto init = Of(1);
    EXPECT_EQ(init[0].status, S_OK) << init[0].description;
    EXPECT_EQ(init[0].thread, me);
    // The controller was initialised: start, the timing tables, the chip description.
    EXPECT_EQ(sim->LinesOf("Z300").size(), 1u);
    EXPECT_EQ(sim->LinesOf("Z340").size(), 8u * 4 + 2);
    ASSERT_EQ(sim->LinesOf("Z328").size(), 1u);
    EXPECT_EQ(sim->LinesOf("Z328")[0].substr(0, 14), "Z328,0,1,1024,");

    ASSERT_EQ(ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 1), S_OK) << qor::sim::ErrorText();
    ASSERT_EQ(ccd->DefineArea(1, 1, 1, 256, 1, 1, 1), S_OK) << qor::sim::ErrorText();
    std::vector<int32_t> previous;
    for (int frame = 0; frame < 2; ++frame) {
        const size_t updates = Of(3).size();
        ASSERT_EQ(ccd->DoAcquisition(VARIANT_TRUE), S_OK) << qor::sim::ErrorText();
        ASSERT_TRUE(PumpUntil([&] { return Of(3).size() > updates || !Of(4).empty(); }));
        ASSERT_TRUE(Of(4).empty()) << Of(4)[0].description << " " << std::hex << Of(4)[0].status;
        std::vector<int32_t> got;
        {
            std::lock_guard<std::mutex> l(sink.mutex);
            ASSERT_EQ(sink.updates.size(), static_cast<size_t>(frame + 1));
            got = sink.updates.back();
        }
        auto frames = sim->Frames();
        ASSERT_EQ(frames.size(), static_cast<size_t>(frame + 1));
        const std::string& raw = frames.back();
        std::vector<int32_t> want;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            uint16_t w = static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8);
            want.push_back(static_cast<uint16_t>(w + 32768));
        }
        EXPECT_EQ(got, want);
        if (frame == 1) {
            EXPECT_NE(got, previous);
        }
        previous = got;
    }
}

} // namespace
