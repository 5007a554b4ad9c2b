// The format choice of "Video.WDM" (11001 "RTD" or "Capture"; 11002 adds "Set White Balance" in
// service mode) and the white-balance dialog (11003) on the current camera's red, green and blue
// percentages and the measurement state.
#include <QWidget>
#include <cstdlib>
#include <string>

#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "wdm.h"

namespace qor::wdm {

namespace {
using namespace os::res;

// Builds and runs two small dialogs: a modal choice whose result is the id of the clicked button,
// and a second one that edits three percentages in the caller's memory. A percentage is stored
// negated, so 135 is held as -135, and the same index links an edit, its slider and its stored
// value. Typing and dragging both write to values_, while showing_ keeps the update of one control
// from being taken as input from the other. The measuring buttons only write a request into
// *state_; a timer then watches that variable for the outcome.
constexpr int kSliders[3] = {11018, 11022, 11023}; // red, green, blue
constexpr int kEdits[3] = {11019, 11020, 11021};
constexpr int kWhite = 11024, kGray = 11025, kReset = 11026;
constexpr int kMeasureTimer = 1;
constexpr std::uint32_t kMeasureMs = 1000;

DialogControl Ctl(int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style = 0,
                  std::string className = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | WS_VISIBLE | WS_CHILD, std::move(className));
}

DialogTemplate FormatTemplate(std::uint32_t id) {
    DialogTemplate t;
    t.id = id;
    t.caption = "Video Format";
    t.width = 150;
    // The service form needs a third row: its extra button ends at 44 + 14 = 58, inside 62.
    // Without it Cancel is the lowest control and ends at 26 + 14 = 40, inside 44.
    t.height = id == kFormatService ? 62 : 44;
    t.controls = {Ctl(kFormatRtd, ControlKind::Button, "RTD", {8, 8, 64, 14}, BS_DEFPUSHBUTTON),
                  Ctl(kFormatCapture, ControlKind::Button, "Capture", {78, 8, 64, 14}),
                  Ctl(static_cast<int>(IDCANCEL), ControlKind::Button, "Cancel", {78, 26, 64, 14})};
    if (id == kFormatService)
        t.controls.push_back(
            Ctl(kSetWhiteBalance, ControlKind::Button, "Set White Balance", {8, 44, 134, 14}));
    return t;
}

DialogTemplate BalanceTemplate() {
    DialogTemplate t;
    t.id = kWhiteBalance;
    t.caption = "White Balance";
    t.width = 190;
    t.height = 96;
    const char* labels[3] = {"R", "G", "B"};
    for (int k = 0; k < 3; ++k) {
        // The rows start at 8, 26 and 44; the last one ends at 58, clear of the buttons at 66.
        const short y = static_cast<short>(8 + 18 * k);
        t.controls.push_back(Ctl(IDC_STATIC, ControlKind::Static, labels[k], {8, short(y + 2), 10, 10}));
        t.controls.push_back(
            Ctl(kSliders[k], ControlKind::Custom, "", {20, y, 120, 14}, 0, "msctls_trackbar32"));
        t.controls.push_back(Ctl(kEdits[k], ControlKind::Edit, "", {146, y, 36, 14}, ES_AUTOHSCROLL));
    }
    t.controls.push_back(Ctl(kWhite, ControlKind::Button, "White", {8, 66, 54, 14}));
    t.controls.push_back(Ctl(kGray, ControlKind::Button, "Gray", {68, 66, 54, 14}));
    t.controls.push_back(Ctl(kReset, ControlKind::Button, "Reset", {128, 66, 54, 14}));
    return t;
}

class FormatChoice : public ui::Dialog {
public:
    explicit FormatChoice(std::uint32_t id) : ui::Dialog(sdk::ThisModule(), id, nullptr) {}
    // The three choices close the dialog with their own id, which AskFormat passes on as the
    // result of DoModal. Cancel is left to the base class.
    bool OnCommand(int id, int code) override {
        if (code == ui::BN_CLICKED && (id == kFormatRtd || id == kFormatCapture || id == kSetWhiteBalance)) {
            EndDialog(id);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
};

// Works directly on the caller's values and state through bare pointers, so both must outlive the
// dialog. Changes count at once, and closing the dialog takes nothing back.
class BalanceDialog : public ui::Dialog {
public:
    BalanceDialog(IQorObject* owner, std::int32_t* values, std::int32_t* state)
        : ui::Dialog(sdk::ThisModule(), kWhiteBalance, nullptr), owner_(owner), values_(values),
          state_(state) {}

    bool OnCommand(int id, int code) override {
        // 6 and 7 are requests for a measurement on white or gray. If the state is still 6 or 7 at
        // the first tick, a second later, OnTimer takes it that no video is running.
        if (code == ui::BN_CLICKED && (id == kWhite || id == kGray)) {
            *state_ = id == kWhite ? 6 : 7;
            SetTimer(kMeasureTimer, kMeasureMs);
            return true;
        }
        // If the timer of a measurement is still running and the state stays 0, the next tick
        // stops it without a message.
        if (code == ui::BN_CLICKED && id == kReset) {
            *state_ = 0;
            for (int k = 0; k < 3; ++k)
                values_[k] = -100;
            Show();
            return true;
        }
        // showing_ is tested because filling an edit from the code can raise EN_CHANGE as well.
        for (int k = 0; k < 3; ++k)
            if (id == kEdits[k] && code == ui::EN_CHANGE && !showing_) {
                // A percentage from 100 to 200 moves the slider and is stored; other text is not.
                const std::string text = os::Trim(ui::GetWindowText(GetDlgItem(id)));
                const std::optional<long long> typed = os::ReadTypedInteger(text);
                // Half-typed text is normal here. On the way to 150 the texts "1" and "15" are
                // ignored and the last valid value stays stored; "150" then moves the slider to 50
                // and stores -150.
                if (!typed || *typed < 100 || *typed > 200) return true;
                const long v = static_cast<long>(*typed);
                // While this is set, OnHScroll ignores any report of the slider's move, which
                // would otherwise rewrite the edit while the operator is typing in it.
                showing_ = true;
                ui::SetPos(GetDlgItem(kSliders[k]), static_cast<int>(v - 100));
                showing_ = false;
                values_[k] = static_cast<std::int32_t>(-v);
                return true;
            }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        sdk::Kernel()->PlaceWindow(owner_, ui::toHandle(window()), 2, "WhiteBalance");
        // Brings the caller's own values into range before Show: 0 becomes -100 and -250 becomes
        // -200. Otherwise the slider, which runs from 0 to 100, would be given positions outside
        // its range.
        for (int k = 0; k < 3; ++k) {
            if (values_[k] > -100) values_[k] = -100;
            if (values_[k] < -200) values_[k] = -200;
            ui::SetRange(GetDlgItem(kSliders[k]), 0, 100);
        }
        Show();
        return true;
    }
    // The placement is saved when the operator closes the dialog, or when it goes with its owner.
    void OnCancel() override {
        // Saving comes before the base call, which ends the dialog, because SavePlacement needs a
        // window that still exists.
        SavePlacement();
        ui::Dialog::OnCancel();
    }
    void OnOK() override {
        SavePlacement();
        ui::Dialog::OnOK();
    }
    void OnDestroy() override {
        // Covers a way out that skips OnOK and OnCancel; the test of ended() avoids saving again
        // what they have saved.
        if (!ended()) SavePlacement();
    }
    void SavePlacement() {
        // The key must stay the same as the one in OnInitDialog, or the two calls would refer to
        // different placements.
        if (window()) sdk::Kernel()->PlaceWindow(owner_, ui::toHandle(window()), 1, "WhiteBalance");
    }
    void OnHScroll(int id, int pos) override {
        if (showing_) return;
        for (int k = 0; k < 3; ++k)
            if (id == kSliders[k]) {
                // Slider positions count from 0 and percentages from 100: position 35 stores -135
                // and writes "135" into the edit.
                values_[k] = -(pos + 100);
                showing_ = true;
                ui::SetWindowText(GetDlgItem(kEdits[k]), std::to_string(pos + 100));
                showing_ = false;
            }
    }
    void OnTimer(int id) override {
        if (id != kMeasureTimer || *state_ >= 8) return; // still measuring
        // The timer is stopped before the message box opens. The box runs an event loop of its
        // own, in which another tick could open a second box.
        KillTimer(kMeasureTimer);
        const std::int32_t s = *state_;
        if (s > 1) {
            // States 2 and 3 mean too dark, 4 and 5 too bright, and 6 and 7 are requests that were
            // not taken up. 0 and 1 bring no message.
            const char* text = s <= 3   ? "Image is too dark"
                               : s <= 5 ? "Excessive light"
                                        : "Please start video";
            ui::PromptService::messageBox(window(), text, "White balance",
                                          ui::MB_OK | ui::MB_ICONINFORMATION | ui::MB_TASKMODAL);
        }
        // A state below 6 means the request was dealt with and the values may be new, so the
        // controls are filled again. A request still waiting has changed nothing.
        if (s < 6) Show();
    }

private:
    // The flag is cleared at the end, not put back to its former value, so do not call Show from
    // inside another section guarded by showing_.
    void Show() {
        showing_ = true;
        for (int k = 0; k < 3; ++k) {
            const std::int32_t percent = -values_[k];
            ui::SetWindowText(GetDlgItem(kEdits[k]), std::to_string(percent));
            ui::SetPos(GetDlgItem(kSliders[k]), percent - 100);
        }
        showing_ = false;
    }

    IQorObject* owner_;
    std::int32_t* values_;
    std::int32_t* state_;
    bool showing_ = false;
};

} // namespace

std::vector<os::res::DialogTemplate> FormatAndBalanceTemplates() {
    return {FormatTemplate(kFormatAsk), FormatTemplate(kFormatService), BalanceTemplate()};
}

int AskFormat(bool service) {
    FormatChoice d(service ? kFormatService : kFormatAsk);
    return d.DoModal();
}

// The caller owns the dialog. values must hold three numbers and, like state, stay valid while the
// dialog exists. On failure the pointer is left empty.
HResult ShowBalanceDialog(std::unique_ptr<ui::Dialog>& dialog, IQorObject* owner, std::int32_t* values,
                          std::int32_t* state) {
    // Removes an earlier dialog before the new one is built. With the assignment alone, two would
    // exist for a moment on the same values and the same placement key.
    dialog.reset();
    dialog = std::make_unique<BalanceDialog>(owner, values, state);
    if (!dialog->Create(true)) {
        dialog.reset();
        return kFail;
    }
    return kOk;
}

} // namespace qor::wdm
