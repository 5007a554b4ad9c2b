#include "config_app.h"

#include <QLineEdit>
#include <QWidget>

#include "config_dialog.h"
#include "config_model.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/profile.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::config {

namespace {

using namespace qor::os::res;

DialogControl Ctl(std::uint32_t id, ControlKind kind, const char* caption, DialogRect rect,
                  std::uint32_t style) {
    DialogControl c;
    c.id = id;
    c.kind = kind;
    c.caption = caption;
    c.rect = rect;
    c.style = style;
    return c;
}

const DialogTemplate& LoginTemplate() {
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = IDD_LOGIN;
        d.name = "Config Login";
        d.caption = "Config Login";
        d.width = 180;
        d.height = 70;
        d.controls = {
            Ctl(IDC_STATIC, ControlKind::Static, "Password", {8, 12, 40, 10}, 0),
            Ctl(IDC_PASSWORD, ControlKind::Edit, "", {52, 10, 120, 12}, ES_AUTOHSCROLL),
            Ctl(IDC_SERIAL, ControlKind::Edit, "", {52, 28, 100, 12}, ES_READONLY),
            Ctl(IDC_SERIAL_EDIT, ControlKind::CheckBox, "", {158, 28, 12, 12}, BS_AUTOCHECKBOX),
            Ctl(IDOK, ControlKind::Button, "OK", {66, 50, 50, 14}, BS_DEFPUSHBUTTON),
            Ctl(IDCANCEL, ControlKind::Button, "Cancel", {122, 50, 50, 14}, 0),
        };
        return d;
    }();
    return t;
}

class LoginDialog : public ui::Dialog {
public:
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
            if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(IDC_SERIAL)))
                e->setReadOnly(!ui::IsDlgButtonChecked(window(), IDC_SERIAL_EDIT));
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
};

// Message boxes of the plug-ins go through the prompt service.
class ConfigUi : public IKernelUi {
public:
    int MessageBox(const char* text, const char* title, int buttons, bool) override {
        return ui::PromptService::messageBox(nullptr, text ? text : "", title ? title : "QorConfig",
                                             static_cast<unsigned>(buttons));
    }
};

} // namespace

int RunConfigProgram(const std::string& programFolder, const std::vector<std::string>&) {
    // The framework's "Embedding" switch opens no door: the log-in is always asked.
    const std::string plugins = programFolder + "/PlugIns";
    const std::string configIni = plugins + "/QorConfig.ini";
    const std::string serial = os::profile::ReadString(configIni, "Application", "SerNumb").substr(0, 79);
    LoginDialog login(serial);
    if (login.DoModal() != IDOK) return 0;
    const Access access = EvaluateCode(login.password, plugins + "/QorSetup.ini");
    if (!access.modify)
        ui::PromptService::messageBox(nullptr, "Sorry, You can not modify configuration.", "QorConfig",
                                      ui::MB_OK);

    ConfigUi kernelUi;
    auto kernel = std::make_unique<HostKernel>();
    kernel->SetUi(&kernelUi);
    kernel->SetHostOptions(0xe); // nothing written at exit, every module, "Service" too, no QorCheck
    RegisterInstruments(*kernel);
    kernel->InitApplication(plugins.c_str(), "QorSetup", nullptr, nullptr, 6000);
    const std::int32_t level = access.level;
    kernel->SetUserInfo(nullptr, nullptr, &level, 0);
    {
        ConfigModel model(*kernel);
        model.Open();
        ConfigDialog dialog(*kernel, model, access, programFolder);
        dialog.DoModal();
    }
    kernel.reset();
    return 0;
}

} // namespace qor::config
