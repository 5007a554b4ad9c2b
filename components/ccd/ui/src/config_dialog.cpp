/*
 * Runs the detector's configuration and address dialogs and hooks them into the component's dialog
 * handler. The handler wraps the COM object and a function that fetches the current core, and
 * passes both to the dialog it opens. On opening, the configuration dialog copies the core's
 * settings into its members and from there into the controls; OK takes the way back and ends with
 * a save. The address dialog is opened from it with the same two handles and finishes by rebooting
 * and reloading the object. Since that can replace the core, each step fetches the core again
 * instead of keeping the pointer in a member.
 */
#include <qor/io/hostmap.h>
#include <qor/io/tcp.h>
#include <qor/os/dialog_builder.h>
#include <qor/ui/message.h>
#include <qor/ui/resources.h>
#include <qor/ui/window.h>
#include <zq/component_helpers.h>
#include <zq/device_dialogs.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "qor/os/number_parser.h"
#include "qor/ui/code_templates.h"
#include "zqccd/ccd_ui.h"

using namespace qor::ui;
namespace res = qor::os::res;

namespace zqccd {

namespace {

using Add = std::function<void(uint32_t, res::ControlKind, const char*, res::DialogRect, uint32_t)>;

// The callback receives an adder bound to the local template, so it must use the adder only during
// this call and not store it.
res::DialogTemplate MakeTemplate(uint32_t id, const char* caption, int width, int height,
                                 const std::function<void(const Add&)>& fill) {
    res::DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.width = width;
    t.height = height;
    fill([&t](uint32_t cid, res::ControlKind kind, const char* text, res::DialogRect rect, uint32_t style) {
        res::AddControl(t, cid, kind, text, rect, style);
    });
    return t;
}

constexpr uint32_t kTab = res::WS_TABSTOP;
using K = res::ControlKind;

// A variant that holds no string, or a null one, gives empty text; numbers have to be converted by
// the caller first.
std::string TextOf(const VARIANT& v) {
    if (v.vt != VT_BSTR || !v.bstrVal) return {};
    return qor::com::BstrToUtf8(v.bstrVal);
}

std::string TextOf(const std::u16string& s) {
    return qor::com::Utf16ToUtf8(s);
}

int Box(QWidget* owner, const std::string& text, unsigned type = MB_OK) {
    return PromptService::messageBox(owner, text, "", type);
}

// One number of an address in C notation: digits only (no sign, no blanks), 0..255.
QOR_NUMBER_PARSER_BEGIN
std::optional<unsigned> AddressPart(const std::string& part) {
    // strtoul itself would accept leading blanks and a sign, so the first character must be a
    // digit before it is called.
    if (part.empty() || part.size() > 16 || part[0] < '0' || part[0] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 selects the C notation: "010" gives 8 and "0x1F" gives 31. For "08" the parse stops
    // before the 8, so end falls short of the text and the part is refused.
    const unsigned long v = std::strtoul(part.c_str(), &end, 0);
    if (errno != 0 || end != part.c_str() + part.size() || v > 255) return std::nullopt;
    return static_cast<unsigned>(v);
}
QOR_NUMBER_PARSER_END

} // namespace

std::optional<std::string> NormalizeIPv4(const std::string& text) {
    // Trims blanks and tabs at both ends; text of nothing else has no first character and is
    // refused. Blanks inside remain and fail in AddressPart.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string s = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::string out;
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = s.find('.', pos);
        // A point must follow each of the first three parts and none may follow the fourth:
        // "1.2.3" fails at i = 2, "1.2.3.4.5" at i = 3.
        if ((i < 3) != (dot != std::string::npos)) return std::nullopt; // exactly three points
        const auto part = AddressPart(s.substr(pos, i < 3 ? dot - pos : std::string::npos));
        if (!part) return std::nullopt;
        out += (i ? "." : "") + std::to_string(*part);
        // After the last part dot is npos and this sum wraps to 0, which does no harm because the
        // loop ends there.
        pos = dot + 1;
    }
    return out;
}

const res::DialogTemplate& ConfigDialogTemplate() {
    // Built on the first call and kept for the whole program, since the dialogs hand its address
    // to their base class.
    static const res::DialogTemplate t =
        MakeTemplate(kConfigDialogId, "CCD Simple Configuration Dialog", 367, 169, [](const Add& add) {
            add(res::IDC_STATIC, K::GroupBox, "Communications", {7, 7, 170, 120}, 0);
            add(kGpib, K::RadioButton, "GPIB", {15, 20, 40, 10}, res::WS_GROUP | kTab);
            add(kIp, K::RadioButton, "IP", {60, 20, 30, 10}, 0);
            add(kUsb, K::RadioButton, "USB", {95, 20, 40, 10}, 0);
            add(kPortLabel, K::Static, "Port:", {15, 37, 45, 8}, 0);
            add(kPort, K::Edit, "", {65, 35, 60, 12}, kTab);
            add(res::IDC_STATIC, K::Static, "DevName:", {15, 53, 45, 8}, 0);
            add(kDeviceName, K::Edit, "", {65, 51, 105, 12}, kTab);
            add(kPrefixLabel, K::Static, "Prefix:", {15, 69, 45, 8}, 0);
            add(kPrefix, K::Edit, "", {65, 67, 60, 12}, kTab);
            add(kCtlrTypeLabel, K::Static, "Ctlr Type:", {15, 85, 45, 8}, 0);
            add(kCtlrType, K::Edit, "", {65, 83, 60, 12}, kTab);
            add(kZuv, K::CheckBox, "ZUV", {15, 101, 40, 10}, kTab);
            add(res::IDC_STATIC, K::Static, "Name:", {190, 12, 50, 8}, 0);
            add(kName, K::Edit, "", {245, 10, 115, 12}, kTab);
            add(res::IDC_STATIC, K::Static, "UniqueId:", {190, 28, 50, 8}, 0);
            add(kUniqueId, K::Edit, "", {245, 26, 115, 12}, res::ES_READONLY);
            add(res::IDC_STATIC, K::Static, "Support Files Location:", {190, 44, 120, 8}, 0);
            add(kSupportFolder, K::Edit, "", {190, 54, 155, 12}, kTab);
            add(kBrowseFolder, K::Button, "...", {346, 54, 14, 12}, kTab);
            add(kOverride, K::CheckBox, "Temperature Set Point Override", {190, 72, 130, 10}, kTab);
            add(kTemperature, K::Edit, "", {190, 85, 50, 12}, res::ES_NUMBER | kTab);
            add(res::IDC_STATIC, K::Static, "K", {243, 87, 10, 8}, 0);
            add(kAddressGroup, K::GroupBox, "Hardware Address", {190, 102, 170, 28}, 0);
            add(kSetAddress, K::Button, "&Set Address", {200, 112, 60, 14}, kTab);
            add(res::IDC_STATIC, K::Static, "Mode:", {7, 135, 25, 8}, 0);
            // With a core loaded, OnInitDialog replaces this text by the emulation notice or by
            // nothing.
            add(kMode, K::Static, "Hardware", {35, 135, 120, 8}, 0);
            add(IDOK, K::Button, "OK", {200, 148, 50, 14}, res::BS_DEFPUSHBUTTON | kTab);
            add(IDCANCEL, K::Button, "Cancel", {255, 148, 50, 14}, kTab);
            add(kConfigHelp, K::Button, "Help", {310, 148, 50, 14}, kTab);
        });
    return t;
}
QOR_CODE_TEMPLATE(ConfigDialogTemplate);

const res::DialogTemplate& AddressDialogTemplate() {
    static const res::DialogTemplate t =
        MakeTemplate(kAddressDialogId, "Set  Hardware Address", 276, 127, [](const Add& add) {
            add(res::IDC_STATIC, K::Static, "Current IP Address", {10, 12, 80, 8}, 0);
            add(kCurrentAddress, K::Edit, "", {95, 10, 100, 12}, res::ES_READONLY);
            add(res::IDC_STATIC, K::Static, "New IP Address", {10, 32, 80, 8}, 0);
            add(kNewAddress, K::Edit, "", {95, 30, 100, 12}, kTab);
            add(kAddressMessage, K::Edit, "", {10, 55, 256, 30}, res::ES_READONLY);
            add(IDOK, K::Button, "OK", {160, 104, 50, 14}, res::BS_DEFPUSHBUTTON | kTab);
            add(IDCANCEL, K::Button, "Cancel", {216, 104, 50, 14}, kTab);
        });
    return t;
}
QOR_CODE_TEMPLATE(AddressDialogTemplate);

// ---- dialog 103 ----------------------------------------------------------------------------------

CCCDConfigDialog::CCCDConfigDialog(CoreAccess core, IZQCCDReqd* object, QWidget* parent)
    : Dialog(&ConfigDialogTemplate(), parent), core_(std::move(core)), object_(object) {}

CCCDConfigDialog::~CCCDConfigDialog() = default;

// Serves both directions: UpdateData(false) fills the controls from the members, UpdateData(true)
// reads them back. The link buttons are not part of it; ShowLink sets them and OnOK reads them
// directly.
void CCCDConfigDialog::DoDataExchange(DataExchange& dx) {
    dx.Text(kDeviceName, deviceName_);
    dx.Text(kMode, mode_);
    dx.Text(kName, name_);
    dx.Text(kSupportFolder, folder_);
    dx.Text(kUniqueId, uniqueId_);
    dx.Text(kPortLabel, portLabel_);
    dx.Text(kCtlrType, ctlrType_);
    dx.Text(kPrefix, prefix_);
    dx.Text(kPort, port_);
    dx.Check(kOverride, override_);
    dx.Text(kTemperature, temperature_);
}

bool CCCDConfigDialog::OnInitDialog() {
    QWidget* w = window();
    CZQCCDBase* core = core_ ? core_() : nullptr;
    if (!core) return Dialog::OnInitDialog();
    for (int id : {kGpib, kIp, kUsb})
        EnableWindow(GetDlgItem(id), true);
    LONG type = 0, port = 0;
    CComVariant name;
    core->GetCommParams(&type, &port, &name, nullptr, nullptr, nullptr, nullptr);
    // Kept for OnOK, because the buttons cannot show every type and the original one would
    // otherwise be lost.
    storedType_ = type;
    port_ = static_cast<int>(port);
    deviceName_ = TextOf(name);
    SetWindowText(w, "Configure [" + deviceName_ + "]");
    std::string folder;
    core->GetConfigFilesPath(&folder);
    folder_ = folder;
    // Every type other than IP and GPIB, serial included, is shown under the USB button.
    int link = type == zqIP ? kIp : type == zqGPIB ? kGpib : kUsb;
    if (link == kUsb) {
        CComVariant prefix, ctlr;
        core->GetDeviceConfigProperty(zqDevConfigDevPrefix, &prefix);
        // TextOf reads strings only, so a prefix held as a number or another type is converted
        // first.
        if (prefix.vt != VT_BSTR) VariantChangeType(&prefix, &prefix, 0, VT_BSTR);
        prefix_ = TextOf(prefix);
        core->GetDeviceConfigProperty(zqDevConfigControllerType, &ctlr);
        long ct = 0;
        ctlrType_.clear();
        // The type name stays empty when the property is not a number or is none of the three
        // known types.
        if (zq::VariantToLong(ctlr, &ct)) {
            if (ct == zqCTUSBLineScan)
                ctlrType_ = "Varlune";
            else if (ct == zqCTPellum)
                ctlrType_ = "Pellum";
            else if (ct == zqCTGarrow)
                ctlrType_ = "Dravik320";
        }
    }
    mode_ = core->IsEmulating() ? "***Emulating Hardware***" : "";
    std::u16string s;
    core->GetUniqueId(&s);
    uniqueId_ = TextOf(s);
    core->GetName(&s);
    name_ = TextOf(s);
    CComVariant target;
    core->GetDeviceConfigProperty(zqDevConfigCCDTargetTemperature, &target);
    long t = -1;
    zq::VariantToLong(target, &t);
    // A negative target means no override: 230 ticks the box and shows 230, while -1 clears it and
    // leaves the temperature field disabled.
    override_ = t >= 0 ? 1 : 0;
    temperature_ = t >= 0 ? static_cast<int>(t) : -1;
    EnableWindow(GetDlgItem(kTemperature), t >= 0);
    // This must come before ShowLink: the exchange writes "Port:" into the port label, and
    // ShowLink then changes it to "Prod Id:" for USB. In the other order the USB label would be
    // overwritten.
    UpdateData(false);
    ShowLink(link);
    if (link == kUsb) {
        // A device on another link stays on it: this dialog offers no switch away from USB.
        EnableWindow(GetDlgItem(kGpib), false);
        EnableWindow(GetDlgItem(kIp), false);
    }
    return true;
}

// Selects one link button and lays the fields out for it.
void CCCDConfigDialog::ShowLink(int link) {
    for (int id : {kGpib, kIp, kUsb})
        SetCheck(GetDlgItem(id), id == link ? 1 : 0);
    // Prefix and controller type belong to USB and the address group to IP; GPIB shows neither.
    // The port edit is shared, and only its label changes between product id and port.
    const bool usb = link == kUsb, ip = link == kIp;
    SetWindowText(GetDlgItem(kPortLabel), usb ? "Prod Id:" : "Port:");
    for (int id : {kPrefixLabel, kPrefix, kCtlrTypeLabel, kCtlrType})
        ShowWindow(GetDlgItem(id), usb);
    for (int id : {kAddressGroup, kSetAddress})
        ShowWindow(GetDlgItem(id), ip);
}

void CCCDConfigDialog::Browse() {
    QWidget* w = window();
    Prompt p;
    p.kind = Prompt::Folder;
    p.caption = "Open Folder for Table Files";
    p.path = GetDlgItemText(w, kSupportFolder);
    const int r = PromptService::run(p, [] { return static_cast<int>(IDCANCEL); });
    // A path the system's folder fields cannot hold leaves the edit as it was.
    if (r != IDOK || p.path.empty() || p.path.size() >= 260) return;
    // Only the edit changes here; the folder reaches folder_ and the core when OK is pressed, so
    // Cancel still discards it.
    SetDlgItemText(w, kSupportFolder, p.path);
}

// Handles the clicks that act inside the dialog. Other notifications and ids, OK and Cancel among
// them, go to the base class.
bool CCCDConfigDialog::OnCommand(int id, int notifyCode) {
    if (notifyCode != BN_CLICKED) return Dialog::OnCommand(id, notifyCode);
    QWidget* w = window();
    switch (id) {
    case kGpib:
    case kIp:
    case kUsb:
        ShowLink(id);
        return true;
    case kOverride:
        // The typed temperature stays in the field when the box is cleared; OnOK then ignores it
        // and writes -1.
        EnableWindow(GetDlgItem(kTemperature), IsDlgButtonChecked(w, kOverride) == 1);
        return true;
    case kZuv:
        // Either state of the box replaces whatever device name was typed before.
        SetDlgItemText(w, kDeviceName, IsDlgButtonChecked(w, kZuv) == 1 ? "ZUV" : "Orvella");
        return true;
    case kBrowseFolder:
        Browse();
        return true;
    case kSetAddress: {
        if (!UpdateData(true)) return true;
        // The address dialog takes the device name from the core, not from this dialog's edit, so
        // a name typed here counts only after it has been saved.
        CSetHardwareAddressDialog dlg(core_, object_, w);
        // After a successful change the button stays disabled, which allows one address change per
        // run of this dialog.
        if (dlg.DoModal() == IDOK) EnableWindow(GetDlgItem(kSetAddress), false);
        return true;
    }
    case kConfigHelp:
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

void CCCDConfigDialog::OnOK() {
    QWidget* w = window();
    if (!UpdateData(true)) return; // the data exchange has shown what is wrong
    // Fetched again rather than remembered from OnInitDialog, since the address dialog may have
    // reloaded the object in between.
    CZQCCDBase* core = core_ ? core_() : nullptr;
    if (!core) {
        Box(w, "The device is not loaded; nothing was saved.", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // USB stands for every other link the device may have (serial): that type is kept.
    LONG type = IsDlgButtonChecked(w, kIp) == 1                                      ? zqIP
                : IsDlgButtonChecked(w, kGpib) == 1                                  ? zqGPIB
                : (storedType_ == zqGPIB || storedType_ == zqIP || storedType_ == 0) ? zqUSB
                                                                                     : storedType_;
    try {
        core->SetConfigFilesPath(folder_);
        CComBSTR nameText(qor::com::Utf8ToUtf16(deviceName_).c_str());
        CComVariant name(nameText);
        // The dialog sets no serial settings: a serial device keeps its own, every other link has none.
        const LONG zero = 0;
        CComVariant baud(zero), data(zero), parity(zero), stop(zero);
        if (type == zqSerial) {
            LONG t = 0, p = 0;
            // The stored type and port land in t and p and are dropped; only the four serial
            // settings are wanted, and the port comes from the dialog.
            core->GetCommParams(&t, &p, nullptr, &baud, &data, &parity, &stop);
        }
        core->OpenCommunicationsEx(static_cast<zqCommType>(type), port_, name, baud, data, parity, stop);
        core->SetName(qor::com::Utf8ToUtf16(name_));
        // An unticked box stores -1, the same mark that OnInitDialog reads as no override.
        CComVariant t(static_cast<LONG>(override_ == 1 ? temperature_ : -1)), none;
        core->SetDeviceConfigProperty(zqDevConfigCCDTargetTemperature, t, none, none, none);
        // Comes after all the setters so that it covers their changes. A failure code is thrown to
        // share the message below with their exceptions, and the dialog stays open for another
        // try.
        HRESULT hr = core->Save();
        if (FAILED(hr)) throw ComError(hr);
    } catch (const std::exception&) {
        Box(w, "The configuration could not be saved.", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    EndDialog(IDOK);
}

// ---- dialog 206 ----------------------------------------------------------------------------------

CSetHardwareAddressDialog::CSetHardwareAddressDialog(CoreAccess core, IZQCCDReqd* object, QWidget* parent)
    : Dialog(&AddressDialogTemplate(), parent), core_(std::move(core)), object_(object) {}

CSetHardwareAddressDialog::~CSetHardwareAddressDialog() = default;

void CSetHardwareAddressDialog::DoDataExchange(DataExchange& dx) {
    dx.Text(kCurrentAddress, current_);
    dx.Text(kNewAddress, newAddress_);
    dx.Text(kAddressMessage, message_);
}

bool CSetHardwareAddressDialog::OnInitDialog() {
    QWidget* w = window();
    CZQCCDBase* core = core_ ? core_() : nullptr;
    bool open = false;
    if (core) {
        // Opening the link can take a while. The exception is caught before RestoreCursor, so the
        // wait cursor is removed on success and on failure alike.
        SetOverrideCursor(LoadSystemCursor(IDC_WAIT));
        try {
            open = SUCCEEDED(core->OpenCommunications());
        } catch (const std::exception&) {
            open = false;
        }
        RestoreCursor();
    }
    if (!open) {
        Box(w, "Hardware not found \nfunction unavaliable");
        // Nothing can be set on a device that cannot be reached.
        EnableWindow(GetDlgItem(kNewAddress), false);
        ShowWindow(GetDlgItem(IDOK), false);
        ShowWindow(GetDlgItem(kAddressMessage), true);
        return Dialog::OnInitDialog();
    }
    VARIANT_BOOL can = 0;
    try {
        BSTR firmware = nullptr;
        core->GetFirmwareVersion(&firmware);
        // The version text is not used, but the caller owns the returned string and has to free
        // it; SysFreeString accepts null.
        SysFreeString(firmware);
        core->CanDeviceChangeAddress(&can);
    } catch (const std::exception&) {
        // A device that fails to answer is treated as one that cannot change its address.
        can = 0;
    }
    LONG type = 0, port = 0;
    CComVariant name;
    core->GetCommParams(&type, &port, &name, nullptr, nullptr, nullptr, nullptr);
    deviceName_ = TextOf(name);
    // Remains in place when the device name is empty, cannot be resolved, or the address cannot be
    // turned into text.
    current_ = "No Entry Found";
    try {
        const uint32_t a = qor::io::ResolveIPv4(deviceName_);
        char text[INET_ADDRSTRLEN] = {};
        in_addr in{};
        // s_addr holds network byte order and the resolved value is stored as it comes, so no byte
        // swap belongs here.
        in.s_addr = a;
        if (!deviceName_.empty() && ::inet_ntop(AF_INET, &in, text, sizeof text)) current_ = text;
    } catch (const std::exception&) {
    }
    // The edit starts with the current address to be altered. If none was found it starts with the
    // "No Entry Found" text, which OnOK refuses as an address.
    newAddress_ = current_;
    if (can) {
        message_.clear();
    } else {
        // A status of -1 blames the firmware; any other value blames the loader.
        message_ = core->GetAddressChangeStatus() == -1 ? "Not supported in this FIRMWARE version"
                                                        : "Not supported in this LOADER version";
    }
    UpdateData(false);
    // The message and the means to enter an address exclude each other: a device that can change
    // hides the message, one that cannot hides OK and disables the edit.
    ShowWindow(GetDlgItem(kAddressMessage), !can);
    ShowWindow(GetDlgItem(IDOK), can);
    EnableWindow(GetDlgItem(kNewAddress), can);
    return true;
}

void CSetHardwareAddressDialog::OnOK() {
    QWidget* w = window();
    if (!UpdateData(true)) return;
    // A refused address leaves the dialog open with nothing sent. An accepted one continues in
    // decimal form, so a part typed as "010" is sent as 8.
    const auto address = NormalizeIPv4(newAddress_);
    if (!address) {
        Box(w, "INVALID IP ADDRESS");
        return;
    }
    // The device and the host map get the address as it was checked.
    const std::u16string wide = qor::com::Utf8ToUtf16(*address);
    CComBSTR text(wide.c_str());
    if (object_) object_->SetDeviceAddress(CComVariant(text));
    // A failed update of the host map is only reported: the device has already been sent its new
    // address, so the reboot and reload still follow.
    if (!qor::io::ReplaceHostMapEntry(deviceName_, *address))
        Box(w, "The host map could not be updated for \"" + deviceName_ + "\".", MB_OK | MB_ICONEXCLAMATION);
    if (object_) {
        CComBSTR id;
        // The unique id is read before Uninitialize and put back before Load, so that the object
        // loads under the same id. The reboot has to come before the link is closed. Core pointers
        // obtained earlier must not be used after this sequence.
        object_->get_Uniqueid(&id);
        object_->RebootDevice();
        object_->CloseCommunications();
        object_->Uninitialize();
        object_->put_Uniqueid(id);
        object_->Load();
    }
    EndDialog(IDOK);
}

// ---- installation --------------------------------------------------------------------------------

void InstallDialogs() {
    // The name is the key of the registration and must match the one in RemoveDialogs, otherwise
    // the handler would stay installed.
    zq::SetDeviceDialogHandler(
        "CZQMCD", [](zq::DeviceDialog which, const zq::DeviceDialogContext& c) -> HRESULT {
            CComPtr<IZQCCDReqd> object;
            // The smart pointer takes over the reference from QueryInterface and releases it when
            // the handler returns. It stays null without an object, which the address dialog
            // checks before each use.
            if (c.object) c.object->QueryInterface(IZQCCDReqd::uuid, reinterpret_cast<void**>(&object));
            // The getter is copied into the accessor, which therefore does not depend on the
            // context's lifetime; a missing getter yields a null core. The cast is unchecked, so
            // this handler may only serve cores derived from CZQCCDBase.
            CoreAccess core = [get = c.core]() { return static_cast<CZQCCDBase*>(get ? get() : nullptr); };
            if (which == zq::DeviceDialog::kSetup) {
                CCCDSetupDialog dlg(core, object);
                dlg.DoModal();
            } else {
                CCCDConfigDialog dlg(core, object);
                dlg.DoModal();
            }
            // DoModal blocks until the dialog closes, and its result is dropped: Cancel reports
            // success to the caller just as OK does.
            return S_OK;
        });
}

void RemoveDialogs() {
    zq::SetDeviceDialogHandler("CZQMCD", nullptr);
}

} // namespace zqccd
