// The main program with "Detector.Andor" as its main detector, on the camera driver stand-in in the
// drivers folder the detector names: "Detect" in the options panel lists the camera once however
// often it is pressed, an accumulated spectrum is acquired, shown, saved as ".tsf" and read back
// equal. Pictures go to the test output folder.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "documents.h"
#include "program_e2e.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "sim_andor.h"
#include "support/app_fixture.h"

#include <QWidget>

namespace {

namespace fs = std::filesystem;
using namespace qor;

TEST(AndorEndToEnd, DetectOnceThenAnAccumulatedSpectrumShownSavedAndReadBack) {
    test::e2e::ProgramFolder program("andor-e2e");
    const std::string& folder = program.folder;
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
    program.Set("Spectrometer(0)", "Devices[1]", "Detector.Andor");
    program.Set("Detector.Andor(0)", "Path", "C:\\Andor");
    program.Set("Detector.Andor(0)", "Temperature", "20");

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

    test::e2e::Acquisition acquisition(k);
    acquisition.Define(0.1, 3, "Andor");
    ASSERT_TRUE(acquisition.Run(3));
    std::vector<std::string> texts;
    for (const ui::Prompt& p : ui::PromptService::log())
        texts.push_back(p.caption + ": " + p.text);
    EXPECT_EQ(texts, std::vector<std::string>{});

    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Andor_1", nullptr, &data, nullptr, nullptr), kOk);
    std::vector<float> v;
    ASSERT_NO_FATAL_FAILURE(test::e2e::SpectrumOf(data, &v));
    ASSERT_EQ(v.size(), 1024u);
    // The camera's counts grow along the columns: a spectrum, not a constant.
    EXPECT_GT(v[1023], v[0]);
    EXPECT_GT(v[0], 0.0f);

    test::e2e::ShowAndPicture(run, data, sim::TestOutputPath("andor_spectrum.png"));
    ASSERT_NO_FATAL_FAILURE(test::e2e::SavedAndReadBackEqual(k, data, folder + "/andor.tsf", v));
    run.exit();
    dlclose(sim);
}

} // namespace
