// End to end: the CCD component "ZQCCD.ZQMCD" of the program folder configured for a Q52
// controller on a serial port, with the link and controller servers of the program folder,
// against the simulated Z-command CCD on a pseudo-terminal.
#include <fstream>

#include "ccd_e2e.h"
#include "qor/io/serial.h"
#include "zccd_sim.h"

namespace {

using qor::sim::ZCommandCcd;

class Q52EndToEnd : public qor::sim::ccd_e2e::CcdEndToEnd {
protected:
    void SetUp() override {
        // The base goes first because it creates `support`, which the files below are written
        // into.
        CcdEndToEnd::SetUp();
        std::string load = "CCDLOAD\r\n";
        for (long v : {1, 1024, 256, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 26, 26, 0, 0, 0, 0})
            load += std::to_string(v) + "\r\n";
        std::ofstream(support / "CCDLOAD.INI", std::ios::binary) << load;
        for (const char* kind : {"stid", "serw", "serc", "serb", "part", "bcon", "econ", "nidl"})
            std::ofstream(support / (std::string(kind) + "1601.tab"), std::ios::binary)
                << "00000002\r\n0A0B0C0D\r\n01020304\r\n";
        sim = std::make_shared<ZCommandCcd>(ZCommandCcd::Model::kQ52, "1.69", 'B');
        dev = std::make_unique<qor::sim::PtyDevice>(sim);
        // From here on port 43 leads to the pseudo-terminal, so this has to happen before Connect
        // opens that port.
        qor::io::SetSerialDevicePath(43, dev->Path());
    }
    void TearDown() override {
        // The component is shut down while its pseudo-terminal still exists. Only then is the
        // mapping of port 43 dropped, so that later tests do not inherit it.
        CcdEndToEnd::TearDown();
        qor::io::SetSerialDevicePath(43, "");
    }

    std::shared_ptr<ZCommandCcd> sim;
    std::unique_ptr<qor::sim::PtyDevice> dev;
};

TEST_F(Q52EndToEnd, InitialisesAndDeliversEachNewFrame) {
    const uint32_t me = qor::os::GetCurrentThreadId();
    qor::sim::EventSink::Event init;
    ASSERT_NO_FATAL_FAILURE(Connect(u"CCDQ52", 2, 43, CComVariant(int32_t(9600)), CComVariant(int32_t(8)),
                                    CComVariant(int32_t(0)), CComVariant(int32_t(0)), &init));
    // The event has to arrive on the thread that created the component, whichever thread did the
    // work.
    EXPECT_EQ(init.thread, me);
    // The controller was initialised: start, the timing tables, the chip description.
    EXPECT_EQ(sim->LinesOf("Z300").size(), 1u);
    // 34 lines in all: four for each of the eight tables SetUp wrote, and two more.
    EXPECT_EQ(sim->LinesOf("Z340").size(), 8u * 4 + 2);
    ASSERT_EQ(sim->LinesOf("Z328").size(), 1u);
    EXPECT_EQ(sim->LinesOf("Z328")[0].substr(0, 14), "Z328,0,1,1024,");

    ASSERT_NO_FATAL_FAILURE(DefineScan(256));
    std::vector<int32_t> previous;
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<int32_t> got;
        ASSERT_NO_FATAL_FAILURE(AcquireOne(static_cast<size_t>(frame + 1), &got));
        auto frames = sim->Frames();
        ASSERT_EQ(frames.size(), static_cast<size_t>(frame + 1));
        const std::string& raw = frames.back();
        std::vector<int32_t> want;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            // Words come low byte first, and the expected value is shifted by 32768 modulo 65536:
            // bytes 01 00 give 32769, bytes 00 80 give 0. The 16-bit cast in the next line does
            // the wrap.
            uint16_t w = static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8);
            want.push_back(static_cast<uint16_t>(w + 32768));
        }
        EXPECT_EQ(got, want);
        if (frame == 1) {
            // Equal data would mean that the second acquisition repeated the first frame. The
            // first pass has nothing to compare with.
            EXPECT_NE(got, previous);
        }
        previous = got;
    }
}

} // namespace
