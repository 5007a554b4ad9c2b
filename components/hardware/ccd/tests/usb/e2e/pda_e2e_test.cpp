// End to end: the CCD component "ZQCCD.ZQMCD" of the program folder on the USB line-scan board
// (product 5), with the link and controller servers of the program folder, against the
// simulated line-scan board: each reading is the board's line divided by its accumulation count.
#include <fstream>

#include "ccd_e2e.h"
#include "usbboards_sim.h"

namespace {

using qor::sim::usbboards::LineScanBoard;

class LineScanEndToEnd : public qor::sim::ccd_e2e::CcdEndToEnd {
protected:
    void SetUp() override {
        CcdEndToEnd::SetUp();
        board = std::make_unique<LineScanBoard>(bus, 0);
        board->accumulations = 4;
    }

    qor::sim::UsbBus bus;
    std::unique_ptr<LineScanBoard> board;
};

TEST_F(LineScanEndToEnd, DeliversEachLineDividedByTheAccumulationCount) {
    qor::sim::EventSink::Event init;
    ASSERT_NO_FATAL_FAILURE(ConnectUsb(u"LineScan", 5, &init));

    ASSERT_NO_FATAL_FAILURE(DefineScan(1024));
    std::vector<int32_t> previous;
    for (int line = 1; line <= 2; ++line) {
        std::vector<int32_t> got;
        ASSERT_NO_FATAL_FAILURE(AcquireOne(static_cast<size_t>(line), &got));
        ASSERT_EQ(board->Lines(), line);
        ASSERT_EQ(got.size(), 1024u);
        for (size_t p = 0; p < got.size(); ++p)
            ASSERT_EQ(got[p], LineScanBoard::Sample(line, p) / 4) << "line " << line << " pixel " << p;
        EXPECT_NE(got, previous);
        previous = got;
    }
}

} // namespace
