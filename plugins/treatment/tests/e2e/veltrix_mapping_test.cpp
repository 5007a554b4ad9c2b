// End to end: the main program (offscreen) with the real plug-in tree shows a 10 x 10 spectral
// image whose left half holds one band and right half another; the map analysis shows Red and
// Green maps of the two bands, and two models taken from spectra of the image give "Score" maps
// that follow the same pattern (mapper.png).
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMdiArea>
#include <QPixmap>
#include <QWidget>
#include <cmath>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/frame.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;

namespace {

constexpr int kSide = 10, kLength = 128;

void Idle(HostKernel* k, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        std::int32_t more = 0;
        k->OnIdle(&more, nullptr, 0, nullptr);
    }
}

float At(IQorObject* map, int s) {
    float v = 0;
    static_cast<IQorDataMatrix*>(map)->GetValue(s, &v, ELEM_FLOAT);
    return v;
}

IQorObject* Find(HostKernel* k, const char* instance, const char* title) {
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* o = nullptr;
        if (Failed(k->LookupObject("DataMatrix", instance, nullptr, &o, nullptr, &skip))) return nullptr;
        const char* t = nullptr;
        k->GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
        if (t && std::string(t) == title) return o;
    }
}

TEST(VeltrixMapping, BandMapsAndScoreMapsOfAnImage) {
    // The script launcher asks for idle time (a 200 ms sleep a pass when nothing else is to do):
    // the passes run on a test clock, so those sleeps cost no real time.
    qor::os::ManualClock clock(1000);
    clock.SetAutoAdvanceSleeps(true);
    qor::os::ScopedClock scoped(clock);
    const std::string folder = test::MakeProgramFolder("mapping_e2e", true, false, false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ASSERT_NE(k, nullptr);
    // the image: band at 500 (left half) or 560 (right half), growing along the rows
    IQorObject* image = nullptr;
    ASSERT_EQ(k->CreateObject("DataMatrix", "SpIm", &image, nullptr, nullptr, "Map", nullptr, nullptr), kOk);
    auto* m = static_cast<IQorDataMatrix*>(image);
    const std::int32_t sizes[3] = {kSide, kSide, kLength};
    ASSERT_EQ(m->SetDimensions(3, sizes, ELEM_FLOAT, -1), kOk);
    auto band = [](double centre) {
        std::vector<float> v(kLength);
        for (int i = 0; i < kLength; ++i)
            v[i] = static_cast<float>(5 + 100 * std::exp(-std::pow((450 + i - centre) / 6.0, 2)));
        return v;
    };
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            std::vector<float> v = band(c < kSide / 2 ? 500 : 560);
            for (auto& x : v)
                x *= static_cast<float>(r + 1);
            m->SetBlock(r * kSide + c, v.data(), kLength, 0, ELEM_FLOAT);
        }
    const double lo = 450, hi = 450 + kLength - 1;
    m->SetAxis(2, nullptr, 0, "Shift", "Spectr", "1/cm", 0, ELEM_DOUBLE);
    m->SetAxisRange(2, &lo, &hi, 0, ELEM_DOUBLE);
    ASSERT_EQ(k->ShowObject(image), kOk);
    ui::UiApp::pumpUntil([] { return false; }, 5);
    // the map analysis: Red on the first band, Green on the second
    IQorObject* mapper = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Mapper", nullptr, &mapper, nullptr, nullptr), kOk);
    double* red = nullptr;
    double* green = nullptr;
    ASSERT_EQ(k->GetParam(mapper, "RedLimits", &red, PARAM_DOUBLE, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(k->GetParam(mapper, "GreenLimits", &green, PARAM_DOUBLE, nullptr, nullptr, 0), kOk);
    red[0] = 495, red[2] = 505, green[0] = 555, green[2] = 565;
    // two models taken from spectra of the image (a left and a right one)
    IQorObject* modeller = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Model", nullptr, &modeller, nullptr, nullptr), kOk);
    for (int which = 0; which < 2; ++which) {
        IQorObject* model = nullptr;
        ASSERT_EQ(k->CreateObject("DataMatrix", "Model", &model, image, nullptr, which ? "Right" : "Left",
                                  nullptr, nullptr),
                  kOk);
        const std::int32_t n = kLength;
        static_cast<IQorDataMatrix*>(model)->SetDimensions(1, &n, ELEM_FLOAT, which ? 0x00FF00 : 0x0000FF);
        const std::vector<float> v = band(which ? 560 : 500);
        static_cast<IQorDataMatrix*>(model)->SetBlock(0, v.data(), n, 0, ELEM_FLOAT);
        static_cast<IQorDataMatrix*>(model)->SetAxisRange(0, &lo, &hi, 0, ELEM_DOUBLE);
    }
    mapper->Update(nullptr, nullptr, nullptr);
    for (int i = 0; i < 20; ++i) {
        Idle(k, 50);
        ui::UiApp::pumpUntil([] { return false; }, 5);
    }
    IQorObject* redMap = Find(k, "Map", "Red");
    IQorObject* greenMap = Find(k, "Map", "Green");
    IQorObject* left = Find(k, "Score", "Left");
    IQorObject* right = Find(k, "Score", "Right");
    ASSERT_NE(redMap, nullptr);
    ASSERT_NE(greenMap, nullptr);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            const int s = r * kSide + c;
            const bool l = c < kSide / 2;
            EXPECT_GT(l ? At(redMap, s) : At(greenMap, s), 20.0f * (r + 1)) << s;
            EXPECT_LT(l ? At(greenMap, s) : At(redMap, s), 10.0f * (r + 1)) << s;
            // a pure left (right) spectrum scores on its own model only, growing with the row
            EXPECT_GT(l ? At(left, s) : At(right, s), 0.5f * (r + 1)) << s;
            EXPECT_NEAR(l ? At(right, s) : At(left, s), 0.0f, 1e-3f) << s;
        }
    EXPECT_GT(At(left, 9 * kSide), At(left, 0));
    // Window > Tile, as a user would to see the maps, the scores and the models side by side.
    if (auto* area = qobject_cast<QMdiArea*>(run.app->frame()->mdiArea())) area->tileSubWindows();
    ui::UiApp::pumpUntil([] { return false; }, 20);
    if (const std::string out = sim::TestOutputPath("mapper.png"); !out.empty())
        run.app->frame()->window()->grab().save(QString::fromStdString(out));
}

} // namespace
