// The configuration page of "Video.WDM" (10017): number of cameras, their names and devices,
// one format for live and still pictures, and (for the highest user level) white balance and
// gain of one camera.
#include <QWidget>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "wdm.h"

namespace qor::wdm {

namespace {
using namespace os::res;

// Lets an operator edit the camera settings of a WdmSource on a child page laid out by
// ConfigTemplate. Exchange carries the data both ways, with the direction taken from the
// DataExchange object, and works on the source's own settings, so a save needs no further copying.
// The number of cameras is handled first because it decides which device rows are read, filled and
// enabled. The white-balance part takes part only if the user's level allows it.
constexpr int kCount = 10009, kSame = 11013, kCamera = 11017, kDisable = 11012, kGain = 11014;
constexpr int kNames[4] = {11003, 11004, 11005, 11006};
// Indexed by camera and not consecutive, so look an id up here and never compute it from the first
// one.
constexpr int kDevices[4] = {10005, 10013, 10006, 10007};
constexpr int kBalance[3] = {11008, 11009, 11010}; // red, green, blue
// The controls that OnInitDialog shows or hides by user level. 11015 and 11016, the group box and
// the "Gain" label, have no constants: ConfigTemplate repeats the bare numbers, and both places
// must agree.
constexpr int kBalanceSection[] = {11012, 11008, 11009, 11010, 11014, 11015, 11016, 11017};

DialogControl ConfigPageCtl(int id, ControlKind kind, std::string caption, DialogRect r,
                            std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | WS_VISIBLE | WS_CHILD);
}

// Holds a bare pointer to the source, which must outlive the page.
class ConfigPage : public ui::Dialog {
public:
    explicit ConfigPage(WdmSource* source)
        : ui::Dialog(sdk::ThisModule(), kConfigPage, nullptr), s_(source) {}
    bool OnCommand(int id, int code) override {
        if ((id == kCount || id == kCamera) && code == ui::CBN_SELCHANGE) {
            if (loading_) return true; // our own filling of the lists, not the operator's choice
            UpdateData(true);
            UpdateData(false);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        loading_ = true;
        std::int32_t level = 0;
        sdk::Kernel()->GetUserInfo(nullptr, nullptr, &level, 0);
        // Both low bits must be set: levels 3 and 7 pass, 1 and 2 do not. Exchange tests the same
        // flag, so without it the white-balance settings are left untouched.
        balance_ = (level & 3) == 3;
        for (int id : kBalanceSection)
            if (QWidget* w = GetDlgItem(id)) w->setVisible(balance_);
        QWidget* count = GetDlgItem(kCount);
        ui::ResetContent(count);
        // The entry at index 0 stands for one camera. The list must be filled before UpdateData
        // selects an entry in it.
        for (int i = 1; i <= 4; ++i)
            ui::AddItem(count, std::to_string(i));
        return UpdateData(false);
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        const bool wasLoading = loading_;
        loading_ = !dx.saving();
        Exchange(dx);
        loading_ = wasLoading;
    }

private:
    void Exchange(ui::DataExchange& dx) {
        WdmSource::Settings& c = s_->Config();
        // The list index is one less than the count. A stored 0 is shown as 1 and a stored 9 as 4.
        int count = static_cast<int>(std::clamp<std::uint32_t>(c.count, 1, 4)) - 1;
        dx.CBIndex(kCount, count);
        // Clamped again in case the list has no selection: -1 becomes index 0, which is one
        // camera. This must come before the device loop, which runs up to the new c.count.
        if (dx.saving()) c.count = static_cast<std::uint32_t>(std::clamp(count, 0, 3) + 1), c.hide = 0;
        int same = c.sameFormat ? 1 : 0;
        dx.Check(kSame, same);
        if (dx.saving()) c.sameFormat = same ? 1 : 0;
        // All four names are exchanged, used or not, so lowering the count loses none of them.
        for (int i = 0; i < 4; ++i)
            dx.Text(kNames[i], c.names[i]);
        if (dx.saving()) {
            for (std::uint32_t i = 0; i < c.count; ++i) {
                QWidget* combo = GetDlgItem(kDevices[i]);
                const int sel = ui::GetCurSel(combo);
                // Without a selection, as when the stored device is not in the list, the stored
                // device is kept.
                if (sel < 0) continue;
                c.devices[i] = ui::GetItemText(combo, sel);
                // Devices of the same name are told apart by their order. With "A", "B", "A" and
                // the last one chosen, before becomes 1; on loading, the first "A" is passed over
                // (seen is 0) and the second is selected (seen is 1).
                std::uint32_t before = 0;
                for (int k = 0; k < sel; ++k)
                    if (ui::GetItemText(combo, k) == c.devices[i]) ++before;
                c.deviceIndex[i] = before;
            }
        } else {
            const std::vector<std::string> list = s_->DeviceList();
            for (std::uint32_t i = 0; i < 4; ++i) {
                QWidget* combo = GetDlgItem(kDevices[i]);
                ui::ResetContent(combo);
                const bool used = i < c.count;
                // A row beyond the count is left empty and disabled. Its stored device stays in
                // the settings, since saving stops at c.count, and shows again when the count is
                // raised.
                combo->setEnabled(used);
                GetDlgItem(kNames[i])->setEnabled(used);
                if (!used) continue;
                std::uint32_t seen = 0;
                for (std::size_t k = 0; k < list.size(); ++k) {
                    ui::AddItem(combo, list[k]);
                    // The name must be compared first: && then counts seen up only for devices of
                    // that name.
                    if (list[k] == c.devices[i] && seen++ == c.deviceIndex[i])
                        ui::SetCurSel(combo, static_cast<int>(k));
                }
            }
        }
        if (!balance_) return;
        QWidget* cameras = GetDlgItem(kCamera);
        if (!dx.saving()) {
            ui::ResetContent(cameras);
            for (std::uint32_t i = 0; i < c.count; ++i)
                ui::AddItem(cameras, c.names[i]);
            // The camera on show may have dropped out: with index 3 and a count of 2, the first
            // camera is shown instead.
            if (camera_ >= static_cast<int>(c.count)) camera_ = 0;
        }
        dx.CBIndex(kCamera, camera_);
        // Keeps the index inside the four blocks of settings; with -1, for no selection, u would
        // point before the array.
        if (camera_ < 0 || camera_ > 3) camera_ = 0;
        // Five numbers belong to one camera: the disable flag, red, green, blue and gain. Camera
        // index 2 starts at 10, so its gain is at 14.
        std::int32_t* u = c.uEye + 5 * camera_;
        int disable = u[0] ? 1 : 0;
        dx.Check(kDisable, disable);
        if (dx.saving()) u[0] = disable;
        for (int k = 0; k < 3; ++k) {
            int v = u[1 + k];
            dx.Text(kBalance[k], v);
            // After a failed exchange the old number stays in the settings.
            if (dx.saving() && !dx.failed()) u[1 + k] = v;
        }
        int gain = u[4];
        dx.Text(kGain, gain);
        if (dx.saving() && !dx.failed()) u[4] = gain;
    }

    WdmSource* s_;
    bool balance_ = false;
    bool loading_ = false;
    int camera_ = 0;
};

} // namespace

os::res::DialogTemplate ConfigTemplate() {
    DialogTemplate t;
    t.id = kConfigPage;
    t.width = 260;
    t.height = 170;
    // Child style, because ShowConfigPage creates the page inside a parent window.
    t.style = WS_CHILD | WS_VISIBLE;
    t.controls = {
        ConfigPageCtl(IDC_STATIC, ControlKind::Static, "Number of cameras", {6, 6, 70, 10}),
        ConfigPageCtl(kCount, ControlKind::ComboBox, "", {80, 4, 30, 60}, CBS_DROPDOWNLIST),
        ConfigPageCtl(kSame, ControlKind::CheckBox, "The same RTD and Capture format", {120, 4, 136, 12})};
    // The rows start at 22, 38, 54 and 70; the last one ends at 84, just above the group box at
    // 88.
    for (int i = 0; i < 4; ++i) {
        t.controls.push_back(
            ConfigPageCtl(kNames[i], ControlKind::Edit, "", {6, 22 + 16 * i, 60, 14}, ES_AUTOHSCROLL));
        t.controls.push_back(ConfigPageCtl(kDevices[i], ControlKind::ComboBox, "", {70, 22 + 16 * i, 184, 80},
                                           CBS_DROPDOWNLIST | WS_VSCROLL));
    }
    t.controls.push_back(ConfigPageCtl(11015, ControlKind::GroupBox, "White balance", {6, 88, 248, 78}));
    t.controls.push_back(
        ConfigPageCtl(11017, ControlKind::ComboBox, "", {12, 100, 80, 60}, CBS_DROPDOWNLIST));
    t.controls.push_back(
        ConfigPageCtl(kDisable, ControlKind::CheckBox, "Disable Video Source window", {100, 100, 150, 12}));
    const char* labels[3] = {"R", "G", "B"};
    // The labels must keep the order of kBalance, as each pair shares the index k: the labels
    // stand at 12, 72 and 132, and the edits 12 units to their right.
    for (int k = 0; k < 3; ++k) {
        t.controls.push_back(
            ConfigPageCtl(IDC_STATIC, ControlKind::Static, labels[k], {12 + 60 * k, 122, 10, 10}));
        t.controls.push_back(
            ConfigPageCtl(kBalance[k], ControlKind::Edit, "", {24 + 60 * k, 120, 34, 14}, ES_AUTOHSCROLL));
    }
    t.controls.push_back(ConfigPageCtl(11016, ControlKind::Static, "Gain", {12, 144, 30, 10}));
    t.controls.push_back(ConfigPageCtl(kGain, ControlKind::Edit, "", {44, 142, 40, 14}, ES_AUTOHSCROLL));
    return t;
}

// The caller owns the page, and a page it already holds is destroyed by the assignment. On failure
// the pointer is left empty.
HResult ShowConfigPage(std::unique_ptr<ui::Dialog>& page, WindowHandle parent, WdmSource* source) {
    page = std::make_unique<ConfigPage>(source);
    if (!page->CreateChild(static_cast<QWidget*>(parent))) {
        page.reset();
        return kFail;
    }
    // Reached only when the page exists, so a failed creation does not close anything.
    source->CloseAll();
    return kOk;
}

} // namespace qor::wdm
