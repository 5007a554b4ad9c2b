// The commander's modal dialogs driven by control id: "Acquisition Options" (mode bits,
// per-detector values, range checks, controls the detector does not offer), "Auto exposure"
// and "RTD".

#include <QWidget>

#include "qor/ui/window.h"
#include "ui_harness.h"
#include "ui_ids.h"

namespace qor::acquitest {
namespace {
// The dialog's control ids stay in this file (a folder's test sources may be compiled as one unit).
namespace ui_options_test {

using namespace acq::ids::options;
using namespace acq::ids::auto_exposure;
using namespace acq::ids::rtd;

// Settings are kept in arrays with one entry per detector: with "Main" active the dialogs work on
// entry 1, and entry 2 belongs to the second detector. The accessors return pointers to the
// commander's own values, so a test can prepare them before a command and read the result through
// the same pointer.
class OptionsTest : public AcqUiTest {
protected:
    IQorObject* C() { return Commander(); }
    std::uint32_t* Mode() { return Param<std::uint32_t>(C(), "AcqMode", PARAM_UINT32); }
    double* Expo() { return Param<double>(C(), "AccExpo", PARAM_DOUBLE); }
    IQorObject* Main() { return Find("Detector.UiMain"); }
};

TEST_F(OptionsTest, ChoicesBecomeTheActiveDetectorsModeBits) {
    *Param<std::uint32_t>(Main(), "Flags", PARAM_UINT32) = 0x880; // signal modes and shutter offered
    Mode()[1] = 0x8000000;                                        // bits the dialog does not own stay
    std::string shownExposure, shownName;
    Answer([&](QWidget* d) {
        // The initial texts are read before they are overwritten; they show what the dialog
        // loaded.
        shownExposure = Text(d, kExposure), shownName = Text(d, kDataName);
        SetText(d, kExposure, "2.5");
        SetText(d, kAccNumber, "3");
        SetText(d, kDataName, "Run");
        SetText(d, kBinning, "4");
        Select(d, kAccMode, 1);   // Sum
        Select(d, kSpike, 2);     // Multi
        Select(d, kAutofocus, 3); // In limits points
        Select(d, kAutoExpo, 1);
        Select(d, kShutter, 1);  // Open
        Select(d, kSignal, 2);   // Signal-Dark
        Select(d, kScanning, 1); // Scanner
        Select(d, kUseDetector, 1);
    });
    ASSERT_EQ(kOk, Commander()->OnCommand(9, nullptr));
    ASSERT_EQ(1, answered());
    EXPECT_EQ("1", shownExposure);
    EXPECT_EQ("Test", shownName);
    // The terms follow the selections above: the untouched foreign bit, Sum, Multi, autofocus
    // choice 3 as 0x300, auto exposure, the open shutter, signal choice 2 and the scanner. The
    // signal choice sits in the two bits 0x6000000, so choice 2 is 2 << 25 = 0x4000000.
    EXPECT_EQ(0x8000000u | 0x1u | 0x800002u | 0x300u | 0x400u | 0x800u | 0x4000000u | 0x40000u, Mode()[1]);
    EXPECT_EQ(0u, Mode()[2]);
    EXPECT_DOUBLE_EQ(2.5, Expo()[1]);
    // The second detector's exposure and mode must stay as they were, since only the active
    // detector is edited.
    EXPECT_DOUBLE_EQ(1.0, Expo()[2]);
    EXPECT_EQ(3u, Param<std::uint32_t>(C(), "AccNumber", PARAM_UINT32)[1]);
    EXPECT_EQ("Run", Param<std::string>(C(), "DataName", PARAM_STRING)[1]);
    // Binning is stored less one: the 4 typed in becomes 3.
    EXPECT_EQ(3, Param<std::int32_t>(C(), "AccBinning", PARAM_INT32)[2]);
    EXPECT_EQ(1, *Param<std::int32_t>(C(), "AcqDet", PARAM_INT32));

    // Opening again shows the stored choices.
    int spike = -1, focus = -1, signal = -1;
    Answer(
        [&](QWidget* d) {
            spike = Selection(d, kSpike), focus = Selection(d, kAutofocus), signal = Selection(d, kSignal);
        },
        2);
    Commander()->OnCommand(9, nullptr);
    EXPECT_EQ(2, spike);
    EXPECT_EQ(3, focus);
    EXPECT_EQ(2, signal);
}

// Each pair holds one bad value: an exposure below 0, above 100000 or not a number, or an
// accumulation count of 0 or 65536.
TEST_F(OptionsTest, ValuesOutOfRangeKeepTheDialogOpenAndChangeNothing) {
    const char* bad[][2] = {{"-1", "1"}, {"100001", "1"}, {"1", "0"}, {"1", "65536"}, {"abc", "1"}};
    for (const auto& b : bad) {
        Answer([&](QWidget* d) {
            SetText(d, kExposure, b[0]);
            SetText(d, kAccNumber, b[1]);
            // A valid choice made next to the bad value. If the dialog stored anything before
            // checking, Sum would show up as bit 0x1 in the mode, which must stay 0.
            Select(d, kAccMode, 1);
        });
        Commander()->OnCommand(9, nullptr);
        EXPECT_DOUBLE_EQ(1.0, Expo()[1]) << b[0];
        EXPECT_EQ(0u, Mode()[1]) << b[0] << " " << b[1];
    }
}

TEST_F(OptionsTest, ControlsTheDetectorDoesNotOfferAreDisabled) {
    *Param<std::uint32_t>(Main(), "Flags", PARAM_UINT32) =
        0x4000; // no signal modes, no shutter, fixed binning
    *Param<std::uint32_t>(Find("Spectrometer"), "HasSecond", PARAM_UINT32) = 0;
    // Both signal bits are set although the detector offers no signal modes. The dialog must show
    // choice 0 regardless and clear the bits when it is accepted.
    Mode()[1] = 0x6000000;
    // The start values are the opposite of what is expected, so a callback that never ran cannot
    // pass the checks.
    bool signal = true, shutter = true, binning = true, both = true;
    int signalShown = -1;
    std::string binningShown;
    Answer([&](QWidget* d) {
        signal = Enabled(d, kSignal), shutter = Enabled(d, kShutter), binning = Enabled(d, kBinning);
        both = Enabled(d, kUseDetector);
        signalShown = Selection(d, kSignal), binningShown = Text(d, kBinning);
    });
    Commander()->OnCommand(9, nullptr);
    EXPECT_FALSE(signal);
    EXPECT_FALSE(shutter);
    EXPECT_FALSE(binning);
    EXPECT_FALSE(both);
    EXPECT_EQ(0, signalShown);
    EXPECT_EQ("1", binningShown);
    EXPECT_EQ(0u, Mode()[1] & 0x6000000u); // OK clears the signal mode bits
}

TEST_F(OptionsTest, AutoExposureDialogChecksTheLargestAgainstTheLeast) {
    // The four entries are the test exposure, the least, the largest and the desired value, in
    // this order.
    double* autoExpo = Param<double>(Commander(), "AutoExpo", PARAM_DOUBLE);
    struct Case {
        const char *test, *least, *largest, *wanted;
        bool stored;
    } cases[] = {{"3", "1", "10", "500", false}, // test exposure above 2 s
                 {"1", "5", "4", "500", false},  // largest below least
                 {"0.5", "2", "20", "800", true}};
    for (const Case& c : cases) {
        Answer([&](QWidget* d) {
            SetText(d, kTestExpo, c.test), SetText(d, kMinExpo, c.least);
            SetText(d, kMaxExpo, c.largest), SetText(d, kDesired, c.wanted);
        });
        Commander()->OnCommand(14, nullptr);
        // Only the acceptable case asks for 800, so entry 3 tells whether this round's dialog
        // stored its data. That case comes last, and the checks after the loop read its values.
        EXPECT_EQ(c.stored, autoExpo[3] == 800) << c.test << " " << c.least << " " << c.largest;
    }
    EXPECT_DOUBLE_EQ(0.5, autoExpo[0]);
    EXPECT_DOUBLE_EQ(2, autoExpo[1]);
    EXPECT_DOUBLE_EQ(20, autoExpo[2]);
}

TEST_F(OptionsTest, RtdDialogSetsImageBinningReadoutZoneAndExposure) {
    Answer([&](QWidget* d) {
        SetText(d, kBinX, "4");
        SetText(d, kBinY, "8");
        Select(d, kZone, 2);
        ui::CheckDlgButton(d, kAccumulate, 1);
        SetText(d, kRtdExpo, "0.25");
    });
    Commander()->OnCommand(8, nullptr);
    // The first two entries are the image binning in X and Y, again stored less one: 4 becomes 3
    // and 8 becomes 7.
    const std::int32_t* binning = Param<std::int32_t>(Commander(), "AccBinning", PARAM_INT32);
    EXPECT_EQ(3, binning[0]);
    EXPECT_EQ(7, binning[1]);
    EXPECT_EQ(0x1000000u | 0x10000000u, Mode()[1]);
    EXPECT_DOUBLE_EQ(0.25, Param<double>(Commander(), "RTDExpo", PARAM_DOUBLE)[1]);
}

// Records what a command's update handler reports. It starts out enabled, so a handler that never
// calls Enable counts as leaving the command available.
struct CmdState : ICmdUi {
    bool enabled = true;
    int check = -1;
    void Enable(bool on) override { enabled = on; }
    void SetCheck(int state) override { check = state; }
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return 0; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return nullptr; }
    WindowHandle GetControl() const override { return nullptr; }
};

TEST_F(OptionsTest, CommandStatesFollowTheDetectorTheMotorsAndTheUserLevel) {
    // Every query uses a fresh state object and a zeroed word, so nothing carries over from the
    // command asked before.
    auto state = [&](std::int32_t command, std::int32_t* word = nullptr) {
        CmdState ui;
        std::int32_t w = 0;
        Commander()->OnUpdateCommand(command, &ui, &w);
        if (word) *word = w;
        return ui.enabled;
    };
    ASSERT_NE(nullptr, Find("Spectrometer"));
    std::int32_t word = 0;
    EXPECT_TRUE(state(1, &word));
    EXPECT_EQ(4, word);
    *Param<std::int32_t>(Main(), "Rows", PARAM_INT32) = 1; // a one-row detector makes no image
    // The single row set above stays in force for the next checks: command 1 is off, command 0 is
    // not affected, and flag 0x20 brings command 1 back.
    EXPECT_FALSE(state(1));
    EXPECT_TRUE(state(0));
    *Param<std::uint32_t>(Main(), "Flags", PARAM_UINT32) = 0x20; // unless it makes images itself
    EXPECT_TRUE(state(1));
    EXPECT_FALSE(state(12)); // no "Autofocus" motor
    // The level matters only when bit 0x8 is set: 0x8 alone disables command 9, while 0x9 and 0xA
    // allow it. A level of 0 leaves it enabled.
    struct Level {
        std::int32_t level;
        bool enabled;
    } levels[] = {{0x8, false}, {0x9, true}, {0xA, true}, {0x0, true}};
    for (const Level& l : levels) {
        std::int32_t level = l.level;
        ASSERT_EQ(kOk, K().SetUserInfo("Operator", "Level", &level, 0));
        EXPECT_EQ(l.enabled, state(9, &word)) << l.level;
        if (l.level & 0x8) {
            EXPECT_EQ(4, word);
        }
    }
}

} // namespace ui_options_test
} // namespace
} // namespace qor::acquitest
