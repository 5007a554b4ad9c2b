// The layout audit of the windows the shipped program's menus open, on the configuration it
// ships (the emulated instrument behind them, so values are filled), grouped by module. "Autofocus"
// is disabled without an autofocus drive in the configuration.
#include "layout_audit_support.h"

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
    LayoutAudit audit("treatments", {});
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

} // namespace
} // namespace qor::layouttest
