// The main program with the plug-ins it ships and the calibration test instrument: the user saves
// the set-up as the template "Si520" from the template dialog, changes grating and exposure, opens
// "Si520" from the "RedAzirodivo" commands and applies it: the motors move in the fixed order and
// the parameters come back. Then "Spectro" is calibrated: the open spectrum follows and the
// calibration log gains a line.
#include <gtest/gtest.h>

#include <QApplication>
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

TEST(CalibrationEndToEnd, TemplateFromTheMenuAndACalibration) {
    const std::string folder = app::test::MakeProgramFolder("calibration_e2e", true, false, false);
    fs::create_directories(folder + "/PlugIns/CalFixture");
    fs::copy_file(std::string(QOR_CAL_TEST_PLUGINS) + "/QorCalFixture.so",
                  folder + "/PlugIns/CalFixture/QorCalFixture.so");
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
    IQorObject* instrument = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Controller.CalInstrument", nullptr, &instrument, nullptr, nullptr));
    // The test instrument carries the motors: other controllers of the same names step aside.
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
    auto& calls = *Param<std::vector<std::string>>(k, instrument, "Calls", PARAM_STRING | PARAM_ARRAY);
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
