// Simulated K7420 boards on pseudo-terminals standing in for COM ports, for the tests of the
// drivers over them: every prompt answered OK and logged, a manual clock; at the end the
// derived test's driver goes first (a member of the derived test), then the ports are given
// back and the devices closed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "k7420_sim.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/types.h"
#include "qor/ui/message.h"

namespace qor::test {

using Frame = std::vector<std::uint8_t>;
using Board = sim::K7420Board;

class BoardPortsTest : public ::testing::Test {
protected:
    explicit BoardPortsTest(std::uint64_t startMs = 0) : clock_(startMs), scoped_(clock_) {
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
    }
    ~BoardPortsTest() override {
        for (int port : ports_)
            io::SetSerialDevicePath(port, "");
        devices_.clear();
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
    sim::PtyDevice& AddDevice(int port, std::shared_ptr<sim::Instrument> instrument) {
        devices_.push_back(std::make_unique<sim::PtyDevice>(std::move(instrument)));
        io::SetSerialDevicePath(port, devices_.back()->Path());
        ports_.push_back(port);
        return *devices_.back();
    }
    // The frames a board received, without their identifier byte.
    static std::vector<Frame> Bodies(const Board& board) {
        std::vector<Frame> out;
        for (const Frame& f : board.Frames())
            out.emplace_back(f.begin() + 1, f.end());
        return out;
    }
    // The last device falls silent (a board that died after the search); `outer` then runs a
    // driver call whose exchange waits on it, while a message posted to the calling thread (the
    // user interface's) makes the driver call `nested`. The message is served once meanwhile,
    // and the nested call fails at once sending nothing (its frames would mix with the running
    // exchange's).
    template <class Outer, class Nested> void ExpectNestedCallRefused(Outer outer, Nested nested) {
        sim::PtyDevice& device = *devices_.back();
        device.SetFault(sim::Fault::kSilent);
        device.ClearReceived();
        int served = 0;
        HResult result = kOk;
        std::size_t sentBefore = 0, sentAfter = 0;
        os::MessageTarget ui([&](os::MSG&) -> os::LRESULT {
            ++served;
            sentBefore = device.Received().size();
            result = nested();
            sentAfter = device.Received().size();
            return 0;
        });
        ASSERT_TRUE(os::PostMessage(ui.Handle(), os::WM_USER, 0, 0));
        outer();
        EXPECT_EQ(served, 1);
        EXPECT_EQ(result, kFail);
        EXPECT_EQ(sentAfter, sentBefore);
    }

    os::ManualClock clock_;
    os::ScopedClock scoped_;
    std::vector<std::unique_ptr<sim::PtyDevice>> devices_;
    std::vector<int> ports_;
};

} // namespace qor::test
