// The main road on the emulated CCD: the program, started from a copy of the built program
// folder with its default configuration, finds "Detector.Orvella" as the main detector; the
// detector's controller is a loopback peer that never answers, so the component emulates. Three
// averaged exposures make a spectrum within the emulator's band, shown, saved as ".tsf", read
// back equal and listed by libtiff's tiffinfo. The same run with the photomultiplier slot
// configured for the lock-in, which is not attached: the photomultiplier module loads, the
// main detector still acquires, and a photomultiplier run ends with a message naming the lock-in.
// An accumulation stopped part way is drawn with its intensity axis the right way up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "documents.h"
#include "program_e2e.h"
#include "qor/ui/command.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

#include <QImage>

namespace {

using namespace qor;

struct Configuration {
    const char* name;
    bool photomultiplierSlot; // the lock-in in the "PMT" slot beside the main detector
};

class OrvellaEndToEnd : public testing::TestWithParam<Configuration> {};

TEST_P(OrvellaEndToEnd, EmulatedSpectrumShownSavedAndReadBack) {
    // The controller's start-up handshake and the link's waits run on the test's clock.
    test::e2e::ProgramFolder program("orvella-e2e");
    sim::TcpDevice peer{nullptr};
    program.OrvellaOn(peer);
    if (GetParam().photomultiplierSlot) {
        const char* section = "Spectrometer(0)";
        program.Set(section, "DevicesArraySize", "4");
        program.Set(section, "Devices[2]", "PMT");
        program.Set(section, "Devices[3]", "Detector.SR-830");
        program.Set(section, "DevSelArraySize", "2");
        program.Set(section, "DevSel[1]", "PMT");
    }

    app::test::AppRun run(program.folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    if (GetParam().photomultiplierSlot) {
        IQorObject* pmt = nullptr;
        ASSERT_EQ(k->FindObject("Commander.PMTAcquisition", nullptr, &pmt, nullptr, nullptr), kOk);
    }
    // The program's own loop and idle passes run the acquisition.
    test::e2e::Acquisition acquisition(k);
    acquisition.Define(0.1, 3, "Orvella");
    ASSERT_TRUE(acquisition.Run(3));

    // The detector emulated, and said so.
    bool emulating = false;
    for (const ui::Prompt& p : ui::PromptService::log())
        if (p.text == "Detector not found, emulating.." && p.caption == "detector not Found")
            emulating = true;
    EXPECT_TRUE(emulating);
    EXPECT_GE(peer.Connections(), 1);

    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Orvella_1", nullptr, &data, nullptr, nullptr), kOk);
    std::vector<float> v;
    ASSERT_NO_FATAL_FAILURE(test::e2e::SpectrumOf(data, &v));
    ASSERT_EQ(v.size(), 1024u);
    const int n = static_cast<int>(v.size());
    // Every point within the emulator's band: 10000 sin(floor(k / 10)) + 10000, plus 0 to 5000.
    int fractional = 0;
    for (int i = 0; i < n; ++i) {
        const double low = std::floor(10000 * std::sin(double(i / 10)) + 10000);
        EXPECT_GE(v[static_cast<std::size_t>(i)], low - 1) << i;
        EXPECT_LE(v[static_cast<std::size_t>(i)], low + 5001) << i;
        if (std::fabs(v[static_cast<std::size_t>(i)] - std::round(v[static_cast<std::size_t>(i)])) > 0.1)
            ++fractional;
    }
    // An average of three frames of integers: thirds, which no single frame holds.
    EXPECT_GT(fractional, n / 2);

    // One spectrum, in one window of its own: the shipped configuration gives the main
    // detector one zone.
    const auto documents = run.app->documents()->documents();
    ASSERT_EQ(documents.size(), 1u);
    IQorObject** shown = nullptr;
    std::int32_t shownCount = 0;
    ASSERT_NE(documents[0]->area, nullptr);
    static_cast<IQorArea*>(documents[0]->area)->GetDataList(&shown, &shownCount);
    ASSERT_EQ(shownCount, 1);
    EXPECT_EQ(shown[0], data);

    // Shown in a window of the main frame, saved as ".tsf" and read back equal.
    test::e2e::ShowAndPicture(run, data,
                              GetParam().photomultiplierSlot ? std::string()
                                                             : sim::TestOutputPath("orvella_spectrum.png"));
    const std::string file = program.folder + "/orvella.tsf";
    ASSERT_NO_FATAL_FAILURE(test::e2e::SavedAndReadBackEqual(k, data, file, v));
    // libtiff's own reader lists the file.
    const std::string listing = sim::CommandOutput("tiffinfo '" + file + "' 2>&1");
    EXPECT_NE(listing.find("TIFF Directory"), std::string::npos) << listing;
    if (GetParam().photomultiplierSlot) {
        // "PMT On" and a run with the lock-in absent: it ends at once with one clear message.
        IQorObject* pmt = nullptr;
        ASSERT_EQ(k->FindObject("Commander.PMTAcquisition", nullptr, &pmt, nullptr, nullptr), kOk);
        ASSERT_EQ(static_cast<IQorCommander*>(pmt)->OnCommand(1, nullptr), kOk);
        ui::PromptService::clearLog();
        acquisition.Name("LockIn");
        ASSERT_TRUE(acquisition.Run(0));
        std::vector<std::string> texts;
        for (const ui::Prompt& p : ui::PromptService::log())
            texts.push_back(p.text);
        EXPECT_EQ(texts, std::vector<std::string>{"SR-830 lock-in not found (GPIB0, Dev8): check that it is "
                                                  "switched on and connected"});
        IQorObject* none = nullptr;
        EXPECT_NE(k->LookupObject("DataMatrix", "LockIn_1", nullptr, &none, nullptr, nullptr), kOk);
    }
    run.exit();
}

INSTANTIATE_TEST_SUITE_P(Configurations, OrvellaEndToEnd,
                         testing::Values(Configuration{"MainSlotOnly", false},
                                         Configuration{"LockInSlotWithoutLockIn", true}),
                         [](const testing::TestParamInfo<Configuration>& info) { return info.param.name; });

// The program with the main detector only (the subject here is the display), its window shown.
class OrvellaEndToEndPumped : public testing::Test {
protected:
    // Starts the program over a copy of the program folder named after `prefix`; its main
    // window, null when it did not start.
    QWidget* Start(const char* prefix) {
        program = std::make_unique<test::e2e::ProgramFolder>(prefix);
        program->Set("Spectrometer(0)", "DevicesArraySize", "2");
        program->Set("Spectrometer(0)", "DevSelArraySize", "1");
        program->OrvellaOn(peer);
        run = std::make_unique<app::test::AppRun>(program->folder, std::vector<std::string>{});
        if (!run->started || !run->app->frame()) return nullptr;
        QWidget* main = run->app->frame()->window();
        main->resize(800, 600);
        main->show();
        return main;
    }
    sim::TcpDevice peer{nullptr};
    std::unique_ptr<test::e2e::ProgramFolder> program;
    std::unique_ptr<app::test::AppRun> run;
};

// The program's window shown and Qt's own event loop pumped while the acquisition runs: the
// spectrum windows repaint as frames arrive, with a paint never started inside another paint
// (a nested paint of an area ran its painters over the outer paint's drawing context).
TEST_F(OrvellaEndToEndPumped, EventsPumpedDuringAnAcquisitionRepaintTheShownSpectrum) {
    QWidget* main = Start("orvella-e2e-pump");
    ASSERT_NE(main, nullptr);
    HostKernel* k = run->app->kernel();
    test::e2e::Acquisition acquisition(k);
    acquisition.Define(0.1, 3, "Pumped");
    // Two acquisitions in a row: the second repaints the window the first one opened.
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(acquisition.Run(5, true)) << round;
    IQorObject* data = nullptr;
    EXPECT_EQ(k->LookupObject("DataMatrix", "Pumped_1", nullptr, &data, nullptr, nullptr), kOk);
    // The shown window still paints.
    const QImage shot = main->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    run->exit();
}

// An accumulation stopped by the user (Escape sends the stop command) part way through, and one
// left to its end: each spectrum's window draws its intensity axis with the highest counts at the
// top, spanning the values it holds. Each idle pass runs one step of the run, as when the user's
// keys wait.
TEST_F(OrvellaEndToEndPumped, AStoppedAccumulationIsDrawnTheRightWayUp) {
    ASSERT_NE(Start("orvella-e2e-stop"), nullptr);
    HostKernel* k = run->app->kernel();
    test::e2e::Acquisition acquisition(k);
    ui::UiApp& app = app::test::TestApp();
    const struct {
        const char* name;
        int stopAtPass; // -1: never
    } cases[] = {{"StoppedAtOnce", 0}, {"StoppedPartWay", 6}, {"Whole", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        acquisition.Define(0.1, 100, c.name);
        ASSERT_EQ(static_cast<IQorCommander*>(acquisition.commander)->OnCommand(2, nullptr), kOk);
        int pass = 0;
        for (; pass < 2000 && acquisition.Running(); ++pass) {
            ui::UiApp::injectInputWaiting();
            app.runIdleOnce();
            QApplication::processEvents(QEventLoop::AllEvents);
            if (pass == c.stopAtPass) ui::SendCommand(32812); // Escape, the Stop button
        }
        ui::UiApp::clearInjectedInput();
        ASSERT_FALSE(acquisition.Running());
        if (c.stopAtPass >= 0) EXPECT_LT(pass, 20) << "the run went on to its end";
        for (int i = 0; i < 5; ++i) {
            app.runIdleOnce();
            QApplication::processEvents(QEventLoop::AllEvents);
        }
        IQorObject* data = nullptr;
        ASSERT_EQ(k->LookupObject("DataMatrix", (std::string(c.name) + "_1").c_str(), nullptr, &data, nullptr,
                                  nullptr),
                  kOk);
        std::vector<float> v;
        ASSERT_NO_FATAL_FAILURE(test::e2e::SpectrumOf(data, &v));
        ASSERT_FALSE(v.empty());
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        IQorArea* area = nullptr;
        for (const auto* d : run->app->documents()->documents()) {
            IQorObject** shown = nullptr;
            std::int32_t count = 0;
            if (d->area && Succeeded(static_cast<IQorArea*>(d->area)->GetDataList(&shown, &count)) &&
                count == 1 && shown[0] == data)
                area = static_cast<IQorArea*>(d->area);
        }
        ASSERT_NE(area, nullptr) << "the spectrum is not shown";
        double topLeft[5] = {}, bottomRight[5] = {};
        ASSERT_EQ(area->GetDataScale(data, topLeft, bottomRight, nullptr), kOk);
        EXPECT_GE(topLeft[1], *high) << "top " << topLeft[1] << ", bottom " << bottomRight[1];
        EXPECT_LE(bottomRight[1], *low) << "top " << topLeft[1] << ", bottom " << bottomRight[1];
    }
    run->exit();
}

} // namespace
