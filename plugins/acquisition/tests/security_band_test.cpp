// The laser security band of extended-range acquisitions: no spectrograph position puts any
// part of the band on the detector; windows in the band are refused, windows reaching into it
// are cut at its edge, and a window across it is covered on both sides.

#include <algorithm>
#include <string>

#include "engine_test.h"

namespace qor::acqtest {
namespace {

constexpr double kLaser = 532;        // nm, the fixture laser
constexpr double kHalfWidth = 25.575; // nm covered on each side of the spectrograph position

double ShiftToNm(double shift) {
    return 1e7 / (1e7 / kLaser - shift);
}
const double kBandLo = ShiftToNm(-200), kBandHi = ShiftToNm(200);

class SecurityBandTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        detector = Find("Detector.Fixture");
        multi = Find("Source.Multi", "Main");
        spectro = Find("Controller.FixtureSpectro");
        laser = Find("Controller.FixtureLaser");
        Exposure(0.1, 1);
        *Param<std::string>(multi, "MultiUnit", PARAM_STRING) = "nm";
        *Param<std::uint32_t>(multi, "MultiMode", PARAM_UINT32) =
            0x1000 | 0x2000 | 0x1; // one window, combined
        *Param<std::uint32_t>(laser, "ActivateSecurity", PARAM_UINT32) = 1;
        *Param<double>(laser, "SecurityLimit", PARAM_DOUBLE) = 200;
    }
    void Window(double from, double to, double step = 1) {
        double* w = Param<double>(multi, "MultiParams", PARAM_DOUBLE);
        w[0] = from, w[1] = to, w[2] = 100, w[3] = step;
    }
    std::vector<double> Centres() {
        const auto& moves = *Param<std::vector<double>>(spectro, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
        std::vector<double> c;
        for (std::size_t i = 1; i < moves.size(); i += 2)
            c.push_back(moves[i]);
        return c;
    }
    bool Refused(const std::string& range) {
        return std::find(ui.messages.begin(), ui.messages.end(),
                         "Could not use the extended range " + range) != ui.messages.end();
    }
    IQorObject* detector = nullptr;
    IQorObject* multi = nullptr;
    IQorObject* spectro = nullptr;
    IQorObject* laser = nullptr;
};

TEST_F(SecurityBandTest, WindowsAreCutAtTheBandAndNoPositionReachesIntoIt) {
    struct Case {
        double from, to;
        double coveredFrom, coveredTo; // what the positions must cover together
        double dataFrom;               // where the combined spectrum starts (at least)
    };
    const Case cases[] = {
        {530, 600, kBandHi, 600, kBandHi}, // starts in the band: from its upper edge
        {470, 530, 470, kBandLo, 470},     // ends in the band: up to its lower edge
        {420, 600, 420, 600, 420},         // across the band, several positions below it: both sides
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Param<std::vector<double>>(spectro, "Moves", PARAM_DOUBLE | PARAM_ARRAY)->clear();
        Window(c.from, c.to);
        ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
        ASSERT_TRUE(RunToEnd());
        const std::vector<double> centres = Centres();
        ASSERT_FALSE(centres.empty());
        for (double p : centres) {
            const double lo = p - kHalfWidth, hi = p + kHalfWidth;
            EXPECT_TRUE(hi < kBandLo || lo > kBandHi) << "position " << p << " covers " << lo << " - " << hi;
        }
        // Every part of the window outside the band is covered by some position.
        for (double wl = c.coveredFrom + 0.05; wl < c.coveredTo - 0.05; wl += 0.25) {
            if (wl >= kBandLo - 0.05 && wl <= kBandHi + 0.05) continue;
            const bool covered = std::any_of(centres.begin(), centres.end(), [&](double p) {
                return wl >= p - kHalfWidth && wl <= p + kHalfWidth;
            });
            EXPECT_TRUE(covered) << wl;
        }
        IQorObject* data = Lookup("DataMatrix", ("Test_" + std::to_string(++run)).c_str());
        ASSERT_NE(data, nullptr);
        double first = 0, last = 0;
        static_cast<IQorDataMatrix*>(data)->GetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
        EXPECT_GE(first, c.dataFrom - 1e-6);
        EXPECT_LE(last, c.to + 1e-6);
        if (c.to <= kBandHi) {
            EXPECT_LE(last, kBandLo + 1e-6);
        }
    }
}

TEST_F(SecurityBandTest, AWindowInsideTheBandIsRefusedUnlessTheBandIsOff) {
    Window(528, 536);
    ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
    EXPECT_TRUE(RunToEnd(100));
    EXPECT_TRUE(Refused("528 :536"));
    EXPECT_EQ(*Param<std::uint32_t>(detector, "Frames", PARAM_UINT32), 0u);
    EXPECT_EQ(Lookup("DataMatrix", "Test_1"), nullptr);
    // Switched off, the same window is acquired; the refused start took no number.
    *Param<std::uint32_t>(laser, "ActivateSecurity", PARAM_UINT32) = 0;
    ui.messages.clear();
    ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(Refused("528 :536"));
    EXPECT_NE(Lookup("DataMatrix", "Test_1"), nullptr);
    EXPECT_EQ(Lookup("DataMatrix", "Test_2"), nullptr);
}

TEST_F(SecurityBandTest, ASingleChannelDetectorSkipsThePointsInTheBand) {
    *Param<std::int32_t>(detector, "Columns", PARAM_INT32) = 1;
    *Param<std::uint32_t>(laser, "PMTActivateSecurity", PARAM_UINT32) = 1;
    *Param<double>(laser, "PMTSecurityLimit", PARAM_DOUBLE) = 200;
    Window(520, 545, 1);
    ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    const std::vector<double> centres = Centres();
    // 520 to 545 in steps of 1 nm without 527 to 537.
    ASSERT_EQ(centres.size(), 15u);
    for (double p : centres)
        EXPECT_TRUE(p < kBandLo || p > kBandHi) << p;
    EXPECT_DOUBLE_EQ(centres.front(), 520);
    EXPECT_DOUBLE_EQ(centres.back(), 545);
}

} // namespace
} // namespace qor::acqtest
