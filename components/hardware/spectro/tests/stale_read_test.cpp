// Both board dialects on a simulated board whose reply to a read never comes after the board
// confirmed the command: the read answers the link's time-out and lists nothing, never the
// values of the read before it.
#include "board_fixture.h"

using namespace spectrotest;

namespace {

// The Win32 time-out (1460) as an HRESULT, as the serial link answers a reply that never came.
constexpr HRESULT kTimeOut = HRESULT(0x800705B4);

struct Dialect {
    const char* name;
    const char* identification;
};

class StaleRead : public BoardTest, public ::testing::WithParamInterface<Dialect> {
protected:
    StaleRead() : BoardTest(GetParam().identification) {}
};

TEST_P(StaleRead, AReplyThatNeverComesIsATimeOutNotTheLastReply) {
    struct Case {
        const char* what;
        long cmd;
        const char* prefix; // the command's first letter(s) on the wire
        long listed;        // what the read lists in its output
    } cases[] = {
        {"drive speed", zq_std_mono_read_speed, "C", zq_pid_mono_min_frequency},
        {"slit speed", zq_std_slit_read_speed, "h", zq_pid_slit_frequency},
        {"slit position", zq_std_slit_read_position, "j", zq_pid_slit_position},
        {"limit status", zq_std_mono_limit_status, "K", 0},
    };
    for (const auto& c : cases) {
        // A read that works fills the link's last reply.
        auto out = NewList();
        ASSERT_EQ(Run(c.cmd, {{zq_pid_slit_number, Long(1)}}, out), S_OK) << c.what << ": " << ErrorText();
        if (c.listed) {
            EXPECT_NE(zqhw::GetParam(out, c.listed).vt, VT_EMPTY) << c.what;
        }
        // The same read confirmed by the board, its reply withheld.
        board->WithholdReply(c.prefix);
        out = NewList();
        EXPECT_EQ(Run(c.cmd, {{zq_pid_slit_number, Long(1)}}, out), kTimeOut) << c.what;
        if (c.listed) {
            EXPECT_EQ(zqhw::GetParam(out, c.listed).vt, VT_EMPTY) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, StaleRead,
                         ::testing::Values(Dialect{"Tesselin", "vTESSELIN 2.5\r"},
                                           Dialect{"Zentor", "vZENTOR 1.0\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
