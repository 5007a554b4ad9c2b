// What the display tests share: the off-screen application, the status-bar panes the kernel
// writes, a kernel over a plug-in tree of the test's own and the pictures written to look at.
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qor/kernel/host_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dc.h"

namespace qor::displaytest {

// The application of the test program, made once and never destroyed: Qt's clean-up at exit
// must not run after the statics it uses (and the pointing devices of sent events) are gone.
inline void EnsureApplication(const char* name) {
    if (qApp) return;
    static int argc = 1;
    static std::string arg0;
    arg0 = name;
    static char* argv[] = {arg0.data(), nullptr};
    new QApplication(argc, argv);
}

// The texts of the status-bar panes the kernel sets.
class PaneUi : public IKernelUi {
public:
    std::string panes[4];
    void SetPaneText(int pane, const char* text) override {
        if (pane >= 0 && pane < 4) panes[pane] = text ? text : "";
    }
};

// A kernel started over the tree's plug-ins, with `ui` (none: the kernel's own).
inline std::unique_ptr<HostKernel> StartKernel(const sim::PluginTree& tree, IKernelUi* ui = nullptr) {
    auto kernel = std::make_unique<HostKernel>();
    if (ui) kernel->SetUi(ui);
    kernel->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    return kernel;
}

// The picture written to QOR_TEST_OUTPUT under `name`, when that is set.
inline void SavePicture(const ui::Bitmap& bmp, const char* name) {
    const std::string path = sim::TestOutputPath(name);
    if (!path.empty()) EXPECT_TRUE(bmp.save(path));
}
inline void SavePicture(const QImage& img, const char* name) {
    const std::string path = sim::TestOutputPath(name);
    if (!path.empty()) EXPECT_TRUE(img.save(QString::fromStdString(path)));
}

} // namespace qor::displaytest
