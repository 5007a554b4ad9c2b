// The live video as an operator meets it: the main program over a copy of the built program
// folder with the emulated source and a picture in the emulation folder; "Video" (command 0 of
// the video commander) brings the picture, decoded and scaled, into the video data object that the
// program shows; a screenshot of the window goes to the test output.
#include <gtest/gtest.h>

#include "documents.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qor/dataobject/data_matrix.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "support/program_tree.h"
#include "veltrix_app.h"

namespace fs = std::filesystem;

namespace qor::videotest {
namespace {

int g_argc = 1;
char g_name[] = "QorVeltrix";
char* g_argv[] = {g_name, nullptr};

TEST(VideoProgram, LiveVideoBringsTheEmulationPictureIntoTheShownVideoData) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-pil is needed";
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::UiApp uiApp(g_argc, g_argv, "QorVeltrix");
    sim::PluginTree tree("qor-video-program");
    app::test::CopyBuiltPlugIns(tree, QOR_TEST_BIN_DIR);
    std::ofstream(tree.PlugIns() + "/QorConfig.ini")
        << "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=Video\nDevices[1]=Video.Emul\n"
           "VideoLimitsArraySize=4\nVideoLimits[0]=0\nVideoLimits[1]=0\nVideoLimits[2]=768\nVideoLimits[3]="
           "576\n";
    // Picture 1: a red left half and a blue right half.
    fs::create_directories(tree.Path("data/c/RamanImages"));
    const std::string script = "from PIL import Image\nim = Image.new('RGB', (400, 300), (220, 20, 20))\n"
                               "im.paste((20, 20, 220), (200, 0, 400, 300))\nim.save('" +
                               tree.Path("data/c/RamanImages/1.jpg") + "', quality=95)\n";
    std::ofstream(tree.Path("make.py")) << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + tree.Path("make.py")).c_str()), 0);

    os::ManualClock clock(os::CurrentClock().Milliseconds() + 1000);
    os::ScopedClock scoped(clock);
    auto app = app::test::StartProgram(uiApp, tree.Root());
    ASSERT_NE(app, nullptr);
    HostKernel* k = app->kernel();
    const char* name = "Commander.Video";
    Word base = 0;
    k->GetStatus(STATUS_COMMAND_BASE, nullptr, &base, &name);
    ASSERT_GT(base, 0);
    ASSERT_EQ(k->OnCommand(static_cast<std::int32_t>(base), nullptr), kOk); // "Video"
    for (int i = 0; i < 10; ++i) {
        std::int32_t more = 0;
        k->OnIdle(&more, nullptr, 0, nullptr);
        QCoreApplication::processEvents();
        clock.Advance(40);
    }
    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Video", nullptr, &data, nullptr, nullptr), kOk);
    auto* d = static_cast<IQorDataMatrix*>(data);
    std::uint8_t left[3] = {}, right[3] = {};
    for (int c = 0; c < 3; ++c) {
        d->GetValue((static_cast<std::int64_t>(c) * 576 + 288) * 768 + 100, &left[c], 1);
        d->GetValue((static_cast<std::int64_t>(c) * 576 + 288) * 768 + 650, &right[c], 1);
    }
    // Planes blue, green, red.
    EXPECT_GT(left[2], 180);
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 180);
    EXPECT_LT(right[2], 60);
    // The live picture opens a video area of its own: the video painters, a 2-D view.
    const auto documents = app->documents()->documents();
    ASSERT_EQ(documents.size(), 1u);
    ASSERT_NE(documents[0]->area, nullptr);
    void* type = nullptr;
    void* view = nullptr;
    ASSERT_EQ(k->GetParam(documents[0]->area, "Type", &type, PARAM_STRING, nullptr, nullptr, 0), kOk);
    EXPECT_EQ(*static_cast<std::string*>(type), "Video");
    ASSERT_EQ(k->GetParam(documents[0]->area, "ViewD", &view, PARAM_INT32, nullptr, nullptr, 0), kOk);
    EXPECT_EQ(*static_cast<std::int32_t*>(view), 1);
    QWidget* main = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!main && w->isVisible()) main = w;
    ASSERT_NE(main, nullptr);
    if (const std::string out = sim::TestOutputPath("video.png"); !out.empty())
        main->grab().save(QString::fromStdString(out));
    // The object is shown: a view holds it.
    bool shown = false;
    for (const auto& view : k->Views()) {
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if (view.area && Succeeded(static_cast<IQorArea*>(view.area)->GetDataList(&list, &count)) && list)
            shown |= std::find(list, list + count, data) != list + count;
    }
    EXPECT_TRUE(shown);
    IQorObject* process = nullptr;
    if (Succeeded(k->LookupObject("Process.Video", nullptr, nullptr, &process, nullptr, nullptr)))
        k->ControlProcess(process, 0);
    app->CloseMainWindow();
    app->ExitInstance();
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace qor::videotest
