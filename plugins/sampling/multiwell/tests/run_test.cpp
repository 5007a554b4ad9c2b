// The multi-well run through the kernel: the real acquisition, recorder, data-object, file
// filter and multi-well modules with the fixture's detector and stage, offscreen.
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QTableWidget>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "acq_fixture.h"
#include "map_list.h"
#include "offscreen_app.h"
#include "panes.h"
#include "qor/os/archive.h"
#include "qor/sim/plugin_tree.h"
#include "qor/table.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "view_math.h"

namespace qor::acqtest {
namespace {

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new OffscreenAppEnvironment("qor-multiwell-run-test", "QorMultiWellRunTest"));

class MultiWellRun : public AcqTest {
public:
    using AcqTest::Find;
    using AcqTest::K;
    using AcqTest::Lookup;
    using AcqTest::Param;

protected:
    void SetUp() override {
        const std::string bin = QOR_TEST_BIN_DIR;
        Tree().AddModules(bin, "Acquisition", {"QorMultiWell"});
        Tree().AddModules(bin, "Basic", {"QorPrandelFile"});
        AddModules(bin);
        Start();
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([this](ui::Prompt& p) { return Answer(p); });
    }
    void TearDown() override {
        ui::PromptService::setResponder(nullptr);
        StopKernel();
    }

    // The operator: the plate ID, OK to every note, Yes to start the acquisition, No to unload.
    int Answer(ui::Prompt& p) {
        prompts.push_back(p.text);
        if (p.kind == ui::Prompt::ModalDialog && p.dialogId == 6016) {
            ui::SetDlgItemText(p.dialog->window(), 1022, "P1");
            return ui::IDOK;
        }
        if (p.kind == ui::Prompt::FileSave || p.kind == ui::Prompt::FileOpen) {
            p.path = nextPath;
            return ui::IDOK;
        }
        if (p.kind == ui::Prompt::ModalDialog && p.dialogId == 6018 && !dialogs.count(6018)) return ui::IDOK;
        if (p.kind == ui::Prompt::PopupMenu) return menuAnswer;
        if (p.kind == ui::Prompt::ModalDialog && dialogs.count(p.dialogId)) {
            auto& queue = dialogs[p.dialogId];
            if (queue.empty()) return ui::IDCANCEL;
            auto answer = queue.front();
            queue.pop_front();
            return answer(p.dialog);
        }
        if (p.kind != ui::Prompt::MessageBox) return -1;
        if (p.text == "Start Raman acquisition") return startAcquisition ? ui::IDYES : ui::IDNO;
        if (p.text == "Acquisition is finished\nUnload the plate?") return ui::IDNO;
        return (p.type & 0xF) == ui::MB_YESNO ? ui::IDYES : ui::IDOK;
    }

    virtual void AddModules(const std::string&) {}

public:
    void WriteSetting(const char* name, std::string value) {
        K().WriteIni(nullptr, name, &value, PARAM_STRING, 1, nullptr, nullptr);
    }

    ui::Dialog* MainWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && ui::GetWindowText(w).rfind("MultiWell", 0) == 0)
                return ui::Dialog::FromWindow(w);
        return nullptr;
    }

    // Idle passes (the commander's idle hook too) until `done` or the pass limit.
    template <class F> bool IdleUntil(F&& done, int passes = 4000) {
        auto* commander = static_cast<IQorCommander*>(Find("Commander.MultiWell"));
        for (int i = 0; i < passes; ++i) {
            if (done()) return true;
            Idle(1, 10);
            commander->OnUpdateCommand(0, nullptr, nullptr);
            QCoreApplication::processEvents();
        }
        return done();
    }

    // Enables exactly these wells of the global 12 x 8 plate.
    void KeepWells(std::initializer_list<std::pair<int, int>> wells) {
        IQorObject* plate = Find("Sample.MultiWell", "MultiWell");
        auto& flags = *Param<std::vector<std::uint32_t>>(plate, "Flag", PARAM_UINT32 | PARAM_ARRAY);
        for (auto& f : flags)
            f = 1;
        for (auto [c, r] : wells)
            flags[static_cast<std::size_t>(c + 12 * r)] = 0;
    }
    void ExportSpectraTo(const char* folder) {
        std::uint32_t modes[3] = {1, 0, 0};
        K().WriteIni(nullptr, "MWOutputMode", modes, PARAM_UINT32, 3, nullptr, nullptr);
        std::string names[3] = {"Export", "", ""};
        K().WriteIni(nullptr, "MWOutputName", names, PARAM_STRING, 3, nullptr, nullptr);
        IQorObject* output = Find("MWOutput.Export");
        Param<std::string>(output, "Folder", PARAM_STRING)[0] = folder;
        Param<std::string>(output, "FileFormat", PARAM_STRING)[0] = "Text (*.txt)";
        Param<double>(Find("Recorder.Dispather", "MultiWell"), "DParam", PARAM_DOUBLE)[0] = 0.001;
    }
    ui::Dialog* OpenWindow() {
        auto* commander = static_cast<IQorCommander*>(Find("Commander.MultiWell"));
        EXPECT_EQ(kOk, commander->OnCommand(0, nullptr));
        return MainWindow();
    }
    ui::Dialog* Visible(const char* title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && ui::GetWindowText(w) == title) return ui::Dialog::FromWindow(w);
        return nullptr;
    }
    bool Asked(const std::string& text) const {
        return std::find(prompts.begin(), prompts.end(), text) != prompts.end();
    }
    multiwell::MapList ReadMapList() {
        os::MemoryStream stream;
        {
            os::Archive ar(stream, os::Archive::store);
            Find("Sample.MWMapList")->Serialize(&ar);
        }
        os::MemoryStream in(stream.Bytes());
        os::Archive ar(in, os::Archive::load);
        multiwell::MapList list;
        list.Load(ar);
        return list;
    }
    void WriteMapList(const multiwell::MapList& list) {
        os::MemoryStream stream;
        {
            os::Archive ar(stream, os::Archive::store);
            list.Save(ar);
        }
        os::MemoryStream in(stream.Bytes());
        os::Archive ar(in, os::Archive::load);
        ASSERT_EQ(kOk, Find("Sample.MWMapList")->Serialize(&ar));
    }
    // The (channel, value) moves of the fixture stage.
    std::vector<std::pair<int, double>> Moves() {
        const auto& m =
            *Param<std::vector<double>>(Find("Controller.FixtureStage"), "Moves", PARAM_DOUBLE | PARAM_ARRAY);
        std::vector<std::pair<int, double>> out;
        for (std::size_t i = 0; i + 1 < m.size(); i += 2)
            out.emplace_back(static_cast<int>(m[i]), m[i + 1]);
        return out;
    }

    // "Plate Setup" answered with a 1 x 1 plate without targets and its "Size wizard".
    void AskOneWellPlateDefinition() {
        setupAnswers.push_back([](ui::Dialog* d) {
            ui::SetDlgItemText(d->window(), 1022, "1");
            ui::SetDlgItemText(d->window(), 1023, "1");
            ui::SetCurSel(d->GetDlgItem(6007), 0);
            return 6004; // "Size wizard"
        });
    }

    // The "List of Points" window with two points loaded from a text file.
    ui::Dialog* ListWithTwoPoints(ui::Dialog* window) {
        std::filesystem::create_directories(DataRoot() + "/c");
        std::ofstream(DataRoot() + "/c/pts.csv", std::ios::binary) << "1000, 2000, 3\r\n9000,9000,0";
        window->OnCommand(6056, 0); // "List"
        ui::Dialog* list = Visible("List of Points");
        if (!list) return nullptr;
        nextPath = "c:\\pts.csv";
        list->OnCommand(6065, 0); // "Load": the last line has no line break
        return list;
    }

    std::vector<std::string> prompts;
    bool startAcquisition = true;
    std::string nextPath = "c:\\mw\\plate.qom";
    int menuAnswer = 0; // the command chosen from a context menu
    // Answers of modal dialogs by template id, in turn ("Plate Setup" 6003, "Export Setup" 6011).
    std::map<int, std::deque<std::function<int(ui::Dialog*)>>> dialogs;
    std::deque<std::function<int(ui::Dialog*)>>& setupAnswers = dialogs[6003];
};

std::vector<double> SecondColumn(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    double x = 0, y = 0;
    while (in >> x >> y)
        v.push_back(y);
    return v;
}

TEST_F(MultiWellRun, FourWellsSelectedThenAcquiredAndExported) {
    // A 96-well plate with all but four wells deleted; the point mapper; spectra exported.
    WriteSetting("MWMapperName", "Point");
    std::uint32_t modes[3] = {1, 0, 0};
    K().WriteIni(nullptr, "MWOutputMode", modes, PARAM_UINT32, 3, nullptr, nullptr);
    std::string names[3] = {"Export", "", ""};
    K().WriteIni(nullptr, "MWOutputName", names, PARAM_STRING, 3, nullptr, nullptr);
    IQorObject* plate = Find("Sample.MultiWell", "MultiWell");
    auto& flags = *Param<std::vector<std::uint32_t>>(plate, "Flag", PARAM_UINT32 | PARAM_ARRAY);
    ASSERT_EQ(flags.size(), 96u);
    const std::pair<int, int> kept[4] = {{0, 0}, {5, 0}, {2, 3}, {11, 7}};
    for (auto& f : flags)
        f = 1;
    for (auto [c, r] : kept)
        flags[static_cast<std::size_t>(c + 12 * r)] = 0;
    IQorObject* output = Find("MWOutput.Export");
    std::string* folder = Param<std::string>(output, "Folder", PARAM_STRING);
    folder[0] = "c:\\mw\\";
    Param<std::string>(output, "FileFormat", PARAM_STRING)[0] = "Text (*.txt)";

    // A short exposure: the fixture's spectra stay below saturation and differ by stage position.
    Param<double>(Find("Recorder.Dispather", "MultiWell"), "DParam", PARAM_DOUBLE)[0] = 0.001;
    auto* commander = static_cast<IQorCommander*>(Find("Commander.MultiWell"));
    ASSERT_EQ(kOk, commander->OnCommand(0, nullptr));
    ui::Dialog* window = MainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(ui::IsWindowEnabled(window->GetDlgItem(12))); // "Save" waits for "Data.MW"
    window->OnCommand(16, 0);                                  // "Start"

    IQorObject* stage = Find("Controller.FixtureStage");
    auto& calibrations =
        *Param<std::vector<std::uint32_t>>(stage, "Calibrations", PARAM_UINT32 | PARAM_ARRAY);
    const std::string dir = DataRoot() + "/c/mw/";
    const char* files[4] = {"P1-A1.txt", "P1-A6.txt", "P1-D3.txt", "P1-H12.txt"};
    ASSERT_TRUE(IdleUntil([&] {
        return std::find(prompts.begin(), prompts.end(), "Acquisition is finished\nUnload the plate?") !=
               prompts.end();
    })) << "prompts: "
        << prompts.size();
    IdleUntil([] { return false; }, 5);
    // The empty map list ran a selection run first, then asked to start the acquisition.
    EXPECT_NE(std::find(prompts.begin(), prompts.end(), "Start Raman acquisition"), prompts.end());
    // The stage visited the four wells in row order.
    const auto& moves = *Param<std::vector<double>>(stage, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i + 1 < moves.size(); i += 2) {
        if (moves[i] == 0) xs.push_back(moves[i + 1]);
        if (moves[i] == 1) ys.push_back(moves[i + 1]);
    }
    ASSERT_GE(xs.size(), 4u);
    EXPECT_EQ(std::vector<double>(xs.end() - 4, xs.end()), (std::vector<double>{0, 45000, 18000, 99000}));
    EXPECT_EQ(ys, (std::vector<double>{27000, 63000}));
    // The joystick is locked for the acquisition (13) and released at every stop (12).
    ASSERT_FALSE(calibrations.empty());
    EXPECT_EQ(calibrations.back(), 12u);
    EXPECT_NE(std::find(calibrations.begin(), calibrations.end(), 13u), calibrations.end());
    // Four different spectra, one file per well.
    std::vector<std::string> texts;
    for (const char* f : files) {
        SCOPED_TRACE(f);
        texts.push_back(ReadFile(dir + f));
        EXPECT_FALSE(texts.back().empty());
    }
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j)
            EXPECT_TRUE(texts[i] != texts[j]) << files[i] << " = " << files[j];
    // "Data.MW" holds the wells' spectra; "Save" is enabled now.
    IQorObject* data = Lookup("DataMatrix", "Data.MW");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Dims(data), (std::vector<std::int32_t>{8, 12, 1024}));
    EXPECT_EQ(Block(data, 0).size(), 1024u);
    EXPECT_NE(Block(data, 0), Block(data, 5));
    // The first well keeps its own spectrum, on the scale of the others. The fixture's level rises
    // by 10 counts/s per um of X in each of the detector's 4 rows: A1 stands at the stage's origin
    // and A6 45 mm further, so at 1 ms A6 lies 4 x 450 counts above A1 at every pixel (and A1, the
    // Gaussian line on a level near the dark, is at the foot of the plate's colour scale when
    // other wells saturate).
    const std::vector<float> a1 = Block(data, 0), a6Values = Block(data, 5);
    ASSERT_EQ(a1.size(), a6Values.size());
    for (std::size_t i = 0; i < a1.size(); ++i)
        ASSERT_NEAR(a6Values[i] - a1[i], 1800, 1) << i;
    EXPECT_GT(*std::max_element(a1.begin(), a1.end()), a1.front() + 3); // the line
    const std::vector<double> exported = SecondColumn(texts[0]);
    ASSERT_EQ(exported.size(), a1.size());
    for (std::size_t i = 0; i < a1.size(); ++i)
        ASSERT_EQ(exported[i], a1[i]) << i;
    IdleUntil([] { return false; }, 2);
    EXPECT_TRUE(ui::IsWindowEnabled(window->GetDlgItem(12)));
    // "Spectrum.MW", a child of "Data.MW", holds the selected well's spectrum (the last, H12).
    IQorObject* spectrum = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("DataMatrix", "Spectrum.MW", nullptr, &spectrum, data, nullptr));
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(Dims(spectrum), (std::vector<std::int32_t>{1024}));
    EXPECT_EQ(Block(spectrum, 0), Block(data, 11 + 7 * 12));

    // The plate view colours the wells by their mean: the largest (H12) is red, a deleted well
    // is not drawn, the selected well's cell is grey.
    QWidget* view = window->window()->findChild<QWidget*>("PlateView");
    ASSERT_NE(view, nullptr);
    view->resize(960, 640);
    const QImage image = view->grab().toImage();
    if (const std::string png = sim::TestOutputPath("multiwell_plate_view.png"); !png.empty())
        image.save(png.c_str());
    const multiwell::CellGeometry g =
        multiwell::ComputeCells(view->width(), view->height(), QFontMetrics(view->font()).height(), 12, 8);
    auto centre = [&](int c, int r) { // left of the well's name
        return image.pixelColor(g.labelWidth + c * g.cellWidth + g.cellWidth / 2 - 20,
                                g.labelHeight + r * g.cellHeight + g.cellHeight / 2 - 1);
    };
    EXPECT_EQ(centre(11, 7), QColor(255, 0, 0));
    EXPECT_EQ(centre(1, 0), QColor(212, 208, 200));
    EXPECT_NE(centre(0, 0), centre(5, 0));
    EXPECT_EQ(image.pixelColor(g.labelWidth + 11 * g.cellWidth + 2, g.labelHeight + 7 * g.cellHeight + 2),
              QColor(128, 128, 128));
    // Selecting A6 by a click shows its spectrum.
    const QPointF a6(g.labelWidth + 5 * g.cellWidth + g.cellWidth / 2, g.labelHeight + g.cellHeight / 2);
    QMouseEvent press(QEvent::MouseButtonPress, a6, view->mapToGlobal(a6), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    IdleUntil([] { return false; }, 2);
    EXPECT_EQ(Block(spectrum, 0), Block(data, 5));

    // "Save" writes "Data.MW" with a copy of the plate; "Clear" and "Open" bring both back.
    const std::vector<float> firstWell = Block(data, 0);
    window->OnCommand(12, 0);
    ASSERT_TRUE(std::filesystem::exists(dir + "plate.qom"));
    window->OnCommand(10, 0);
    IdleUntil([] { return false; }, 2);
    EXPECT_EQ(Lookup("DataMatrix", "Data.MW"), nullptr);
    for (auto& f : flags)
        f = 0; // the global plate changes; the file keeps its own
    window->OnCommand(11, 0);
    data = Lookup("DataMatrix", "Data.MW");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Block(data, 0), firstWell);
    IQorObject* copy = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Sample.MultiWell", nullptr, nullptr, &copy, data, nullptr));
    const auto& saved = *Param<std::vector<std::uint32_t>>(copy, "Flag", PARAM_UINT32 | PARAM_ARRAY);
    ASSERT_EQ(saved.size(), 96u);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), 0u), 4);
    EXPECT_EQ(saved[5], 0u);
}

// "Start" without a mapper for the wells: the operator is told at once, before the plate ID is
// asked or the stage moves, and nothing runs.
struct NoMapperCase {
    const char* mapper;
    const char* text;
};
class MultiWellNoMapper : public MultiWellRun, public ::testing::WithParamInterface<NoMapperCase> {};

TEST_P(MultiWellNoMapper, StartSaysSoBeforeAnythingMoves) {
    WriteSetting("MWMapperName", GetParam().mapper);
    KeepWells({{0, 0}, {5, 0}});
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ui::PromptService::clearLog();
    prompts.clear();
    window->OnCommand(16, 0); // "Start"
    IdleUntil([] { return false; }, 20);
    const std::vector<ui::Prompt> log = ui::PromptService::log();
    ASSERT_EQ(log.size(), 1u) << (log.size() > 1 ? log[1].text : std::string());
    EXPECT_EQ(log[0].kind, ui::Prompt::MessageBox);
    EXPECT_EQ(log[0].text, GetParam().text);
    EXPECT_EQ(log[0].caption, "Multiwell");
    EXPECT_EQ(log[0].type, static_cast<unsigned>(ui::MB_OK | ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL));
    EXPECT_TRUE(Moves().empty());
    EXPECT_EQ(Lookup("DataMatrix", "Data.MW"), nullptr);
    EXPECT_TRUE(ui::IsWindowEnabled(window->GetDlgItem(16)));  // "Start" again
    EXPECT_FALSE(ui::IsWindowEnabled(window->GetDlgItem(17))); // nothing to stop
}

INSTANTIATE_TEST_SUITE_P(
    Mappers, MultiWellNoMapper,
    ::testing::Values(
        NoMapperCase{"", "No mapper is chosen for the wells.\nPlease choose one under \"Mapping\"."},
        NoMapperCase{"Nowhere",
                     "The mapper \"Nowhere\" is not available.\nPlease choose one under \"Mapping\"."}));

TEST_F(MultiWellRun, SeveralPointsPerWellUntilNextWell) {
    // "MWSelectMode" 2: the operator's OK records a point and offers the same well again;
    // "Next Well" goes on; at the end of the plate the acquisition is offered.
    KeepWells({{0, 0}, {1, 0}});
    WriteSetting("MWMapperName", "Point");
    std::uint32_t mode = 2;
    K().WriteIni(nullptr, "MWSelectMode", &mode, PARAM_UINT32, 1, nullptr, nullptr);
    startAcquisition = false;
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->OnCommand(6055, 0); // "Select"
    const std::vector<int> presses = {1, 1, 6062, 6062};
    const std::vector<std::string> wells = {"A1", "A1", "A1", "A2"};
    for (std::size_t i = 0; i < presses.size(); ++i) {
        SCOPED_TRACE(i);
        ui::Dialog* select = nullptr;
        ASSERT_TRUE(IdleUntil([&] { return (select = Visible("Selection")) != nullptr; }, 200));
        EXPECT_EQ(ui::GetDlgItemText(select->window(), 6063),
                  "Please select the target for <" + wells[i] + "> and click OK");
        EXPECT_TRUE(ui::IsWindowVisible(select->GetDlgItem(6062)));
        select->OnCommand(presses[i], 0);
    }
    ASSERT_TRUE(IdleUntil([&] { return Asked("Start Raman acquisition"); }, 200));
    const multiwell::MapList list = ReadMapList();
    ASSERT_EQ(list.Size(), 2);
    for (const auto& e : list.entries) {
        EXPECT_EQ(e.Column(), 0);
        EXPECT_EQ(e.Row(), 0);
    }
}

TEST_F(MultiWellRun, DepthProfileMovesOnlyZInsideAWell) {
    KeepWells({{3, 2}});
    WriteSetting("MWMapperName", "ZProfile");
    std::uint32_t points = 3;
    K().WriteIni(nullptr, "MapZProfileSize", &points, PARAM_UINT32, 1, nullptr, "MultiWell");
    ExportSpectraTo("c:\\z\\");
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->OnCommand(16, 0);
    ASSERT_TRUE(IdleUntil([&] { return Asked("Acquisition is finished\nUnload the plate?"); }));
    auto moves = Moves();
    // From the well's first point on: X and Y once, then Z alone for each point.
    const auto first =
        std::find_if(moves.begin(), moves.end(), [](auto m) { return m.first == 0 && m.second == 27000; });
    ASSERT_NE(first, moves.end());
    std::vector<std::pair<int, double>> after(first, moves.end());
    EXPECT_EQ(after,
              (std::vector<std::pair<int, double>>{{0, 27000}, {1, 18000}, {2, -10}, {2, 0}, {2, 10}}));
    // The well's map: one "Z" dimension of three values before the spectral one.
    IQorObject* data = Lookup("DataMatrix", "Data.MW");
    ASSERT_NE(data, nullptr);
    IQorObject* well = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("DataMatrix", "SpIm", nullptr, &well, data, nullptr));
    EXPECT_EQ(Dims(well), (std::vector<std::int32_t>{3, 1024}));
    EXPECT_EQ(AxisValues(well, 0, 3), (std::vector<float>{-10, 0, 10}));
}

TEST_F(MultiWellRun, RepeatedEntriesOfAWellLeaveTheirMean) {
    // Three map-list entries of well A1 at different places: three different spectra.
    KeepWells({{0, 0}});
    WriteSetting("MWMapperName", "Point");
    ExportSpectraTo("c:\\mean\\");
    IQorObject* output = Find("MWOutput.Export");
    Param<std::string>(output, "Separator[0]", PARAM_STRING)[2] = "-";
    Param<std::uint32_t>(output, "Argument[0]", PARAM_UINT32)[2] = 12; // "Global N"
    multiwell::MapList list;
    for (double x : {0.0, 300.0, 900.0}) {
        const double xyz[3] = {x, 0, 0};
        list.AddPoint(0, 0, xyz, nullptr, nullptr);
    }
    WriteMapList(list);
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->OnCommand(16, 0);
    ASSERT_TRUE(IdleUntil([&] { return Asked("Acquisition is finished\nUnload the plate?"); }));
    EXPECT_FALSE(Asked("Start Raman acquisition")); // the list was not empty: no selection run
    std::vector<std::vector<double>> spectra;
    for (const char* f : {"P1-A1-0.txt", "P1-A1-1.txt", "P1-A1-2.txt"})
        spectra.push_back(SecondColumn(ReadFile(DataRoot() + "/c/mean/" + f)));
    ASSERT_EQ(spectra[0].size(), 1024u);
    EXPECT_NE(spectra[0], spectra[1]);
    EXPECT_NE(spectra[1], spectra[2]);
    const std::vector<float> mean = Block(Lookup("DataMatrix", "Data.MW"), 0);
    ASSERT_EQ(mean.size(), 1024u);
    for (std::size_t i = 0; i < 1024; i += 97)
        EXPECT_NEAR(mean[i], (spectra[0][i] + spectra[1][i] + spectra[2][i]) / 3, 1e-2) << i;
}

TEST_F(MultiWellRun, ListOfPointsLoadsAndSavesTextAndParameterFiles) {
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ui::Dialog* list = ListWithTwoPoints(window);
    ASSERT_NE(list, nullptr);
    auto* grid = qobject_cast<QTableWidget*>(list->GetDlgItem(6056));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(0, 1)->text().toStdString(), "A1");
    EXPECT_EQ(grid->item(1, 1)->text().toStdString(), "B2");
    // The list as text, and as a parameter file with its block of points only.
    nextPath = "c:\\pts2.csv";
    list->OnCommand(12, 0);
    EXPECT_EQ(ReadFile(DataRoot() + "/c/pts2.csv"), "1000, 2000, 3\r\n9000, 9000, 0\r\n");
    nextPath = "c:\\list.mwp";
    list->OnCommand(12, 0);
    const std::string mwp = ReadFile(DataRoot() + "/c/list.mwp");
    ASSERT_GE(mwp.size(), 16u);
    EXPECT_EQ(mwp.substr(0, 12), std::string("MWP1\x01\0\0\0\x10\0\0\0", 12));
    list->OnCommand(10, 0); // "Clear"
    EXPECT_EQ(grid->rowCount(), 0);
    list->OnCommand(6065, 0); // the parameter file brings the points back
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(ReadMapList().entries[1].x, 9000);
    // A truncated parameter file reads nothing and leaves the list as it is.
    std::ofstream(DataRoot() + "/c/cut.mwp", std::ios::binary) << mwp.substr(0, 10);
    nextPath = "c:\\cut.mwp";
    list->OnCommand(6065, 0);
    EXPECT_EQ(ReadMapList().Size(), 2);
}

TEST_F(MultiWellRun, PlateSetupLoadingAndDefinition) {
    WriteSetting("MWMapperName", "Point");
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    IQorObject* plate = Find("Sample.MultiWell", "MultiWell");
    const std::int32_t* size = Param<std::int32_t>(plate, "Size", PARAM_INT32);
    // A column count of 0 keeps the dialog open (scripted: it ends as cancelled), nothing changes.
    setupAnswers.push_back([](ui::Dialog* d) {
        ui::SetDlgItemText(d->window(), 1022, "0");
        return ui::IDOK;
    });
    window->OnCommand(25, 0); // "Plate"
    EXPECT_EQ(size[0], 12);
    EXPECT_TRUE(Asked("Columns: Please enter an integer between 1 and 100."));
    // A length or count that is no whole number in its range takes nothing, whichever button takes
    // the fields: one message names the field.
    struct Bad {
        int field;
        const char* text;
        int button;
        const char* message;
    } bads[] = {
        {1024, "4,5", ui::IDOK, "Column distance (mm): Please enter a number between 0 and 1000."},
        {1025, "", 12, "Row distance (mm): Please enter a number between 0 and 1000."},
        {1026, "1e999", 6004, "Well width (mm): Please enter a number between 0 and 1000."},
        {1027, "1e-400", ui::IDOK, "Well height (mm): Please enter a number between 0 and 1000."},
        {1023, "7.5", ui::IDOK, "Rows: Please enter an integer between 1 and 100."},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.text);
        prompts.clear();
        const double step = Param<double>(plate, "Step", PARAM_DOUBLE)[0];
        setupAnswers.push_back([&](ui::Dialog* d) {
            ui::SetDlgItemText(d->window(), 1022, "3"); // good, yet not taken either
            ui::SetDlgItemText(d->window(), b.field, b.text);
            return b.button;
        });
        window->OnCommand(25, 0);
        EXPECT_EQ(size[0], 12);
        EXPECT_EQ(Param<double>(plate, "Step", PARAM_DOUBLE)[0], step);
        EXPECT_EQ(std::count(prompts.begin(), prompts.end(), b.message), 1);
    }
    // 3 x 2 wells, 4.5 mm apart, three reference targets.
    setupAnswers.push_back([](ui::Dialog* d) {
        ui::SetDlgItemText(d->window(), 1022, "3");
        ui::SetDlgItemText(d->window(), 1023, "2");
        ui::SetDlgItemText(d->window(), 1024, "4.5");
        ui::SetCurSel(d->GetDlgItem(6007), 3);
        return ui::IDOK;
    });
    window->OnCommand(25, 0);
    EXPECT_EQ(size[0], 3);
    EXPECT_EQ(size[1], 2);
    EXPECT_EQ(Param<double>(plate, "Step", PARAM_DOUBLE)[0], 4500);
    EXPECT_EQ(*Param<std::int32_t>(plate, "NRef", PARAM_INT32), 3);
    // Loading asks the three targets in turn, after the stage calibration.
    startAcquisition = false;
    window->OnCommand(16, 0); // "Start"
    EXPECT_TRUE(Asked("Stage will go to unload position"));
    const char* messages[3] = {"Please align exactly the\nreference point and click OK",
                               "Please align exactly the 2nd\nreference point and click OK",
                               "Please align exactly the 3rd\nreference point and click OK"};
    for (const char* m : messages) {
        SCOPED_TRACE(m);
        ui::Dialog* loading = Visible("Plate loading");
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(ui::GetDlgItemText(loading->window(), 6063), m);
        loading->OnCommand(1, 0);
    }
    EXPECT_EQ(Visible("Plate loading"), nullptr);
    ASSERT_TRUE(IdleUntil([&] { return Asked("Start Raman acquisition"); }));
    // A 1 x 1 plate without targets is defined by the four edges of its well.
    AskOneWellPlateDefinition();
    window->OnCommand(25, 0);
    EXPECT_TRUE(Asked("The plate has 1 x 1 wells\nand 0 reference target(s)"));
    for (const char* edge : {"left", "right", "top", "bottom"}) {
        SCOPED_TRACE(edge);
        ui::Dialog* define = Visible("Define Plate");
        ASSERT_NE(define, nullptr);
        EXPECT_EQ(ui::GetDlgItemText(define->window(), 6063),
                  std::string("Move stage to the ") + edge + " edge of A1,\nexactly align it and click OK");
        define->OnCommand(1, 0);
    }
    EXPECT_EQ(Visible("Define Plate"), nullptr);
}

TEST_F(MultiWellRun, MappingAndOutputSetupWriteTheirSettings) {
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->OnCommand(23, 0); // "Mapping"
    ui::Dialog* mapping = Visible("Mapping Setup");
    ASSERT_NE(mapping, nullptr);
    QWidget* mappers = mapping->GetDlgItem(6059);
    ASSERT_EQ(ui::GetItemCount(mappers), 3);
    EXPECT_EQ(ui::GetItemText(mappers, 1), "XYImage");
    ui::SetCurSel(mappers, 1);
    // Capture during point selection switches the live video on.
    ui::SetCurSel(mapping->GetDlgItem(6058), 1);
    mapping->OnCommand(6058, 1);
    EXPECT_EQ(ui::GetCheck(mapping->GetDlgItem(6061)), 1);
    mapping->OnCommand(1, 0); // "Close"
    std::string name;
    std::uint32_t capture = 0, display = 0;
    K().ReadIni(nullptr, "MWMapperName", &name, PARAM_STRING, 1, nullptr, nullptr);
    K().ReadIni(nullptr, "MWVideoCapture", &capture, PARAM_UINT32, 1, nullptr, nullptr);
    K().ReadIni(nullptr, "MWVideoDisplay", &display, PARAM_UINT32, 1, nullptr, nullptr);
    EXPECT_EQ(name, "XYImage");
    EXPECT_EQ(capture, 1u);
    EXPECT_EQ(display, 1u);

    window->OnCommand(24, 0); // "Output"
    ui::Dialog* outputs = Visible("Output Setup");
    ASSERT_NE(outputs, nullptr);
    EXPECT_FALSE(ui::IsWindowEnabled(outputs->GetDlgItem(6006))); // mode 0: no output to choose
    ui::SetCurSel(outputs->GetDlgItem(6010), 2);                  // row 1: spectral maps
    outputs->OnCommand(6010, 1);
    QWidget* names = outputs->GetDlgItem(6007);
    EXPECT_TRUE(ui::IsWindowEnabled(names));
    ui::SetCurSel(names, ui::FindStringExact(names, "Export"));
    outputs->OnCommand(6007, 1);
    EXPECT_TRUE(ui::IsWindowEnabled(outputs->GetDlgItem(6025)));
    outputs->OnCommand(1, 0);
    std::uint32_t modes[3] = {9, 9, 9};
    std::string outputNames[3];
    K().ReadIni(nullptr, "MWOutputMode", modes, PARAM_UINT32, 3, nullptr, nullptr);
    K().ReadIni(nullptr, "MWOutputName", outputNames, PARAM_STRING, 3, nullptr, nullptr);
    EXPECT_EQ(modes[1], 2u);
    EXPECT_EQ(outputNames[1], "Export");
    // "Setup" of that row opens the export settings of spectral maps (the second set).
    dialogs[6011].push_back([](ui::Dialog* d) {
        EXPECT_EQ(ui::GetDlgItemText(d->window(), 6043), "c:\\");
        EXPECT_EQ(ui::GetCurSel(d->GetDlgItem(6046)), 0); // part 2 empty
        ui::SetDlgItemText(d->window(), 6043, "d:\\maps\\");
        QWidget* types = d->GetDlgItem(6044);
        ui::SetCurSel(types, ui::FindStringExact(types, "Text (*.txt)"));
        ui::SetDlgItemText(d->window(), 1023, "_");
        ui::SetCurSel(d->GetDlgItem(6046), 12); // "Global N"
        return ui::IDOK;
    });
    window->OnCommand(24, 0);
    outputs->OnCommand(6025, 0);
    IQorObject* output = Find("MWOutput.Export");
    EXPECT_EQ(Param<std::string>(output, "Folder", PARAM_STRING)[1], "d:\\maps\\");
    EXPECT_EQ(Param<std::string>(output, "FileFormat", PARAM_STRING)[1], "Text (*.txt)");
    EXPECT_EQ(Param<std::string>(output, "Separator[1]", PARAM_STRING)[2], "_");
    EXPECT_EQ(Param<std::uint32_t>(output, "Argument[1]", PARAM_UINT32)[2], 12u);
    EXPECT_EQ(Param<std::string>(output, "Folder", PARAM_STRING)[0], "c:\\"); // other kinds untouched
}

TEST_F(MultiWellRun, WellNamesFromATextFileAndTheLivePosition) {
    std::uint32_t mode = 2; // several points per well: the selection dialog waits for the operator
    K().WriteIni(nullptr, "MWSelectMode", &mode, PARAM_UINT32, 1, nullptr, nullptr);
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    IQorObject* plate = Find("Sample.MultiWell", "MultiWell");
    // "Plate", then "Load" with a list of names: a;b on the first line (CR LF), c on the second.
    std::filesystem::create_directories(DataRoot() + "/c");
    std::ofstream(DataRoot() + "/c/names.csv", std::ios::binary) << "a;b\r\nc";
    std::string names[3] = {"", "", "c:\\names.csv"};
    K().WriteIni(nullptr, "MWParamFName", names, PARAM_STRING, 3, nullptr, nullptr);
    nextPath = "c:\\names.csv";
    setupAnswers.push_back([](ui::Dialog*) { return 11; }); // "Load"; the loop then shows the dialog again
    window->OnCommand(25, 0);
    const auto& labels = *Param<std::vector<std::string>>(plate, "Names", PARAM_STRING | PARAM_ARRAY);
    ASSERT_EQ(labels.size(), 13u * 9u);
    EXPECT_EQ(labels[1 * 13 + 1], "a"); // well (0, 0)
    EXPECT_EQ(labels[1 * 13 + 2], "b"); // well (1, 0)
    EXPECT_EQ(labels[2 * 13 + 1], "c"); // well (0, 1)
    // Writing a list of names is refused with its message.
    nextPath = "c:\\names2.csv";
    setupAnswers.push_back([](ui::Dialog*) { return 12; }); // "Save"
    window->OnCommand(25, 0);
    EXPECT_TRUE(Asked("Not yet implemented"));
    EXPECT_FALSE(std::filesystem::exists(DataRoot() + "/c/names2.csv"));

    // The selection dialog shows the stage position every 500 ms while "XYZ" is ticked.
    KeepWells({{0, 0}});
    window->OnCommand(6055, 0);
    ui::Dialog* select = nullptr;
    ASSERT_TRUE(IdleUntil([&] { return (select = Visible("Selection")) != nullptr; }, 200));
    ui::SetCheck(select->GetDlgItem(6076), 1);
    select->OnCommand(6076, 0);
    K().MoveMotor("X", 1234.5, nullptr, 0x1041, 0);
    clock.Advance(499);
    select->RunDueTimers();
    EXPECT_EQ(ui::GetDlgItemText(select->window(), 6077), "");
    clock.Advance(1);
    select->RunDueTimers();
    EXPECT_EQ(ui::GetDlgItemText(select->window(), 6077), "1234.5");
    EXPECT_EQ(ui::GetDlgItemText(select->window(), 6081), "0.00");
    ui::SetCheck(select->GetDlgItem(6076), 0); // unticked: the display stops and empties
    select->OnCommand(6076, 0);
    EXPECT_EQ(ui::GetDlgItemText(select->window(), 6077), "");
    clock.Advance(1000);
    EXPECT_FALSE(select->RunDueTimers());
}

TEST_F(MultiWellRun, AcquisitionSetupHoldsTheDispatcherPanelsWhileShown) {
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->OnCommand(22, 0); // "Acquisition"
    ui::Dialog* setup = Visible("Raman Acquisition Setup");
    ASSERT_NE(setup, nullptr);
    std::uint32_t* memory = nullptr;
    ASSERT_EQ(kOk, K().GetParam(nullptr, "DispatherMemory", &memory, PARAM_UINT32, nullptr, nullptr, 0));
    EXPECT_EQ(*memory, 1u); // moves are remembered, not made, while the set-up is edited
    Idle(3);
    EXPECT_TRUE(Acquiring()); // the dispatcher runs with the motors' recorder
    setup->OnCommand(1, 0);   // "OK"
    EXPECT_EQ(*memory, 0u);
    EXPECT_EQ(Visible("Raman Acquisition Setup"), nullptr);
    IdleUntil([&] { return !Acquiring(); }, 20);
    EXPECT_FALSE(Acquiring());
}

// One well's map exported through `format`; answers the revision counter of the exported map.
std::int32_t ExportedRevision(MultiWellRun& t, const char* format) {
    t.KeepWells({{0, 0}});
    t.WriteSetting("MWMapperName", "ZProfile");
    t.ExportSpectraTo("c:\\maps\\");
    std::uint32_t modes[3] = {2, 0, 0}; // spectral maps
    t.K().WriteIni(nullptr, "MWOutputMode", modes, PARAM_UINT32, 3, nullptr, nullptr);
    IQorObject* output = t.Find("MWOutput.Export");
    t.Param<std::string>(output, "Folder", PARAM_STRING)[1] = "c:\\maps\\"; // the set of kind 2
    t.Param<std::string>(output, "FileFormat", PARAM_STRING)[1] = format;
    ui::Dialog* window = t.OpenWindow();
    EXPECT_NE(window, nullptr);
    if (!window) return -1;
    window->OnCommand(16, 0);
    EXPECT_TRUE(t.IdleUntil([&] { return t.Asked("Acquisition is finished\nUnload the plate?"); }));
    IQorObject* map = nullptr;
    EXPECT_EQ(kOk, t.K().LookupObject("DataMatrix", "SpIm", nullptr, &map, t.Lookup("DataMatrix", "Data.MW"),
                                      nullptr));
    InfoBlock* info = nullptr;
    if (!map || Failed(map->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) || !info) return -1;
    return info->words[0];
}

TEST_F(MultiWellRun, ExportedMapCountsAsSaved) {
    EXPECT_EQ(ExportedRevision(*this, "Text (*.txt)"), 0);
    EXPECT_TRUE(std::filesystem::exists(DataRoot() + "/c/maps/P1-A1.txt"));
}

TEST_F(MultiWellRun, MapWhoseWriteFailedStaysChanged) {
    EXPECT_GT(ExportedRevision(*this, "Broken (*.brk)"), 0);
}

TEST_F(MultiWellRun, RenamingAColumnLabelAndRestoringIt) {
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    QWidget* view = window->window()->findChild<QWidget*>("PlateView");
    ASSERT_NE(view, nullptr);
    view->resize(480, 320);
    view->grab(); // painted once: the cells are known
    const multiwell::CellGeometry g =
        multiwell::ComputeCells(view->width(), view->height(), QFontMetrics(view->font()).height(), 12, 8);
    const QPoint label(g.labelWidth + g.cellWidth + g.cellWidth / 2, g.labelHeight / 2); // column 2's label
    IQorObject* plate = Find("Sample.MultiWell", "MultiWell");
    const auto& names = *Param<std::vector<std::string>>(plate, "Names", PARAM_STRING | PARAM_ARRAY);
    menuAnswer = 32774; // "Re&name"
    for (const char* text : {"col", ""}) {
        SCOPED_TRACE(text);
        dialogs[131].push_back([text](ui::Dialog* d) {
            ui::SetDlgItemText(d->window(), 1019, text);
            return ui::IDOK;
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, label, view->mapToGlobal(label));
        QApplication::sendEvent(view, &event);
        ASSERT_EQ(names.size(), 13u * 9u);
        EXPECT_EQ(names[2], text); // an empty label: the generated "2" again
    }
    EXPECT_TRUE(dialogs[131].empty());
}

TEST_F(MultiWellRun, VideoSupporterHandsOverTheFrameAfterTheCountdown) {
    // 0x322: live, capture, a countdown of 50 frames (16 each): the 51st frame is taken;
    // 3 (live, capture): the next frame. The id the supporter reports is the frame taken.
    auto* supporter = static_cast<IQorSupporter*>(Find("Supporter.Video"));
    auto* recorder = Find("Recorder.MultiWell");
    struct Case {
        Word flags;
        int framesBefore;
    };
    for (const Case& c : {Case{0x322, 50}, Case{3, 0}}) {
        SCOPED_TRACE(c.flags);
        IQorObject* frame = nullptr;
        std::int32_t frameId = 0;
        ASSERT_EQ(kOk, K().CreateObject("DataMatrix", "Video", &frame, nullptr, &frameId, nullptr, nullptr,
                                        nullptr));
        supporter->Slot8(0, c.flags, 0, reinterpret_cast<Word>(recorder));
        std::int32_t before = -1, id = -1;
        supporter->Slot16(reinterpret_cast<Word>(&before));
        ASSERT_NE(before, frameId);
        for (int i = 0; i < c.framesBefore; ++i)
            supporter->Slot11(0, reinterpret_cast<Word>(frame));
        supporter->Slot16(reinterpret_cast<Word>(&id));
        EXPECT_EQ(id, before);
        supporter->Slot11(0, reinterpret_cast<Word>(frame));
        supporter->Slot16(reinterpret_cast<Word>(&id));
        EXPECT_EQ(id, frameId);
    }
}

// The window with the display module: panes, areas, the side bars and the pane sizes.
class MultiWellWindow : public MultiWellRun {
protected:
    void AddModules(const std::string& bin) override {
        Tree().AddModules(bin, "Basic", {"QorVisualization"});
    }
    // The homes of the program's two bars (they outlive the kernel, as the main frame does).
    QWidget toolHome, stripHome;
};

TEST_F(MultiWellWindow, PanesAreasBarsAndSplitRatios) {
    auto* areaCommander = static_cast<IQorCommander*>(Find("Commander.Area"));
    WindowHandle tool = nullptr, strip = nullptr;
    ASSERT_EQ(kOk, areaCommander->CreateWidget(0, "ToolPaneBar", ui::toHandle(&toolHome), &tool));
    ASSERT_EQ(kOk, areaCommander->CreateWidget(1, "DataPaneBar", ui::toHandle(&stripHome), &strip));
    ASSERT_NE(tool, nullptr);
    ASSERT_NE(strip, nullptr);
    std::uint32_t ratios[6] = {300, 100, 1, 1, 0, 2}; // a 0 counts as 1
    K().WriteIni(nullptr, "MWSplitRatios", ratios, PARAM_UINT32, 6, nullptr, nullptr);
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(1200, 800);
    QCoreApplication::processEvents();

    // The bars sit in the side strips.
    EXPECT_EQ(ui::toWidget(tool)->parentWidget(), window->GetDlgItem(6001));
    EXPECT_EQ(ui::toWidget(strip)->parentWidget(), window->GetDlgItem(6004));

    // Each pane holds one window that fills it: the three areas and the plate view.
    struct PaneCase {
        int id;
        const char* area;
        std::vector<std::string> painters; // the area's registrations by ascending priority
    };
    const PaneCase cases[] = {
        {103,
         "Spectrum.MW",
         {"Painter.SpImBlue.Blue(Color=16711680,Mode=3,ParamName=BlueLimits)",
          "Painter.SpImGreen.Green(Color=65280,Mode=3,ParamName=GreenLimits)",
          "Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits)"}},
        {108, "Profile.MW", {"Painter.Pointer(Mode=0,ParamName=PtrProfile.MW)"}},
        {105, "Video.MW", {}},
        {104, nullptr, {}},
    };
    for (const PaneCase& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* pane = window->GetDlgItem(c.id);
        ASSERT_NE(pane, nullptr);
        const auto hosted = pane->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(hosted.size(), 1);
        EXPECT_EQ(hosted[0]->geometry(), pane->rect());
        if (!c.area) {
            EXPECT_EQ(hosted[0]->objectName(), "PlateView");
            continue;
        }
        EXPECT_NE(Lookup("Area", c.area), nullptr);
        std::vector<std::string> painters;
        const std::string key = std::string("Area.") + c.area;
        for (std::int32_t i = 0;; ++i) {
            const char* value = nullptr;
            if (Failed(K().GetRegistration(key.c_str(), &value, i, nullptr, nullptr, nullptr, nullptr,
                                           nullptr)) ||
                !value)
                break;
            painters.emplace_back(value);
        }
        EXPECT_EQ(painters, c.painters);
    }

    // The pane sizes follow "MWSplitRatios": rows 3 : 1, upper columns 1 : 1, lower 1 : 2.
    auto* outer = window->window()->findChild<QSplitter*>("MWSplitter");
    ASSERT_NE(outer, nullptr);
    auto* upper = qobject_cast<QSplitter*>(outer->widget(0));
    auto* lower = qobject_cast<QSplitter*>(outer->widget(1));
    ASSERT_TRUE(upper && lower);
    const QList<int> rows = outer->sizes(), top = upper->sizes(), bottom = lower->sizes();
    EXPECT_NEAR(rows[0], 3 * rows[1], 3);
    EXPECT_NEAR(top[0], top[1], 1);
    EXPECT_NEAR(2 * bottom[0], bottom[1], 2);
    EXPECT_GT(bottom[0], 100);

    // ">" in the video area: live video at once (the run controls go busy until the next idle).
    QWidget* next = window->GetDlgItem(6073);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(ui::GetWindowText(next), ">");
    EXPECT_TRUE(next->isVisible());
    ui::Dialog::FromWindow(next->parentWidget())->OnCommand(6073, 0);
    EXPECT_FALSE(ui::IsWindowEnabled(window->GetDlgItem(16)));
    EXPECT_FALSE(next->isVisible());
    IdleUntil([] { return false; }, 2);
    EXPECT_TRUE(ui::IsWindowEnabled(window->GetDlgItem(16)));
    EXPECT_TRUE(next->isVisible());

    // Closing gives the bars back and keeps the pane sizes in pixels.
    std::vector<std::uint32_t> shown;
    for (QSplitter* sp : {outer, upper, lower})
        for (int v : sp->sizes())
            shown.push_back(static_cast<std::uint32_t>(v));
    window->OnCommand(2, 0);
    EXPECT_EQ(ui::toWidget(tool)->parentWidget(), &toolHome);
    EXPECT_EQ(ui::toWidget(strip)->parentWidget(), &stripHome);
    std::uint32_t stored[6] = {};
    K().ReadIni(nullptr, "MWSplitRatios", stored, PARAM_UINT32, 6, nullptr, nullptr);
    EXPECT_EQ(std::vector<std::uint32_t>(stored, stored + 6), shown);
}

// Each pane opens wide enough for what it shows, with the split ratios the program starts with
// and with ratios that make a sliver of a pane: nothing in it lies outside it, and it has room for
// a display's axis numbers. One window per kernel: a case each.
struct PaneRatios {
    const char* name;
    std::vector<std::uint32_t> stored; // none: the program's own
};
void PrintTo(const PaneRatios& r, std::ostream* os) {
    *os << r.name;
}
class MultiWellPanes : public MultiWellWindow, public ::testing::WithParamInterface<PaneRatios> {};

TEST_P(MultiWellPanes, OpenWideEnoughForWhatTheyShow) {
    std::vector<std::uint32_t> stored = GetParam().stored;
    if (!stored.empty())
        K().WriteIni(nullptr, "MWSplitRatios", stored.data(), PARAM_UINT32, 6, nullptr, nullptr);
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(1200, 800);
    QCoreApplication::processEvents();
    const int axis = window->window()->fontMetrics().horizontalAdvance(QString(10, QLatin1Char('0')));
    for (int id : {103, 108, 104, 105}) {
        QWidget* pane = window->GetDlgItem(id);
        ASSERT_NE(pane, nullptr);
        EXPECT_GE(pane->width(), axis) << id;
    }
    const auto found = ui::audit::CheckWindow(window->window(), "multiwell");
    EXPECT_TRUE(found.empty()) << ui::audit::Describe(found);
}

INSTANTIATE_TEST_SUITE_P(Ratios, MultiWellPanes,
                         ::testing::Values(PaneRatios{"program", {}},
                                           PaneRatios{"slivers", {300, 100, 300, 1, 300, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MultiWellWindow, PlateViewPointerFollowsTheDefaultCommand) {
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    QWidget* view = window->window()->findChild<QWidget*>("PlateView");
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* item; // the context menu's command
        int command;
        Qt::CursorShape shape;
    };
    const Case cases[] = {{"Move to point", 32773, Qt::CrossCursor},
                          {"Rename", 32774, Qt::IBeamCursor},
                          {"Delete/restore", 32776, Qt::ArrowCursor}, // this kernel has no cursor 8
                          {"Select", 32771, Qt::ArrowCursor}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        menuAnswer = c.command;
        const QPoint outside(-50, -50); // not on a well: the command itself does nothing
        QContextMenuEvent menu(QContextMenuEvent::Mouse, outside, view->mapToGlobal(outside));
        QApplication::sendEvent(view, &menu);
        EXPECT_EQ(view->cursor().shape(), c.shape);
    }
}

TEST_F(MultiWellWindow, VideoAreaListsTheSelectedWellsImages) {
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(1200, 800);
    QCoreApplication::processEvents();
    IQorObject* data = nullptr;
    ASSERT_EQ(kOk,
              K().CreateObject("DataMatrix", "Data.MW", &data, nullptr, nullptr, nullptr, nullptr, nullptr));
    const std::int32_t sizes[3] = {8, 12, 4};
    static_cast<IQorDataMatrix*>(data)->SetDimensions(3, sizes, ELEM_FLOAT, -1);
    auto image = [&](const char* well) {
        IQorObject* v = nullptr;
        K().CreateObject("DataMatrix", "Video", &v, data, nullptr, nullptr, nullptr, nullptr);
        const std::int32_t s[2] = {4, 4};
        static_cast<IQorDataMatrix*>(v)->SetDimensions(2, s, ELEM_FLOAT, -1);
        IQorObject* t = nullptr;
        K().CreateObject("Table", "Acq", &t, v, nullptr, nullptr, nullptr, nullptr);
        const char* text = well;
        static_cast<IQorTable*>(t)->SetCell("Well", nullptr, "Value", nullptr, &text, CELL_TEXT);
        return v;
    };
    IQorObject* a1 = image("A1 (0,0)");
    IQorObject* a6 = image("A6 (5,0)");
    IQorObject* a6Again = image("A6 (5,0)");
    image("A10 (9,0)");
    auto* area = static_cast<IQorArea*>(Lookup("Area", "Video.MW"));
    ASSERT_NE(area, nullptr);
    auto listed = [&] {
        IQorObject** list = nullptr;
        std::int32_t n = 0;
        area->GetDataList(&list, &n);
        return std::vector<IQorObject*>(list, list + (list ? n : 0));
    };
    QWidget* view = window->window()->findChild<QWidget*>("PlateView");
    ASSERT_NE(view, nullptr);
    (void)view->grab();
    const multiwell::CellGeometry g =
        multiwell::ComputeCells(view->width(), view->height(), QFontMetrics(view->font()).height(), 12, 8);
    auto select = [&](int column) {
        const QPointF at(g.labelWidth + column * g.cellWidth + g.cellWidth / 2,
                         g.labelHeight + g.cellHeight / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        IdleUntil([] { return false; }, 2);
    };
    select(5);
    EXPECT_EQ(listed(), (std::vector<IQorObject*>{a6, a6Again}));
    select(0);
    EXPECT_EQ(listed(), std::vector<IQorObject*>{a1});
}

TEST_F(MultiWellWindow, DroppingAPaneOnAnotherSwapsThem) {
    // The drag itself (QDrag's own loop) is left out: the target pane gets the drag's data as
    // the enter and drop events that the loop would deliver.
    std::uint32_t ratios[6] = {1, 1, 1, 1, 1, 1}; // no pane almost closed
    K().WriteIni(nullptr, "MWSplitRatios", ratios, PARAM_UINT32, 6, nullptr, nullptr);
    ui::Dialog* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(1200, 800);
    QCoreApplication::processEvents();
    auto pane = [&](int id) { return dynamic_cast<multiwell::PaneWidget*>(window->GetDlgItem(id)); };
    constexpr Qt::DropActions kOffered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    struct Drop {
        bool entered, dropped;
    };
    auto drop = [&](QWidget* target, const QMimeData* data) {
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, kOffered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(at), kOffered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        QCoreApplication::processEvents();
        return Drop{enter.isAccepted() && enter.dropAction() == Qt::MoveAction,
                    dropped.isAccepted() && dropped.dropAction() == Qt::MoveAction};
    };

    struct Case {
        int dragged, target;
        const char* what;
    };
    const Case cases[] = {
        {104, 108, "the plate view (lower splitter) onto the profile (upper splitter)"},
        {103, 108, "the spectrum onto the plate view, now beside it in the upper splitter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        multiwell::PaneWidget* a = pane(c.dragged);
        multiwell::PaneWidget* b = pane(c.target);
        ASSERT_TRUE(a && b);
        auto* splitterA = qobject_cast<QSplitter*>(a->parentWidget());
        auto* splitterB = qobject_cast<QSplitter*>(b->parentWidget());
        ASSERT_TRUE(splitterA && splitterB);
        const int placeA = splitterA->indexOf(a), placeB = splitterB->indexOf(b);
        QWidget* hostedA = a->Hosted();
        QWidget* hostedB = b->Hosted();
        const std::unique_ptr<QMimeData> data(a->DragData());
        const Drop d = drop(b, data.get());
        EXPECT_TRUE(d.entered);
        EXPECT_TRUE(d.dropped);
        // Ids and places exchanged; each pane keeps its window.
        EXPECT_EQ(ui::GetDlgCtrlID(a), c.target);
        EXPECT_EQ(ui::GetDlgCtrlID(b), c.dragged);
        EXPECT_EQ(window->GetDlgItem(c.target), a);
        EXPECT_EQ(window->GetDlgItem(c.dragged), b);
        EXPECT_EQ(a->parentWidget(), splitterB);
        EXPECT_EQ(b->parentWidget(), splitterA);
        EXPECT_EQ(splitterB->indexOf(a), placeB);
        EXPECT_EQ(splitterA->indexOf(b), placeA);
        EXPECT_EQ(a->Hosted(), hostedA);
        EXPECT_EQ(b->Hosted(), hostedB);
        EXPECT_EQ(hostedA->geometry(), a->rect());
    }

    // Other data, and a pane dropped on itself, change nothing.
    std::vector<QWidget*> before;
    for (int id : {103, 104, 105, 108})
        before.push_back(window->GetDlgItem(id));
    QMimeData text;
    text.setText("104");
    const Drop foreign = drop(pane(103), &text);
    EXPECT_FALSE(foreign.entered);
    EXPECT_FALSE(foreign.dropped);
    const std::unique_ptr<QMimeData> own(pane(103)->DragData());
    drop(pane(103), own.get());
    std::vector<QWidget*> after;
    for (int id : {103, 104, 105, 108})
        after.push_back(window->GetDlgItem(id));
    EXPECT_EQ(after, before);
}

TEST_F(MultiWellRun, NamedSplitterKeepsItsSizesInTheIni) {
    // Saved heights of the two rows of splitter "Test", applied on its first real layout (a
    // size below 4 x 4 pixels is no layout).
    std::vector<std::uint32_t> saved = {150, 250};
    K().WriteIni(nullptr, "Test_2_1Row", &saved, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
    QWidget host;
    host.resize(600, 1000);
    auto* splitter = new multiwell::PaneSplitter(Qt::Vertical, &host, {1, 1}, "Test", &K());
    splitter->addWidget(new QWidget);
    splitter->addWidget(new QWidget);
    host.show();
    const int bar = splitter->handleWidth() + 2 * splitter->frameWidth();
    splitter->resize(3, 3);
    QCoreApplication::processEvents();
    splitter->resize(300, 400 + bar);
    QCoreApplication::processEvents();
    EXPECT_EQ(splitter->sizes(), (QList<int>{150, 250}));
    // Later layouts share the space in that proportion.
    splitter->resize(300, 800 + bar);
    QCoreApplication::processEvents();
    EXPECT_EQ(splitter->sizes(), (QList<int>{300, 500}));
    // Going, it writes its row heights and its width.
    delete splitter;
    std::vector<std::uint32_t> rows, columns;
    K().ReadIni(nullptr, "Test_2_1Row", &rows, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
    K().ReadIni(nullptr, "Test_2_1Col", &columns, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{300, 500}));
    EXPECT_EQ(columns, (std::vector<std::uint32_t>{300}));
}

// The layout audit of the module's windows. Each opening starts the kernel anew, so that the
// main window and the dialogs it keeps go with it and are built again at the font in force.
class MultiWellAudit : public MultiWellRun {
protected:
    ui::Dialog* Reopen(const std::function<void()>& before = {}) {
        StopKernel();
        Start();
        WriteSetting("MWMapperName", "Point");
        WriteSetting("MWPlateName", "Plate 96 wells (12 x 8), 9 mm pitch");
        std::uint32_t modes[3] = {1, 2, 0};
        K().WriteIni(nullptr, "MWOutputMode", modes, PARAM_UINT32, 3, nullptr, nullptr);
        std::string names[3] = {"Export", "Export", ""};
        K().WriteIni(nullptr, "MWOutputName", names, PARAM_STRING, 3, nullptr, nullptr);
        if (before) before();
        return OpenWindow();
    }
    // A window the main window opens by `command` and keeps, found by its title.
    void Kept(ui::audit::LayoutAudit& audit, const std::string& id, const char* title, int command) {
        audit.Window(id, title, [&](const ui::audit::LayoutAudit::Check& check) {
            ui::Dialog* window = Reopen();
            ASSERT_NE(window, nullptr);
            window->OnCommand(command, 0);
            if (ui::Dialog* d = Visible(title)) check(d->window());
        });
    }
};

TEST_F(MultiWellAudit, EveryWindowFitsItsTexts) {
    ui::audit::LayoutAudit audit("multiwell", {});
    audit.Window("6002", "MultiWell", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* window = Reopen();
        ASSERT_NE(window, nullptr);
        check(window->window());
    });
    Kept(audit, "6005", "Mapping Setup", 23);
    Kept(audit, "6010", "Output Setup", 24);
    Kept(audit, "6017", "List of Points", 6056);
    Kept(audit, "110", "Raman Acquisition Setup", 22);
    audit.Window("6014", "Selection", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* window = Reopen([&] {
            KeepWells({{0, 0}, {1, 0}});
            std::uint32_t mode = 2; // a point at a time, with "Next Well"
            K().WriteIni(nullptr, "MWSelectMode", &mode, PARAM_UINT32, 1, nullptr, nullptr);
        });
        ASSERT_NE(window, nullptr);
        startAcquisition = false;
        window->OnCommand(6055, 0); // "Select"
        ui::Dialog* select = nullptr;
        if (IdleUntil([&] { return (select = Visible("Selection")) != nullptr; }, 200))
            check(select->window());
    });
    // The plate's loading steps (three reference targets) and its definition by a well's edges.
    audit.Window("6019", "Plate loading", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* window = Reopen();
        ASSERT_NE(window, nullptr);
        setupAnswers.push_back([](ui::Dialog* d) {
            ui::SetCurSel(d->GetDlgItem(6007), 3);
            return ui::IDOK;
        });
        window->OnCommand(25, 0); // "Plate"
        startAcquisition = false;
        window->OnCommand(16, 0); // "Start"
        if (ui::Dialog* loading = Visible("Plate loading")) check(loading->window());
    });
    audit.Window("6019-define", "Define Plate", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* window = Reopen();
        ASSERT_NE(window, nullptr);
        AskOneWellPlateDefinition();
        window->OnCommand(25, 0);
        if (ui::Dialog* define = Visible("Define Plate")) check(define->window());
    });
    audit.Window("6018", "Select parameters", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* window = Reopen();
        ASSERT_NE(window, nullptr);
        ui::Dialog* list = ListWithTwoPoints(window);
        ASSERT_NE(list, nullptr);
        dialogs[6018].push_back([&](ui::Dialog* d) {
            check(d->window());
            return ui::IDCANCEL;
        });
        nextPath = "c:\\list.mwp";
        list->OnCommand(12, 0); // "Save" as a parameter file
        dialogs.erase(6018);
    });
    audit.Modal(
        "6016", 6016,
        [&] {
            if (ui::Dialog* window = Reopen()) window->OnCommand(16, 0); // "Start"
        },
        [](ui::Dialog& d) { ui::SetDlgItemText(d.window(), 1022, "PLATE-2026-12-16-000123"); });
    // The mappers' settings, as "Mapping Setup" opens them for the chosen mapper.
    for (const auto& [id, mapper] :
         {std::pair<int, const char*>{6008, "MWMapper.XYImage"}, {6009, "MWMapper.ZProfile"}})
        audit.Modal(std::to_string(id), id, [&, mapper = mapper] {
            if (ui::Dialog* window = Reopen())
                Find(mapper)->Properties(ui::toHandle(window->window()), 0, nullptr);
        });
    audit.Modal("6003", 6003, [&] {
        if (ui::Dialog* window = Reopen()) window->OnCommand(25, 0); // "Plate"
    });
    audit.Modal(
        "6011", 6011,
        [&] {
            ui::Dialog* window = Reopen();
            if (!window) return;
            window->OnCommand(24, 0);
            ui::Dialog* outputs = Visible("Output Setup");
            if (!outputs) return;
            ui::SetCurSel(outputs->GetDlgItem(6010), 2); // row 1: spectral maps to "Export"
            outputs->OnCommand(6010, 1);
            QWidget* names = outputs->GetDlgItem(6007);
            ui::SetCurSel(names, ui::FindStringExact(names, "Export"));
            outputs->OnCommand(6007, 1);
            outputs->OnCommand(6025, 0); // "Setup"
        },
        [](ui::Dialog& d) {
            ui::SetDlgItemText(d.window(), 6043, "d:\\multiwell\\plates\\2026\\december\\");
        });
    // The map parameters of one point of the list (the list's "Map.Setup" command on its first row).
    audit.Window("6013", "Please select map parameters", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* window = Reopen();
        ASSERT_NE(window, nullptr);
        ui::Dialog* list = ListWithTwoPoints(window);
        ASSERT_NE(list, nullptr);
        auto* grid = qobject_cast<QTableWidget*>(list->GetDlgItem(6056));
        ASSERT_NE(grid, nullptr);
        grid->setCurrentCell(0, 0);
        QAction* setup = nullptr;
        for (QAction* a : grid->actions())
            if (a->text() == "Map.Setup") setup = a;
        ASSERT_NE(setup, nullptr);
        dialogs[6013].push_back([&](ui::Dialog* d) {
            check(d->window());
            return ui::IDCANCEL;
        });
        setup->trigger();
        dialogs.erase(6013);
    });
    // The plate view's rename popup over a column label, holding a long label.
    audit.Window("131", "Rename", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::Dialog* window = Reopen();
        ASSERT_NE(window, nullptr);
        QWidget* view = window->window()->findChild<QWidget*>("PlateView");
        ASSERT_NE(view, nullptr);
        view->resize(480, 320);
        view->grab(); // painted once: the cells are known
        const multiwell::CellGeometry g = multiwell::ComputeCells(view->width(), view->height(),
                                                                  QFontMetrics(view->font()).height(), 12, 8);
        const QPoint label(g.labelWidth + g.cellWidth / 2, g.labelHeight / 2);
        menuAnswer = 32774; // "Re&name"
        dialogs[131].push_back([&](ui::Dialog* d) {
            ui::SetDlgItemText(d->window(), 1019, "Column 12");
            check(d->window());
            return ui::IDCANCEL;
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, label, view->mapToGlobal(label));
        QApplication::sendEvent(view, &event);
        menuAnswer = 0;
        dialogs.erase(131);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::acqtest
