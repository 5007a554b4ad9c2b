// A multi-well plate run in the main program: started from a copy of the built program folder
// whose configuration names the emulated CCD, the emulated video camera and "Controller.XYZStage"
// (Tango, the stage simulator on a pseudo-terminal as COM7). A 96-well plate keeps four wells;
// the point mapper and "Start" run a selection run, then the acquisition; the simulator is sent
// to the four wells in row order, one spectrum file per well is exported, one image of the camera
// per well is kept ("MWVideoCapture" 2), the plate view colours the wells, and "Save", "Clear",
// "Open" bring plate and data back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program_folder.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/table.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "stage_sim.h"
#include "support/app_fixture.h"
#include "tango_moves.h"
#include "view_math.h"

namespace {

using namespace qor;
using sampling_e2e::Targets;

constexpr int kPort = 7;

std::vector<float> Block(IQorObject* d, std::int64_t i) {
    const void* p = nullptr;
    std::int32_t n = 0;
    if (Failed(static_cast<IQorDataMatrix*>(d)->GetBlock(i, &p, &n, ELEM_FLOAT)) || !p) return {};
    return std::vector<float>(static_cast<const float*>(p), static_cast<const float*>(p) + n);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program on a copy of the program folder with the emulated CCD and camera and the Tango
// stage simulator (120 x 90 mm of travel); a 96-well plate keeping A1, A6, D3 and H12, the point
// mapper, one camera image per well, spectra exported as text; the multi-well window open.
class MultiWellEndToEnd : public ::testing::Test {
protected:
    MultiWellEndToEnd() : scoped_(clock) {}
    void SetUp() override {
        folder = test::e2e::OpenProgramFolder(tree);
        dataRoot = folder + "/data";
        // A stage that carries a whole plate: 120 x 90 mm of travel from just below the origin.
        rig.stage->SetSwitches(0, -10000, 110000);
        rig.stage->SetSwitches(1, -10000, 80000);
        io::SetSerialDevicePath(kPort, rig.device->Path());
        ini = test::e2e::ConfigIni(folder);
        test::e2e::OrvellaOn(ini, peer);
        Put("Spectrometer(0)", "DevicesArraySize", "8");
        Put("Spectrometer(0)", "Devices[4]", "Video");
        Put("Spectrometer(0)", "Devices[5]", "Video.Emul");
        sim::ConfigureTangoStage(ini, 6, kPort);
        // A quick stage (200 mm/s in X and Y): a move between wells ends within a few dozen
        // polls of the kernel's wait.
        Put("Controller.XYZStage(0)", "Speed[0]", "200");
        Put("Controller.XYZStage(0)", "Speed[1]", "200");

        // The operator: plate "P1", OK to every note, Yes to start the acquisition, No to
        // unloading, the file names of "Save" and "Open".
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            prompts.push_back(p.text);
            if (p.kind == ui::Prompt::ModalDialog && p.dialogId == 6016) {
                ui::SetDlgItemText(p.dialog->window(), 1022, "P1");
                return ui::IDOK;
            }
            if (p.kind == ui::Prompt::FileSave || p.kind == ui::Prompt::FileOpen) {
                p.path = nextPath;
                return ui::IDOK;
            }
            if (p.kind != ui::Prompt::MessageBox) return -1;
            if (p.text == "Acquisition is finished\nUnload the plate?") return ui::IDNO;
            return (p.type & 0xF) == ui::MB_YESNO ? ui::IDYES : ui::IDOK;
        });
    }
    void TearDown() override {
        ui::PromptService::setResponder(nullptr);
        if (run) run->exit();
        run.reset();
        io::SetSerialDevicePath(kPort, "");
    }
    void Put(const char* section, const char* key, const std::string& value) {
        os::WritePrivateProfileString(section, key, value.c_str(), ini.c_str());
    }
    bool Asked(const std::string& text) const {
        return std::find(prompts.begin(), prompts.end(), text) != prompts.end();
    }
    IQorObject* Find(const char* name, const char* title = nullptr) {
        IQorObject* o = nullptr;
        k->FindObject(name, title, &o, nullptr, nullptr);
        return o;
    }
    void* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* v = nullptr;
        EXPECT_EQ(k->GetParam(o, name, &v, type, nullptr, nullptr, 0), kOk) << name;
        return v;
    }
    void Idle(int n) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(20);
            app::test::TestApp().runIdleOnce();
            commander->OnUpdateCommand(0, nullptr, nullptr);
        }
    }
    // Starts the program, sets the run up and opens the multi-well window.
    void Open() {
        run = std::make_unique<app::test::AppRun>(folder, std::vector<std::string>{});
        ASSERT_TRUE(run->started);
        k = run->app->kernel();
        commander = static_cast<IQorCommander*>(Find("Commander.MultiWell"));
        ASSERT_NE(commander, nullptr);
        Idle(5);
        double x = -1;
        ASSERT_EQ(k->GetMotorPosition("X", &x, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr),
                  kOk);
        EXPECT_EQ(x, 0);

        std::string mapper = "Point";
        k->WriteIni(nullptr, "MWMapperName", &mapper, PARAM_STRING, 1, nullptr, nullptr);
        std::uint32_t capture = 2; // one camera image per well during the acquisition
        k->WriteIni(nullptr, "MWVideoCapture", &capture, PARAM_UINT32, 1, nullptr, nullptr);
        std::uint32_t modes[3] = {1, 0, 0};
        k->WriteIni(nullptr, "MWOutputMode", modes, PARAM_UINT32, 3, nullptr, nullptr);
        std::string names[3] = {"Export", "", ""};
        k->WriteIni(nullptr, "MWOutputName", names, PARAM_STRING, 3, nullptr, nullptr);
        IQorObject* plate = Find("Sample.MultiWell", "MultiWell");
        ASSERT_NE(plate, nullptr);
        flags = static_cast<std::vector<std::uint32_t>*>(Param(plate, "Flag", PARAM_UINT32 | PARAM_ARRAY));
        ASSERT_EQ(flags->size(), 96u);
        for (auto& f : *flags)
            f = 1;
        for (auto [c, r] : kKept)
            (*flags)[static_cast<std::size_t>(c + 12 * r)] = 0;
        // The plate's first well stands away from the stage's unload place (0, 0).
        double* org = static_cast<double*>(Param(plate, "Org", PARAM_DOUBLE));
        org[0] = 2000, org[1] = 3000;
        IQorObject* output = Find("MWOutput.Export");
        ASSERT_NE(output, nullptr);
        static_cast<std::string*>(Param(output, "Folder", PARAM_STRING))[0] = "c:\\mw\\";
        static_cast<std::string*>(Param(output, "FileFormat", PARAM_STRING))[0] = "Text (*.txt)";
        IQorObject* dispatcher = Find("Recorder.Dispather", "MultiWell");
        ASSERT_NE(dispatcher, nullptr);
        static_cast<double*>(Param(dispatcher, "DParam", PARAM_DOUBLE))[0] = 0.01;

        ASSERT_EQ(commander->OnCommand(0, nullptr), kOk);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && ui::GetWindowText(w).rfind("MultiWell", 0) == 0)
                window = ui::Dialog::FromWindow(w);
        ASSERT_NE(window, nullptr);
    }

    static constexpr std::pair<int, int> kKept[4] = {{0, 0}, {5, 0}, {2, 3}, {11, 7}}; // A1, A6, D3, H12
    sim::PluginTree tree{"multiwell-e2e"};
    os::ManualClock clock{1000};
    os::ScopedClock scoped_;
    std::string folder, dataRoot, ini;
    sim::TcpDevice peer{nullptr}; // the CCD's controller accepts and never answers: it emulates
    sim::StageRig rig{sim::StageModel::kTango};
    std::vector<std::string> prompts;
    std::string nextPath = "c:\\mw\\plate.qom";
    std::unique_ptr<app::test::AppRun> run;
    HostKernel* k = nullptr;
    IQorCommander* commander = nullptr;
    ui::Dialog* window = nullptr;
    std::vector<std::uint32_t>* flags = nullptr;
};

TEST_F(MultiWellEndToEnd, VisitsTheKeptWellsExportsAndReopens) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_FALSE(ui::IsWindowEnabled(window->GetDlgItem(12))); // "Save" waits for "Data.MW"
    rig.stage->ClearCommands();
    window->OnCommand(16, 0); // "Start"
    for (int i = 0; i < 100000 && !Asked("Acquisition is finished\nUnload the plate?"); ++i)
        Idle(1);
    ASSERT_TRUE(Asked("Acquisition is finished\nUnload the plate?")) << prompts.size() << " prompts";
    Idle(10);
    // The empty map list ran a selection run first, then asked to start the acquisition.
    EXPECT_TRUE(Asked("Start Raman acquisition"));

    // The simulator was sent to the four wells in row order (9 mm apart from the plate's origin)
    // and nowhere else; it stands at the last one.
    const std::vector<std::pair<double, double>> wells = {
        {2000, 3000}, {47000, 3000}, {20000, 30000}, {101000, 66000}};
    const std::vector<std::pair<double, double>> sent = Targets(rig.stage->Commands(), 0, 0);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(sent[i].first, wells[i].first, 0.1) << i;
        EXPECT_NEAR(sent[i].second, wells[i].second, 0.1) << i;
    }
    EXPECT_NEAR(rig.stage->Position(0), 101000, 0.1);
    EXPECT_NEAR(rig.stage->Position(1), 66000, 0.1);

    // Each stage move the plate asks is recorded as the bar's moves are: the run's log has a line
    // per axis moved, in the run's order: the selection run's place (0, 0), where the stage
    // stands (same row: X alone), then the four wells (the second shares the first one's row).
    {
        std::istringstream log(ReadFile(dataRoot + "/QorVeltrix.log"));
        std::vector<double> xs, ys;
        std::string lines;
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find("\tHistory\tMove:");
            if (at == std::string::npos) continue;
            lines += line + "\n";
            const char axis = line[at + 14];
            const double value = std::atof(line.c_str() + at + 16);
            if (line[at + 15] != ' ') continue;
            if (axis == 'X') xs.push_back(value);
            if (axis == 'Y') ys.push_back(value);
        }
        EXPECT_EQ(xs, (std::vector<double>{0, 2000, 47000, 20000, 101000})) << lines;
        EXPECT_EQ(ys, (std::vector<double>{3000, 30000, 66000})) << lines;
    }

    // One file per well, four different spectra.
    const std::string dir = dataRoot + "/c/mw/";
    std::vector<std::string> texts;
    for (const char* f : {"P1-A1.txt", "P1-A6.txt", "P1-D3.txt", "P1-H12.txt"}) {
        texts.push_back(ReadFile(dir + f));
        EXPECT_GT(texts.back().size(), 1000u) << f;
    }
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j)
            EXPECT_NE(texts[i], texts[j]) << i << " " << j;

    // "Data.MW": one spectrum per well of the plate; "Save" is enabled.
    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Data.MW", nullptr, &data, nullptr, nullptr), kOk);
    std::int32_t dims = 0;
    const std::int32_t* extent = nullptr;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(data)->GetDimensions(&dims, &extent, nullptr, 0, nullptr), kOk);
    ASSERT_EQ(dims, 3);
    EXPECT_EQ(extent[0], 8);
    EXPECT_EQ(extent[1], 12);
    EXPECT_GT(Block(data, 0).size(), 100u);
    EXPECT_NE(Block(data, 0), Block(data, 5));
    EXPECT_TRUE(ui::IsWindowEnabled(window->GetDlgItem(12)));
    // One image of the emulated camera per well, under "Data.MW", named by its well.
    std::vector<std::string> images;
    for (std::int32_t i = 0;; ++i) {
        IQorObject* v = nullptr;
        if (Failed(k->LookupObject("DataMatrix", "Video", nullptr, &v, data, &i)) || !v) break;
        IQorObject* table = nullptr;
        const char* well = nullptr;
        if (Succeeded(k->LookupObject("Table", "Acq", nullptr, &table, v, nullptr)) && table)
            static_cast<IQorTable*>(table)->GetCell("Well", nullptr, "Value", nullptr, &well, CELL_TEXT);
        images.push_back(well ? well : "");
    }
    EXPECT_EQ(images, (std::vector<std::string>{"A1 (0,0)", "A6 (5,0)", "D3 (2,3)", "H12 (11,7)"}));

    // The plate view colours the four wells by their means and leaves the deleted ones in the
    // background colour.
    QWidget* view = window->window()->findChild<QWidget*>("PlateView");
    ASSERT_NE(view, nullptr);
    view->resize(960, 640);
    const QImage image = view->grab().toImage();
    if (const std::string png = sim::TestOutputPath("multiwell_e2e_plate.png"); !png.empty())
        image.save(png.c_str());
    const multiwell::CellGeometry g =
        multiwell::ComputeCells(view->width(), view->height(), QFontMetrics(view->font()).height(), 12, 8);
    auto cell = [&](int c, int r) {
        return image.pixelColor(g.labelWidth + c * g.cellWidth + g.cellWidth / 2 - 20,
                                g.labelHeight + r * g.cellHeight + g.cellHeight / 2 - 1);
    };
    const QColor background(212, 208, 200);
    EXPECT_EQ(cell(1, 0), background);
    EXPECT_EQ(cell(7, 7), background);
    for (auto [c, r] : kKept)
        EXPECT_NE(cell(c, r), background) << c << "," << r;
    EXPECT_NE(cell(0, 0), cell(5, 0));

    // "Save" writes "Data.MW" with a copy of the plate; "Clear" and "Open" bring both back.
    const std::vector<float> firstWell = Block(data, 0);
    window->OnCommand(12, 0);
    ASSERT_TRUE(std::filesystem::exists(dir + "plate.qom"));
    window->OnCommand(10, 0);
    Idle(3);
    data = nullptr;
    EXPECT_NE(k->LookupObject("DataMatrix", "Data.MW", nullptr, &data, nullptr, nullptr), kOk);
    for (auto& f : *flags)
        f = 0; // the global plate changes; the file keeps its own
    window->OnCommand(11, 0);
    Idle(3);
    ASSERT_EQ(k->LookupObject("DataMatrix", "Data.MW", nullptr, &data, nullptr, nullptr), kOk);
    EXPECT_EQ(Block(data, 0), firstWell);
    IQorObject* copy = nullptr;
    ASSERT_EQ(k->LookupObject("Sample.MultiWell", nullptr, nullptr, &copy, data, nullptr), kOk);
    const auto& saved =
        *static_cast<std::vector<std::uint32_t>*>(Param(copy, "Flag", PARAM_UINT32 | PARAM_ARRAY));
    ASSERT_EQ(saved.size(), 96u);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), 0u), 4);
    EXPECT_EQ(saved[5], 0u);
}

TEST_F(MultiWellEndToEnd, MoveOntoALimitSwitchStopsTheRun) {
    // The X travel ends at 90 mm: H12 (101 mm) lies beyond it. The stage stops on the switch;
    // the run stops with a message instead of measuring there.
    rig.stage->SetSwitches(0, -10000, 90000);
    ASSERT_NO_FATAL_FAILURE(Open());
    window->OnCommand(16, 0); // "Start"
    const std::string limit =
        "The stage stopped on a limit switch before it reached its target.\nThe run is stopped.";
    for (int i = 0; i < 100000 && !Asked(limit); ++i)
        Idle(1);
    ASSERT_TRUE(Asked(limit)) << ::testing::PrintToString(prompts);
    Idle(10);
    const std::vector<ui::Prompt> log = ui::PromptService::log();
    const auto box =
        std::find_if(log.begin(), log.end(), [&](const ui::Prompt& p) { return p.text == limit; });
    ASSERT_NE(box, log.end());
    EXPECT_EQ(box->caption, "Multiwell");
    EXPECT_EQ(box->type, static_cast<unsigned>(ui::MB_OK | ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL));
    EXPECT_FALSE(Asked("Acquisition is finished\nUnload the plate?"));
    EXPECT_TRUE(rig.stage->AtLimit(0));
    EXPECT_NEAR(rig.stage->Position(0), 90000, 0.1);
    // The first three wells were measured, H12 was not.
    const std::string dir = dataRoot + "/c/mw/";
    for (const char* f : {"P1-A1.txt", "P1-A6.txt", "P1-D3.txt"})
        EXPECT_TRUE(std::filesystem::exists(dir + f)) << f;
    EXPECT_FALSE(std::filesystem::exists(dir + "P1-H12.txt"));
    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Data.MW", nullptr, &data, nullptr, nullptr), kOk);
    const std::vector<float> h12 = Block(data, 11 + 7 * 12);
    EXPECT_TRUE(std::all_of(h12.begin(), h12.end(), [](float v) { return v == 0; }));
    EXPECT_FALSE(Block(data, 2 + 3 * 12).empty());
    // The window is ready for another run.
    EXPECT_TRUE(ui::IsWindowEnabled(window->GetDlgItem(16)));
}

} // namespace
