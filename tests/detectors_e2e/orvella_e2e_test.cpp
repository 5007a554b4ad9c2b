// The main road on the emulated CCD: the program, started from a copy of the built program
// folder with its default configuration, finds "Detector.Orvella" as the main detector; the
// detector's controller is a loopback peer that never answers, so the component emulates. Three
// averaged exposures make a spectrum within the emulator's band, shown, saved as ".tsf", read
// back equal and listed by libtiff's tiffinfo. The same run with the photomultiplier slot
// configured for the lock-in, which is not attached: the photomultiplier module loads, the
// main detector still acquires, and a photomultiplier run ends with a message naming the lock-in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace {

namespace fs = std::filesystem;
using namespace qor;

struct Configuration {
    const char* name;
    bool photomultiplierSlot; // the lock-in in the "PMT" slot beside the main detector
};

class OrvellaEndToEnd : public testing::TestWithParam<Configuration> {};

TEST_P(OrvellaEndToEnd, EmulatedSpectrumShownSavedAndReadBack) {
    sim::PluginTree tree("orvella-e2e");
    // The controller's start-up handshake and the link's waits run on the test's clock.
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = sim::CopyProgramFolder(tree);
    ::setenv("QOR_DATA", (folder + "/data").c_str(), 1);
    os::reg::DropCache();
    com::SetProgramFolder(folder);
    ui::PromptService::clearLog();
    sim::TcpDevice peer{nullptr}; // accepts the link and never answers
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    os::WritePrivateProfileString("Detector.Orvella(0)", "IPAddress", "127.0.0.1", ini.c_str());
    os::WritePrivateProfileString("Detector.Orvella(0)", "dwPort", std::to_string(peer.Port()).c_str(),
                                  ini.c_str());
    if (GetParam().photomultiplierSlot) {
        const char* section = "Spectrometer(0)";
        os::WritePrivateProfileString(section, "DevicesArraySize", "4", ini.c_str());
        os::WritePrivateProfileString(section, "Devices[2]", "PMT", ini.c_str());
        os::WritePrivateProfileString(section, "Devices[3]", "Detector.SR-830", ini.c_str());
        os::WritePrivateProfileString(section, "DevSelArraySize", "2", ini.c_str());
        os::WritePrivateProfileString(section, "DevSel[1]", "PMT", ini.c_str());
    }

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    if (GetParam().photomultiplierSlot) {
        IQorObject* pmt = nullptr;
        ASSERT_EQ(k->FindObject("Commander.PMTAcquisition", nullptr, &pmt, nullptr, nullptr), kOk);
    }
    IQorObject* commander = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
    auto param = [&](const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(k->GetParam(commander, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return p;
    };
    static_cast<double*>(param("AccExpo", PARAM_DOUBLE))[1] = 0.1;
    static_cast<std::uint32_t*>(param("AccNumber", PARAM_UINT32))[1] = 3;
    static_cast<std::string*>(param("DataName", PARAM_STRING))[1] = "Orvella";
    ASSERT_EQ(static_cast<IQorCommander*>(commander)->OnCommand(2, nullptr), kOk);
    auto acquiring = [&] {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 0x8) != 0;
    };
    // The program's own loop and idle passes run the acquisition.
    ui::UiApp& app = app::test::TestApp();
    for (int i = 0; i < 20000 && acquiring(); ++i)
        app.runIdleOnce();
    ASSERT_FALSE(acquiring());
    for (int i = 0; i < 3; ++i)
        app.runIdleOnce();

    // The detector emulated, and said so.
    bool emulating = false;
    for (const ui::Prompt& p : ui::PromptService::log())
        if (p.text == "Detector not found, emulating.." && p.caption == "detector not Found")
            emulating = true;
    EXPECT_TRUE(emulating);
    EXPECT_GE(peer.Connections(), 1);

    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Orvella_1", nullptr, &data, nullptr, nullptr), kOk);
    const void* block = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(data)->GetBlock(0, &block, &n, ELEM_FLOAT), kOk);
    ASSERT_EQ(n, 1024);
    const std::vector<float> v(static_cast<const float*>(block), static_cast<const float*>(block) + n);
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

    // Shown in a window of the main frame.
    k->ShowObject(data);
    const std::string picture =
        GetParam().photomultiplierSlot ? std::string() : sim::TestOutputPath("orvella_spectrum.png");
    if (!picture.empty() && run.app->frame()) {
        QWidget* main = run.app->frame()->window();
        // The newest document window, maximised, shows the spectrum.
        if (auto* area = main->findChild<QMdiArea*>())
            if (!area->subWindowList().isEmpty()) area->subWindowList().back()->showMaximized();
        main->grab().save(QString::fromStdString(picture));
    }

    // Saved as ".tsf" and read back equal.
    IQorObject* filterObject = nullptr;
    ASSERT_EQ(k->FindObject("FileFilter.XTIFF", nullptr, &filterObject, nullptr, nullptr), kOk);
    auto* filter = static_cast<IQorFileFilter*>(filterObject);
    const std::string file = folder + "/orvella.tsf";
    ASSERT_EQ(filter->WriteFile(file.c_str(), &data, 1), kOk);
    IQorObject** list = nullptr;
    std::int32_t count = 0, wrong = 0;
    ASSERT_EQ(filter->ReadFile(file.c_str(), &wrong, &list, &count), kOk);
    ASSERT_EQ(count, 1);
    const void* back = nullptr;
    std::int32_t m = 0;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(list[0])->GetBlock(0, &back, &m, ELEM_FLOAT), kOk);
    ASSERT_EQ(m, n);
    // The format keeps the counts to a fraction of a count.
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(static_cast<const float*>(back)[i], v[static_cast<std::size_t>(i)], 0.25) << i;
    // libtiff's own reader lists the file.
    const std::string listing = sim::CommandOutput("tiffinfo '" + file + "' 2>&1");
    EXPECT_NE(listing.find("TIFF Directory"), std::string::npos) << listing;
    if (GetParam().photomultiplierSlot) {
        // "PMT On" and a run with the lock-in absent: it ends at once with one clear message.
        IQorObject* pmt = nullptr;
        ASSERT_EQ(k->FindObject("Commander.PMTAcquisition", nullptr, &pmt, nullptr, nullptr), kOk);
        ASSERT_EQ(static_cast<IQorCommander*>(pmt)->OnCommand(1, nullptr), kOk);
        ui::PromptService::clearLog();
        static_cast<std::string*>(param("DataName", PARAM_STRING))[1] = "LockIn";
        ASSERT_EQ(static_cast<IQorCommander*>(commander)->OnCommand(2, nullptr), kOk);
        for (int i = 0; i < 20000 && acquiring(); ++i)
            app.runIdleOnce();
        ASSERT_FALSE(acquiring());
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

// The program's window shown and Qt's own event loop pumped while the acquisition runs: the
// spectrum windows repaint as frames arrive, with a paint never started inside another paint
// (a nested paint of an area ran its painters over the outer paint's drawing context).
TEST(OrvellaEndToEndPumped, EventsPumpedDuringAnAcquisitionRepaintTheShownSpectrum) {
    sim::PluginTree tree("orvella-e2e-pump");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = sim::CopyProgramFolder(tree);
    ::setenv("QOR_DATA", (folder + "/data").c_str(), 1);
    os::reg::DropCache();
    com::SetProgramFolder(folder);
    ui::PromptService::clearLog();
    sim::TcpDevice peer{nullptr};
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    // The spectrometer with the main detector only: the subject here is the display.
    os::WritePrivateProfileString("Spectrometer(0)", "DevicesArraySize", "2", ini.c_str());
    os::WritePrivateProfileString("Spectrometer(0)", "DevSelArraySize", "1", ini.c_str());
    os::WritePrivateProfileString("Detector.Orvella(0)", "IPAddress", "127.0.0.1", ini.c_str());
    os::WritePrivateProfileString("Detector.Orvella(0)", "dwPort", std::to_string(peer.Port()).c_str(),
                                  ini.c_str());

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    ASSERT_NE(run.app->frame(), nullptr);
    QWidget* main = run.app->frame()->window();
    main->resize(800, 600);
    main->show();
    HostKernel* k = run.app->kernel();
    IQorObject* commander = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
    void* p = nullptr;
    ASSERT_EQ(k->GetParam(commander, "AccExpo", &p, PARAM_DOUBLE, nullptr, nullptr, 0), kOk);
    static_cast<double*>(p)[1] = 0.1;
    ASSERT_EQ(k->GetParam(commander, "AccNumber", &p, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    static_cast<std::uint32_t*>(p)[1] = 3;
    ASSERT_EQ(k->GetParam(commander, "DataName", &p, PARAM_STRING, nullptr, nullptr, 0), kOk);
    static_cast<std::string*>(p)[1] = "Pumped";
    auto acquiring = [&] {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 0x8) != 0;
    };
    ui::UiApp& app = app::test::TestApp();
    // Two acquisitions in a row: the second repaints the window the first one opened.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(static_cast<IQorCommander*>(commander)->OnCommand(2, nullptr), kOk);
        for (int i = 0; i < 20000 && acquiring(); ++i) {
            app.runIdleOnce();
            QApplication::processEvents(QEventLoop::AllEvents);
        }
        ASSERT_FALSE(acquiring());
        for (int i = 0; i < 5; ++i) {
            app.runIdleOnce();
            QApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    IQorObject* data = nullptr;
    EXPECT_EQ(k->LookupObject("DataMatrix", "Pumped_1", nullptr, &data, nullptr, nullptr), kOk);
    // The shown window still paints.
    const QImage shot = main->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    run.exit();
}

} // namespace
