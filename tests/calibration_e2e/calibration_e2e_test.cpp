// The main program with the plug-ins it ships and the calibration test instrument: the user saves
// the set-up as the template "Si520" from the template dialog, changes grating and exposure, opens
// "Si520" from the "RedAzirodivo" commands and applies it: the motors move in the fixed order and
// the parameters come back. Then "Spectro" is calibrated: the open spectrum follows and the
// calibration log gains a line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

template <class T> T* Param(HostKernel* k, IQorObject* o, const char* name, std::uint32_t type) {
    T* p = nullptr;
    k->GetParam(o, name, &p, type, nullptr, nullptr, 0);
    return p;
}

// A program folder with the calibration test instrument.
std::string CalibrationFolder(const char* name) {
    const std::string folder = app::test::MakeProgramFolder(name, true, false, false);
    fs::create_directories(folder + "/PlugIns/CalFixture");
    fs::copy_file(std::string(QOR_CAL_TEST_PLUGINS) + "/QorCalFixture.so",
                  folder + "/PlugIns/CalFixture/QorCalFixture.so");
    return folder;
}

// The test instrument carries the motors: other controllers of the same names step aside.
void TakeMotors(HostKernel* k, IQorObject* instrument) {
    for (const char* motor :
         {"Spectro", "Grating", "Laser", "Hole", "Slit", "Objective", "Filter", "Polarizer1"})
        for (int guard = 0; guard < 8; ++guard) {
            IQorObject* c = nullptr;
            if (Failed(k->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &c, nullptr, nullptr,
                                           0, nullptr)) ||
                c == instrument)
                break;
            k->SetStatus(STATUS_DISABLE_OBJECT, 1, reinterpret_cast<Word>(c), 0);
        }
}

// The calibration test instrument with the motors taken over: its record of calls (null: none).
std::vector<std::string>* TestInstrument(HostKernel* k) {
    IQorObject* instrument = nullptr;
    if (k->FindObject("Controller.CalInstrument", nullptr, &instrument, nullptr, nullptr) != kOk)
        return nullptr;
    TakeMotors(k, instrument);
    return Param<std::vector<std::string>>(k, instrument, "Calls", PARAM_STRING | PARAM_ARRAY);
}

ui::Dialog* OpenDialog(std::uint32_t templateId) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == templateId && d->window())
            return d;
    return nullptr;
}

std::vector<std::string> BoxesSince(size_t from) {
    std::vector<std::string> out;
    const auto log = ui::PromptService::log();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].kind == ui::Prompt::MessageBox) out.push_back(log[i].text);
    return out;
}

// Both calibration dialogs as the operator opens them from their commands: a typed coefficient,
// position or step is read whole. A refused text sends no coefficient and moves no motor, gives
// one message that names the field and keeps the dialog open; the position edit shows the
// position in force again. A whole text is taken.
TEST(CalibrationEndToEnd, TypedFieldsSendNothingUnlessWhole) {
    const std::string folder = CalibrationFolder("calibration_e2e_typed");
    auto previous = ui::PromptService::setResponder(
        [](ui::Prompt& p) -> int { return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL; });
    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    std::vector<std::string>* record = TestInstrument(k);
    ASSERT_TRUE(record);
    auto& calls = *record;
    auto idle = [&] {
        for (int i = 0; i < 5; ++i)
            run.app->OnIdle(i);
    };
    enum Action { Apply, Enter, Step, Ok, Go };
    struct Case {
        int field;
        const char* text;
        Action action;
        const char* name; // the field the message names
    };
    const Case cases[] = {
        {4038, "0,99987", Apply, "Koeff"},
        {4038, "1e999", Apply, "Koeff"},
        {4037, "", Apply, "Zero"},
        {6029, "540,7", Enter, "Motor position"},
        {6029, "", Enter, "Motor position"},
        {6029, "1234567890", Enter, "Motor position"},
        {6029, "12abc", Enter, "Motor position"},
        {11071, "2,5", Step, "Inc."},
        {11071, "0x10", Step, "Inc."},
        {11071, "12abc", Ok, "Inc."},
        {4038, "nan", Ok, "Koeff"},
        // The linearity list of the full dialog: a theoretical peak or a time.
        {11000, "540,7", Go, "Theor."},
        {11050, "1e999", Ok, "Int. Time"},
    };
    for (const auto& [command, templateId] :
         {std::pair<const char*, std::uint32_t>{"Commander.Calibration", 11000},
          {"Commander.InstrumentCalibration", 13000}}) {
        IQorObject* commander = nullptr;
        ASSERT_EQ(kOk, k->FindObject(command, nullptr, &commander, nullptr, nullptr)) << command;
        static_cast<IQorCommander*>(commander)->OnCommand(1, nullptr);
        idle();
        ui::Dialog* dialog = OpenDialog(templateId);
        ASSERT_TRUE(dialog) << command;
        QWidget* w = dialog->window();
        ui::EnableWindow(dialog->GetDlgItem(4037), true); // the fixed mode's zero is typed too
        for (const auto& c : cases) {
            if (!dialog->GetDlgItem(c.field)) continue; // a field of the other dialog
            const std::string where =
                std::string(command) + " field " + std::to_string(c.field) + " \"" + c.text + "\"";
            idle();
            calls.clear();
            const std::string position = ui::GetDlgItemText(w, 6029);
            const std::string before = ui::GetDlgItemText(w, c.field);
            ui::SetDlgItemText(w, c.field, c.text);
            const size_t from = ui::PromptService::log().size();
            switch (c.action) {
            case Apply:
                dialog->OnCommand(4080, ui::BN_CLICKED);
                break;
            case Enter: {
                QWidget* edit = dialog->GetDlgItem(6029);
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(edit, &press);
                QCoreApplication::sendEvent(edit, &release);
                break;
            }
            case Step:
                dialog->OnCommand(6031, ui::BN_CLICKED);
                break;
            case Ok:
                dialog->OnCommand(ui::IDOK, ui::BN_CLICKED);
                break;
            case Go:
                dialog->OnCommand(11048, ui::BN_CLICKED);
                break;
            }
            idle();
            EXPECT_EQ(calls, std::vector<std::string>{}) << where;
            const auto boxes = BoxesSince(from);
            ASSERT_EQ(boxes.size(), 1u) << where;
            EXPECT_NE(boxes.front().find(c.name), std::string::npos) << where << ": " << boxes.front();
            ASSERT_EQ(OpenDialog(templateId), dialog) << where << ": the dialog closed";
            if (c.field == 6029) EXPECT_EQ(ui::GetDlgItemText(w, 6029), position) << where;
            ui::SetDlgItemText(w, c.field, before);
        }
        // The release of the Return that answered a box (the box took its press) moves nothing.
        calls.clear();
        ui::SetDlgItemText(w, 6029, "540.5");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog->GetDlgItem(6029), &release);
        idle();
        EXPECT_EQ(calls, std::vector<std::string>{}) << command;
        // Whole texts are taken: the coefficients go to the spectrograph, the motor moves.
        calls.clear();
        ui::SetDlgItemText(w, 4038, "1.001");
        ui::SetDlgItemText(w, 4037, "0.5");
        const size_t from = ui::PromptService::log().size();
        dialog->OnCommand(4080, ui::BN_CLICKED);
        ui::SetDlgItemText(w, 11071, "2.5");
        dialog->OnCommand(6031, ui::BN_CLICKED);
        idle();
        EXPECT_EQ(BoxesSince(from), std::vector<std::string>{}) << command;
        ASSERT_FALSE(calls.empty()) << command;
        EXPECT_EQ(calls.front().rfind("SetKf Spectro", 0), 0u) << calls.front();
        EXPECT_EQ(calls.back().rfind("Go Spectro", 0), 0u) << calls.back();
        dialog->OnCommand(ui::IDCANCEL, ui::BN_CLICKED);
        idle();
    }
    ui::PromptService::setResponder(previous);
}

TEST(CalibrationEndToEnd, TemplateFromTheMenuAndACalibration) {
    const std::string folder = CalibrationFolder("calibration_e2e");
    std::string templateName;
    std::vector<std::string> titles;
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 1007) return ui::IDOK;
        titles.push_back(ui::GetWindowText(p.dialog->window()));
        if (!templateName.empty()) {
            // "Create template": take the present set-up ("Current"), name it and save it into the
            // user's folder, then leave.
            p.dialog->OnCommand(1002, ui::BN_CLICKED);
            ui::SetDlgItemText(p.dialog->window(), 64 + 18, templateName);
            p.dialog->OnCommand(1001, ui::BN_CLICKED);
            return ui::IDCANCEL;
        }
        return ui::IDOK; // "Apply"
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    std::vector<std::string>* record = TestInstrument(k);
    ASSERT_TRUE(record);
    auto& calls = *record;
    IQorObject* acq = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Commander.Acquisition", nullptr, &acq, nullptr, nullptr));
    double* expo = Param<double>(k, acq, "AccExpo", PARAM_DOUBLE);
    ASSERT_TRUE(expo);
    expo[1] = 3.5;

    // Save the set-up as "Si520" through "Create template".
    IQorObject* ipuiObject = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Commander.IPUI", nullptr, &ipuiObject, nullptr, nullptr));
    auto* ipui = static_cast<IQorCommander*>(ipuiObject);
    templateName = "Si520";
    ipui->OnCommand(1, nullptr);
    const std::string file = folder + "/PlugIns/Templates/Guest/Si520.tpl";
    ASSERT_TRUE(fs::exists(file)) << ::testing::PrintToString(titles);

    // Change grating and exposure.
    expo[1] = 9;
    k->MoveMotor("Grating", 0, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0);
    for (int i = 0; i < 5; ++i)
        run.app->OnIdle(i);
    calls.clear();

    // Open "Si520" from the custom templates and apply it.
    std::string* custom = Param<std::string>(k, ipuiObject, "CustomTemplates", PARAM_STRING);
    ASSERT_TRUE(custom);
    custom[0] = "Si520";
    templateName.clear();
    ipui->OnCommand(5, nullptr); // the first template entry of the menu
    for (int i = 0; i < 5; ++i)
        run.app->OnIdle(i);
    ASSERT_EQ(2u, titles.size());
    EXPECT_EQ("Template - Si520", titles[1]);
    EXPECT_EQ(3.5, expo[1]);
    std::vector<std::string> moves;
    for (const auto& c : calls)
        if (c.rfind("Go ", 0) == 0) moves.push_back(c.substr(3));
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ("Grating 2", moves[0]);

    // Calibrate "Spectro" with a scanned spectrum open.
    IQorObject* data = nullptr;
    ASSERT_EQ(kOk,
              k->CreateObject("DataMatrix", "Spectrum", &data, nullptr, nullptr, nullptr, nullptr, nullptr));
    auto* d = static_cast<IQorDataMatrix*>(data);
    const std::int32_t n = 3;
    const float axis[3] = {500, 510, 520};
    const float values[3] = {1, 5, 2};
    d->SetDimensions(1, &n, ELEM_FLOAT, -1);
    d->SetBlock(0, values, n, 0, ELEM_FLOAT);
    d->SetAxis(-1, axis, n, "Wavelength", "Spectr", "nm", 0, ELEM_FLOAT);
    IQorObject* table = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Table", "Acq", &table, data, nullptr));
    for (auto [row, value] : {std::pair<const char*, const char*>{"Grating", "1800"},
                              {"Spectro", "multi"},
                              {"Detector Size", "1"}}) {
        const char* v = value;
        static_cast<IQorTable*>(table)->SetCell(row, nullptr, "Value", nullptr, &v, CELL_TEXT);
    }
    k->ShowObject(data);
    for (int i = 0; i < 5; ++i)
        run.app->OnIdle(i);
    IQorObject* calibrationObject = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Commander.Calibration", nullptr, &calibrationObject, nullptr, nullptr));
    static_cast<IQorCommander*>(calibrationObject)->OnCommand(1, nullptr);
    ui::Dialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ui::Dialog* dd = ui::Dialog::FromWindow(w); dd && dd->templateId() == 11000 && dd->window())
            dialog = dd;
    ASSERT_TRUE(dialog);
    ui::SetDlgItemText(dialog->window(), 4038, "1.001");
    ui::SetDlgItemText(dialog->window(), 4037, "0.5");
    dialog->OnCommand(4080, ui::BN_CLICKED);
    const void* after = nullptr;
    std::int32_t count = 0;
    d->GetAxis(-1, &after, &count, nullptr, nullptr, nullptr, 0, ELEM_FLOAT);
    ASSERT_TRUE(after);
    ASSERT_EQ(3, count);
    const auto* a = static_cast<const float*>(after);
    const char* view = nullptr;
    k->GetViewUnit(&view, nullptr);
    if (view && std::string(view) == "nm") {
        EXPECT_NEAR(1.001 * (500 - 0.5), a[0], 1e-3);
        EXPECT_NEAR(1.001 * (520 - 0.5), a[2], 1e-3);
    } else {
        EXPECT_NE(500.0f, a[0]); // shown in the view unit
    }
    const std::string log = app::test::ReadFile(folder + "/PlugIns/CalibrationLog.csv");
    EXPECT_NE(std::string::npos, log.find(",AutoCalibration,1800,0.5,1.001,0,\r\n")) << log;
    const std::string out = fs::path(folder).parent_path().parent_path().string();
    dialog->window()->grab().save(QString::fromStdString(out + "/calibration_e2e_11000.png"));
    dialog->DestroyWindow();
    ui::PromptService::setResponder(previous);
}

} // namespace
