// End to end: the CCD component "ZQCCD.ZQMCD" of the program folder configured for a Velloran
// USB camera (product 7), with the link and controller servers of the program folder, against
// the simulated Velloran on the simulated USB driver.
#include <fstream>

#include "ccd_e2e.h"
#include "usbcam_sim.h"

namespace {

using qor::sim::usbcam::VelloranCamera;

class VelloranEndToEnd : public qor::sim::ccd_e2e::CcdEndToEnd {
protected:
    void SetUp() override {
        CcdEndToEnd::SetUp();
        std::ofstream(support / "spix0001.st", std::ios::binary) << "Block 2\r\n0A0B0C0D\r\n01020304\r\n";
        camera = std::make_unique<VelloranCamera>(bus, 0, 7);
    }

    qor::sim::UsbBus bus;
    std::unique_ptr<VelloranCamera> camera;
};

TEST_F(VelloranEndToEnd, InitialisesAndDeliversEachNewFrame) {
    qor::sim::EventSink::Event init;
    ASSERT_NO_FATAL_FAILURE(ConnectUsb(u"Velloran", 7, &init));
    // The camera asked for its state tables: the file of the support folder went out.
    ASSERT_EQ(camera->stateBlocks.size(), 1u);
    EXPECT_EQ(camera->stateBlocks[0].first, 0x12);
    EXPECT_EQ(camera->stateBlocks[0].second, (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A, 4, 3, 2, 1}));

    ASSERT_NO_FATAL_FAILURE(DefineScan(1024));
    std::vector<int32_t> previous;
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<int32_t> got;
        ASSERT_NO_FATAL_FAILURE(AcquireOne(static_cast<size_t>(frame + 1), &got));
        ASSERT_EQ(camera->Starts(), frame + 1);
        const auto stream = camera->Stream(frame + 1);
        EXPECT_EQ(got, std::vector<int32_t>(stream.begin(), stream.begin() + 1024));
        if (frame == 1) {
            EXPECT_NE(got, previous);
        }
        previous = got;
    }
}

} // namespace
