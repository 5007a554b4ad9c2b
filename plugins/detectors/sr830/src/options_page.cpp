// The lock-in's options page (dialog 11000), shown inside the caller's window.
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "qor/detectors/sr830_page.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "sr830_detector.h"

namespace qor::detectors {

namespace {

using namespace sr830page;

// Indexed by the number the SENS command takes, in step with the full scales in
// Sr830Detector::Init: index 7 is "500 nV" here and 5e-7 there. A change to one table has to be
// made in the other.
const char* const kSensitivity[27] = {"2 nV",   "5 nV",   "10 nV",  "20 nV",  "50 nV",  "100 nV", "200 nV",
                                      "500 nV", "1 uV",   "2 uV",   "5 uV",   "10 uV",  "20 uV",  "50 uV",
                                      "100 uV", "200 uV", "500 uV", "1 mV",   "2 mV",   "5 mV",   "10 mV",
                                      "20 mV",  "50 mV",  "100 mV", "200 mV", "500 mV", "1 V"};

// The page works on copies: OnInitDialog fills the controls from the detector, the buttons change
// only controls and `lowest_`, and OnOK writes everything back together. Saving is the exception,
// as it acts on the detector at once.
class Sr830OptionsDialog : public ui::Dialog {
public:
    Sr830OptionsDialog(Sr830Detector* owner) : ui::Dialog(sdk::ThisModule(), kPage, nullptr), owner_(owner) {}

    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kAutoRange:
            EnableAutoRange();
            return true;
        case kMoreSensitive:
            // A smaller index is a more sensitive range. Both buttons stop at the ends of the
            // table, 0 (2 nV) and 26 (1 V), so `lowest_` stays a valid index for ShowLowest.
            lowest_ = std::max(lowest_ - 1, 0);
            ShowLowest();
            return true;
        case kLessSensitive:
            lowest_ = std::min(lowest_ + 1, Sr830Detector::kLeastSensitive);
            ShowLowest();
            return true;
        case kSave:
            // Reads the instrument's settings into the detector's parameters immediately. Cancel
            // does not undo this.
            owner_->SaveConfig();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

protected:
    bool OnInitDialog() override {
        Sr830Detector* d = Detector();
        // Without a detector the page still opens, with the controls as the template leaves them.
        if (!d) return true;
        ui::SetWindowText(Item(kBoardNum), os::Format("%u", d->boardNum));
        ui::SetWindowText(Item(kDeviceNum), os::Format("%u", d->deviceNum));
        ui::SetCheck(Item(kAutoRange), d->autoRange ? 1 : 0);
        ui::SetWindowText(Item(kLow), os::Format("%g", d->autoRangeLowLimit));
        ui::SetWindowText(Item(kHigh), os::Format("%g", d->autoRangeHighLimit));
        // The limit is applied while the value is still unsigned: a stored 4294967295 becomes 26,
        // whereas converting first would give -1 and an index outside the table.
        lowest_ = static_cast<int>(std::min<std::uint32_t>(d->autoRangeLowestSensitivity, 26));
        ShowLowest();
        ui::CheckRadioButton(window(), kMethodAutoGain, kMethodStepwise,
                             d->autoRangeMethod == 0 ? kMethodAutoGain : kMethodStepwise);
        ui::SetCheck(Item(kLoadOnStartup), d->loadConfigOnStartup ? 1 : 0);
        // Runs after the box has been set, because it takes the state of the four dependent
        // controls from it.
        EnableAutoRange();
        return true;
    }
    void OnOK() override {
        if (Sr830Detector* d = Detector()) {
            // Every field reads whole and in its range before any is kept: "8,5" is no device 8.
            int board = static_cast<int>(std::min<std::uint32_t>(d->boardNum, kMaxBoard));
            int device = static_cast<int>(std::min<std::uint32_t>(d->deviceNum, kMaxDevice));
            double low = d->autoRangeLowLimit, high = d->autoRangeHighLimit;
            // The exchange reads from the controls into the local variables, not into the
            // detector. A field that fails therefore leaves all parameters as they were, and the
            // page stays open for correction.
            ui::DataExchange dx(window(), true);
            dx.Integer(kBoardNum, board, 0, kMaxBoard, "GPIB board");
            dx.Integer(kDeviceNum, device, 0, kMaxDevice, "GPIB device");
            dx.Number(kLow, low, 0, 100, "Auto range low limit (%)");
            dx.Number(kHigh, high, 0, 100, "Auto range high limit (%)");
            if (dx.failed()) return;
            // Init has already built the names of the link from the earlier numbers, so a link
            // opened before the next Init still uses those.
            d->boardNum = static_cast<std::uint32_t>(board);
            d->deviceNum = static_cast<std::uint32_t>(device);
            d->autoRange = ui::GetCheck(Item(kAutoRange)) ? 1 : 0;
            d->autoRangeLowLimit = low;
            d->autoRangeHighLimit = high;
            d->autoRangeLowestSensitivity = static_cast<std::uint32_t>(lowest_);
            // Written as 0 or 1 only, the two methods that AutoRange tells apart.
            d->autoRangeMethod = ui::IsDlgButtonChecked(window(), kMethodAutoGain) ? 0 : 1;
            d->loadConfigOnStartup = ui::GetCheck(Item(kLoadOnStartup)) ? 1 : 0;
        }
        Close();
    }
    // GPIB: board indexes and the primary addresses 0 ... 30.
    static constexpr int kMaxBoard = 15, kMaxDevice = 30;
    void OnCancel() override { Close(); }

private:
    QWidget* Item(int id) const { return GetDlgItem(id); }
    Sr830Detector* Detector() const {
        IQorObject* o = nullptr;
        if (Failed(sdk::Kernel()->FindObject("Detector.SR-830", nullptr, &o, nullptr, nullptr)) || !o)
            return nullptr;
        // Goes down the chain of interfaces one step at a time, from the object the kernel returns
        // to the class. It relies on the name "Detector.SR-830" being served by this module's
        // class.
        return static_cast<Sr830Detector*>(static_cast<IQorSr830*>(static_cast<IQorDetector*>(o)));
    }
    void ShowLowest() { ui::SetWindowText(Item(kLowest), kSensitivity[lowest_]); }
    void EnableAutoRange() {
        const bool on = ui::GetCheck(Item(kAutoRange)) != 0;
        for (int id : {kLow, kHigh, kMethodAutoGain, kMethodStepwise})
            ui::EnableWindow(Item(id), on);
    }
    // Only the window goes here. The object is still running one of its own methods, so it stays
    // in Pages() and is deleted by the next ShowOptionsPage.
    void Close() {
        EndDialog(ui::IDOK);
        DestroyWindow();
    }

    Sr830Detector* owner_;
    int lowest_ = 0;
};

// Owns the pages, because the caller of ShowOptionsPage receives just a window handle and has
// nothing to delete.
std::vector<std::unique_ptr<Sr830OptionsDialog>>& Pages() {
    static std::vector<std::unique_ptr<Sr830OptionsDialog>> pages;
    return pages;
}

} // namespace

os::res::DialogTemplate OptionsTemplate() {
    using namespace os::res;
    // Adds the two styles that all controls of the page share, so the table below names only what
    // is special to each.
    auto ctl = [](int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style = 0) {
        return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                         style | WS_VISIBLE | WS_CHILD);
    };
    // The labels share one id, as no code looks them up.
    const int s = static_cast<int>(IDC_STATIC);
    DialogTemplate t;
    t.id = kPage;
    t.width = 320;
    t.height = 201;
    t.style = WS_CHILD | WS_VISIBLE;
    // WS_GROUP on the first radio button opens a group and on the Save button closes it, so that
    // the two methods exclude each other and nothing else joins them.
    t.controls = {
        ctl(s, ControlKind::Static, "Board Num :", {8, 10, 50, 8}),
        ctl(kBoardNum, ControlKind::Edit, "", {62, 8, 30, 12}, ES_AUTOHSCROLL),
        ctl(s, ControlKind::Static, "Device Num :", {8, 26, 50, 8}),
        ctl(kDeviceNum, ControlKind::Edit, "", {62, 24, 30, 12}, ES_AUTOHSCROLL),
        ctl(kAutoRange, ControlKind::CheckBox, "Auto Range :", {8, 46, 60, 10}, BS_AUTOCHECKBOX),
        ctl(s, ControlKind::Static, "Min", {72, 46, 14, 8}),
        ctl(kLow, ControlKind::Edit, "", {88, 44, 30, 12}, ES_AUTOHSCROLL),
        ctl(s, ControlKind::Static, "%", {120, 46, 8, 8}),
        ctl(s, ControlKind::Static, "Max", {132, 46, 15, 8}),
        ctl(kHigh, ControlKind::Edit, "", {148, 44, 30, 12}, ES_AUTOHSCROLL),
        ctl(s, ControlKind::Static, "%", {180, 46, 8, 8}),
        ctl(s, ControlKind::Static, "Lowest Sensitivity", {8, 66, 64, 8}),
        ctl(kLowest, ControlKind::Edit, "", {76, 64, 40, 12}, ES_READONLY),
        ctl(kMoreSensitive, ControlKind::Button, "+", {120, 64, 14, 12}),
        ctl(kLessSensitive, ControlKind::Button, "-", {136, 64, 14, 12}),
        ctl(s, ControlKind::Static, "Auto Range Method :", {8, 86, 74, 8}),
        ctl(kMethodAutoGain, ControlKind::RadioButton, "SR830 AutoGain", {84, 86, 70, 10},
            BS_AUTORADIOBUTTON | WS_GROUP),
        ctl(kMethodStepwise, ControlKind::RadioButton, "Veltrix", {158, 86, 50, 10}, BS_AUTORADIOBUTTON),
        ctl(kSave, ControlKind::Button, "Save Courrent SR-830 Configuration", {8, 110, 140, 14}, WS_GROUP),
        ctl(kLoadOnStartup, ControlKind::CheckBox, "Load saved configuration on startup", {8, 130, 140, 10},
            BS_AUTOCHECKBOX),
        ctl(IDOK, ControlKind::Button, "OK", {206, 180, 50, 14}, BS_DEFPUSHBUTTON),
        ctl(IDCANCEL, ControlKind::Button, "Cancel", {262, 180, 50, 14}),
    };
    return t;
}

// Shows a page as a child of `parent` and hands out its window. Without a GUI application, or when
// the window cannot be created, it still returns kOk and leaves `*window` as it was, so a caller
// has to preset that variable to notice.
HResult ShowOptionsPage(Sr830Detector* detector, WindowHandle parent, void** window) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
    auto& pages = Pages();
    // Deletes the pages closed since the last call, recognised by having no window any more.
    pages.erase(std::remove_if(pages.begin(), pages.end(), [](const auto& p) { return !p->window(); }),
                pages.end());
    auto page = std::make_unique<Sr830OptionsDialog>(detector);
    if (!page->CreateChild(ui::toWidget(parent))) return kOk;
    page->window()->show();
    if (window) *window = ui::toHandle(page->window());
    pages.push_back(std::move(page));
    return kOk;
}

} // namespace qor::detectors
