/*
 * Leads the user from log-in to the main configuration dialog. The password is turned into access
 * rights. These decide whether an instrument set may be put in place and what the main dialog
 * offers later. Sets are applied before the kernel is initialised on the plug-in folder, so that
 * it starts from the files just written. Questions and errors of the instrument table pass through
 * one wrapper, shared by this start-up sequence and the main dialog.
 */
#include "config_app.h"

#include <QLineEdit>
#include <QWidget>

#include "config_dialog.h"
#include "config_model.h"
#include "dialog_templates.h"
#include "instrument_table.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/profile.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::config {

namespace {

using namespace qor::os::res;

const DialogTemplate& LoginTemplate() {
    // Built on the first call and kept until the program ends, because the dialog is given its
    // address and not a copy.
    static const DialogTemplate t =
        MakeTemplate(IDD_LOGIN, "Config Login", "Config Login", 180, 70,
                     {
                         Ctl(IDC_STATIC, ControlKind::Static, "Password", {8, 12, 40, 10}, 0),
                         Ctl(IDC_PASSWORD, ControlKind::Edit, "", {52, 10, 120, 12}, ES_AUTOHSCROLL),
                         Ctl(IDC_SERIAL, ControlKind::Edit, "", {52, 28, 100, 12}, ES_READONLY),
                         Ctl(IDC_SERIAL_EDIT, ControlKind::CheckBox, "", {158, 28, 12, 12}, BS_AUTOCHECKBOX),
                         Ctl(IDOK, ControlKind::Button, "OK", {66, 50, 50, 14}, BS_DEFPUSHBUTTON),
                         Ctl(IDCANCEL, ControlKind::Button, "Cancel", {122, 50, 50, 14}, 0),
                     });
    return t;
}

class LoginDialog : public ui::Dialog {
public:
    // The argument to std::move is the parameter, which hides the member of the same name. The
    // member starts with the stored number, so an untouched field compares equal after the log-in.
    explicit LoginDialog(std::string serial) : ui::Dialog(&LoginTemplate()), serial(std::move(serial)) {}
    std::string password;
    std::string serial;

protected:
    bool OnInitDialog() override {
        if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(IDC_PASSWORD))) e->setEchoMode(QLineEdit::Password);
        // The serial number is there for service staff: hidden, read-only unless its box is ticked.
        ui::ShowWindow(GetDlgItem(IDC_SERIAL), false);
        ui::ShowWindow(GetDlgItem(IDC_SERIAL_EDIT), false);
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(IDC_PASSWORD, password);
        dx.Text(IDC_SERIAL, serial);
    }
    bool OnCommand(int id, int code) override {
        if (id == IDC_SERIAL_EDIT && code == ui::BN_CLICKED) {
            // Read-only is the opposite of the tick. The message counts as handled here and does
            // not reach the base class.
            if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(IDC_SERIAL)))
                e->setReadOnly(!ui::IsDlgButtonChecked(window(), IDC_SERIAL_EDIT));
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
};

const DialogTemplate& InstrumentTemplate() {
    static const DialogTemplate t =
        MakeTemplate(IDD_INSTRUMENT, "Instrument", "Instrument", 160, 120,
                     {
                         Ctl(IDC_STATIC, ControlKind::Static, "Select serial number", {8, 6, 140, 10}, 0),
                         Ctl(IDC_SERIAL_LIST, ControlKind::ListBox, "", {8, 18, 144, 76}, 0),
                         Ctl(IDOK, ControlKind::Button, "OK", {46, 100, 50, 14}, BS_DEFPUSHBUTTON),
                         Ctl(IDCANCEL, ControlKind::Button, "Cancel", {102, 100, 50, 14}, 0),
                     });
    return t;
}

// Offers the serial numbers of the table and hands back the position of the selected one. The list
// is filled in the order of the vector, which is what lets the caller use the position as an index
// into the table.
class InstrumentDialog : public ui::Dialog {
public:
    explicit InstrumentDialog(std::vector<std::string> serials)
        : ui::Dialog(&InstrumentTemplate()), serials_(std::move(serials)) {}
    // Stays -1 until the data exchange stores a selection, so the caller must check the range
    // before using it.
    int chosen = -1;

protected:
    bool OnInitDialog() override {
        for (const auto& s : serials_)
            ui::AddItem(GetDlgItem(IDC_SERIAL_LIST), s);
        return true;
    }
    void DoDataExchange(ui::DataExchange& dx) override { dx.LBIndex(IDC_SERIAL_LIST, chosen); }

private:
    std::vector<std::string> serials_;
};

// Message boxes of the plug-ins go through the prompt service.
class ConfigUi : public IKernelUi {
public:
    // A null text becomes an empty one and a null title becomes the program name. The button flags
    // go on unchanged and the answer is the id of the button pressed.
    int MessageBox(const char* text, const char* title, int buttons, bool) override {
        return ui::PromptService::messageBox(nullptr, text ? text : "", title ? title : "QorConfig",
                                             static_cast<unsigned>(buttons));
    }
};

} // namespace

bool TableUi::Load() {
    // Only the damaged state counts as failure. An empty table passes, and callers then find no
    // serial numbers in it.
    if (table_.Load() != InstrumentTable::State::Damaged) return true;
    if (!reported_)
        ui::PromptService::messageBox(nullptr, "The instrument table cannot be read.\n" + table_.Error(),
                                      "QorConfig", ui::MB_OK | ui::MB_ICONERROR);
    reported_ = true;
    return false;
}

void TableUi::Apply(const std::string& serial) {
    if (!Load()) return;
    const auto r = table_.Apply(serial, [](const std::string& text, bool cancelDefault) {
        // Cancel is the second button of an OK and Cancel box, so the second-button flag makes it
        // the default. Any answer other than OK counts as refusal.
        return ui::PromptService::messageBox(nullptr, text, "QorConfig",
                                             ui::MB_OKCANCEL | (cancelDefault ? ui::MB_DEFBUTTON2 : 0u)) ==
               IDOK;
    });
    if (!r.failed.empty()) {
        std::string text = "These files of the configuration could not be written:";
        for (const auto& f : r.failed)
            text += "\n" + f;
        ui::PromptService::messageBox(nullptr, text, "QorConfig", ui::MB_OK | ui::MB_ICONERROR);
    }
}

void TableUi::Store(const std::string& serial) {
    if (!Load()) return;
    const auto r = table_.Store(serial);
    std::string text = r.error;
    // The heading is used only when there is no error text. Failed files a and b alone give the
    // heading, a and b on three lines; with an error text, the names follow that text instead.
    for (const auto& f : r.failed)
        text += (text.empty() ? "Could not be written:\n" : "\n") + f;
    if (!text.empty())
        ui::PromptService::messageBox(nullptr, text, "QorConfig", ui::MB_OK | ui::MB_ICONERROR);
}

int RunConfigProgram(const std::string& programFolder, const std::vector<std::string>&) {
    // The framework's "Embedding" switch opens no door: the log-in is always asked.
    const std::string plugins = programFolder + "/PlugIns";
    InstrumentTable table(programFolder);
    TableUi tableUi(table);
    const std::string serial = table.ReadSerialNumber();
    LoginDialog login(serial);
    // Leaving the log-in by anything but OK ends the program before a kernel exists or a file is
    // written.
    if (login.DoModal() != IDOK) return 0;
    const Access access = EvaluateCode(login.password, plugins + "/QorSetup.ini");
    // Without the right to modify, the program goes on to the main dialog all the same, where OK
    // is disabled. Only the steps that change the instrument set are skipped.
    if (!access.modify) {
        ui::PromptService::messageBox(nullptr, "Sorry, You can not modify configuration.", "QorConfig",
                                      ui::MB_OK);
    } else {
        // Only a number edited in the log-in triggers this. It has to happen before
        // InitApplication below.
        if (login.serial != serial) tableUi.Apply(login.serial);
        // The right is tested first, so a user without it is not told about a damaged table at
        // this point.
        if (access.load && tableUi.Load()) {
            InstrumentDialog choose(table.Content().serials);
            if (choose.DoModal() == IDOK && choose.chosen >= 0 &&
                static_cast<std::size_t>(choose.chosen) < table.Content().serials.size())
                tableUi.Apply(table.Content().serials[static_cast<std::size_t>(choose.chosen)]);
        }
    }

    // Declared before the kernel, which keeps using it through the pointer set below, so it is
    // destroyed after the kernel.
    ConfigUi kernelUi;
    auto kernel = std::make_unique<HostKernel>();
    kernel->SetUi(&kernelUi);
    kernel->SetHostOptions(0xe); // nothing written at exit, every module, "Service" too, no QorCheck
    RegisterInstruments(*kernel);
    kernel->InitApplication(plugins.c_str(), "QorSetup", nullptr, nullptr, 6000);
    // SetUserInfo takes the level by address, hence the local copy.
    const std::int32_t level = access.level;
    kernel->SetUserInfo(nullptr, nullptr, &level, 0);
    {
        // The model and the dialog refer to the kernel. This block destroys them, the dialog
        // first, before the kernel is released.
        ConfigModel model(*kernel);
        model.Open();
        ConfigDialog dialog(*kernel, model, access, tableUi);
        dialog.DoModal();
    }
    kernel.reset();
    return 0;
}

} // namespace qor::config
