// The shipped program on the configuration it ships, as a Raman user finds it: the instrument
// is complete (emulated CCD, spectrograph with its laser, gratings and objectives, XYZ stage,
// video), a spectrum's x axis follows the spectrograph's centre and grating, and the stage's
// axes map a 3 x 3 grid set up in Mapping Properties; peaks are searched and fitted from the
// peak panel, and a changed spectrum is saved when its window closes with Yes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/os/text.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;

// A responder that gives `path` to the file prompt of `kind` (Save As, Print) and acknowledges
// boxes.
ui::Responder AnswerWith(ui::Prompt::Kind kind, const std::string& path) {
    return [kind, path](ui::Prompt& p) {
        if (p.kind == kind) {
            p.path = path;
            return ui::IDOK;
        }
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    };
}

class LabDay : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = sim::CopyProgramFolder(tree_);
        ::setenv("QOR_DATA", (folder_ + "/data").c_str(), 1);
        os::reg::DropCache();
        com::SetProgramFolder(folder_);
        ui::PromptService::clearLog();
        // "Detector not found, emulating.." and the like are acknowledged.
        ui::PromptService::setResponder(&Acknowledge);
        run_ = std::make_unique<app::test::AppRun>(folder_, std::vector<std::string>{"Multi"});
        ASSERT_TRUE(run_->started);
        k_ = run_->app->kernel();
        Idle(10);
    }
    static int Acknowledge(ui::Prompt& p) { return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1; }
    void TearDown() override {
        if (run_) run_->exit();
        ui::PromptService::setResponder(nullptr);
    }
    void Idle(int passes) {
        for (int i = 0; i < passes; ++i)
            app::test::TestApp().runIdleOnce();
    }
    // File > Print into the PDF file `pdf` (the print dialog's file output); a file there before
    // is removed first.
    void PrintToPdf(const std::string& pdf) {
        std::filesystem::remove(pdf);
        ui::PromptService::setResponder(AnswerWith(ui::Prompt::Print, pdf));
        EXPECT_TRUE(ui::SendCommand(57607));
        Idle(3);
        ui::PromptService::setResponder(&Acknowledge);
    }
    bool Busy(std::int32_t mask) {
        std::int32_t busy = 0;
        k_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & mask) != 0;
    }
    void WaitMoves() {
        for (int i = 0; i < 20000 && Busy(2); ++i)
            Idle(1);
    }
    bool Motor(const char* name, double* value = nullptr, std::string* unit = nullptr) {
        double v = 0;
        const char* u = nullptr;
        if (Failed(k_->GetMotorPosition(name, &v, &u, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                        nullptr, 0, nullptr)))
            return false;
        if (value) *value = v;
        if (unit) *unit = u ? u : "";
        return true;
    }
    void* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(k_->GetParam(owner, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return p;
    }
    // File > Open of `path`: the data object it opened (the active one), null when none.
    IQorObject* Reopen(const std::string& path) {
        const char* text = path.c_str();
        EXPECT_EQ(k_->OnCommand(57631, &text), kOk);
        Idle(5);
        IQorObject* opened = nullptr;
        EXPECT_EQ(k_->GetActiveObject(&opened, nullptr, "DataMatrix"), kOk);
        return opened;
    }
    // Whether the data is marked modified (its information word 0); true when it cannot tell.
    static bool Modified(IQorObject* data) {
        InfoBlock* info = nullptr;
        if (!data || !Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) || !info)
            return true;
        return info->words[0] != 0;
    }
    // A spectrum acquisition from the acquisition commander (its command 2); the new data object.
    IQorDataMatrix* Acquire() {
        IQorObject* commander = nullptr;
        EXPECT_EQ(k_->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
        if (!commander) return nullptr;
        const std::size_t before = k_->ObjectCount();
        static_cast<IQorCommander*>(commander)->OnCommand(2, nullptr);
        for (int i = 0; i < 20000 && Busy(8); ++i)
            Idle(1);
        Idle(3);
        for (std::size_t row = k_->ObjectCount(); row-- > before;) {
            IQorObject* o = k_->ObjectAt(row);
            const char* name = nullptr;
            if (o &&
                Succeeded(
                    k_->GetObjectInfo(o, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr)) &&
                name && std::string(name) == "DataMatrix")
                return static_cast<IQorDataMatrix*>(o);
        }
        return nullptr;
    }
    // The values of one spectrum (block) of the data, the first by default.
    static std::vector<float> Values(IQorDataMatrix* d, std::int32_t block = 0) {
        const void* v = nullptr;
        std::int32_t n = 0;
        if (!d || Failed(d->GetBlock(block, &v, &n, ELEM_FLOAT)) || !v || n <= 0) return {};
        const auto* f = static_cast<const float*>(v);
        return std::vector<float>(f, f + n);
    }
    // A treatment of a commander (its function number) on the data, run by the data module's
    // treatment runner as the GUI runs it.
    void Treat(const char* commander, std::int32_t function, IQorDataMatrix* data) {
        IQorObject* c = nullptr;
        ASSERT_EQ(k_->FindObject(commander, nullptr, &c, nullptr, nullptr), kOk);
        IQorObject* t = nullptr;
        ASSERT_EQ(
            k_->CreateObject("Process.Treater", nullptr, &t, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        std::int32_t id = 0;
        k_->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(static_cast<IQorProcess*>(t)->Start(static_cast<Word>(function), 0, c,
                                                      reinterpret_cast<Word>(&id), 0, 0),
                  kOk);
        for (int i = 0; i < 2000 && Busy(0xFF); ++i)
            Idle(1);
        Idle(3);
    }
    // The peak panel that module command 0 of the treatment tool bar opens, and a push of one
    // of its buttons (the treatment it starts runs to its end).
    static QWidget* PeakPanel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Peaks") return w;
        return nullptr;
    }
    void Push(QWidget* panel, const QString& text) {
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : panel->findChildren<QAbstractButton*>())
            if (b->text().remove('&') == text) button = b;
        ASSERT_NE(button, nullptr) << text.toStdString();
        ASSERT_TRUE(button->isEnabled()) << text.toStdString();
        button->click();
        Idle(2);
        for (int i = 0; i < 2000 && Busy(0xFF); ++i)
            Idle(1);
        Idle(3);
    }
    // The rows of the data's peak table: each row's p, w and a.
    std::vector<std::array<float, 3>> Peaks(IQorDataMatrix* d) {
        IQorObject* t = nullptr;
        std::vector<std::array<float, 3>> out;
        if (Failed(k_->LookupObject("Table", "Peak", nullptr, &t, d, nullptr)) || !t) return out;
        auto* table = static_cast<IQorTable*>(t);
        std::int32_t rows = 0;
        table->GetSize(&rows, nullptr);
        for (std::int32_t row = 0; row < rows; ++row) {
            std::array<float, 3> v{NAN, NAN, NAN};
            const char* names[] = {"p", "w", "a"};
            for (std::size_t c = 0; c < 3; ++c)
                table->GetCell(nullptr, &row, names[c], nullptr, &v[c], CELL_FLOAT);
            out.push_back(v);
        }
        return out;
    }
    // The first and last value of the spectral (last) axis, and its title.
    static std::pair<double, double> Axis(IQorDataMatrix* d, std::string* title = nullptr) {
        std::int32_t n = 0;
        const std::int32_t* sizes = nullptr;
        if (!d || Failed(d->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) || n < 1) return {0, 0};
        const std::int32_t axis = n - 1;
        double a = 0, b = 0;
        d->GetAxisValue(axis, 0, &a, 0, ELEM_DOUBLE);
        d->GetAxisValue(axis, sizes[axis] - 1, &b, 0, ELEM_DOUBLE);
        if (title) {
            const void* values = nullptr;
            std::int32_t count = 0;
            const char* t = nullptr;
            d->GetAxis(axis, &values, &count, &t, nullptr, nullptr, 0, ELEM_DOUBLE);
            *title = t ? t : "";
        }
        return {std::min(a, b), std::max(a, b)};
    }

    // The laser line the Laser box of the instrument bar shows (its list's current entry); 0
    // when no such box is shown.
    double ShownLaser() {
        auto* frame = static_cast<QWidget*>(run_->app->frame()->window());
        for (QGroupBox* box : frame->findChildren<QGroupBox*>()) {
            if (box->title().remove('&') != "Laser" || !box->parentWidget()) continue;
            for (QComboBox* list : box->parentWidget()->findChildren<QComboBox*>())
                if (list->isVisibleTo(box->parentWidget()) && !list->currentText().isEmpty())
                    return std::strtod(list->currentText().toStdString().c_str(), nullptr); // "632.81 nm"
        }
        return 0;
    }
    // The text of one row of a data's acquisition table ("" when missing).
    std::string AcqCell(IQorObject* data, const char* row, const char* column = "Value") {
        IQorObject* t = nullptr;
        if (Failed(k_->LookupObject("Table", "Acq", nullptr, &t, data, nullptr)) || !t) return {};
        const char* text = nullptr;
        if (Failed(static_cast<IQorTable*>(t)->GetCell(row, nullptr, column, nullptr, &text, CELL_TEXT)) ||
            !text)
            return {};
        return text;
    }

    sim::PluginTree tree_{"lab-day"};
    std::string folder_;
    std::unique_ptr<app::test::AppRun> run_;
    HostKernel* k_ = nullptr;
};

// Every button of the toolbars says what it does when the pointer rests on it: the tip the
// frame shows for it is not empty.
TEST_F(LabDay, EveryToolbarButtonHasATip) {
    ui::MainFrame* frame = run_->app->frame();
    ASSERT_NE(frame, nullptr);
    std::vector<std::string> without;
    int buttons = 0;
    for (QToolBar* bar : frame->bands())
        for (QToolButton* b : bar->findChildren<QToolButton*>()) {
            const QAction* a = b->defaultAction();
            const int id = a ? a->property("qorId").toInt() : 0;
            if (!id) continue;
            ++buttons;
            // As the pointer resting on it asks for it.
            QHelpEvent rest(QEvent::ToolTip, QPoint(2, 2), b->mapToGlobal(QPoint(2, 2)));
            QCoreApplication::sendEvent(b, &rest);
            const std::string tip = frame->hooks().commandText(id, 1);
            if (tip.empty() || QToolTip::text().toStdString() != tip)
                without.push_back(std::to_string(id) + " (" + bar->windowTitle().toStdString() + ")");
            QToolTip::hideText();
        }
    EXPECT_GT(buttons, 0);
    EXPECT_TRUE(without.empty()) << [&] {
        std::string s;
        for (const auto& w : without)
            s += w + "\n";
        return s;
    }();
}

TEST_F(LabDay, TheShippedConfigurationIsACompleteEmulatedInstrument) {
    // Every part of the instrument answers by its motor names.
    for (const char* m : {"Spectro", "Laser", "Grating", "Objective", "x", "y", "z"})
        EXPECT_TRUE(Motor(m)) << m;
    // The laser the conversions use is the line the Laser box shows, one of the lines the
    // laser list holds.
    double laser = 0;
    ASSERT_TRUE(Motor("Laser", &laser));
    const double shownLaser = ShownLaser();
    EXPECT_EQ(laser, shownLaser);
    IQorObject* laserController = nullptr;
    ASSERT_EQ(k_->GetMotorPosition("Laser", nullptr, nullptr, nullptr, 0, nullptr, &laserController, nullptr,
                                   nullptr, 0, nullptr),
              kOk);
    const auto* lines =
        static_cast<std::vector<double>*>(Param(laserController, "Value", PARAM_DOUBLE | PARAM_ARRAY));
    ASSERT_NE(lines, nullptr);
    EXPECT_NE(std::find(lines->begin(), lines->end(), laser), lines->end()) << laser;
    IQorObject* video = nullptr;
    EXPECT_EQ(k_->LookupObject("Video.Emul", nullptr, nullptr, &video, nullptr, nullptr), kOk);

    // At start the spectrograph stands where its last position was kept (the shipped instrument:
    // a centre in the visible, above the laser line): the bottom bar shows it (no "???", not
    // referenced), and the first spectrum, taken before any move, has its axis in the unit the
    // template asks, around it.
    double centre = 0;
    const char* centreUnit = nullptr;
    std::uint32_t state = 0;
    ASSERT_EQ(k_->GetMotorPosition("Spectro", &centre, &centreUnit, nullptr, MOVE_KIND_VALUE, nullptr,
                                   nullptr, nullptr, &state, 0, nullptr),
              kOk);
    EXPECT_EQ(state & 2u, 0u) << "the spectrograph is not referenced";
    const std::string spectroUnit = centreUnit ? centreUnit : "";
    EXPECT_EQ(spectroUnit, "nm");
    EXPECT_TRUE(centre > 400 && centre < 900) << centre;
    EXPECT_GT(centre, laser) << "the spectrograph starts on the anti-Stokes side of the laser line";
    for (QLineEdit* edit : static_cast<QWidget*>(run_->app->frame()->window())->findChildren<QLineEdit*>())
        if (edit->isVisible()) EXPECT_NE(edit->text().toStdString(), "???");
    std::vector<double> nmAxis;
    for (const char* view : {"nm", "1/cm"}) {
        k_->SetViewUnit(view, 0);
        Idle(3);
        IQorDataMatrix* taken = Acquire();
        ASSERT_NE(taken, nullptr) << view;
        const void* axisValues = nullptr;
        std::int32_t axisCount = 0;
        const char* axisUnit = nullptr;
        ASSERT_EQ(taken->GetAxis(0, &axisValues, &axisCount, nullptr, nullptr, &axisUnit, 0, ELEM_DOUBLE),
                  kOk);
        EXPECT_STREQ(axisUnit, view);
        double c = centre;
        ASSERT_EQ(k_->ConvertUnit(&c, spectroUnit.c_str(), 1, 1, 0, 0, view), kOk);
        const auto [f0, f1] = Axis(taken);
        EXPECT_TRUE(f0 < c && c < f1) << view << ": " << f0 << " " << c << " " << f1;
        // In nm a visible window; as a Raman shift from the laser line, within the shifts a
        // Raman spectrum shows.
        const double low = std::string(view) == "nm" ? 300 : -3000,
                     high = std::string(view) == "nm" ? 1000 : 6000;
        EXPECT_TRUE(f0 > low && f1 < high) << view << ": " << f0 << " " << f1;
        // A Raman user starts on the Stokes side of the laser line: the whole first window is a
        // positive shift.
        if (std::string(view) == "1/cm") EXPECT_GT(std::min(f0, f1), 0) << f0 << " " << f1;
        // Point by point, the Raman shift is the one the shown laser line gives for the
        // wavelength the same pixel had in nm.
        std::vector<double> points(static_cast<std::size_t>(axisCount));
        for (std::int32_t i = 0; i < axisCount; ++i)
            taken->GetAxisValue(0, i, &points[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE);
        if (std::string(view) == "nm") {
            nmAxis = points;
            continue;
        }
        ASSERT_EQ(points.size(), nmAxis.size());
        for (std::size_t i = 0; i < points.size(); i += 37)
            EXPECT_NEAR(points[i], 1e7 / shownLaser - 1e7 / nmAxis[i], 0.1)
                << i << " at " << nmAxis[i] << " nm";
    }

    // The spectrograph's centre moves the axis of the next spectrum.
    k_->SetViewUnit("nm", 0);
    ASSERT_EQ(k_->MoveMotor("Spectro", 600, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    WaitMoves();
    IQorDataMatrix* first = Acquire();
    ASSERT_NE(first, nullptr);
    const auto [a0, a1] = Axis(first);
    EXPECT_LT(a0, 600);
    EXPECT_GT(a1, 600);
    EXPECT_NEAR((a0 + a1) / 2, 600, 5);
    ASSERT_EQ(k_->MoveMotor("Spectro", 700, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    WaitMoves();
    IQorDataMatrix* second = Acquire();
    ASSERT_NE(second, nullptr);
    const auto [b0, b1] = Axis(second);
    EXPECT_NEAR((b0 + b1) / 2, 700, 5) << b0 << " " << b1;
    // A spectrum asked for while the spectrograph is still on its way is taken where it arrives.
    ASSERT_EQ(k_->MoveMotor("Spectro", 650, "nm", MOVE_KIND_VALUE, 0), kOk);
    ASSERT_TRUE(Busy(2));
    IQorDataMatrix* underway = Acquire();
    ASSERT_NE(underway, nullptr);
    const auto [u0, u1] = Axis(underway);
    EXPECT_NEAR((u0 + u1) / 2, 650, 5) << u0 << " " << u1;
    EXPECT_FALSE(Busy(2));
    ASSERT_EQ(k_->MoveMotor("Spectro", 700, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    WaitMoves();

    // Another grating: another dispersion, so another width around the same centre.
    std::int32_t grating = 0;
    ASSERT_EQ(k_->GetMotorPosition("Grating", nullptr, nullptr, &grating, MOVE_KIND_VALUE, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr),
              kOk);
    ASSERT_EQ(k_->MoveMotor("Grating", grating == 0 ? 1 : 0, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0),
              kOk);
    WaitMoves();
    IQorDataMatrix* third = Acquire();
    ASSERT_NE(third, nullptr);
    const auto [c0, c1] = Axis(third);
    EXPECT_GT(std::abs((c1 - c0) - (b1 - b0)), 1) << (c1 - c0) << " " << (b1 - b0);

    // Two baseline corrections, then Edit > Undo twice (the menu's command, as Ctrl+Z sends it):
    // the spectrum is back bit for bit.
    const std::vector<float> acquired = Values(second);
    ASSERT_FALSE(acquired.empty());
    Treat("Commander.Baseline", 0, second);
    const std::vector<float> once = Values(second);
    EXPECT_NE(once, acquired);
    Treat("Commander.Baseline", 0, second);
    EXPECT_TRUE(ui::SendCommand(57643));
    Idle(2);
    EXPECT_EQ(Values(second), once);
    EXPECT_TRUE(ui::SendCommand(57643));
    Idle(2);
    EXPECT_EQ(Values(second), acquired);
    EXPECT_TRUE(ui::SendCommand(57644)); // Redo
    Idle(2);
    EXPECT_EQ(Values(second), once);

    // Raman shift: the spectrum's axis in the unit the view asks, 1/cm from the laser line.
    k_->SetViewUnit("1/cm", 0);
    Idle(3);
    IQorDataMatrix* shift = Acquire();
    ASSERT_NE(shift, nullptr);
    const void* values = nullptr;
    std::int32_t count = 0;
    const char* unit = nullptr;
    ASSERT_EQ(shift->GetAxis(0, &values, &count, nullptr, nullptr, &unit, 0, ELEM_DOUBLE), kOk);
    EXPECT_STREQ(unit, "1/cm");
    const auto [s0, s1] = Axis(shift);
    EXPECT_TRUE(std::isfinite(s0) && std::isfinite(s1) && s1 > s0) << s0 << " " << s1;
    EXPECT_GT(std::abs(s0 - c0), 1) << "the axis stayed in nm";
    const std::string picture = sim::TestOutputPath("lab_day.png");
    if (!picture.empty()) run_->app->frame()->grab(picture);

    // Peak search and fit on the Raman spectrum from the peak panel (the treatment tool bar's
    // peak button): the search finds its bands on the axis, the fit gives finite parameters and
    // leaves the measured values as they are; Undo takes the fit back. Closing the changed
    // spectrum's window and answering Yes saves it through Save As, and the file reads back.
    IQorDataMatrix* spectrum = shift;
    const std::vector<float> measured = Values(spectrum);
    ASSERT_FALSE(measured.empty());
    const double x0 = s0, x1 = s1;

    IQorObject* commander = nullptr;
    ASSERT_EQ(k_->FindObject("Commander.Peak", nullptr, &commander, nullptr, nullptr), kOk);
    static_cast<IQorCommander*>(commander)->OnCommand(0, nullptr);
    Idle(3);
    QWidget* panel = PeakPanel();
    ASSERT_NE(panel, nullptr);
    auto* function = panel->findChild<QComboBox*>();
    ASSERT_NE(function, nullptr);
    function->setCurrentText("Gauss()");

    ASSERT_NO_FATAL_FAILURE(Push(panel, "Search"));
    const auto found = Peaks(spectrum);
    ASSERT_GE(found.size(), 1u);
    EXPECT_LE(found.size(), measured.size() / 8); // bands, not every point
    for (const auto& [p, w, a] : found) {
        EXPECT_TRUE(p >= x0 && p <= x1) << p << " outside " << x0 << " " << x1;
        EXPECT_TRUE(std::isfinite(w) && w > 0) << w;
    }
    EXPECT_EQ(Values(spectrum), measured);

    ASSERT_NO_FATAL_FAILURE(Push(panel, "Fit"));
    const auto fitted = Peaks(spectrum);
    ASSERT_EQ(fitted.size(), found.size());
    for (const auto& row : fitted)
        for (const float v : row)
            EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_NE(fitted, found) << "the fit moved nothing";
    EXPECT_EQ(Values(spectrum), measured);

    // Edit > Undo takes the fit back: the table holds the search's values again.
    EXPECT_TRUE(ui::SendCommand(57643));
    Idle(2);
    EXPECT_EQ(Peaks(spectrum), found);
    EXPECT_EQ(Values(spectrum), measured);
    EXPECT_TRUE(ui::SendCommand(57644));
    Idle(2);
    EXPECT_EQ(Peaks(spectrum), fitted);

    // Close the spectrum's window: "Save changes to ...?" Yes, then Save As into the test folder.
    // (The answers' state outlives this scope: an assertion that ends the test early leaves the
    // responder in place for the exit.)
    struct Answers {
        std::string path;
        std::vector<std::string> asked;
        bool saveAs = false;
    };
    const auto answers = std::make_shared<Answers>();
    answers->path = folder_ + "/lab-day-peaks.qor";
    const std::string& path = answers->path;
    const std::vector<std::string>& asked = answers->asked;
    const bool& saveAs = answers->saveAs;
    std::filesystem::remove(path);
    ui::PromptService::setResponder([answers](ui::Prompt& p) {
        if (p.kind == ui::Prompt::FileSave) {
            answers->saveAs = true;
            p.path = answers->path;
            return ui::IDOK;
        }
        if (p.kind == ui::Prompt::MessageBox) {
            answers->asked.push_back(p.text);
            return p.text.rfind("Save changes to ", 0) == 0 ? ui::IDYES : ui::IDOK;
        }
        return -1;
    });
    auto* mdi = static_cast<QMdiArea*>(run_->app->frame()->mdiArea());
    QMdiSubWindow* window = mdi->activeSubWindow();
    ASSERT_NE(window, nullptr);
    const auto windows = mdi->subWindowList().size();
    window->close();
    Idle(5);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().rfind("Save changes to ", 0), 0u) << asked.front();
    EXPECT_EQ(asked.front().find("DataMatrix"), std::string::npos) << asked.front();
    EXPECT_TRUE(saveAs);
    EXPECT_EQ(mdi->subWindowList().size(), windows - 1);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));

    // The file reads back: the same values and the fitted peaks, not marked modified.
    IQorObject* reopened = Reopen(path);
    ASSERT_NE(reopened, nullptr);
    auto* back = static_cast<IQorDataMatrix*>(reopened);
    EXPECT_EQ(Values(back), measured);
    EXPECT_EQ(Peaks(back), fitted);
    EXPECT_FALSE(Modified(reopened)) << "reopened as modified";
    const std::string peaks = sim::TestOutputPath("lab_day_peaks.png");
    if (!peaks.empty()) run_->app->frame()->grab(peaks);
    ui::PromptService::setResponder(&Acknowledge);
}

// What the files and the report say about the instrument is what its windows show: the laser
// line in nm, slit and hole in um, the spectrograph's centre in the spectrum's unit, grating
// and objective by name; never motor steps or list indexes. Laser, slit and hole are set to
// other values than they start with; the spectrum is saved in the native, SPC and TIFF-based
// formats, each reopened, and printed to PDF.
TEST_F(LabDay, TheFilesAndTheReportRecordWhatTheUserSet) {
    const double setLaser = 441.6, setSlit = 150, setHole = 500;
    ASSERT_EQ(k_->MoveMotor("Laser", setLaser, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    ASSERT_EQ(k_->MoveMotor("Slit", setSlit, "µm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    ASSERT_EQ(k_->MoveMotor("Hole", setHole, "µm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    WaitMoves();
    Idle(3);
    // What the windows show (a slit moves by whole steps: near the value asked).
    double laser = 0, slit = 0, hole = 0, centre = 0, objectiveValue = 0;
    std::string slitUnit, holeUnit;
    ASSERT_TRUE(Motor("Laser", &laser));
    ASSERT_TRUE(Motor("Slit", &slit, &slitUnit));
    ASSERT_TRUE(Motor("Hole", &hole, &holeUnit));
    ASSERT_TRUE(Motor("Spectro", &centre));
    ASSERT_TRUE(Motor("Objective", &objectiveValue));
    EXPECT_EQ(laser, setLaser);
    EXPECT_EQ(ShownLaser(), setLaser);
    EXPECT_NEAR(slit, setSlit, 1);
    EXPECT_NEAR(hole, setHole, 1);
    EXPECT_EQ(slitUnit, "µm");
    EXPECT_EQ(holeUnit, "µm");
    const char* gratingText = nullptr;
    ASSERT_EQ(k_->GetMotorPosition("Grating", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, &gratingText,
                                   nullptr, nullptr, nullptr, 0, nullptr),
              kOk);
    const char* objectiveText = nullptr;
    ASSERT_EQ(k_->GetMotorPosition("Objective", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, &objectiveText,
                                   nullptr, nullptr, nullptr, 0, nullptr),
              kOk);
    const std::string objective = objectiveText ? objectiveText : "";
    EXPECT_EQ(objective, "x" + os::FormatG(objectiveValue));

    k_->SetViewUnit("nm", 0);
    Idle(3);
    IQorDataMatrix* taken = Acquire();
    ASSERT_NE(taken, nullptr);
    struct Row {
        const char* name;
        std::string value, unit;
    };
    const std::vector<Row> rows = {{"Laser", os::FormatG(laser), "nm"},
                                   {"Slit", os::FormatG(slit), "µm"},
                                   {"Hole", os::FormatG(hole), "µm"},
                                   {"Spectro", os::FormatG(centre), "nm"},
                                   {"Objective", objective, ""}};
    auto expectRows = [&](IQorObject* data, const std::string& where) {
        for (const Row& r : rows) {
            EXPECT_EQ(AcqCell(data, r.name), r.value) << where << ": " << r.name;
            if (!r.unit.empty()) {
                EXPECT_EQ(AcqCell(data, r.name, "Unit"), r.unit) << where << ": " << r.name;
            }
        }
        // The grating by the name its list shows (or its grooves when it has none).
        const std::string grating = AcqCell(data, "Grating");
        EXPECT_FALSE(grating.empty()) << where;
        if (gratingText && *gratingText) {
            EXPECT_EQ(grating, gratingText) << where;
        }
    };
    expectRows(taken, "acquired");

    // Saved as the native data file, SPC and the TIFF-based format, each read back.
    IQorObject* shown = taken;
    for (const char* name : {"set.qor", "set.spc", "set.tsf"}) {
        SCOPED_TRACE(name);
        const std::string path = folder_ + "/" + name;
        std::filesystem::remove(path);
        ui::PromptService::setResponder(AnswerWith(ui::Prompt::FileSave, path));
        ASSERT_TRUE(ui::SendCommand(57604));
        Idle(3);
        ui::PromptService::setResponder(&Acknowledge);
        ASSERT_TRUE(std::filesystem::is_regular_file(path));
        IQorObject* back = Reopen(path);
        ASSERT_NE(back, nullptr);
        expectRows(back, name);
        shown = back;
    }
    // The SPC log block, as any SPC reader finds it: "EXCIT_LINE = 441.6".
    {
        std::ifstream in(folder_ + "/set.spc", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find("EXCIT_LINE = " + os::FormatG(laser)), std::string::npos);
        EXPECT_NE(bytes.find("SLIT = " + os::FormatG(slit)), std::string::npos);
        EXPECT_NE(bytes.find("HOLE = " + os::FormatG(hole)), std::string::npos);
    }
    (void)shown;

    // The printed report of the spectrum says the same.
    if (sim::CommandOutput("command -v pdftotext").empty()) GTEST_SKIP() << "no pdftotext";
    const std::string pdf = folder_ + "/set-report.pdf";
    PrintToPdf(pdf);
    ASSERT_TRUE(std::filesystem::is_regular_file(pdf));
    {
        // File > Print is in the run's log, with its outcome.
        std::ifstream in(folder_ + "/data/QorVeltrix.log");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(std::regex_search(log, std::regex("\tPrint[\t ][^\t\n]*: printed\t"))) << log;
    }
    // (The report's page has rows for the laser, the spectrograph, the slit and the hole.)
    const std::string text = sim::CommandOutput("pdftotext -layout '" + pdf + "' - 2>&1");
    for (const Row& r : rows) {
        if (std::string(r.name) == "Objective") continue;
        std::string value;
        for (const char c : r.value)
            value += c == '.' ? std::string("\\.") : std::string(1, c);
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string(r.name) + "\\s+" + value + "\\s")))
            << r.name << " " << r.value << " in:\n"
            << text;
    }
    EXPECT_EQ(text.find("Laser = 0 "), std::string::npos) << text;
}

// A map with no axis to move (the shipped set-up before Mapping Properties: no video, so the
// stage offers no X and Y rows, and no other row is used) starts nothing: one box says what to
// do, and no acquisition runs, no map window opens.
TEST_F(LabDay, AMapWithNoAxisSaysWhatToDo) {
    IQorObject* commander = nullptr;
    ASSERT_EQ(k_->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
    static_cast<double*>(Param(commander, "AccExpo", PARAM_DOUBLE))[1] = 0.1;
    auto* mdi = static_cast<QMdiArea*>(run_->app->frame()->mdiArea());
    const auto windows = mdi->subWindowList().size();
    const std::size_t before = k_->ObjectCount();
    ui::PromptService::clearLog();
    static_cast<IQorCommander*>(commander)->OnCommand(3, nullptr);
    for (int i = 0; i < 200 && Busy(8); ++i)
        Idle(1);
    Idle(3);
    EXPECT_FALSE(Busy(8));
    std::vector<std::string> boxes;
    for (const ui::Prompt& p : ui::PromptService::log())
        if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.caption + ": " + p.text);
    EXPECT_EQ(boxes, std::vector<std::string>{"Mapping: No mapping axis is set up. Choose the axes to map in "
                                              "Mapping Properties."});
    EXPECT_EQ(mdi->subWindowList().size(), windows);
    for (std::size_t row = before; row < k_->ObjectCount(); ++row) {
        const char* name = nullptr;
        k_->GetObjectInfo(k_->ObjectAt(row), nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(name ? std::string(name) : std::string(), "DataMatrix") << row;
    }
}

// A 3 x 3 XY map on the emulated stage, set up as a user does it without the video running:
// Mapping Properties (X and Y are offered from the start), X and Y from 0 to 20 um in steps of
// 10; the map takes nine spectra, each where the stage stood, and is a spectral image that
// its window shows as an image at once.
TEST_F(LabDay, AThreeByThreeMapOnTheEmulatedStage) {
    IQorObject* commander = nullptr;
    ASSERT_EQ(k_->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
    static_cast<double*>(Param(commander, "AccExpo", PARAM_DOUBLE))[1] = 0.1;
    static_cast<std::string*>(Param(commander, "DataName", PARAM_STRING))[1] = "Grid";
    // Mapping Properties (command 4, the menu's): "Always show XY" brings the X and Y rows; in
    // each, "Array Size" used, a range by increment: 0 to 20 by 10; OK.
    auto* acquisition = static_cast<IQorCommander*>(commander);
    acquisition->OnCommand(4, nullptr);
    Idle(2);
    QWidget* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Mapping Properties") dialog = w;
    ASSERT_NE(dialog, nullptr);
    auto button = [&](const QString& text) {
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
            if (b->text().remove('&') == text) return b;
        return static_cast<QAbstractButton*>(nullptr);
    };
    // "Always show XY" is on from the start: the X and Y rows are there without the video.
    ASSERT_NE(button("Always show XY"), nullptr);
    EXPECT_TRUE(button("Always show XY")->isChecked());
    auto* grid = dialog->findChild<QTableWidget*>();
    ASSERT_NE(grid, nullptr);
    int edited = 0;
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QString title = grid->verticalHeaderItem(r) ? grid->verticalHeaderItem(r)->text() : QString();
        if (title != "X" && title != "Y") continue;
        ++edited;
        grid->item(r, 0)->setCheckState(Qt::Checked);
        grid->item(r, 5)->setCheckState(Qt::Checked);
        grid->item(r, 2)->setText("0");
        grid->item(r, 3)->setText("20");
        grid->item(r, 4)->setText("10");
    }
    EXPECT_EQ(edited, 2) << "the X and Y rows";
    ASSERT_NE(button("OK"), nullptr);
    button("OK")->click();
    Idle(3);

    const std::size_t before = k_->ObjectCount();
    ui::PromptService::clearLog();
    ASSERT_EQ(acquisition->OnCommand(3, nullptr), kOk);
    for (int i = 0; i < 50000 && Busy(8); ++i)
        Idle(1);
    Idle(3);
    EXPECT_FALSE(Busy(8));
    // The map ran without a box (its axes were found).
    for (const ui::Prompt& p : ui::PromptService::log())
        EXPECT_NE(p.kind, ui::Prompt::MessageBox) << p.caption << ": " << p.text;
    // Each point's stage move is recorded as a move from the bar is: a history line in the run's
    // log for every place of each axis (0, 10, 20 um) and the return.
    {
        std::ifstream in(folder_ + "/data/QorVeltrix.log");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* axis : {"X", "Y"})
            for (const char* at : {" 0 ", " 10 ", " 20 "})
                EXPECT_NE(log.find(std::string("\tHistory\tMove:") + axis + at), std::string::npos)
                    << axis << at << "\n"
                    << log;
    }
    IQorDataMatrix* map = nullptr;
    for (std::size_t row = k_->ObjectCount(); row-- > before && !map;) {
        IQorObject* o = k_->ObjectAt(row);
        const char* name = nullptr;
        std::int32_t n = 0;
        if (o &&
            Succeeded(k_->GetObjectInfo(o, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr)) &&
            name && std::string(name) == "DataMatrix" &&
            Succeeded(static_cast<IQorDataMatrix*>(o)->GetDimensions(&n, nullptr, nullptr, 0, nullptr)) &&
            n == 3)
            map = static_cast<IQorDataMatrix*>(o);
    }
    ASSERT_NE(map, nullptr);
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    ASSERT_EQ(map->GetDimensions(&n, &sizes, nullptr, 0, nullptr), kOk);
    ASSERT_EQ(sizes[0], 3);
    ASSERT_EQ(sizes[1], 3);
    // Each axis runs over the places the stage stood: 0, 10, 20 um.
    for (std::int32_t axis = 0; axis < 2; ++axis)
        for (std::int32_t i = 0; i < 3; ++i) {
            double at = -1;
            map->GetAxisValue(axis, i, &at, 0, ELEM_DOUBLE);
            EXPECT_NEAR(at, 10.0 * i, 1e-6) << axis << " " << i;
        }
    // Nine spectra, one a point, each its own (the emulated detector's noise differs).
    const std::int32_t points = 9;
    std::vector<std::vector<float>> spectra;
    for (std::int32_t p = 0; p < points; ++p) {
        spectra.push_back(Values(map, p));
        ASSERT_EQ(spectra.back().size(), static_cast<std::size_t>(sizes[2])) << p;
    }
    for (std::size_t p = 0; p < spectra.size(); ++p) {
        EXPECT_TRUE(std::any_of(spectra[p].begin(), spectra[p].end(), [](float v) { return v != 0; })) << p;
        for (std::size_t q = p + 1; q < spectra.size(); ++q)
            EXPECT_NE(spectra[p], spectra[q]) << p << " " << q;
    }
    // A spectral image: the mapper takes it at once, and its image is shown after the run, one
    // pixel a point of the grid, each the mean of a band of that point's spectrum (so between
    // the spectrum's lowest and highest value), not all alike.
    const char* mapInstance = nullptr;
    k_->GetObjectInfo(map, nullptr, nullptr, &mapInstance, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(mapInstance, "SpIm");
    IQorDataMatrix* image = nullptr;
    for (std::size_t row = before; row < k_->ObjectCount() && !image; ++row) {
        const char *name = nullptr, *in = nullptr;
        IQorObject* o = k_->ObjectAt(row);
        std::int32_t dims = 0;
        if (Succeeded(k_->GetObjectInfo(o, nullptr, &name, &in, nullptr, nullptr, nullptr, nullptr)) &&
            name && std::string(name) == "DataMatrix" && in && std::string(in) == "Map" &&
            Succeeded(static_cast<IQorDataMatrix*>(o)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr)) &&
            dims == 2)
            image = static_cast<IQorDataMatrix*>(o);
    }
    ASSERT_NE(image, nullptr) << "no map image";
    std::int32_t imageDims = 0;
    const std::int32_t* imageSizes = nullptr;
    ASSERT_EQ(image->GetDimensions(&imageDims, &imageSizes, nullptr, 0, nullptr), kOk);
    EXPECT_EQ(imageSizes[0], 3);
    EXPECT_EQ(imageSizes[1], 3);
    std::vector<float> pixels;
    for (std::int32_t row = 0; row < imageSizes[0]; ++row) {
        const std::vector<float> line = Values(image, row);
        pixels.insert(pixels.end(), line.begin(), line.end());
    }
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(points));
    for (std::int32_t p = 0; p < points; ++p) {
        const auto& s = spectra[static_cast<std::size_t>(p)];
        const float v = pixels[static_cast<std::size_t>(p)];
        EXPECT_TRUE(std::isfinite(v) && v >= *std::min_element(s.begin(), s.end()) &&
                    v <= *std::max_element(s.begin(), s.end()))
            << p << ": " << v;
    }
    EXPECT_NE(*std::min_element(pixels.begin(), pixels.end()),
              *std::max_element(pixels.begin(), pixels.end()));
    auto* mapArea = static_cast<QMdiArea*>(run_->app->frame()->mdiArea());
    bool imageShown = false;
    for (QMdiSubWindow* w : mapArea->subWindowList())
        imageShown = imageShown || (w->isVisible() && w->windowTitle().startsWith("Map : "));
    EXPECT_TRUE(imageShown) << "the map image has no window";
    auto* mdi = static_cast<QMdiArea*>(run_->app->frame()->mdiArea());
    QMdiSubWindow* window = nullptr;
    for (QMdiSubWindow* w : mdi->subWindowList())
        if (w->windowTitle().contains("Grid_1")) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const std::string picture = sim::TestOutputPath("lab_day_map.png");
    if (!picture.empty()) run_->app->frame()->grab(picture);

    // File > Save As writes it; opened again it comes back with its name and values, not marked
    // modified.
    const std::string path = folder_ + "/Grid_1.qor";
    std::filesystem::remove(path);
    ui::PromptService::setResponder(AnswerWith(ui::Prompt::FileSave, path));
    mdi->setActiveSubWindow(window);
    Idle(2);
    EXPECT_TRUE(ui::SendCommand(57604));
    Idle(3);
    ui::PromptService::setResponder(&Acknowledge);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    window->close();
    // (The event loop deletes the closed window, and with it the window's view.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Idle(5);
    Reopen(path);
    // (The mapper makes its image of the reopened map the active data: the map is found by its
    // file.)
    IQorObject* reopened = nullptr;
    for (std::size_t row = 0; row < k_->ObjectCount() && !reopened; ++row) {
        const char *name = nullptr, *file = nullptr;
        k_->GetObjectInfo(k_->ObjectAt(row), nullptr, &name, nullptr, nullptr, nullptr, &file, nullptr);
        if (name && std::string(name) == "DataMatrix" && file && os::NativePath(file) == path)
            reopened = k_->ObjectAt(row);
    }
    ASSERT_NE(reopened, nullptr);
    const char* instance = nullptr;
    const char* title = nullptr;
    k_->GetObjectInfo(reopened, nullptr, nullptr, &instance, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ(instance, "SpIm");
    EXPECT_STREQ(title, "Grid_1");
    for (std::int32_t p = 0; p < points; ++p)
        EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(reopened), p), spectra[static_cast<std::size_t>(p)])
            << p;
    EXPECT_FALSE(Modified(reopened)) << "reopened as modified";
    bool shown = false;
    for (QMdiSubWindow* w : mdi->subWindowList())
        shown = shown || (w->isVisible() && w->windowTitle().contains("Grid_1"));
    EXPECT_TRUE(shown);
    for (QMdiSubWindow* w : mdi->subWindowList())
        if (w->isVisible() && w->windowTitle().contains("Grid_1")) mdi->setActiveSubWindow(w);
    Idle(2);

    // The report of the day's map: File > Print into a PDF file (the print dialog's file
    // output), a page that PDF readers open.
    const std::string pdf = folder_ + "/lab-day-report.pdf";
    PrintToPdf(pdf);
    ASSERT_TRUE(std::filesystem::is_regular_file(pdf));
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    EXPECT_TRUE(bytes.find("/Type /Page") != std::string::npos ||
                bytes.find("/Type/Page") != std::string::npos);
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    if (!sim::CommandOutput("command -v pdfinfo").empty()) {
        const std::string info = sim::CommandOutput("pdfinfo '" + pdf + "' 2>&1");
        EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
        EXPECT_EQ(info.find("Pages:          0"), std::string::npos) << info;
        EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    }
    if (!sim::CommandOutput("command -v pdftotext").empty()) {
        const std::string text = sim::CommandOutput("pdftotext '" + pdf + "' - 2>&1");
        // The page is the map's: its file and its intensity axis.
        EXPECT_NE(text.find("Grid_1"), std::string::npos) << text;
        EXPECT_NE(text.find("Intens"), std::string::npos) << text;
    }
}

} // namespace
