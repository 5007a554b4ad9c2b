// "Commander.Calibration" through the kernel: the dialog by control id, Apply with the log line,
// the recalibration of open spectra, the linearity recorder and the clipboard exports.
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "acq_fixture.h"
#include "offscreen_app.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/clipboard.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::acqtest {
namespace {

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new OffscreenAppEnvironment("qor-calibration-test", "QorCalibrationTest"));

class Calibration : public AcqTest {
protected:
    void SetUp() override {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorCalibration", "QorInstrumentCalibration"});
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
    ui::Dialog* Open(const char* commander = "Commander.Calibration", std::uint32_t id = 11000) {
        auto* c = static_cast<IQorCommander*>(Find(commander));
        EXPECT_EQ(kOk, c->OnCommand(1, nullptr));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && d->window())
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

// Apply of "Spectro": the pair into the controller for the grating in use, one log line, and every
// open spectrum of that grating recalibrated once (even when two areas show it).
TEST_F(Calibration, ApplyRecalibratesOpenSpectraOnceAndLogs) {
    K().SetUserInfo("Ann,Lee", nullptr, nullptr, 0);
    const std::vector<float> scan = {480, 490.5f, 500, 512.25f, 530};
    IQorObject* single = Spectrum("1800", "500", "", std::vector<float>(1024, 0.0f));
    IQorObject* scanned = Spectrum("1800", "multi", "1", scan);
    IQorObject* even = Spectrum("1800", "multi", "1", {}, 400, 600, 5); // no axis table
    IQorObject* point = Spectrum("1800", "multi", "1", {}, 450, 450, 1);
    IQorObject* other = Spectrum("600", "multi", "1", scan);
    IQorObject* multi = Spectrum("1800", "multi", "4", scan);
    IQorArea* a1 = NewArea();
    IQorArea* a2 = NewArea();
    for (IQorObject* o : {single, scanned, even, point, other, multi})
        a1->AddData(o, nullptr);
    a2->AddData(scanned, nullptr); // shown twice
    a2->AddData(single, nullptr);
    ASSERT_TRUE(Open());
    Calls().clear();
    Apply("1.0002", "0.5");
    // The new pair, the old one for the step of the single window's centre, the new one again.
    EXPECT_EQ((std::vector<std::string>{"SetKf Spectro 2 2 1.0002 0.5", "SetKf Spectro 2 2 1 0",
                                        "SetKf Spectro 2 2 1.0002 0.5"}),
              CallsStarting("SetKf"));

    auto expectAxis = [](const std::vector<float>& got, const std::vector<double>& want, const char* what) {
        ASSERT_EQ(want.size(), got.size()) << what;
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(want[i], got[i], 1e-3) << what << " " << i;
    };
    std::vector<double> want;
    for (float x : scan)
        want.push_back(1.0002 * (x / 1.0 + 0 - 0.5));
    expectAxis(Axis(scanned), want, "scanned");
    want.clear();
    for (int i = 0; i < 5; ++i)
        want.push_back(1.0002 * (400 + 50.0 * i - 0.5));
    expectAxis(Axis(even), want, "even");
    expectAxis(Axis(point), {1.0002 * (450 - 0.5)}, "single point");
    expectAxis(Axis(other), {scan.begin(), scan.end()}, "other grating");
    expectAxis(Axis(multi), {scan.begin(), scan.end()}, "multi-window");
    // The single window: the step of 500 nm under (1, 0) is the new centre under the new pair.
    EXPECT_EQ("499.599900", AcqCell(single, "Spectro", "Value"));
    const std::vector<float> axis = Axis(single);
    ASSERT_EQ(1024u, axis.size());
    // The fixture's bins: the first area starts at pixel 1, the axis at its next column.
    EXPECT_NEAR(499.5999 + (2 - 512.5) * 0.05, axis[0], 1e-3);
    EXPECT_NEAR(499.5999 + (1025 - 512.5) * 0.05, axis[1023], 1e-3);

    // A second Apply starts from the pair the first one set.
    Apply("2", "1");
    want.clear();
    for (float x : scan)
        want.push_back(2 * ((1.0002 * (x - 0.5)) / 1.0002 + 0.5 - 1));
    expectAxis(Axis(scanned), want, "scanned twice");

    // "Slit": its own pair without a grating index, and no log line.
    Select(0);
    Apply("3", "4");
    EXPECT_EQ("SetKf Slit - 2 3 4", CallsStarting("SetKf").back());
    const std::string log = ReadFile(LogPath());
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(3u, lines.size()) << log;
    EXPECT_EQ("Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\r", lines[0]);
    const auto tail = [](const std::string& l) { return l.substr(l.find("],") + 2); };
    // The operator's name keeps its comma, quoted as in a CSV file.
    EXPECT_EQ("\"Ann,Lee\",AutoCalibration,1800,0.5,1.0002,0,\r", tail(lines[1]));
    EXPECT_EQ("\"Ann,Lee\",AutoCalibration,1800,1,2,0,\r", tail(lines[2]));
}

// The controller's coefficient count decides how many values are read: 0 none, 1 the Koeff only,
// 5 the first two.
TEST_F(Calibration, ReadsAtMostTheCoefficientsGiven) {
    ASSERT_TRUE(Open());
    auto& count = *Param<std::int32_t>(instrument, "KfCount", PARAM_INT32);
    auto& kf = *Param<std::vector<double>>(instrument, "Kf", PARAM_DOUBLE | PARAM_ARRAY);
    // Each case starts from the texts the one before left.
    struct Case {
        std::int32_t count;
        std::vector<double> kf;
        const char* koeff;
        const char* zero;
    } cases[] = {{5, {1, 0, 1, 0, 1.5, 2.5}, "1.5", "2.5"},
                 {1, {1, 0, 1, 0, 7, 8}, "7", "2.5"},
                 {0, {1, 0, 1, 0, 9, 9}, "7", "2.5"},
                 {2, {1, 0, 1, 0, 9, 9}, "9", "9"}};
    for (const Case& c : cases) {
        kf = c.kf;
        count = c.count;
        Select(1);
        EXPECT_EQ(c.koeff, Text(4038)) << c.count;
        EXPECT_EQ(c.zero, Text(4037)) << c.count;
    }
}

// Jog and typed position; a second ">>" while the first move runs does nothing.
TEST_F(Calibration, JogsTheSelectedMotor) {
    ASSERT_TRUE(Open());
    Select(0); // Slit at 100 um
    Type(11071, "2.5");
    Calls().clear();
    dialog->OnCommand(6031, ui::BN_CLICKED);
    Idle(3);
    dialog->OnCommand(6030, ui::BN_CLICKED);
    Idle(3);
    EXPECT_EQ((std::vector<std::string>{"Go Slit 10250", "Go Slit 10000"}), CallsStarting("Go"));
    // Typing a position: the live refresh leaves the text while keys are pressed; Enter moves.
    QWidget* edit = dialog->GetDlgItem(6029);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    QApplication::sendEvent(edit, &press);
    Type(6029, "123.5");
    auto* commander = static_cast<IQorCommander*>(Find("Commander.Calibration"));
    clock.Advance(600);
    commander->OnUpdateCommand(-1, nullptr, nullptr);
    EXPECT_EQ("123.5", Text(6029));
    Calls().clear();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    QApplication::sendEvent(edit, &release);
    Idle(3);
    EXPECT_EQ(std::vector<std::string>{"Go Slit 12350"}, CallsStarting("Go"));
    clock.Advance(600);
    commander->OnUpdateCommand(-1, nullptr, nullptr);
    EXPECT_EQ("123.5", Text(6029)); // refreshed again from the motor

    *Param<std::uint32_t>(instrument, "NeverEnd", PARAM_UINT32) = 1;
    Calls().clear();
    dialog->OnCommand(6031, ui::BN_CLICKED);
    Idle(3);
    dialog->OnCommand(6031, ui::BN_CLICKED);
    Idle(3);
    EXPECT_EQ(1u, CallsStarting("Go").size());
}

// The linearity recorder's steps on the injected clock.
TEST_F(Calibration, LinearityRecorderSteps) {
    auto* recorder = static_cast<IQorRecorder*>(Find("Recorder.Calibration"));
    float* peaks = Param<float>(recorder, "PeakList", PARAM_FLOAT);
    float* reals = Param<float>(recorder, "RealList", PARAM_FLOAT);
    auto poll = [&] {
        std::uint32_t status = 0;
        Word a = 0;
        recorder->GetStatus(&status, &a, 0, nullptr);
        EXPECT_EQ(100, a);
        return status;
    };
    // An empty list: Done without a move.
    peaks[0] = -1;
    Calls().clear();
    recorder->Start();
    EXPECT_EQ(-100.0f, reals[0]);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(1u, poll());
        clock.Advance(100); // within 300 ms nothing happens
        EXPECT_EQ(1u, poll());
        clock.Advance(250);
    }
    EXPECT_TRUE(CallsStarting("Go").empty());
    // Initialise, then again on the first move of the recorder's life.
    EXPECT_EQ((std::vector<std::string>{"Calibrate 0 1", "Calibrate 0 1"}), CallsStarting("Calibrate"));

    // A peak beyond the limit is skipped with the message; the next one is reached and acquired
    // after the 1000 ms settle.
    peaks[0] = 2000, peaks[1] = 510, peaks[2] = -1;
    Calls().clear();
    prompts.clear();
    recorder->Start();
    const std::uint64_t slept = clock.SleptMilliseconds();
    std::uint32_t status = 1;
    for (int i = 0; i < 40 && status != 0; ++i) {
        status = poll();
        Idle(1, 350);
    }
    EXPECT_EQ(0u, status); // Acquire
    EXPECT_EQ(std::vector<std::string>{"Spectro Over Limit|Can not reach Spectro position !"}, prompts);
    EXPECT_EQ(std::vector<std::string>{"Go Spectro 51000"}, CallsStarting("Go"));
    EXPECT_EQ(1000u, clock.SleptMilliseconds() - slept);
    EXPECT_EQ(std::vector<std::string>{"Calibrate 0 1"},
              CallsStarting("Calibrate")); // no second first-move init
    double upper = 0;
    (void)upper;
}

// The list export: real, theoretical and difference, -100.00 for a peak not measured.
TEST_F(Calibration, ExportsTheLinearityListToTheClipboard) {
    ASSERT_TRUE(Open());
    auto* recorder = Find("Recorder.Calibration");
    float* peaks = Param<float>(recorder, "PeakList", PARAM_FLOAT);
    float* reals = Param<float>(recorder, "RealList", PARAM_FLOAT);
    peaks[0] = 500, reals[0] = 500.25f;
    peaks[1] = 520.5f, reals[1] = -100;
    peaks[2] = -1;
    peaks[3] = 600, reals[3] = 599.5f;
    for (int k = 4; k < 16; ++k)
        peaks[k] = -1;
    ui::SetClipboardText("old");
    dialog->OnCommand(11049, ui::BN_CLICKED);
    EXPECT_EQ("500.25\t500.00\t0.25\r\n-100.00\t520.50\t-620.50\r\n599.50\t600.00\t-0.50",
              ui::GetClipboardText());
}

// A peak table of 150 rows: the first 100 positions, sorted.
TEST_F(Calibration, ExportsTheFirstHundredPeaksSorted) {
    ASSERT_TRUE(Open());
    IQorObject* data = Spectrum("1800", "500", "", std::vector<float>(8, 0.0f));
    IQorObject* peak = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Table", "Peak", &peak, data, nullptr));
    for (std::int32_t r = 0; r < 150; ++r) {
        float p = static_cast<float>((r * 37) % 150) + 0.5f;
        std::int32_t row = r;
        static_cast<IQorTable*>(peak)->SetCell(nullptr, &row, "p", nullptr, &p, CELL_FLOAT);
    }
    K().SetActiveObject(data, 0);
    dialog->OnCommand(11067, ui::BN_CLICKED);
    std::vector<float> firstHundred;
    for (int r = 0; r < 100; ++r)
        firstHundred.push_back(static_cast<float>((r * 37) % 150) + 0.5f);
    std::sort(firstHundred.begin(), firstHundred.end());
    std::string want;
    for (float v : firstHundred) {
        char b[32];
        std::snprintf(b, sizeof b, "%0.2f\r\n", v);
        want += b;
    }
    EXPECT_EQ(want, ui::GetClipboardText());
}

// One peak measured: the copy's tables, its id in "DataID", the list refreshed by the idle hook,
// and the real position recomputed after new coefficients.
TEST_F(Calibration, LinearityPeakToListAndApply) {
    *Param<std::vector<std::uint32_t>>(Find("Spectrometer"), "Center", PARAM_UINT32 | PARAM_ARRAY) = {512};
    ASSERT_TRUE(Open());
    auto* recorder = static_cast<IQorRecorder*>(Find("Recorder.Calibration"));
    float* peaks = Param<float>(recorder, "PeakList", PARAM_FLOAT);
    float* times = Param<float>(recorder, "IntegrationTime", PARAM_FLOAT);
    std::uint32_t* ids = Param<std::uint32_t>(recorder, "DataID", PARAM_UINT32);
    for (int k = 0; k < 16; ++k)
        peaks[k] = -1;
    peaks[0] = 500, times[0] = 2;
    std::vector<float> axis(1024);
    for (int i = 0; i < 1024; ++i)
        axis[static_cast<std::size_t>(i)] = 480 + 0.05f * static_cast<float>(i);
    IQorObject* data = Spectrum("1800", "500", "", axis);
    std::vector<float> values(1024, 10.0f);
    values[520] = 1000, values[600] = 5000; // the second lies outside the window around the centre
    static_cast<IQorDataMatrix*>(data)->SetBlock(0, values.data(), 1024, 0, ELEM_FLOAT);
    recorder->Start();
    ASSERT_EQ(kOk, recorder->UpdateData(0, data, nullptr, nullptr, 0, nullptr));
    ASSERT_EQ(kOk, recorder->UpdateData(3, data, nullptr, nullptr, 0, nullptr));
    std::uint32_t status = 0;
    for (int i = 0; i < 3; ++i) {
        clock.Advance(350);
        recorder->GetStatus(&status, nullptr, 0, nullptr);
    }
    ASSERT_NE(0u, ids[0]);
    std::int32_t id = static_cast<std::int32_t>(ids[0]);
    IQorObject* copy = nullptr;
    ASSERT_EQ(kOk, K().LookupObject(nullptr, nullptr, &id, &copy, nullptr, nullptr));
    const char* title = nullptr;
    K().GetObjectInfo(copy, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ("Linearity_0", title);
    IQorObject* peak = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table", "Peak", nullptr, &peak, copy, nullptr));
    std::int32_t row = 0;
    float p = 0, w = 0, a = 0;
    double step = 0;
    const char* formula = nullptr;
    auto* t = static_cast<IQorTable*>(peak);
    t->GetCell(nullptr, &row, "p", nullptr, &p, CELL_FLOAT);
    t->GetCell(nullptr, &row, "w", nullptr, &w, CELL_FLOAT);
    t->GetCell(nullptr, &row, "a", nullptr, &a, CELL_FLOAT);
    t->GetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_TEXT);
    t->GetCell(nullptr, &row, "pStep", nullptr, &step, CELL_DOUBLE);
    EXPECT_FLOAT_EQ(axis[520], p);
    EXPECT_FLOAT_EQ(0.05f, w);
    EXPECT_EQ(1000.0f, a);
    EXPECT_STREQ("GaussLoren()", formula);
    EXPECT_EQ(50000, step);
    EXPECT_EQ("500", AcqCell(copy, "pTh", "Value"));
    EXPECT_EQ("520", AcqCell(copy, "pPix", "Value"));
    EXPECT_EQ("50000", AcqCell(copy, "pStep", "Value"));
    EXPECT_EQ("2", AcqCell(copy, "Exposition", "Value"));
    EXPECT_EQ("500.000000", AcqCell(copy, "Spectro", "Value"));

    // The idle hook shows the list (the run set "LinearityLaunch").
    auto* commander = static_cast<IQorCommander*>(Find("Commander.Calibration"));
    clock.Advance(600);
    std::int32_t state = 0;
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_EQ(IDLE_KEEP, state & IDLE_KEEP);
    char text[32];
    std::snprintf(text, sizeof text, "%0.2f", static_cast<double>(axis[520]));
    EXPECT_EQ(text, Text(11004));
    std::snprintf(text, sizeof text, "%0.2f", static_cast<double>(axis[520] - 500.0f));
    EXPECT_EQ(text, Text(11008));

    // New coefficients: the real value is the new axis at the stored pixel, the difference
    // against the Theor text.
    Type(11000, "500.00");
    Apply("1", "1");
    const float real = static_cast<float>(499 + (522 - 512.5) * 0.05);
    std::snprintf(text, sizeof text, "%0.2f", static_cast<double>(real));
    EXPECT_EQ(text, Text(11004));
    std::snprintf(text, sizeof text, "%0.2f", static_cast<double>(real) - 500.0);
    EXPECT_EQ(text, Text(11008));
}

// The list and the increment: shown at opening, stored only by OK.
TEST_F(Calibration, OkStoresTheListAndTheIncrement) {
    auto* recorder = Find("Recorder.Calibration");
    float* peaks = Param<float>(recorder, "PeakList", PARAM_FLOAT);
    float* times = Param<float>(recorder, "IntegrationTime", PARAM_FLOAT);
    for (int k = 0; k < 16; ++k)
        peaks[k] = -1, times[k] = -1;
    peaks[0] = 500, times[0] = 2, peaks[1] = -3, times[1] = 4;
    double* increment = Param<double>(Find("Commander.Calibration"), "Increment", PARAM_DOUBLE);
    ASSERT_TRUE(Open());
    EXPECT_EQ("500.00", Text(11000));
    EXPECT_EQ("2.000", Text(11050));
    EXPECT_EQ("", Text(11001));
    EXPECT_EQ("4.000", Text(11051));
    EXPECT_EQ("1", Text(11071));
    Type(11071, "5");
    dialog->OnCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_EQ(1.0, *increment);
    ASSERT_TRUE(Open());
    Type(11071, "5");
    Type(11001, "520.5");
    Type(11051, "");
    Type(11002, "600");
    dialog->OnCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(5.0, *increment);
    EXPECT_EQ(500.0f, peaks[0]);
    EXPECT_EQ(520.5f, peaks[1]);
    EXPECT_EQ(600.0f, peaks[2]);
    EXPECT_EQ(-1.0f, peaks[3]);
    EXPECT_EQ(2.0f, times[0]);
    EXPECT_EQ(1.0f, times[1]); // a peak without a time gets 1
    EXPECT_EQ(1.0f, times[2]);
    EXPECT_EQ(-1.0f, times[3]);
    EXPECT_EQ(0u,
              *Param<std::uint32_t>(Find("Commander.Calibration"), "SpectroCalibrationLaunch", PARAM_UINT32));
}

// The triple spectrometer's recorder: the window around the centre without the area's first
// pixel, the theoretical position in the "Peak" table, no "Acq" rows and no title.
TEST_F(Calibration, TripleRecorderLastData) {
    *Param<std::vector<std::uint32_t>>(Find("Spectrometer"), "Center", PARAM_UINT32 | PARAM_ARRAY) = {512};
    auto* recorder = static_cast<IQorRecorder*>(Find("Recorder.InstrumentCalibration"));
    float* peaks = Param<float>(recorder, "PeakList", PARAM_FLOAT);
    peaks[0] = 510.5f;
    std::vector<float> axis(1024);
    for (int i = 0; i < 1024; ++i)
        axis[static_cast<std::size_t>(i)] = 480 + 0.05f * static_cast<float>(i);
    IQorObject* data = Spectrum("1800", "500", "", axis);
    std::vector<float> values(1024, 10.0f);
    values[520] = 1000, values[561] = 2000; // 561 lies inside this window only
    static_cast<IQorDataMatrix*>(data)->SetBlock(0, values.data(), 1024, 0, ELEM_FLOAT);
    recorder->Start();
    ASSERT_EQ(kOk, recorder->UpdateData(0, data, nullptr, nullptr, 0, nullptr));
    ASSERT_EQ(kOk, recorder->UpdateData(3, data, nullptr, nullptr, 0, nullptr));
    std::uint32_t status = 0;
    recorder->GetStatus(&status, nullptr, 0, nullptr); // the fit is gone: the copy is kept
    std::uint32_t* ids = Param<std::uint32_t>(recorder, "DataID", PARAM_UINT32);
    std::int32_t id = static_cast<std::int32_t>(ids[0]);
    IQorObject* copy = nullptr;
    ASSERT_EQ(kOk, K().LookupObject(nullptr, nullptr, &id, &copy, nullptr, nullptr));
    const char* title = nullptr;
    K().GetObjectInfo(copy, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STRNE("Linearity_0", title ? title : "");
    IQorObject* peak = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table", "Peak", nullptr, &peak, copy, nullptr));
    std::int32_t row = 0;
    float p = 0, theory = 0;
    double step = -1;
    auto* t = static_cast<IQorTable*>(peak);
    t->GetCell(nullptr, &row, "p", nullptr, &p, CELL_FLOAT);
    t->GetCell(nullptr, &row, "pTh", nullptr, &theory, CELL_FLOAT);
    EXPECT_FLOAT_EQ(axis[561], p);
    EXPECT_EQ(510.5f, theory);
    EXPECT_TRUE(Failed(t->GetCell(nullptr, &row, "pStep", nullptr, &step, CELL_DOUBLE)));
    EXPECT_EQ("<none>", AcqCell(copy, "pTh", "Value"));
}

// The intensity ratios of the active area's spectra against the active one.
TEST_F(Calibration, IntensityRatios) {
    ASSERT_TRUE(Open());
    IQorArea* area = NewArea();
    IQorObject* spectra[3];
    const float tops[3] = {100, 200, 50};
    for (int i = 0; i < 3; ++i) {
        spectra[i] = Spectrum("1800", "500", "", std::vector<float>(8, 0.0f));
        std::vector<float> v(8, 1.0f);
        v[3] = tops[i];
        static_cast<IQorDataMatrix*>(spectra[i])->SetBlock(0, v.data(), 8, 0, ELEM_FLOAT);
        area->AddData(spectra[i], nullptr);
    }
    K().SetActiveArea(area);
    K().SetActiveObject(spectra[1], 0);
    auto* commander = static_cast<IQorCommander*>(Find("Commander.Calibration"));
    clock.Advance(600);
    commander->OnUpdateCommand(-1, nullptr, nullptr);
    // The active spectrum is the reference; the first of the list takes its place.
    EXPECT_EQ("200.00", Text(4150));
    EXPECT_EQ("50.00", Text(4151));
    EXPECT_EQ("25.00", Text(4152));
    EXPECT_EQ("", Text(4153));
}

// The triple spectrometer's dialog: Zero read-only in the fixed calibration mode, but Apply still
// sends the Zero shown; "Show Diode".
TEST_F(Calibration, InstrumentCalibrationDialog) {
    Find("Controller.Q83500");
    auto& kf = *Param<std::vector<double>>(instrument, "Kf", PARAM_DOUBLE | PARAM_ARRAY);
    kf = {1, 0, 1, 0, 1.001, 0.25};
    ASSERT_TRUE(Open("Commander.InstrumentCalibration", 13000));
    EXPECT_FALSE(ui::IsWindowEnabled(dialog->GetDlgItem(4037)));
    EXPECT_TRUE(ui::IsWindowEnabled(dialog->GetDlgItem(4038)));
    EXPECT_EQ("1800", Text(4055));
    Calls().clear();
    Type(4038, "1.002");
    dialog->OnCommand(4080, ui::BN_CLICKED);
    EXPECT_EQ("SetKf Spectro 2 2 1.002 0.25", CallsStarting("SetKf").front());
    const std::string log = ReadFile(LogPath());
    EXPECT_NE(std::string::npos, log.find(",Guest,AutoCalibration,1800,0.25,1.002,0,\r\n")) << log;
    Calls().clear();
    dialog->OnCommand(13001, ui::BN_CLICKED);
    EXPECT_EQ((std::vector<std::string>{"Calibrate 0 8", "Go Shutter1 0"}), Calls());
    const std::string out = sim::TestOutputPath("calibration_13000.png");
    if (!out.empty()) dialog->window()->grab().save(QString::fromStdString(out));
    // Opening again while open only shows it.
    ui::Dialog* first = dialog;
    ASSERT_TRUE(Open("Commander.InstrumentCalibration", 13000));
    EXPECT_EQ(first, dialog);
}

// On a screen too small for the whole of "Calibration Property" the groups scroll above the
// buttons: the first and the last row of the linearity list (theory and time), the Apply of the
// motor calibration and the peak list's Export each come into view inside the window, and the
// controls this dialog hides stay hidden; nothing scrolls sideways.
void ExpectEveryRowReachable(ui::Dialog* dialog) {
    QWidget* w = dialog->window();
    for (int hidden : {4100, 11072, 4056})
        EXPECT_FALSE(dialog->GetDlgItem(hidden)->isVisibleTo(w)) << hidden;
    for (int id : {11000, 11050, 11039, 11065, 4080, 11067}) {
        QWidget* c = dialog->GetDlgItem(id);
        ASSERT_TRUE(c) << id;
        EXPECT_TRUE(c->isVisibleTo(w)) << id;
        QScrollArea* area = nullptr;
        for (QWidget* p = c->parentWidget(); p && p != w && !area; p = p->parentWidget())
            area = qobject_cast<QScrollArea*>(p);
        const QRect room =
            area ? QRect(area->viewport()->mapTo(w, QPoint(0, 0)), area->viewport()->size()) : w->rect();
        if (area) area->ensureWidgetVisible(c, 0, 0);
        EXPECT_TRUE(room.contains(QRect(c->mapTo(w, QPoint(0, 0)), c->size()))) << id;
        if (area) EXPECT_EQ(0, area->horizontalScrollBar()->maximum()) << id;
    }
}

// The layout audit of "Calibration Property" (11000) and "Instrument Calibration" (13000) with
// the fixture's coefficients; each is destroyed after the check, so that its commander builds it
// anew at the larger font.
TEST_F(Calibration, LayoutAuditCalibrationDialogsFitTheirTexts) {
    Find("Controller.Q83500");
    auto& kf = *Param<std::vector<double>>(instrument, "Kf", PARAM_DOUBLE | PARAM_ARRAY);
    kf = {1, 0, 1.5, 2, 0.999873456, -1234.25};
    ui::audit::LayoutAudit audit("calibration");
    const std::pair<const char*, std::uint32_t> dialogs[] = {{"Commander.Calibration", 11000},
                                                             {"Commander.InstrumentCalibration", 13000}};
    for (const auto& [commander, id] : dialogs) {
        audit.Window(std::to_string(id), {},
                     [&, commander = commander, id = id](const ui::audit::LayoutAudit::Check& check) {
                         ASSERT_TRUE(Open(commander, id));
                         check(dialog->window());
                         if (id == 11000) ExpectEveryRowReachable(dialog);
                         dialog->DestroyWindow();
                         dialog = nullptr;
                         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                     });
    }
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::acqtest
