// The layout audit of the windows the shipped program's menus open, on the configuration it
// ships (the emulated instrument behind them, so values are filled), grouped by module. "Autofocus"
// is disabled without an autofocus drive in the configuration.
#include "layout_audit_support.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QTextBrowser>

#include <filesystem>
#include <fstream>
#include <thread>

#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/window.h"

namespace qor::layouttest {
namespace {

using ui::audit::LayoutAudit;

TEST_F(ProgramAudit, AcquisitionMenuWindows) {
    LayoutAudit audit("acquisition", {});
    const char* items[] = {"Custom parameters",
                           "Trigger properties",
                           "Real Time Display properties",
                           "Acquisition options",
                           "Auto save properties",
                           "Extended range acquisition",
                           "Detector",
                           "Extra images",
                           "Auto exposure"};
    for (const char* item : items)
        AuditMenu(audit, Slug(item), {"Acquisition", item});
    // "Mapping Properties", modal (28) and modeless (4), from the acquisition commander.
    IQorObject* commander = nullptr;
    ASSERT_EQ(Kernel()->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
    AuditOpened(audit, "mapping-properties",
                [&] { static_cast<IQorCommander*>(commander)->OnCommand(28, nullptr); });
    AuditOpened(audit, "mapping-properties-modeless",
                [&] { static_cast<IQorCommander*>(commander)->OnCommand(4, nullptr); });
    Expect(audit);
}

TEST_F(ProgramAudit, VideoMenuWindows) {
    LayoutAudit audit("video", {});
    // "Source", "Format", "Laser position" and "Image scale" open no window without a video view.
    AuditMenu(audit, "offsets", {"Video", "Offsets"});
    Expect(audit);
}

TEST_F(ProgramAudit, ProgramWindows) {
    LayoutAudit audit("app", {});
    AuditMenu(audit, "about", {"Help", "About Veltrix..."});
    // The list of running processes and moves (in the View menu of a debug run).
    AuditOpened(audit, "process", [&] { App()->OnAppCommand(32837); });
    Expect(audit);
}

TEST_F(ProgramAudit, CalibrationWindows) {
    LayoutAudit audit("calibration", {});
    AuditMenu(audit, "instrument-calibration", {"Setup", "Instrument Calibration"});
    AuditMenu(audit, "create-template", {"RedAzirodivo", "Create template"});
    AuditMenu(audit, "manage-templates", {"RedAzirodivo", "Manage templates"});
    AuditMenu(audit, "template-options", {"Options", "Template"});
    Expect(audit);
}

TEST_F(ProgramAudit, ScriptingWindows) {
    LayoutAudit audit("scripting", {});
    AuditMenu(audit, "script-options", {"Scripts", "Options"});
    Expect(audit);
}

// The PMT's real-time window, its command panel beside the chart as the program lays it out (no
// lock-in in the shipped configuration: the window says so and opens all the same).
TEST_F(ProgramAudit, PmtWindows) {
    LayoutAudit audit("pmt", {});
    IQorObject* commander = nullptr;
    ASSERT_EQ(Kernel()->FindObject("Commander.PMTAcquisition", nullptr, &commander, nullptr, nullptr), kOk);
    AuditOpened(audit, "1007", [&] { static_cast<IQorCommander*>(commander)->OnCommand(3, nullptr); });
    Expect(audit);
}

// The data manager's windows over an open spectrum, as the program lays them out: "Data range",
// "Parameters" and "Datas".
TEST_F(ProgramAudit, DataWindows) {
    ASSERT_TRUE(OpenSpectrum("data-windows"));
    LayoutAudit audit("datamanager", {});
    IQorObject* commander = nullptr;
    ASSERT_EQ(Kernel()->FindObject("Commander.Data", nullptr, &commander, nullptr, nullptr), kOk);
    for (const auto& [id, command] : {std::pair{"1002", 0}, std::pair{"1118", 1}, std::pair{"1120", 29}}) {
        const std::int32_t function = command;
        AuditOpened(audit, id, [&] { static_cast<IQorCommander*>(commander)->OnCommand(function, nullptr); });
    }
    Expect(audit);
    CloseDocuments();
}

// The treatment modules' windows, found from the product as the program finds them (each module's
// toolbar buttons and menu items, handed to its commander), over an open spectrum.
TEST_F(ProgramAudit, TreatmentWindows) {
    ASSERT_TRUE(OpenSpectrum("treatments"));
    LayoutAudit audit("treatments");
    for (const auto& c : TreatmentCommands(*Kernel())) {
        IQorObject* commander = nullptr;
        if (Kernel()->FindObject(c.commander.c_str(), nullptr, &commander, nullptr, nullptr) != kOk ||
            !commander) {
            ADD_FAILURE() << c.module << ": no " << c.commander;
            continue;
        }
        std::string id = c.module.substr(0, c.module.rfind('.')) + "-" + std::to_string(c.function);
        AuditOpened(audit, id,
                    [&] { static_cast<IQorCommander*>(commander)->OnCommand(c.function, nullptr); });
    }
    Expect(audit);
    CloseDocuments();
}

// The help hover window over the acquisition panel of the main window's bottom bar, as a plug-in
// switches it on for one of its windows (STATUS_HELP_WINDOW: the window to watch, then the folder
// of its pages) and as the operator brings it up: the pointer comes to rest over the panel's
// "Exp" label, whose page exists, and the program's own hover detection shows the page beside
// the pointer. The bar lies at the bottom of the screen: the window must stay on the work area.
// At each font the window is switched off and on again, so that it is built at the font in force.
TEST_F(ProgramAudit, HelpHoverWindow) {
    QWidget* panel = nullptr;
    QWidget* label = nullptr;
    if (QWidget* bar = App()->frame()->dockingBarContent(174))
        for (QWidget* c : ui::GetChildren(bar))
            if (QWidget* exp = ui::GetDlgItem(c, 9015); exp && ui::GetWindowText(exp) == "Exp") {
                panel = c;
                label = exp;
            }
    ASSERT_NE(label, nullptr) << "no acquisition panel with its \"Exp\" label in the bottom bar";
    ASSERT_TRUE(label->isVisible());
    const std::string pages = Folder() + "/help-pages";
    std::filesystem::create_directories(pages);
    {
        std::ofstream page(pages + "/Static_Exp.htm");
        page << "<html><body><h3>Exposure time</h3>"
                "<p>The time in seconds the detector collects light for one acquisition. Each of the "
                "accumulations (Acc) takes this exposure; the real-time display (RTD) uses its own.</p>"
                "<p>Long exposures raise the signal and the dark current with it: take a dark spectrum "
                "at the same exposure before subtracting it.</p></body></html>";
    }
    auto status = [&](std::int32_t mode, Word pointer, Word extra) {
        return Kernel()->SetStatus(STATUS_HELP_WINDOW, mode, pointer, extra);
    };
    const std::string folder = pages;
    ASSERT_EQ(status(3, reinterpret_cast<Word>(folder.c_str()), 0), kOk);
    LayoutAudit audit("app", {});
    int rests = 0;
    audit.Window("help-hover", "Help", [&](const LayoutAudit::Check& check) {
        ASSERT_EQ(status(1, reinterpret_cast<Word>(panel), 0), kOk);
        // The pointer comes to rest over the label (a point it was not at before: the window looks
        // for a movement, then for half a second of rest).
        const QPoint rest = label->mapToGlobal(label->rect().center()) + QPoint(rests++ % 3 - 1, 0);
        QCursor::setPos(rest);
        QWidget* hover = nullptr;
        QElapsedTimer waited;
        waited.start();
        while (!hover && waited.elapsed() < 30000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (QWidget* w : QApplication::topLevelWidgets())
                if (const ui::Dialog* d = ui::Dialog::FromWindow(w);
                    d && d->templateId() == 110 && w->isVisible())
                    hover = w;
        }
        if (!hover) {
            QWidget* under = QApplication::widgetAt(rest);
            ADD_FAILURE() << "no help window over the label; under the pointer: "
                          << (under ? under->metaObject()->className() : "nothing") << " of \""
                          << (under ? under->window()->windowTitle().toStdString() : "") << "\"";
        } else {
            auto* browser = qobject_cast<QTextBrowser*>(ui::GetDlgItem(hover, 0xE900));
            EXPECT_TRUE(browser && browser->toPlainText().contains("Exposure time"))
                << "the page is not shown";
            EXPECT_TRUE(hover->frameGeometry().contains(rest)) << "the window does not lie under the pointer";
            check(hover);
        }
        ASSERT_EQ(status(0, 0, 0), kOk);
    });
    EXPECT_EQ(rests, 2);
    status(3, reinterpret_cast<Word>(""), 0);
    Expect(audit);
}

} // namespace
} // namespace qor::layouttest
