// The GPIB driver library loaded at run time: a missing library, the time-out codes, and the
// calls against the stand-in library.
#include <gtest/gtest.h>

#include "qor/io/gpib.h"
#include "qor/sim/sim.h"

using namespace qor;

namespace {

// Each limit is tried at its value and one above: 100 ms gives code 9 and 101 ms gives 10, so a
// request is rounded up to the next step. Beyond 300000 ms the code stays at 17, even for the
// largest 32-bit value.
TEST(GpibTimeoutCode, Boundaries) {
    const std::pair<uint32_t, int> cases[] = {
        {0, 0},       {1, 5},       {2, 6},       {3, 6},       {4, 7},           {10, 7},     {11, 8},
        {30, 8},      {31, 9},      {100, 9},     {101, 10},    {300, 10},        {301, 11},   {1000, 11},
        {1001, 12},   {3000, 12},   {3001, 13},   {10000, 13},  {10001, 14},      {30000, 14}, {30001, 15},
        {100000, 15}, {100001, 16}, {300000, 16}, {300001, 17}, {0xFFFFFFFFu, 17}};
    for (auto [ms, code] : cases)
        EXPECT_EQ(io::GpibTimeoutCode(ms), code) << ms;
}

TEST(GpibLibrary, MissingLibraryIsAClearError) {
    auto& lib = io::GpibLibrary::Instance();
    // The instance is shared with the other tests, so they call SetUp and assert Loaded before
    // they use it.
    lib.Reload("libqor-no-such-gpib.so");
    EXPECT_FALSE(lib.Loaded());
    EXPECT_NE(lib.LoadError().find("libqor-no-such-gpib.so"), std::string::npos);
    // Without a library the calls must still return -1 and set the status and error values, as
    // callers check those rather than Loaded.
    EXPECT_EQ(lib.ibdev(0, 5, 0, 11, 1, 0), -1);
    EXPECT_TRUE(lib.ibsta() & io::kGpibErr);
    EXPECT_EQ(lib.iberr(), io::kGpibEdvr);
    EXPECT_EQ(lib.ibfind("GPIB0"), -1);
    EXPECT_TRUE(lib.ibsta() & io::kGpibErr);
}

TEST(GpibLibrary, StandInTalksToAnInstrument) {
    sim::GpibDevice::SetUp();
    auto& lib = io::GpibLibrary::Instance();
    ASSERT_TRUE(lib.Loaded()) << lib.LoadError();
    // The instrument sits at address 5, the one ibdev opens below, and echoes what it receives
    // with a carriage return added.
    sim::GpibDevice dev(
        std::make_shared<sim::FunctionInstrument>([](std::string_view in) { return std::string(in) + "\r"; }),
        5);
    int ud = lib.ibdev(0, 5, 0, 11, 1, 0);
    ASSERT_GT(ud, 0);
    // Bytes above 0x7F show that data passes unchanged in both directions; the echo is these two
    // plus the carriage return, hence the count of 3.
    lib.ibwrt(ud, "\xF7\xDE", 2);
    EXPECT_EQ(dev.Received(), "\xF7\xDE");
    char buf[16] = {};
    int sta = lib.ibrd(ud, buf, sizeof buf);
    EXPECT_FALSE(sta & io::kGpibErr);
    EXPECT_EQ(lib.ibcntl(), 3);
    EXPECT_EQ(std::string(buf, 3), "\xF7\xDE\r");
    // Nothing queued: a time-out with iberr EABO.
    sta = lib.ibrd(ud, buf, sizeof buf);
    EXPECT_TRUE(sta & io::kGpibErr);
    EXPECT_TRUE(sta & io::kGpibTimo);
    EXPECT_EQ(lib.iberr(), io::kGpibEabo);
}

TEST(GpibLibrary, DescriptorsByNameAndTheReadCount) {
    sim::GpibDevice::SetUp();
    auto& lib = io::GpibLibrary::Instance();
    ASSERT_TRUE(lib.Loaded()) << lib.LoadError();
    sim::GpibDevice dev(std::make_shared<sim::FunctionInstrument>([](std::string_view) { return "12345\n"; }),
                        8);
    const struct {
        const char* name;
        bool found;
    } names[] = {{"GPIB0", true},  {"gpib0", true}, {"GPIB1", false}, {"Dev8", true},     {"DEV30", true},
                 {"dev31", false}, {"Dev0", false}, {"Dev", false},   {"Device8", false}, {"", false}};
    // Names match without regard to case, and device numbers are accepted at 8 and 30 but not at 0
    // or 31. Found and missing names alternate, so the error bit must also clear after a failure.
    for (const auto& n : names) {
        const int ud = lib.ibfind(n.name);
        EXPECT_EQ(ud != -1, n.found) << n.name;
        EXPECT_EQ((lib.ibsta() & io::kGpibErr) != 0, !n.found) << n.name;
    }
    const int ud = lib.ibfind("Dev8");
    ASSERT_GT(ud, 0);
    lib.ibwrt(ud, "SENS?", 5);
    EXPECT_EQ(dev.Received(), "SENS?");
    EXPECT_EQ(lib.ibcnt(), 5);
    // The buffer is smaller than the 6-byte reply, so the first read takes "1234" and the second
    // must deliver the remaining "5\n" instead of losing it.
    char buf[4] = {};
    lib.ibrd(ud, buf, sizeof buf);
    EXPECT_EQ(lib.ibcnt(), 4); // the count read, not the message length
    lib.ibrd(ud, buf, sizeof buf);
    EXPECT_EQ(lib.ibcnt(), 2);
    EXPECT_EQ(std::string(buf, 2), "5\n");
}

} // namespace
