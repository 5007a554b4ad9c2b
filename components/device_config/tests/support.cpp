/*
 * Gives the tests a COM sandbox, an installation with fixture files and registry entries, recorded
 * message boxes and a scripted user interface for the wizard. UseSandbox has to come first,
 * because the sandbox pointer is null until then. NewWizard hands a ScriptedUi to the wizard,
 * which takes queued dialog and sheet steps in order and falls back to a default walk once a queue
 * is empty. The remaining helpers save devices and read back what is in the registry.
 */
#include "support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <qor/os/paths.h>
#include <qor/os/registry.h>
#include <qor/sim/com_sandbox.h>

#include "zqdc/devconfig_com.h"

static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("ZQDeviceConfigTest");
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace dctest {

namespace reg = qor::os::reg;
namespace fs = std::filesystem;

namespace {
// Returns a reference to a function-level static, so UseSandbox can set the pointer through it.
qor::sim::ComSandbox*& Sandbox() {
    static qor::sim::ComSandbox* s = nullptr;
    return s;
}
const std::string kComponents = "SOFTWARE\\Vantrel\\Components";
} // namespace

// The static sandbox is built by the first call and shared by later ones until the program ends. A
// failed ASSERT leaves only this function, not the test that called it.
void UseSandbox() {
    static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so", "ZQMono.so", "ZQCCD.so",
                                         "ZQConfigBrowserComponent.so", "ZQDeviceConfig.so"});
    Sandbox() = &sandbox;
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
}

std::string SandboxRoot() {
    return Sandbox()->Root();
}

TempFolder::TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "qordcXXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer. On failure
    // the path stays empty, and the destructor then removes nothing.
    const char* dir = ::mkdtemp(tmpl.data());
    path_ = dir ? dir : "";
}

TempFolder::~TempFolder() {
    // The error code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempFolder::Write(const std::string& relative, const std::string& text) const {
    const fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

// Starts by deleting component keys an earlier test may have left, then copies the fixtures and
// registers their root. QOR_SOURCE must be set, since its value goes straight into a path.
Installation::Installation() {
    reg::DeleteTree(reg::Hive::LocalMachine, kComponents);
    const fs::path source = fs::path(std::getenv("QOR_SOURCE")) / "tests/fixtures/device_config";
    fs::copy(source, Root(), fs::copy_options::recursive);
    reg::CreateKey(reg::Hive::LocalMachine, "SOFTWARE\\Vantrel");
    reg::SetValue(reg::Hive::LocalMachine, "SOFTWARE\\Vantrel", "szTessaronRootDir",
                  reg::Value::String(Root()));
}

Installation::~Installation() {
    reg::DeleteValue(reg::Hive::LocalMachine, "SOFTWARE\\Vantrel", "szTessaronRootDir");
    reg::DeleteTree(reg::Hive::LocalMachine, kComponents);
}

std::string Installation::Support() const {
    return Root() + "/Vantrel/Common/ZQ Components/";
}

// A file that is not there is no error.
void Installation::Remove(const std::string& relative) const {
    std::error_code ec;
    fs::remove(Support() + relative, ec);
}

void Installation::Write(const std::string& relative, const std::string& text) const {
    std::ofstream(Support() + relative, std::ios::binary) << text;
}

// The handler holds this object's address, so the recorder must stay in place while installed. The
// destructor restores the previous handler, so nested recorders must end in reverse order.
BoxRecorder::BoxRecorder() {
    previous_ = qor::com::SetComponentMessageBoxHandler(
        [this](const std::string& text, const std::string&, UINT style) {
            texts.push_back(text);
            styles.push_back(style);
            // Queued answers are used up one per box; with two queued, the third box gets the
            // default answer for its style.
            if (!answers.empty()) {
                const int a = answers.front();
                answers.erase(answers.begin());
                return a;
            }
            return qor::com::DefaultMessageBoxAnswer(style);
        });
}

BoxRecorder::~BoxRecorder() {
    qor::com::SetComponentMessageBoxHandler(previous_);
}

int ScriptedUi::RunModal(zqdc::DialogModel& dialog) {
    ++modalCount;
    dialog.OnInitDialog();
    // A dialog that ends itself while initialising does not use up a queued step.
    if (dialog.Ended()) return dialog.Result();
    if (!dialogs.empty()) {
        // The step is copied and removed before it runs, so a dialog opened from within it gets
        // the next step.
        DialogStep step = dialogs.front();
        dialogs.erase(dialogs.begin());
        return step(dialog);
    }
    dialog.OnCommand(301, zqdc::kClicked);
    // If pressing 301 did not close the dialog, the result counts as a cancel.
    return dialog.Ended() ? dialog.Result() : zqdc::kCancel;
}

bool ScriptedUi::RunSheet(zqdc::SheetModel& sheet) {
    // Caption and page ids are recorded before the sheet starts, so they are kept even if the step
    // cancels it.
    sheetCaptions.push_back(sheet.caption);
    std::vector<int> ids;
    for (auto* p : sheet.pages)
        ids.push_back(p->TemplateId());
    sheetPages.push_back(ids);
    sheet.Start();
    if (!sheets.empty()) {
        SheetStep step = sheets.front();
        sheets.erase(sheets.begin());
        return step(sheet);
    }
    return WalkToFinish(sheet);
}

// Selects the text in whichever of the two lists has items, notifies the dialog, then presses 301.
ScriptedUi::DialogStep Pick(const std::string& text) {
    return [text](zqdc::DialogModel& d) {
        for (int list : {410, 412}) {
            auto& c = d.C(list);
            if (c.items.empty()) continue;
            c.sel = c.FindExact(text);
            d.OnCommand(list, zqdc::kSelChange);
        }
        d.OnCommand(301, zqdc::kClicked);
        return d.Ended() ? d.Result() : zqdc::kCancel;
    };
}

ScriptedUi::DialogStep CancelDialog() {
    return [](zqdc::DialogModel&) { return zqdc::kCancel; };
}

bool WalkToFinish(zqdc::SheetModel& sheet) {
    // Stops at the last page or when a page refuses to be left. The guard of 20 ends the loop if
    // Next succeeds without moving on.
    for (int guard = 0; guard < 20 && sheet.active + 1 < int(sheet.pages.size()); ++guard)
        if (!sheet.Next()) return false;
    return sheet.Finish();
}

bool CancelSheet(zqdc::SheetModel& sheet) {
    sheet.Cancel();
    return false;
}

CComPtr<IZQDevConfigInterface> NewWizard(ScriptedUi& ui) {
    // Set before the wizard is created. Only the address is passed, so ui must outlive the
    // wizard's use of it.
    zqdc::SetWizardUi(&ui);
    CComPtr<IZQDevConfigInterface> w;
    EXPECT_EQ(zqdc::CreateDevConfig(&w), S_OK);
    return w;
}

bool DeviceKeyExists(const std::string& classKey, const std::string& id) {
    return reg::KeyExists(reg::Hive::LocalMachine, kComponents + "\\" + classKey + "\\" + id);
}

// Gives a value only for a REG_DWORD of four bytes, lowest byte first: 2C 01 00 00 reads as 300.
std::optional<uint32_t> Dword(const std::string& deviceKey, const std::string& name) {
    auto v = reg::GetValue(reg::Hive::LocalMachine, kComponents + "\\" + deviceKey, name);
    if (!v || v->type != qor::os::REG_DWORD || v->data.size() != 4) return std::nullopt;
    return uint32_t(v->data[0]) | uint32_t(v->data[1]) << 8 | uint32_t(v->data[2]) << 16 |
           uint32_t(v->data[3]) << 24;
}

// Accepts a value of any type and returns its text form; only a missing value gives nullopt.
std::optional<std::string> Text(const std::string& deviceKey, const std::string& name) {
    auto v = reg::GetValue(reg::Hive::LocalMachine, kComponents + "\\" + deviceKey, name);
    if (!v) return std::nullopt;
    return v->AsString();
}

// The id must be set before Save. A failed step returns from this helper at once, so nothing is
// saved under a wrong id.
void SaveDevice(const char* progId, const std::string& id) {
    CComPtr<IZQSystemReqd> dev;
    ASSERT_EQ(dev.CoCreateInstance(progId), S_OK) << progId;
    ASSERT_EQ(dev->put_Uniqueid(CComBSTR(id)), S_OK);
    ASSERT_EQ(dev->Save(), S_OK);
}

} // namespace dctest
