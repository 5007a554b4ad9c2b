// Waits for a descriptor on a test clock: with every peer of the process idle the clock moves on
// at once (to the deadline, or to a reply a peer holds back) instead of in small real-time steps.
#include "qor/io/timing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "qor/os/clock.h"

using namespace qor;

namespace {

class FdWait : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
    void TearDown() override {
        if (probe_) os::RemovePeerProbe(probe_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fds_[2] = {-1, -1};
    int probe_ = 0;
    os::ManualClock clock{1000};
    os::ScopedClock scoped{clock};
};

TEST_F(FdWait, IdlePeersMoveTheClockToTheDeadlineInOneStep) {
    probe_ = os::AddPeerProbe([] { return os::PeerActivity{}; });
    EXPECT_FALSE(io::WaitFd(fds_[0], false, 1000 + 1500));
    EXPECT_EQ(clock.Milliseconds(), 2500u);
    EXPECT_EQ(clock.SleepCalls(), 1u);
}

TEST_F(FdWait, AReplyHeldBackStopsTheClockAtItsTime) {
    // A peer that answers at clock time 1200: the wait moves there, the peer writes, the wait ends.
    bool written = false;
    probe_ = os::AddPeerProbe([this, &written] {
        os::PeerActivity a;
        if (clock.Milliseconds() < 1200) {
            a.nextDueMs = 1200;
        } else if (!written) {
            written = ::write(fds_[1], "x", 1) == 1;
        }
        return a;
    });
    EXPECT_TRUE(io::WaitFd(fds_[0], false, 1000 + 5000));
    EXPECT_EQ(clock.Milliseconds(), 1200u);
}

TEST_F(FdWait, ReadyDescriptorsAnswerAtOnce) {
    probe_ = os::AddPeerProbe([] { return os::PeerActivity{}; });
    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    EXPECT_TRUE(io::WaitFd(fds_[0], false, 1000 + 1500));
    EXPECT_EQ(clock.SleepCalls(), 0u);
}

} // namespace
