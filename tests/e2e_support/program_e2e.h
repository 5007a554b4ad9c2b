// The shared part of the end-to-end tests of the detectors and the instrument controllers: the
// main program started over a copy of the built program folder with its default configuration, on
// the test's clock; an acquisition run through the "Commander.Acquisition" of the program; the
// spectrum it made, shown, saved as ".tsf" and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_folder.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QWidget>

namespace qor::test::e2e {

// A copy of the built program folder that QOR_DATA, the registry and the component loader name,
// with the test's clock installed and the prompt log empty; `Set` writes its configuration.
struct ProgramFolder {
    explicit ProgramFolder(const char* prefix, WithControl control = WithControl::kNo)
        : tree(prefix), clock(1000), scoped(clock), folder(OpenProgramFolder(tree, control)),
          ini(ConfigIni(folder)) {}
    void Set(const char* section, const char* key, const std::string& value) const {
        os::WritePrivateProfileString(section, key, value.c_str(), ini.c_str());
    }
    // "Detector.Orvella" on `peer`, which accepts the link and never answers: the component emulates.
    void OrvellaOn(const sim::TcpDevice& peer) const { e2e::OrvellaOn(ini, peer); }

    sim::PluginTree tree;
    os::ManualClock clock;
    os::ScopedClock scoped;
    std::string folder;
    std::string ini;
};

// The test application after `passes` idle passes of the started program.
inline ui::UiApp& AfterIdlePasses(int passes) {
    ui::UiApp& app = app::test::TestApp();
    for (int i = 0; i < passes; ++i)
        app.runIdleOnce();
    return app;
}

// An instrument's menu commands that move it or store its settings (`ids` of `commander`), with
// the level word a log-in sets for an Operator (level control on, no low bits): each is disabled
// when the menus show, and sent anyway (a key, a stale button) it shows no window; back at full
// access (no level control) each of `enabledAgain` is enabled again. `settle` runs the program
// until it is still.
template <class Settle>
void ExpectOperatorCannotRun(app::test::AppRun& run, const char* commander, std::vector<int> ids,
                             std::vector<int> enabledAgain, Settle settle) {
    QWidget* frame = run.app->frame()->window();
    QWidget* menuBar = static_cast<QMainWindow*>(frame)->menuBar();
    std::int32_t base = 0;
    ASSERT_TRUE(run.app->CommandBase(commander, &base)) << commander;
    auto shown = [] {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) out.push_back(w);
        return out;
    };
    const std::int32_t operatorLevel = 8, fullAccess = 0;
    HostKernel* k = run.app->kernel();
    ASSERT_EQ(k->SetUserInfo("someone", "Operator", &operatorLevel, 0), kOk);
    ui::UpdateCommandUI(menuBar, true);
    for (const int id : ids) {
        SCOPED_TRACE(std::string(commander) + " " + std::to_string(id));
        QAction* item = ui::FindMenuItem(menuBar, base + id);
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(item->isEnabled());
        const std::vector<QWidget*> before = shown();
        ui::SendCommand(base + id);
        settle();
        EXPECT_EQ(shown(), before);
    }
    ASSERT_EQ(k->SetUserInfo("someone", "", &fullAccess, 0), kOk);
    ui::UpdateCommandUI(menuBar, true);
    for (const int id : enabledAgain) {
        QAction* item = ui::FindMenuItem(menuBar, base + id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_TRUE(item->isEnabled()) << commander << " " << id;
    }
}

// The acquisition commander of a started program, its parameters and its runs.
struct Acquisition {
    Acquisition(HostKernel* kernel) : k(kernel) {
        EXPECT_EQ(k->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
    }
    void* Param(const char* name, std::uint32_t type) const {
        void* p = nullptr;
        EXPECT_EQ(k->GetParam(commander, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return p;
    }
    // Exposure (s), accumulations and the name of the data the next run makes.
    void Define(double exposure, std::uint32_t accumulations, const char* name) const {
        static_cast<double*>(Param("AccExpo", PARAM_DOUBLE))[1] = exposure;
        static_cast<std::uint32_t*>(Param("AccNumber", PARAM_UINT32))[1] = accumulations;
        Name(name);
    }
    void Name(const char* name) const {
        static_cast<std::string*>(Param("DataName", PARAM_STRING))[1] = name;
    }
    bool Running() const {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 0x8) != 0;
    }
    // Starts a run and lets the program's idle passes (and Qt's event loop where `events`) run it
    // to its end, then `after` more passes; false when it did not end.
    // With `clock`, the test's clock moves 500 ms every 50 passes, for the waits a run makes on it.
    bool Run(int after, bool events = false, os::ManualClock* clock = nullptr) const {
        if (!commander || static_cast<IQorCommander*>(commander)->OnCommand(2, nullptr) != kOk) return false;
        ui::UiApp& app = app::test::TestApp();
        auto pass = [&] {
            app.runIdleOnce();
            if (events) QApplication::processEvents(QEventLoop::AllEvents);
        };
        for (int i = 0; i < 20000 && Running(); ++i) {
            pass();
            if (clock && i % 50 == 49) clock->Advance(500);
        }
        if (Running()) return false;
        for (int i = 0; i < after; ++i)
            pass();
        return true;
    }

    HostKernel* k;
    IQorObject* commander = nullptr;
};

// The first block of a data matrix, as floats.
inline void SpectrumOf(IQorObject* data, std::vector<float>* v) {
    const void* block = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(data)->GetBlock(0, &block, &n, ELEM_FLOAT), kOk);
    v->assign(static_cast<const float*>(block), static_cast<const float*>(block) + n);
}

// Shows `data`; with a picture path, the newest document window maximised goes there.
inline void ShowAndPicture(app::test::AppRun& run, IQorObject* data, const std::string& picture) {
    run.app->kernel()->ShowObject(data);
    if (picture.empty() || !run.app->frame()) return;
    QWidget* main = run.app->frame()->window();
    if (auto* area = main->findChild<QMdiArea*>())
        if (!area->subWindowList().isEmpty()) area->subWindowList().back()->showMaximized();
    main->grab().save(QString::fromStdString(picture));
}

// Saves `data` as ".tsf" to `file` and reads it back: one matrix, equal to `v` to a fraction of a count.
inline void SavedAndReadBackEqual(HostKernel* k, IQorObject* data, const std::string& file,
                                  const std::vector<float>& v) {
    IQorObject* filterObject = nullptr;
    ASSERT_EQ(k->FindObject("FileFilter.XTIFF", nullptr, &filterObject, nullptr, nullptr), kOk);
    auto* filter = static_cast<IQorFileFilter*>(filterObject);
    ASSERT_EQ(filter->WriteFile(file.c_str(), &data, 1), kOk);
    IQorObject** list = nullptr;
    std::int32_t count = 0, wrong = 0;
    ASSERT_EQ(filter->ReadFile(file.c_str(), &wrong, &list, &count), kOk);
    ASSERT_EQ(count, 1);
    std::vector<float> back;
    ASSERT_NO_FATAL_FAILURE(SpectrumOf(list[0], &back));
    ASSERT_EQ(back.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_NEAR(back[i], v[i], 0.25) << i;
}

} // namespace qor::test::e2e
