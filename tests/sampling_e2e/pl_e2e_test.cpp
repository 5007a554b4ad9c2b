// An automated PL run in the main program: started from a copy of the built program folder whose
// configuration names the emulated CCD and "Controller.XYZStage" (Tango, the stage simulator on a
// pseudo-terminal as COM8). The operator opens "Automated PL", names a 3 x 3 ".mpl" point list,
// presses "Load" (the stage goes to the wafer centre) and "Start Acquisition": the stage visits
// the nine points in list order (the centre is the origin of the run), nine spectra "_1" ... "_9"
// stay, and the peak table holds one CSV line per point, equal to numpy's on those spectra.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "point_list.h"
#include "program_folder.h"
#include "python.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "stage_sim.h"
#include "support/app_fixture.h"
#include "tango_moves.h"

namespace {

using namespace qor;
using sampling_e2e::Targets;

constexpr int kPort = 8;
constexpr double kCentreX = 5000, kCentreY = -4000;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        out.push_back(part);
    return out;
}

TEST(SamplingEndToEnd, AutomatedPLOverANinePointList) {
    sim::PluginTree tree("pl-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree);
    const std::string dataRoot = folder + "/data";
    sim::TcpDevice peer{nullptr}; // the CCD's controller accepts and never answers: it emulates

    sim::StageRig rig(sim::StageModel::kTango);
    io::SetSerialDevicePath(kPort, rig.device->Path());
    const std::string ini = test::e2e::ConfigIni(folder);
    auto put = [&](const char* section, const char* key, const std::string& value) {
        os::WritePrivateProfileString(section, key, value.c_str(), ini.c_str());
    };
    test::e2e::OrvellaOn(ini, peer);
    put("Spectrometer(0)", "DevicesArraySize", "6");
    sim::ConfigureTangoStage(ini, 4, kPort);

    // The point list: 3 x 3 points 1 mm apart beside the wafer centre, X fastest.
    multipoint::PointList list;
    std::vector<std::pair<double, double>> points;
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
            points.emplace_back(1000.0 * i, 500.0 * j);
            list.points.push_back({1000.0 * i, 500.0 * j, 0, 0, {}});
        }
    list.centre = {kCentreX, kCentreY};
    std::filesystem::create_directories(dataRoot + "/c/pl");
    ASSERT_EQ(multipoint::WriteMplFile(dataRoot + "/c/wafer.mpl", "Wafer", list), kOk);

    std::vector<std::string> prompts;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        prompts.push_back(p.text);
        if (p.kind != ui::Prompt::MessageBox) return -1;
        return (p.type & 0xF) == ui::MB_YESNO ? ui::IDNO : ui::IDOK;
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = app::test::TestApp();
    auto find = [&](const char* name) {
        IQorObject* o = nullptr;
        k->FindObject(name, nullptr, &o, nullptr, nullptr);
        return o;
    };
    auto* commander = static_cast<IQorCommander*>(find("Commander.PL"));
    ASSERT_NE(commander, nullptr);
    auto idle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(20);
            app.runIdleOnce();
            commander->OnUpdateCommand(-1, nullptr, nullptr);
        }
    };
    idle(5);
    auto param = [&](IQorObject* o, const char* name, std::uint32_t type) {
        void* v = nullptr;
        EXPECT_EQ(k->GetParam(o, name, &v, type, nullptr, nullptr, 0), kOk) << name;
        return v;
    };
    IQorObject* projector = find("Projector.PL");
    ASSERT_NE(projector, nullptr);
    static_cast<std::string*>(param(projector, "AutoSaveFolder", PARAM_STRING))[0] = "c:\\pl\\";

    // "Automated PL": the list, "Load" (to the centre), then the run.
    ASSERT_EQ(commander->OnCommand(1, nullptr), kOk);
    ui::Dialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && ui::GetWindowText(w) == "Automated PL") dialog = ui::Dialog::FromWindow(w);
    ASSERT_NE(dialog, nullptr);
    ui::SetDlgItemText(dialog->window(), 29057, "c:\\wafer.mpl");
    ui::SetDlgItemText(dialog->window(), 29054, "0.01");
    rig.stage->ClearCommands();
    dialog->OnCommand(29051, 0); // "Load"
    std::uint32_t* loading = static_cast<std::uint32_t*>(param(commander, "LoadingMode", PARAM_UINT32));
    for (int i = 0; i < 20000 && *loading != 0; ++i)
        idle(1);
    ASSERT_EQ(*loading, 0u);
    EXPECT_NEAR(rig.stage->Position(0), kCentreX, 0.1);
    EXPECT_NEAR(rig.stage->Position(1), kCentreY, 0.1);

    auto titles = [&] {
        std::vector<std::pair<std::string, IQorObject*>> out;
        for (std::int32_t i = 0;; ++i) {
            IQorObject* o = nullptr;
            if (Failed(k->LookupObject("DataMatrix", nullptr, nullptr, &o, nullptr, &i)) || !o) break;
            const char* t = nullptr;
            k->GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
            const std::string title = t ? t : "";
            const std::size_t cut = title.find_last_of('_');
            if (cut != std::string::npos && cut + 1 < title.size() &&
                title.find_first_not_of("0123456789", cut + 1) == std::string::npos)
                out.emplace_back(title, o);
        }
        return out;
    };
    auto acquiring = [&] {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 0x8) != 0;
    };
    // The default range, 100 to 500 nm, needs a grating motor the emulated spectrometer lacks:
    // nothing starts, and the operator is told so.
    dialog->OnCommand(6044, 0); // "Start Acquisition"
    idle(2);
    EXPECT_FALSE(acquiring());
    EXPECT_EQ(prompts.back(),
              "The acquisition could not be started.\nPlease check the spectral range and the detector.");
    EXPECT_TRUE(titles().empty());
    // The whole range of the detector.
    ui::SetDlgItemText(dialog->window(), 29052, "0");
    ui::SetDlgItemText(dialog->window(), 29053, "0");
    dialog->OnCommand(6044, 0); // "Start Acquisition"
    idle(2);
    for (int i = 0; i < 200000 && acquiring(); ++i)
        idle(1);
    ASSERT_FALSE(acquiring());
    idle(5);

    // The stage went to the centre, which became the run's origin, then to the nine points in
    // list order and nowhere else.
    const std::vector<std::pair<double, double>> sent = Targets(rig.stage->Commands(), 0, 0);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_NEAR(sent[0].first, kCentreX, 0.1);
    EXPECT_NEAR(sent[0].second, kCentreY, 0.1);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(sent[i + 1].first, kCentreX + points[i].first, 0.1) << i;
        EXPECT_NEAR(sent[i + 1].second, kCentreY + points[i].second, 0.1) << i;
    }
    // Each of those moves is recorded as the bar's moves are: the run's log has a line per axis,
    // in the same order, in the stage's coordinates of the moment (the points from the centre).
    {
        std::istringstream log(ReadFile(dataRoot + "/QorVeltrix.log"));
        std::vector<std::pair<double, double>> recorded;
        std::string lines;
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find("\tHistory\tMove:");
            if (at == std::string::npos) continue;
            lines += line + "\n";
            const double value = std::atof(line.c_str() + at + 16);
            if (line.compare(at + 14, 2, "X ") == 0) recorded.push_back({value, NAN});
            if (line.compare(at + 14, 2, "Y ") == 0 && !recorded.empty()) recorded.back().second = value;
        }
        ASSERT_EQ(recorded.size(), 10u) << lines;
        EXPECT_NEAR(recorded[0].first, kCentreX, 0.1) << lines;
        EXPECT_NEAR(recorded[0].second, kCentreY, 0.1) << lines;
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_NEAR(recorded[i + 1].first, points[i].first, 0.1) << i << "\n" << lines;
            EXPECT_NEAR(recorded[i + 1].second, points[i].second, 0.1) << i << "\n" << lines;
        }
    }

    // Nine spectra "_1" ... "_9".
    const auto spectra = titles();
    ASSERT_EQ(spectra.size(), 9u);
    const std::string base = spectra[0].first.substr(0, spectra[0].first.find_last_of('_'));
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(spectra[i].first, base + "_" + std::to_string(i + 1));

    // One CSV line per point after the header; X and Y are the points (the centre is 0, 0).
    const std::string csv = dataRoot + "/c/pl/" + base + ".csv";
    const std::vector<std::string> lines = Split(ReadFile(csv), '\n');
    ASSERT_EQ(lines.size(), 10u) << csv;
    EXPECT_EQ(lines[0],
              "Date_Time,Spectral_Range,Sample_Name,Peak_Position,Peak_Intensity,FWHM,FWHM(meV),X,Y");
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        rows.push_back(Split(lines[i], ','));
        ASSERT_EQ(rows.back().size(), 9u) << lines[i];
        EXPECT_EQ(std::stod(rows.back()[7]), points[i - 1].first) << lines[i];
        EXPECT_EQ(std::stod(rows.back()[8]), points[i - 1].second) << lines[i];
    }

    // Peak position, intensity and widths of each spectrum, by numpy on its values (float32)
    // and axis: the first maximum, the half-maximum crossings either side.
    const std::string work = tree.Root() + "/numpy";
    std::filesystem::create_directories(work);
    std::vector<std::string> spectraValues;
    for (std::size_t s = 0; s < 9; ++s) {
        auto* m = static_cast<IQorDataMatrix*>(spectra[s].second);
        const void* p = nullptr;
        std::int32_t n = 0;
        ASSERT_EQ(m->GetBlock(0, &p, &n, ELEM_FLOAT), kOk);
        ASSERT_GT(n, 10);
        std::string text;
        for (std::int32_t i = 0; i < n; ++i) {
            double a = 0;
            m->GetAxisValue(0, i, &a, 0, ELEM_DOUBLE);
            char line[96];
            std::snprintf(line, sizeof line, "%.17g %.9g\n", a, static_cast<const float*>(p)[i]);
            text += line;
        }
        spectraValues.push_back(text);
        std::ofstream(work + "/" + std::to_string(s + 1) + ".txt") << text;
    }
    EXPECT_NE(spectraValues[0], spectraValues[8]);
    const std::string numpy =
        pl::test::RunPython("import numpy as np\n"
                            "for k in range(1, 10):\n"
                            "    a = np.loadtxt('" +
                            work +
                            "/%d.txt' % k)\n"
                            "    ax = a[:, 0]\n"
                            "    v = a[:, 1].astype(np.float32)\n"
                            "    n = len(v)\n"
                            "    p = int(np.argmax(v))\n"
                            "    half = v[p] * np.float32(0.5)\n"
                            "    r = np.nonzero(v[p + 1:] < half)[0]\n"
                            "    right = p + 1 + int(r[0]) if len(r) else n - 1\n"
                            "    l = np.nonzero(v[1:max(p, 1)] < half)[0]\n"
                            "    left = int(l[-1]) + 1 if len(l) else 0\n"
                            "    mev = abs(1.239 / ax[right] - 1.239 / ax[left]) * 1e6 if ax[right] != 0 and "
                            "ax[left] != 0 else 0\n"
                            "    print('%g,%g,%g,%g' % (ax[p], v[p], abs(ax[right] - ax[left]), mev))\n");
    const std::vector<std::string> expected = Split(numpy, '\n');
    ASSERT_EQ(expected.size(), 9u) << numpy;
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(rows[i][3] + "," + rows[i][4] + "," + rows[i][5] + "," + rows[i][6], expected[i]) << i;

    ui::PromptService::setResponder(nullptr);
    run.exit();
    io::SetSerialDevicePath(kPort, "");
}

} // namespace
