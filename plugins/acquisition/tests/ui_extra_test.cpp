// The "Extra images" dialog of "Source.Sensor" and its raster scan over the window-test stage
// (X, Y, Z and the signal "Reflection" = 100 x X + Y).

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "qor/dataobject/data_matrix.h"
#include "qor/ui/window.h"
#include "ui_harness.h"
#include "ui_ids.h"

namespace qor::acquitest {
namespace {
// The dialog's control ids stay in this file (a folder's test sources may be compiled as one unit).
namespace ui_extra_test {

using namespace acq::ids::raster;

class ExtraTest : public AcqUiTest {
protected:
    IQorObject* Sensor() { return Find("Source.Sensor"); }
    IQorObject* Stage() { return Find("Controller.UiStage"); }
    QWidget* Open() {
        EXPECT_EQ(kOk, Commander()->OnCommand(13, nullptr));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && ui::GetDlgItem(w, kRun)) return w;
        return nullptr;
    }
    static void Click(QWidget* d, int id) { qobject_cast<QAbstractButton*>(ui::GetDlgItem(d, id))->click(); }
    // The n-th data object of an instance (0 first).
    IQorObject* Image(const char* instance, std::int32_t n = 0) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject("DataMatrix", instance, nullptr, &o, nullptr, &n))) return nullptr;
        return o;
    }
    std::string Title(IQorObject* o) {
        const char* t = nullptr;
        K().GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
        return t ? t : "";
    }
    static std::vector<std::int32_t> Dims(IQorObject* o) {
        std::int32_t n = 0;
        const std::int32_t* s = nullptr;
        static_cast<IQorDataMatrix*>(o)->GetDimensions(&n, &s, nullptr, 0, nullptr);
        return {s, s + n};
    }
};

TEST_F(ExtraTest, DialogOffersTheAvailableSourcesByTitle) {
    QWidget* d = Open();
    ASSERT_NE(nullptr, d);
    // "Reflection" and "Z" are motors of the stage; "Piezo" is unknown and not offered.
    EXPECT_EQ("Reflection", Text(d, kValue));
    EXPECT_EQ("Z", Text(d, kValue + 1));
    EXPECT_TRUE(Visible(d, kValue + 1));
    for (int i = 2; i < 5; ++i)
        EXPECT_FALSE(Visible(d, kValue + i)) << i;
    EXPECT_FALSE(Visible(d, kExpo)); // no source asks for an exposure
    // The three empty rows give their room back: the raster edits sit 36 dialog units higher.
    const int gap =
        ui::GetDlgItem(d, kFrom)->geometry().top() - ui::GetDlgItem(d, kValue + 1)->geometry().top();
    EXPECT_NEAR(ui::DluToPixelsY(d, 128 - 36 - 36), gap, 2);
    // Ticking a source stores its bits; unticking every axis disables "Image".
    ui::CheckDlgButton(d, kValue + 1, 1);
    ui::CheckDlgButton(d, kImage, 1);
    for (int a = 0; a < 3; ++a) {
        ui::CheckDlgButton(d, kAxis + a, 0);
        Click(d, kAxis + a), Click(d, kAxis + a); // toggled twice: unchecked again, handlers ran
    }
    EXPECT_FALSE(Enabled(d, kRun));
    EXPECT_FALSE(Enabled(d, kFrom));
    Click(d, kAxis);
    EXPECT_TRUE(Enabled(d, kRun));
    EXPECT_TRUE(Enabled(d, kFrom));
    Click(d, kRun); // stores the dialog's data, then scans
    const std::uint32_t mode = *Param<std::uint32_t>(Sensor(), "Mode", PARAM_UINT32);
    EXPECT_EQ(0x2u | 0x80u, mode);
}

TEST_F(ExtraTest, RasterScanRecordsTheSourceOverTheStageAndReturnsToTheStart) {
    *Param<std::uint32_t>(Sensor(), "Mode", PARAM_UINT32) = 0x80; // "Reflection" in the raster
    std::uint32_t* sizes = Param<std::uint32_t>(Sensor(), "Sizes", PARAM_UINT32);
    sizes[0] = 3, sizes[1] = 2, sizes[3] = 3; // X 3 points, Y 2 points
    float* limits = Param<float>(Sensor(), "Lmits", PARAM_FLOAT);
    limits[0] = -1, limits[1] = 1, limits[2] = 0, limits[3] = 10;
    QWidget* d = Open();
    ASSERT_NE(nullptr, d);
    Click(d, kRun);
    IQorObject* image = Image("Image");
    ASSERT_NE(nullptr, image);
    EXPECT_EQ("Test", Title(image));
    EXPECT_EQ((std::vector<std::int32_t>{2, 3}), Dims(image)); // Y outer, X fastest
    const double expected[] = {-100, 0, 100, -90, 10, 110};
    for (int i = 0; i < 6; ++i) {
        double v = 0;
        static_cast<IQorDataMatrix*>(image)->GetValue(i, &v, ELEM_DOUBLE);
        EXPECT_DOUBLE_EQ(expected[i], v) << i;
    }
    const auto& moves = *Param<std::vector<std::string>>(Stage(), "Moves", PARAM_STRING | PARAM_ARRAY);
    ASSERT_GE(moves.size(), 6u);
    EXPECT_EQ("0=-1 1=0", moves[0]); // the first point moves both axes
    EXPECT_EQ("0=0", moves[1]);      // then only the axis that changes
    const double* x = nullptr;
    double position = 1;
    K().GetMotorPosition("X", &position, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_DOUBLE_EQ(0, position); // back at the start
    static_cast<void>(x);
    const auto& calls = *Param<std::vector<std::string>>(Stage(), "Calls", PARAM_STRING | PARAM_ARRAY);
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "SyncMove 3 3 0x1"));
    // The source is told 13 before and 17 after the scan, the first axis's controller 13 and 12 (a
    // stage locks and frees its joystick): each as the function, the third argument, never as
    // the count (function 0 would calibrate the stage).
    for (const char* call : {"Calibrate 3 1 13", "Calibrate 3 1 17", "Calibrate 0 1 13", "Calibrate 0 1 12"})
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), call)) << call;
    std::int32_t state = 0;
    K().GetStatus(STATUS_STATE, &state, nullptr, nullptr);
    EXPECT_EQ(0, state & 0x80);
}

TEST_F(ExtraTest, RepeatedScansAreNumberedAndOneAxisMakesProfiles) {
    Param<std::string>(Commander(), "DataName", PARAM_STRING)[0] = "Scan";
    *Param<std::uint32_t>(Sensor(), "Mode", PARAM_UINT32) = 0x80;
    std::uint32_t* sizes = Param<std::uint32_t>(Sensor(), "Sizes", PARAM_UINT32);
    sizes[0] = 4, sizes[3] = 1; // X only
    QWidget* d = Open();
    ASSERT_NE(nullptr, d);
    for (int i = 0; i < 3; ++i)
        Click(d, kRun);
    std::vector<std::string> titles;
    for (int i = 0; i < 3; ++i)
        if (IQorObject* p = Image("Profile", i)) {
            titles.push_back(Title(p));
            EXPECT_EQ((std::vector<std::int32_t>{4}), Dims(p));
        }
    EXPECT_EQ((std::vector<std::string>{"Scan", "Scan_1", "Scan_2"}), titles);
    EXPECT_EQ(nullptr, Image("Image"));
}

} // namespace ui_extra_test
} // namespace
} // namespace qor::acquitest
