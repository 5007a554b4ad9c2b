// The main program with "Detector.Andor" as its main detector, on the camera driver stand-in in the
// drivers folder the detector names: "Detect" in the options panel lists the camera once however
// often it is pressed, an accumulated spectrum is acquired, shown, saved as ".tsf" and read back
// equal. Pictures go to the test output folder.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "documents.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "sim_andor.h"
#include "support/app_fixture.h"

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
using namespace qor;

TEST(AndorEndToEnd, DetectOnceThenAnAccumulatedSpectrumShownSavedAndReadBack) {
    sim::PluginTree tree("andor-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = sim::CopyProgramFolder(tree);
    ::setenv("QOR_DATA", (folder + "/data").c_str(), 1);
    os::reg::DropCache();
    com::SetProgramFolder(folder);
    ui::PromptService::clearLog();
    // The driver library in the folder "Path" names, opened by the test as the module opens it.
    const std::string driver = os::JoinPath(os::NativePath("C:\\Andor"), "atmcd32d.so");
    fs::create_directories(fs::path(driver).parent_path());
    fs::copy_file(QOR_SIM_ANDOR_LIBRARY, driver);
    void* sim = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sim, nullptr);
    QorSimAndorCamera camera{};
    std::snprintf(camera.head, sizeof camera.head, "DU401");
    camera.serial = 7, camera.width = 1024, camera.height = 256, camera.adChannels = 1, camera.hsCount = 1;
    camera.hs[0] = 1, camera.gainCount = 1, camera.gains[0] = 1, camera.vsCount = 1, camera.vs[0] = 4;
    camera.pixel = 26;
    reinterpret_cast<void (*)()>(dlsym(sim, "qor_simandor_reset"))();
    reinterpret_cast<void (*)(const QorSimAndorCamera*)>(dlsym(sim, "qor_simandor_add_camera"))(&camera);
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    os::WritePrivateProfileString("Spectrometer(0)", "Devices[1]", "Detector.Andor", ini.c_str());
    os::WritePrivateProfileString("Detector.Andor(0)", "Path", "C:\\Andor", ini.c_str());
    os::WritePrivateProfileString("Detector.Andor(0)", "Temperature", "20", ini.c_str());

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    IQorObject* detector = nullptr;
    ASSERT_EQ(k->FindObject("Detector.Andor", nullptr, &detector, nullptr, nullptr), kOk);

    // "Detect" twice in the options panel: the camera once.
    {
        QWidget host;
        ASSERT_EQ(detector->Properties(ui::toHandle(&host), 2, nullptr), kOk);
        ui::Dialog* panel = nullptr;
        for (QWidget* w : host.findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 2000u) panel = d;
        ASSERT_NE(panel, nullptr);
        panel->OnCommand(8006, ui::BN_CLICKED);
        panel->OnCommand(8006, ui::BN_CLICKED);
        QWidget* list = panel->GetDlgItem(2002);
        ASSERT_EQ(ui::GetItemCount(list), 1);
        EXPECT_EQ(ui::GetItemText(list, 0), "DU401 sn-7");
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
    static_cast<std::string*>(param("DataName", PARAM_STRING))[1] = "Andor";
    ASSERT_EQ(static_cast<IQorCommander*>(commander)->OnCommand(2, nullptr), kOk);
    auto acquiring = [&] {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 0x8) != 0;
    };
    ui::UiApp& app = app::test::TestApp();
    for (int i = 0; i < 20000 && acquiring(); ++i)
        app.runIdleOnce();
    ASSERT_FALSE(acquiring());
    for (int i = 0; i < 3; ++i)
        app.runIdleOnce();
    std::vector<std::string> texts;
    for (const ui::Prompt& p : ui::PromptService::log())
        texts.push_back(p.caption + ": " + p.text);
    EXPECT_EQ(texts, std::vector<std::string>{});

    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Andor_1", nullptr, &data, nullptr, nullptr), kOk);
    const void* block = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(data)->GetBlock(0, &block, &n, ELEM_FLOAT), kOk);
    ASSERT_EQ(n, 1024);
    const std::vector<float> v(static_cast<const float*>(block), static_cast<const float*>(block) + n);
    // The camera's counts grow along the columns: a spectrum, not a constant.
    EXPECT_GT(v[1023], v[0]);
    EXPECT_GT(v[0], 0.0f);

    k->ShowObject(data);
    const std::string picture = sim::TestOutputPath("andor_spectrum.png");
    if (!picture.empty() && run.app->frame()) {
        QWidget* main = run.app->frame()->window();
        if (auto* area = main->findChild<QMdiArea*>())
            if (!area->subWindowList().isEmpty()) area->subWindowList().back()->showMaximized();
        main->grab().save(QString::fromStdString(picture));
    }

    IQorObject* filterObject = nullptr;
    ASSERT_EQ(k->FindObject("FileFilter.XTIFF", nullptr, &filterObject, nullptr, nullptr), kOk);
    auto* filter = static_cast<IQorFileFilter*>(filterObject);
    const std::string file = folder + "/andor.tsf";
    ASSERT_EQ(filter->WriteFile(file.c_str(), &data, 1), kOk);
    IQorObject** list = nullptr;
    std::int32_t count = 0, wrong = 0;
    ASSERT_EQ(filter->ReadFile(file.c_str(), &wrong, &list, &count), kOk);
    ASSERT_EQ(count, 1);
    const void* back = nullptr;
    std::int32_t m = 0;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(list[0])->GetBlock(0, &back, &m, ELEM_FLOAT), kOk);
    ASSERT_EQ(m, n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(static_cast<const float*>(back)[i], v[static_cast<std::size_t>(i)], 0.25) << i;
    run.exit();
    dlclose(sim);
}

} // namespace
