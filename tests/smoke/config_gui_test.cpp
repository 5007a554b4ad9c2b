// The configuration program as a user meets it on a real X server: QorConfig from a copy of the
// program folder without a configuration, the access code typed into its log-in, "Orvella" picked
// as the main detector, OK and the confirmation; QorVeltrix from the same folder then acquires a
// spectrum with that detector.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <string>

#include "gui_driver.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";
// The program folder starts from the shipped configuration, whose table folder the build makes;
// should a folder lack it, the detector's component says so at start-up, then the detector emulates.
const char kConfigurationBox[] = "^Configuration Error$";
const char kStartBoxes[] = "^(detector not Found|Configuration Error)$";
} // namespace

TEST(SmokeConfig, PickTheMainDetectorThenAcquire) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    std::string folder;
    ASSERT_TRUE(gui.Start("QorConfig", {}, [&](const std::string& f) {
        folder = f;
        std::filesystem::remove(f + "/PlugIns/QorConfig.ini");
    })) << gui.error();
    const std::string login = gui.WaitForWindow("^Config Login$");
    ASSERT_FALSE(login.empty()) << gui.error();
    ASSERT_TRUE(gui.Focus(login) && gui.Type("wardn") && gui.Key("Return")) << gui.error();

    // The tree has the focus on "Instrument": down to "Main Detector", over to its type, "Orv".
    const std::string main = gui.WaitForWindow("^QorConfig$");
    ASSERT_FALSE(main.empty()) << gui.error();
    ASSERT_TRUE(gui.Focus(main)) << gui.error();
    ASSERT_TRUE(gui.Key("Down") && gui.Key("Tab") && gui.Type("Orv")) << gui.error();
    const std::string picture = qor::sim::TestOutputPath("gui_qorconfig.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    // OK, then OK in "Save configuration changes  ?" (a second window of the program's name).
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    bool asked = false;
    for (int i = 0; i < 100 && gui.ProgramRunning() && !asked; ++i) {
        for (const std::string& box : gui.FindWindows("^QorConfig$"))
            if (box != main && !asked) {
                asked = true;
                ASSERT_TRUE(gui.AnswerBox(box, "Return")) << gui.error();
            }
        if (!asked) usleep(100 * 1000);
    }
    EXPECT_TRUE(asked) << gui.VisibleWindowNames();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
    char detector[64] = {};
    qor::os::GetPrivateProfileString("Spectrometer(0)", "Devices[1]", "", detector, sizeof detector,
                                     (folder + "/PlugIns/QorConfig.ini").c_str());
    ASSERT_STREQ(detector, "Detector.Orvella");
    // One detector zone of 21 rows keeps the emulated acquisition quick on a loaded machine.
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    const char* zone[] = {"1", "1024", "118", "138", "1", "256"};
    qor::os::WritePrivateProfileString("Spectrometer(0)", "DetLimArraySize", "6", ini.c_str());
    for (int i = 0; i < 6; ++i)
        qor::os::WritePrivateProfileString("Spectrometer(0)", ("DetLim[" + std::to_string(i) + "]").c_str(),
                                           zone[i], ini.c_str());

    // The main program on that configuration: the detector emulates and says so; the left bar's
    // "Spectrum acquisition" button acquires a spectrum that shows in its window.
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kStartBoxes);
    ASSERT_FALSE(frame.empty()) << gui.error();
    // The emulating detector's box comes once the frame first asks the detector; out of the way
    // before the click.
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox, kConfigurationBox)) << gui.error();
    const QImage icon(QString::fromUtf8(QOR_ACQ_SPECTRUM_ICON));
    ASSERT_FALSE(icon.isNull());
    QImage before;
    QPoint at{-1, -1};
    for (int i = 0; i < 100 && at.x() < 0; ++i) {
        ASSERT_TRUE(gui.AnswerBoxes(kStartBoxes)) << gui.error();
        before = gui.Grab();
        ASSERT_FALSE(before.isNull()) << gui.error();
        at = qor::smoke::FindIcon(before, icon);
        if (at.x() < 0) usleep(100 * 1000);
    }
    ASSERT_GE(at.x(), 0) << "no spectrum acquisition button on the screen";
    ASSERT_TRUE(gui.ClickAt(at.x() + icon.width() / 2, at.y() + icon.height() / 2)) << gui.error();
    qor::smoke::Curve curve;
    for (int i = 0; i < 600 && curve.columns < 200; ++i) {
        ASSERT_TRUE(gui.AnswerBoxes(kStartBoxes)) << gui.error();
        ASSERT_TRUE(gui.ProgramRunning()) << "the program ended while acquiring";
        const QImage after = gui.Grab();
        ASSERT_FALSE(after.isNull()) << gui.error();
        curve = qor::smoke::NewCurvePixels(before, after);
        if (curve.columns < 200) usleep(100 * 1000);
    }
    EXPECT_GE(curve.columns, 200) << gui.VisibleWindowNames();
    EXPECT_GE(curve.rows, 20);
}
