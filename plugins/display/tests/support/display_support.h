// What the display tests share: the off-screen application, the status-bar panes the kernel
// writes, a kernel over a plug-in tree of the test's own, the pictures written to look at, and
// a fixture of areas and data objects made by the shared kernel of the test's own.
#pragma once

#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/kernel/host_kernel.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qt_app.h"

namespace qor::displaytest {

// The texts of the status-bar panes the kernel sets.
class PaneUi : public IKernelUi {
public:
    std::string panes[4];
    void SetPaneText(int pane, const char* text) override {
        if (pane >= 0 && pane < 4) panes[pane] = text ? text : "";
    }
};

// The picture written to QOR_TEST_OUTPUT under `name`, when that is set.
inline void SavePicture(const ui::Bitmap& bmp, const char* name) {
    const std::string path = sim::TestOutputPath(name);
    if (!path.empty()) {
        EXPECT_TRUE(bmp.save(path));
    }
}
inline void SavePicture(const QImage& img, const char* name) {
    const std::string path = sim::TestOutputPath(name);
    if (!path.empty()) {
        EXPECT_TRUE(img.save(QString::fromStdString(path)));
    }
}

// The area's screen paint as it stands, into a picture of w x h: it may copy the picture it kept.
inline ui::Bitmap AreaPicture(IQorArea* area, int w = 640, int h = 400) {
    ui::Bitmap bmp(w, h);
    auto dc = ui::DC::fromBitmap(bmp);
    Rect r{0, 0, w, h};
    EXPECT_EQ(kOk, area->Paint(dc.get(), &r, display::AREA_PAINT_SCREEN));
    dc.reset();
    return bmp;
}
// The area drawn as on the screen after an update as the kernel sends one for every change (the
// tests change parameters directly): so the picture is drawn anew instead of the kept one being
// copied under the live painter.
inline ui::Bitmap FreshAreaPicture(IQorArea* area, int w = 640, int h = 400) {
    area->Update(nullptr, nullptr, nullptr);
    return AreaPicture(area, w, h);
}
// A one-dimensional float data object of `values`, titled `title`.
inline IQorDataMatrix* NewSpectrum(IHostKernel& k, const std::vector<float>& values,
                                   const char* title = "spectrum") {
    IQorObject* o = nullptr;
    EXPECT_EQ(kOk, k.CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, title, nullptr, nullptr));
    auto* d = static_cast<IQorDataMatrix*>(o);
    const auto n = static_cast<std::int32_t>(values.size());
    d->SetDimensions(1, &n, ELEM_FLOAT, -1);
    d->SetBlock(0, values.data(), n, 0, ELEM_FLOAT);
    return d;
}

// A spectrum area showing `data`.
inline IQorArea* NewSpectrumArea(IHostKernel& k, IQorDataMatrix* data) {
    IQorObject* o = nullptr;
    EXPECT_EQ(
        kOk, k.CreateObject("Area(Type=Spectrum)", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
    auto* area = static_cast<IQorArea*>(o);
    area->AddData(data, "Spectrum");
    return area;
}

// The shared kernel over the display modules named (copied from the build), with the pane texts
// it writes; areas and data objects made through it, drawn into pictures.
class KernelTest : public sim::PluginKernelTest {
protected:
    KernelTest(const char* prefix, std::initializer_list<const char*> modules)
        : sim::PluginKernelTest(prefix, QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", modules);
        UseUi(&ui_);
        Start();
    }
    ~KernelTest() override {
        ui::PromptService::setResponder(nullptr);
        StopKernel();
    }

    IQorArea* MakeArea(const char* type) {
        IQorObject* o = nullptr;
        const std::string name = std::string("Area(Type=") + type + ")";
        EXPECT_EQ(kOk,
                  K().CreateObject(name.c_str(), nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
        return static_cast<IQorArea*>(o);
    }
    // A float data object of these sizes, with that title (none: the kernel's).
    IQorDataMatrix* MakeData(std::vector<std::int32_t> sizes, const char* title = nullptr) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk,
                  K().CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, title, nullptr, nullptr));
        auto* d = static_cast<IQorDataMatrix*>(o);
        EXPECT_EQ(kOk, d->SetDimensions(std::int32_t(sizes.size()), sizes.data(), 8, -1));
        return d;
    }
    // The area drawn anew (FreshAreaPicture), or as it stands (AreaPicture).
    static ui::Bitmap Paint(IQorArea* area, int w = 640, int h = 400) { return FreshAreaPicture(area, w, h); }
    static ui::Bitmap PaintKept(IQorArea* area, int w = 640, int h = 400) { return AreaPicture(area, w, h); }
    static void Save(const ui::Bitmap& bmp, const char* name) { SavePicture(bmp, name); }
    static void Save(const QImage& img, const char* name) { SavePicture(img, name); }
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        T* p = nullptr;
        EXPECT_EQ(kOk, K().GetParam(owner, name, &p, type, nullptr, nullptr, 0)) << name;
        return p;
    }

    PaneUi ui_;
};

} // namespace qor::displaytest
