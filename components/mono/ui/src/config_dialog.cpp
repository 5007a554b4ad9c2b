/*
 * Shows and edits a monochromator's name, link type and link parameters, and keeps the list of
 * open setup panels. CMonoConfig reads the driver into member fields and controls when it opens,
 * Layout shows the controls that suit the link type, and Apply writes the entries back and saves.
 * The driver is reached through an access function that is asked anew for an operation and may
 * yield null, so no device pointer is stored. InstallDialogs registers the handler that opens the
 * configuration, setup and calibration dialogs; RemoveDialogs unregisters it and drops the panels
 * still held.
 */
#include <qor/os/dialog_builder.h>
#include <qor/ui/app.h>
#include <qor/ui/field_label.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>
#include <zq/component_helpers.h>
#include <zq/device_dialogs.h>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "qor/ui/code_templates.h"
#include "zqmono/mono_ui.h"

// Qt last: its keywords would clash with the COM headers.
#include "qor/os/number_parser.h"
#include <QWidget>

using namespace qor::ui;
namespace res = qor::os::res;

namespace zqmono {

namespace {

using Entry = std::pair<const char*, long>;
// Label and number must agree here: Fill looks an entry up by its number to preselect it, Chosen
// by its label to read it back.
const std::vector<Entry> kBauds = {
    {"110", 110},     {"300", 300},     {"600", 600},       {"1200", 1200},     {"2400", 2400},
    {"4800", 4800},   {"9600", 9600},   {"14400", 14400},   {"19200", 19200},   {"38400", 38400},
    {"56000", 56000}, {"57600", 57600}, {"115200", 115200}, {"128000", 128000}, {"256000", 256000}};
const std::vector<Entry> kDataBits = {{"4", 4}, {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
// Sorted by label, so the position is not the code: "No Parity" stands third but carries 0, "Even"
// stands first and carries 2. The second member is the value handed to OpenCommunicationsEx.
const std::vector<Entry> kParities = {{"Even", 2}, {"Mark", 3}, {"No Parity", 0}, {"Odd", 1}, {"Space", 4}};
// The codes are not the printed numbers: "1" carries 0 and "1.5" carries 1, while "2" happens to
// carry 2.
const std::vector<Entry> kStopBits = {{"1", 0}, {"1.5", 1}, {"2", 2}};

// The value of a list's chosen entry; `fallback` when none is chosen.
long Chosen(QWidget* list, const std::vector<Entry>& table, long fallback) {
    const int i = GetCurSel(list);
    if (i < 0) return fallback;
    const std::string text = GetItemText(list, i);
    // The match is by text, not by index, so the result does not depend on the order in which the
    // list shows its items.
    for (const Entry& e : table)
        if (text == e.first) return e.second;
    return fallback;
}

QOR_NUMBER_PARSER_BEGIN
long ComPortOf(const std::string& text) {
    // Takes the number after the "COM " prefix: "COM 3" gives 3. A text without the prefix, or
    // with nothing behind it, gives 0.
    return text.size() > 4 && text.compare(0, 4, "COM ") == 0 ? std::atol(text.c_str() + 4) : 0;
}
QOR_NUMBER_PARSER_END

constexpr uint32_t kTab = res::WS_TABSTOP;
using K = res::ControlKind;

// Positions and sizes are in dialog units as {x, y, width, height}. Controls that code addresses
// later need an id of their own; plain captions share IDC_STATIC.
res::DialogTemplate MakeTemplate() {
    res::DialogTemplate t;
    t.id = kMonoConfigDialogId;
    t.caption = "Monochromator Configuration";
    t.width = 300;
    t.height = 200;
    auto add = [&t](uint32_t id, K kind, const char* text, res::DialogRect r, uint32_t style) {
        res::AddControl(t, id, kind, text, r, style);
    };
    add(res::IDC_STATIC, K::Static, "Name:", {7, 9, 50, 8}, 0);
    add(kMonoName, K::Edit, "", {60, 7, 100, 12}, kTab);
    add(res::IDC_STATIC, K::Static, "UniqueID:", {7, 25, 50, 8}, 0);
    // Disabled fields only display what the driver reports. Apply still reads the device number
    // back from its field, so that text must remain a plain integer.
    add(kMonoUniqueId, K::Edit, "", {60, 23, 100, 12}, res::WS_DISABLED);
    add(res::IDC_STATIC, K::Static, "Device Class:", {7, 41, 50, 8}, 0);
    add(kMonoDeviceClass, K::Edit, "", {60, 39, 40, 12}, res::WS_DISABLED);
    add(res::IDC_STATIC, K::Static, "Device Number:", {7, 57, 58, 8}, 0);
    add(kMonoDeviceNumber, K::Edit, "", {66, 55, 34, 12}, res::WS_DISABLED);
    // WS_GROUP on the first radio button opens the group; the two after it carry no such flag and
    // so belong to the same group.
    add(kMonoGpib, K::RadioButton, "GPIB", {7, 75, 35, 10}, res::WS_GROUP | kTab);
    add(kMonoSerial, K::RadioButton, "SERIAL", {45, 75, 40, 10}, 0);
    add(kMonoUsb, K::RadioButton, "USB", {90, 75, 35, 10}, 0);
    add(res::IDC_STATIC, K::Static, "Port:", {7, 91, 50, 8}, 0);
    // The edit field and the COM list below share the position {60, 89}. Layout shows one and
    // hides the other, so the two must never be visible together.
    add(kMonoPort, K::Edit, "", {60, 89, 40, 12}, res::ES_NUMBER | kTab);
    add(kMonoComPort, K::ComboBox, "", {60, 89, 60, 80}, res::CBS_DROPDOWNLIST | res::CBS_SORT | kTab);
    add(res::IDC_STATIC, K::Static, "DevName:", {7, 107, 50, 8}, 0);
    add(kMonoDeviceName, K::Edit, "", {60, 105, 100, 12}, kTab);
    // The captions 244 to 247 have ids of their own, unlike the other captions of this column's
    // style, because Layout hides them together with the serial lists they describe.
    add(244, K::Static, "BaudRate:", {170, 9, 45, 8}, 0);
    add(kMonoBaud, K::ComboBox, "", {220, 7, 70, 80}, res::CBS_DROPDOWNLIST | kTab);
    add(245, K::Static, "DataBits:", {170, 25, 45, 8}, 0);
    add(kMonoDataBits, K::ComboBox, "", {220, 23, 70, 80}, res::CBS_DROPDOWNLIST | kTab);
    add(246, K::Static, "Parity:", {170, 41, 45, 8}, 0);
    add(kMonoParity, K::ComboBox, "", {220, 39, 70, 80}, res::CBS_DROPDOWNLIST | kTab);
    add(247, K::Static, "StopBits", {170, 57, 45, 8}, 0);
    add(kMonoStopBits, K::ComboBox, "", {220, 55, 70, 80}, res::CBS_DROPDOWNLIST | kTab);
    add(kMonoPrefixLabel, K::Static, "Prefix:", {170, 91, 45, 8}, 0);
    add(kMonoPrefix, K::Edit, "", {220, 89, 70, 12}, res::WS_DISABLED);
    add(kMonoUsbTypeLabel, K::Static, "USB Type:", {170, 107, 45, 8}, 0);
    add(kMonoUsbType, K::Edit, "", {220, 105, 70, 12}, res::WS_DISABLED);
    add(kMonoMode, K::Static, "MODE", {7, 125, 150, 8}, 0);
    add(kMonoApply, K::Button, "Apply", {7, 140, 50, 14}, kTab);
    add(kMonoAccessories, K::Button, "AccessoryConfig...", {62, 140, 75, 14}, kTab);
    add(kMonoHardwareConfig, K::Button, "HardwareConfig", {142, 140, 70, 14}, res::WS_DISABLED | kTab);
    add(IDOK, K::Button, "OK", {130, 178, 50, 14}, res::BS_DEFPUSHBUTTON | kTab);
    add(IDCANCEL, K::Button, "Cancel", {185, 178, 50, 14}, kTab);
    add(kMonoHelp, K::Button, "Help", {240, 178, 50, 14}, kTab);
    return t;
}

// Refills the list and selects the entry whose number equals `current`. A number the table lacks,
// such as 31250 baud, leaves `chosen` at -1 and so nothing selected; Chosen then returns its
// fallback, and Apply keeps the 31250 instead of replacing it with a listed rate.
void Fill(QWidget* list, const std::vector<Entry>& table, long current) {
    ResetContent(list);
    int chosen = -1;
    for (const Entry& e : table) {
        const int i = AddItem(list, e.first);
        if (e.second == current) chosen = i;
    }
    SetCurSel(list, chosen);
}

// Converts into a separate variant, so the caller's value stays as it was; a VT_I4 of 7 gives "7".
// A value that has no string form gives an empty text instead of an error.
std::string TextOf(const VARIANT& v) {
    CComVariant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR)) || !t.bstrVal) return {};
    return qor::com::BstrToUtf8(t.bstrVal);
}

} // namespace

const res::DialogTemplate& MonoConfigTemplate() {
    // Built on the first call and kept until the program ends, because the constructor hands the
    // template's address to Dialog.
    static const res::DialogTemplate t = MakeTemplate();
    return t;
}
QOR_CODE_TEMPLATE(MonoConfigTemplate);

CMonoConfig::CMonoConfig(MonoAccess driver, QWidget* parent)
    : Dialog(&MonoConfigTemplate(), parent), driver_(std::move(driver)) {}

CMonoConfig::~CMonoConfig() = default;

// The selections come from the member fields, so they show the values last read from the driver or
// taken over by Apply. The fields must therefore be set before Layout is called for a serial link.
void CMonoConfig::FillSerialLists() {
    Fill(GetDlgItem(kMonoBaud), kBauds, baud_);
    Fill(GetDlgItem(kMonoDataBits), kDataBits, data_);
    Fill(GetDlgItem(kMonoParity), kParities, parity_);
    Fill(GetDlgItem(kMonoStopBits), kStopBits, stop_);
}

// Adapts the dialog to a link type and remembers it in type_ for Apply. It takes types without a
// button of their own too: whatever is neither zqGPIB nor zqSerial checks the USB button, while
// type_ keeps the exact value.
void CMonoConfig::Layout(long type) {
    type_ = type;
    // Each button is set explicitly, checked or not, so exactly one of the three is on afterwards.
    for (int id : {kMonoGpib, kMonoSerial, kMonoUsb})
        SetCheck(GetDlgItem(id), id == (type == zqGPIB     ? kMonoGpib
                                        : type == zqSerial ? kMonoSerial
                                                           : kMonoUsb));
    // `usb` means "neither serial nor GPIB" and thus follows the same rule as the checked button.
    const bool serial = type == zqSerial, usb = !serial && type != zqGPIB;
    ShowWindow(GetDlgItem(kMonoPort), !serial);
    ShowWindow(GetDlgItem(kMonoComPort), serial);
    for (int id : {kMonoPrefix, kMonoPrefixLabel, kMonoUsbType, kMonoUsbTypeLabel})
        ShowWindow(GetDlgItem(id), usb);
    for (int id :
         {int(kMonoBaud), int(kMonoDataBits), int(kMonoParity), int(kMonoStopBits), 244, 245, 246, 247})
        ShowWindow(GetDlgItem(id), serial);
    if (serial) FillSerialLists();
}

bool CMonoConfig::OnInitDialog() {
    QWidget* w = window();
    QWidget* com = GetDlgItem(kMonoComPort);
    ResetContent(com);
    // The list holds "COM 1" to "COM 8". The space matters, since ComPortOf and the search for the
    // stored port both rely on this exact form.
    for (int i = 1; i <= 8; ++i)
        AddItem(com, "COM " + std::to_string(i));
    SetCurSel(com, 0);
    // Without a device the dialog still opens, with the first COM entry selected and the other
    // controls as the template made them.
    CMonoWork* d = driver_ ? driver_() : nullptr;
    if (!d) return true;
    try {
        std::u16string s;
        d->GetName(&s);
        const std::string name = qor::com::Utf16ToUtf8(s);
        SetDlgItemText(w, kMonoName, name);
        d->GetUniqueId(&s);
        SetDlgItemText(w, kMonoUniqueId, qor::com::Utf16ToUtf8(s));
        zqDeviceClass cls{};
        d->GetDeviceClass(&cls);
        SetDlgItemInt(w, kMonoDeviceClass, static_cast<int>(cls));
        LONG number = 0;
        d->GetDeviceNumber(&number);
        SetDlgItemInt(w, kMonoDeviceNumber, static_cast<int>(number));
        LONG type = 0, port = 0;
        CComVariant devName, baud, data, parity, stop;
        d->GetCommParams(&type, &port, &devName, &baud, &data, &parity, &stop);
        // Kept apart from type_, which changes with each click on a link button; Apply needs the
        // stored type to recognise a link that the three buttons cannot express.
        storedType_ = type;
        port_ = port;
        baud_ = baud.lVal;
        data_ = data.lVal;
        parity_ = parity.lVal;
        stop_ = stop.lVal;
        SetDlgItemInt(w, kMonoPort, static_cast<int>(port));
        SetDlgItemText(w, kMonoDeviceName, TextOf(devName));
        // Replaces the template's "MODE" text in either case, so a device that is not emulating
        // shows an empty line.
        SetDlgItemText(w, kMonoMode, d->IsEmulating() ? "***Emulating Hardware***" : "");
        if (type == zqSerial) {
            const int i = FindStringExact(com, "COM " + std::to_string(port));
            if (i >= 0) SetCurSel(com, i);
        } else if (type != zqGPIB) {
            // Prefix and controller type are asked for only when the link is neither serial nor
            // GPIB, the same case in which Layout shows their fields.
            CComVariant prefix, ctlr;
            d->GetDeviceConfigProperty(zqDevConfigDevPrefix, &prefix);
            SetDlgItemText(w, kMonoPrefix, TextOf(prefix));
            d->GetDeviceConfigProperty(zqDevConfigControllerType, &ctlr);
            // Two controller types have a label here; with another type, or a value that is no
            // number, the field stays empty.
            long ct = 0;
            if (zq::VariantToLong(ctlr, &ct) && (ct == zqCTPellum || ct == zqCTGarrow))
                SetDlgItemText(w, kMonoUsbType, ct == zqCTPellum ? "Pellum" : "Dravik320");
        }
        // Has to follow the reading of the link parameters: for a serial link it fills the lists
        // from baud_, data_, parity_ and stop_.
        Layout(type);
        SetWindowText(w, "Configure [" + name + "]");
    } catch (const std::exception&) {
        PromptService::messageBox(w, "The monochromator's settings could not be read.", "",
                                  MB_OK | MB_ICONEXCLAMATION);
    }
    return true;
}

bool CMonoConfig::OnCommand(int id, int notifyCode) {
    // Tested before the BN_CLICKED filter below, which would otherwise pass the list's selection
    // change on to the base class.
    if (notifyCode == CBN_SELCHANGE && id == kMonoComPort) {
        port_ = ComPortOf(GetItemText(GetDlgItem(id), GetCurSel(GetDlgItem(id))));
        return true;
    }
    if (notifyCode != BN_CLICKED) return Dialog::OnCommand(id, notifyCode);
    switch (id) {
    case kMonoGpib:
        Layout(zqGPIB);
        return true;
    case kMonoSerial:
        Layout(zqSerial);
        return true;
    case kMonoUsb:
        Layout(zqUSB);
        return true;
    // The result is not needed here: the dialog stays open either way, and Apply has already
    // reported an invalid field or a failed save.
    case kMonoApply:
        Apply();
        return true;
    case kMonoAccessories: {
        // The accessories start from the configuration as stored.
        CMonoWork* d = driver_ ? driver_() : nullptr;
        if (!d) return true;
        try {
            // A failed load is ignored, so the accessory dialog opens regardless.
            d->Load();
        } catch (const std::exception&) {
        }
        CMonoConfigAcc accessories(driver_, window());
        accessories.DoModal();
        return true;
    }
    case kMonoHelp:
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

// Writes the fields into the driver and saves; false (after a message) when a field is not valid
// or the save failed.
bool CMonoConfig::Apply() {
    QWidget* w = window();
    CMonoWork* d = driver_ ? driver_() : nullptr;
    if (!d) return false;
    bool ok = false;
    // `ok` is looked at only for links that use the edit field; for a serial link that field is
    // hidden and its content does not matter.
    const int portEdit = GetDlgItemInt(w, kMonoPort, &ok);
    // If no link button was clicked, type_ is still the stored value and passes through unchanged.
    // If the operator went to GPIB and back to USB on such a link, type_ has become zqUSB, and the
    // stored type is put back here. A stored 0 becomes zqUSB in that case.
    long type = type_;
    // "USB" stands for every link this dialog cannot show (IP, none): left alone, it stays.
    if (type == zqUSB && IsDlgButtonChecked(w, kMonoUsb) == 1 && storedType_ != zqGPIB &&
        storedType_ != zqSerial)
        type = storedType_ == 0 ? static_cast<long>(zqUSB) : storedType_;
    long port = port_;
    if (type == zqSerial) {
        QWidget* com = GetDlgItem(kMonoComPort);
        port = ComPortOf(GetItemText(com, GetCurSel(com)));
        // The current value serves as fallback, so a list without a selection leaves the setting
        // alone.
        baud_ = Chosen(GetDlgItem(kMonoBaud), kBauds, baud_);
        data_ = Chosen(GetDlgItem(kMonoDataBits), kDataBits, data_);
        parity_ = Chosen(GetDlgItem(kMonoParity), kParities, parity_);
        stop_ = Chosen(GetDlgItem(kMonoStopBits), kStopBits, stop_);
    } else {
        if (!ok) {
            PromptService::messageBox(w, NamingField(GetDlgItem(kMonoPort), "Please enter an integer."), "",
                                      MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        port = portEdit;
    }
    try {
        d->SetName(qor::com::Utf8ToUtf16(GetDlgItemText(w, kMonoName)));
        d->SetDeviceNumber(GetDlgItemInt(w, kMonoDeviceNumber));
        CComBSTR nameText(qor::com::Utf8ToUtf16(GetDlgItemText(w, kMonoDeviceName)).c_str());
        CComVariant name(nameText);
        // Wraps a value as a LONG variant, the same member that OnInitDialog reads back through
        // lVal.
        auto v = [](long x) { return CComVariant(static_cast<LONG>(x)); };
        d->OpenCommunicationsEx(static_cast<zqCommType>(type), port, name, v(baud_), v(data_), v(parity_),
                                v(stop_));
        const HRESULT hr = d->Save();
        if (FAILED(hr)) throw ComError(hr);
    } catch (const std::exception&) {
        PromptService::messageBox(w, "The configuration could not be saved.", "", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // Reached only after a successful save, so the next Apply compares against what the driver now
    // holds.
    storedType_ = type;
    port_ = port;
    return true;
}

// A refused entry or failed save keeps the dialog open with the operator's input still in the
// fields.
void CMonoConfig::OnOK() {
    if (Apply()) EndDialog(IDOK);
}

namespace {

// The modeless setup panels (201), one per component object. A panel holds a reference on its
// object while it is kept, so that the object it reaches its device through stays valid; the
// device itself is asked for again at every operation (none after Uninitialize: the panel then
// does nothing). A panel the operator closed is deleted, and its object released, at the next
// Setup or when the dialogs are removed.
struct SetupPanel {
    // A raw pointer with a counted reference: ShowSetupPanel adds it, DropPanel releases it. The
    // struct has no destructor for this, so an entry must go through DropPanel before it leaves
    // the list.
    IUnknown* object = nullptr;
    std::unique_ptr<CMonoSetup> dialog;
};
std::vector<SetupPanel>& SetupPanels() {
    static std::vector<SetupPanel> panels;
    return panels;
}
// The window goes first and the reference last, because the panel reaches its device through the
// object. Clearing both members makes a second call harmless.
void DropPanel(SetupPanel& p) {
    if (p.dialog) p.dialog->DestroyWindow();
    p.dialog.reset();
    if (p.object) p.object->Release();
    p.object = nullptr;
}
void DropClosedPanels() {
    auto& panels = SetupPanels();
    for (auto it = panels.begin(); it != panels.end();) {
        QWidget* w = it->dialog ? it->dialog->window() : nullptr;
        if (w && w->isVisible()) {
            ++it;
            continue;
        }
        // Release first, then erase; erase returns the following element, so the loop does not
        // advance by itself here.
        DropPanel(*it);
        it = panels.erase(it);
    }
}
// Shows the panel already open for this object, or creates one. Closed panels are dropped first,
// so a match found afterwards is a visible panel that only needs raising. Two calls with a null
// object also share one panel.
HRESULT ShowSetupPanel(MonoAccess driver, IUnknown* object) {
    DropClosedPanels();
    for (SetupPanel& p : SetupPanels())
        if (p.object == object) {
            p.dialog->window()->show();
            p.dialog->window()->raise();
            return S_OK;
        }
    auto dialog = std::make_unique<CMonoSetup>(std::move(driver));
    // The reference is taken only after the window exists, so a failure here has nothing to give
    // back.
    if (!dialog->Create(true)) return E_FAIL;
    if (object) object->AddRef();
    SetupPanels().push_back(SetupPanel{object, std::move(dialog)});
    return S_OK;
}

} // namespace

// Gives the first visible panel's window, or null when there is none. The panel keeps ownership;
// the pointer is good only until that panel is dropped.
QWidget* SetupPanelWindow() {
    for (SetupPanel& p : SetupPanels())
        if (p.dialog && p.dialog->window() && p.dialog->window()->isVisible()) return p.dialog->window();
    return nullptr;
}

void InstallDialogs() {
    zq::SetDeviceDialogHandler(
        "CMonochromator", [](zq::DeviceDialog which, const zq::DeviceDialogContext& c) -> HRESULT {
            // Copies the access function out of the context, because a setup panel keeps using it
            // after this handler has returned. An empty function yields a null device, which the
            // dialogs check for.
            MonoAccess driver = [get = c.core]() { return static_cast<CMonoWork*>(get ? get() : nullptr); };
            switch (which) {
            case zq::DeviceDialog::kConfigure: {
                CMonoConfig dlg(driver);
                dlg.DoModal();
                return S_OK;
            }
            case zq::DeviceDialog::kSetup:
                // Modeless: Setup returns at once; the panel stays until the operator closes it.
                return ShowSetupPanel(std::move(driver), c.object);
            case zq::DeviceDialog::kCalibrate: {
                // Reached from the device's initialisation, which may run on another thread than
                // the windows.
                HRESULT hr = S_FALSE;
                // `hr` starts as S_FALSE and turns to S_OK only when the operator confirmed and
                // the caller supplied a place for the value. Closing the dialog otherwise leaves
                // *c.entered untouched. If the GUI thread could not run the dialog, the answer is
                // E_NOTIMPL.
                const bool ran = UiApp::runOnGuiThread([&] {
                    CMonoCalibration dlg(driver, c.units, c.shown);
                    if (dlg.DoModal() == IDOK && c.entered) {
                        *c.entered = dlg.Value();
                        hr = S_OK;
                    }
                });
                return ran ? hr : E_NOTIMPL;
            }
            }
            return E_NOTIMPL;
        });
}

// The handler is removed before the panels, so no Setup request arriving through it can add a
// panel to a list that is being emptied.
void RemoveDialogs() {
    zq::SetDeviceDialogHandler("CMonochromator", nullptr);
    for (SetupPanel& p : SetupPanels())
        DropPanel(p);
    SetupPanels().clear();
}

} // namespace zqmono
