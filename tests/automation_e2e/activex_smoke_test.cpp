// The control window on a real X server: the embedding program of the tests shows the control
// in a window of its own, and the control's data window draws the spectrum the script made.

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <filesystem>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;
namespace fs = std::filesystem;

TEST(ActiveXSmoke, EmbeddedControlWindowDrawsTheSpectrum) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram(
        {},
        [](const std::string& program) {
            fs::copy_file(QOR_AUTOMATION_HOST, program + "/QorActiveXHost",
                          fs::copy_options::overwrite_existing);
            fs::create_directories(program + "/PlugIns/Fixtures");
            fs::copy_file(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorLauncherFixture.so",
                          program + "/PlugIns/Fixtures/QorLauncherFixture.so",
                          fs::copy_options::overwrite_existing);
        },
        "QorActiveXHost"))
        << gui.error();
    const std::string window = gui.WaitForWindow("^QorActiveX Host$");
    ASSERT_FALSE(window.empty()) << gui.error();
    const QRect rect = gui.WindowRect(window);
    ASSERT_FALSE(rect.isNull());
    // The curve and the axes: dark pixels inside the control, drawn once the data window shows
    // (within a minute: a loaded machine draws late).
    int dark = 0;
    QImage screen;
    for (int attempt = 0; attempt < 300 && dark < 600; ++attempt) {
        usleep(200 * 1000);
        screen = gui.Grab();
        if (screen.isNull()) continue;
        const QImage part = screen.copy(rect.adjusted(10, 10, -10, -10));
        dark = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                if (qGray(part.pixel(x, y)) < 128) ++dark;
    }
    EXPECT_GE(dark, 600);
    const std::string picture = qor::sim::TestOutputPath("gui_activex.png");
    if (!picture.empty() && !screen.isNull()) screen.copy(rect).save(QString::fromStdString(picture));
}
