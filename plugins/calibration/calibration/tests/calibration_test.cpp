// "Commander.Calibration" through the kernel: the dialog by control id, Apply with the log line,
// the recalibration of open spectra, the linearity recorder and the clipboard exports.
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "acq_fixture.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/clipboard.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::acqtest {
namespace {

int g_argc = 1;
char g_name[] = "qor-calibration-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorCalibrationTest");
    }
    void TearDown() override { g_app.reset(); }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Calibration : public AcqTest {
protected:
    void SetUp() override {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorCalibration"});
        Tree().Copy(std::string(QOR_CAL_TEST_PLUGINS) + "/QorCalFixture.so",
                    "PlugIns/Basic/QorCalFixture.so");
        Start();
        // The calibration instrument carries "Spectro"; the acquisition fixture's motor steps aside.
        K().SetStatus(STATUS_DISABLE_OBJECT, 1, reinterpret_cast<Word>(Find("Controller.FixtureSpectro")), 0);
        instrument = Find("Controller.CalInstrument");
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            prompts.push_back(p.caption + "|" + p.text);
            return ui::IDOK;
        });
    }
    void TearDown() override {
        ui::PromptService::setResponder(nullptr);
        if (dialog && dialog->window()) dialog->DestroyWindow();
        StopKernel();
    }

    std::vector<std::string>& Calls() {
        return *Param<std::vector<std::string>>(instrument, "Calls", PARAM_STRING | PARAM_ARRAY);
    }
    std::vector<std::string> CallsStarting(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& c : Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    ui::Dialog* Open() {
        auto* c = static_cast<IQorCommander*>(Find("Commander.Calibration"));
        EXPECT_EQ(kOk, c->OnCommand(1, nullptr));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 11000 && d->window())
                return dialog = d;
        return nullptr;
    }
    std::string Text(int id) { return ui::GetDlgItemText(dialog->window(), id); }
    void Type(int id, const std::string& text) { ui::SetDlgItemText(dialog->window(), id, text); }
    void Select(int motor) {
        ui::SetCurSel(dialog->GetDlgItem(4041), motor);
        dialog->OnCommand(4041, ui::CBN_SELCHANGE);
    }
    void Apply(const std::string& koeff, const std::string& zero) {
        Type(4038, koeff);
        Type(4037, zero);
        dialog->OnCommand(4080, ui::BN_CLICKED);
    }
    std::string LogPath() { return Tree().PlugIns() + "/CalibrationLog.csv"; }

    // A spectrum of n points with an "Acq" table; axis values (none: a range first..last).
    IQorObject* Spectrum(const std::string& grating, const std::string& spectro, const std::string& size,
                         std::vector<float> axis, double first = 0, double last = 0, std::int32_t n = 0) {
        IQorObject* o = nullptr;
        EXPECT_EQ(
            kOk, K().CreateObject("DataMatrix", "Spectrum", &o, nullptr, nullptr, nullptr, nullptr, nullptr));
        auto* d = static_cast<IQorDataMatrix*>(o);
        if (!axis.empty()) n = static_cast<std::int32_t>(axis.size());
        EXPECT_EQ(kOk, d->SetDimensions(1, &n, ELEM_FLOAT, -1));
        if (axis.empty()) {
            EXPECT_EQ(kOk, d->SetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE));
            EXPECT_EQ(kOk, d->SetAxis(-1, nullptr, 0, "Wavelength", "Spectr", "nm", 0, ELEM_FLOAT));
        } else {
            EXPECT_EQ(kOk, d->SetAxis(-1, axis.data(), n, "Wavelength", "Spectr", "nm", 0, ELEM_FLOAT));
        }
        IQorObject* acq = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Table", "Acq", &acq, o, nullptr));
        auto set = [&](const char* row, const char* column, const std::string& v) {
            const char* t = v.c_str();
            static_cast<IQorTable*>(acq)->SetCell(row, nullptr, column, nullptr, &t, CELL_TEXT);
        };
        set("Grating", "Value", grating);
        set("Spectro", "Value", spectro);
        set("Spectro", "Unit", "nm");
        if (!size.empty()) set("Detector Size", "Value", size);
        return o;
    }
    IQorArea* NewArea() {
        IQorObject* a = nullptr;
        EXPECT_EQ(kOk, K().CreateObject("Area", nullptr, &a, nullptr, nullptr, nullptr, nullptr, nullptr));
        return static_cast<IQorArea*>(a);
    }
    static std::vector<float> Axis(IQorObject* o) {
        const void* v = nullptr;
        std::int32_t n = 0;
        static_cast<IQorDataMatrix*>(o)->GetAxis(-1, &v, &n, nullptr, nullptr, nullptr, 0, ELEM_FLOAT);
        if (!v) return {};
        return {static_cast<const float*>(v), static_cast<const float*>(v) + n};
    }
    std::string AcqCell(IQorObject* data, const char* row, const char* column) {
        IQorObject* acq = nullptr;
        K().LookupObject("Table", "Acq", nullptr, &acq, data, nullptr);
        const char* text = nullptr;
        if (!acq ||
            Failed(static_cast<IQorTable*>(acq)->GetCell(row, nullptr, column, nullptr, &text, CELL_TEXT)))
            return "<none>";
        return text ? text : "";
    }

    IQorObject* instrument = nullptr;
    ui::Dialog* dialog = nullptr;
    std::vector<std::string> prompts;
};

TEST_F(Calibration, OpensOnTheSpectrographOfTheCurrentGrating) {
    auto& kf = *Param<std::vector<double>>(instrument, "Kf", PARAM_DOUBLE | PARAM_ARRAY);
    kf = {1, 0, 1.5, 2, 0.99987, 1.25}; // 600, 1200, 1800
    ASSERT_TRUE(Open());
    EXPECT_EQ("1800", Text(4055));
    EXPECT_EQ("0.99987", Text(4038));
    EXPECT_EQ("1.25", Text(4037));
    char position[64];
    std::snprintf(position, sizeof position, "%.15g", 0.99987 * (500 - 1.25)); // the fixture's u = 500
    EXPECT_EQ(position, Text(6029));
    const std::string out = sim::TestOutputPath("calibration_11000.png");
    if (!out.empty()) dialog->window()->grab().save(QString::fromStdString(out));
}

} // namespace
} // namespace qor::acqtest
