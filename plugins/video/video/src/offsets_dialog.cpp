// The offsets dialog (10030): the crop of the live video in percent ("VideoOffset" of the video
// commander). "Apply" stores the values, OK stores and closes, Cancel closes; edits that hold no
// number keep the dialog open and the values unchanged.
#include <QWidget>
#include <memory>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "video.h"

namespace qor::video {

namespace {
using namespace os::res;

DialogControl OffsetsDialogCtl(std::uint32_t id, ControlKind kind, std::string caption, DialogRect r,
                               std::uint32_t style = 0) {
    return qor::os::res::MakeControl(id, kind, std::move(caption), r, style | WS_VISIBLE | WS_CHILD);
}

constexpr std::uint32_t kOffsetsApply = 10007;
constexpr std::uint32_t kEdits[4] = {10003, 10004, 10005, 10006}; // left, top, right, bottom

class OffsetsDialog : public ui::Dialog {
public:
    OffsetsDialog(float* offsets, IQorObject* owner)
        : ui::Dialog(sdk::ThisModule(), kOffsetsDialog, nullptr), offsets_(offsets), owner_(owner) {}
    bool OnCommand(int id, int code) override {
        if (id == static_cast<int>(kOffsetsApply) && code == ui::BN_CLICKED) {
            UpdateData(true);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        PlaceDialog(owner_, *this, false, nullptr);
        return ui::Dialog::OnInitDialog();
    }
    void OnOK() override {
        if (!UpdateData(true)) return;
        PlaceDialog(owner_, *this, true, nullptr);
        EndDialog(os::res::IDOK);
    }
    void OnCancel() override {
        PlaceDialog(owner_, *this, true, nullptr);
        EndDialog(os::res::IDCANCEL);
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        // Every edit is read before any value is stored: a bad one leaves all four as they were.
        // Each is a crop in percent of the frame.
        static constexpr const char* kNames[4] = {"Left", "Top", "Right", "Bottom"};
        float values[4];
        std::copy_n(offsets_, 4, values);
        for (int i = 0; i < 4 && !dx.failed(); ++i) {
            double v = values[i];
            dx.Number(static_cast<int>(kEdits[i]), v, 0, 100, kNames[i], 7);
            values[i] = static_cast<float>(v);
        }
        if (dx.saving() && !dx.failed()) std::copy_n(values, 4, offsets_);
    }

private:
    float* offsets_;
    IQorObject* owner_;
};

} // namespace

os::res::DialogTemplate OffsetsTemplate() {
    DialogTemplate t;
    t.id = kOffsetsDialog;
    t.caption = "Video";
    t.width = 150;
    t.height = 104;
    t.controls = {
        OffsetsDialogCtl(IDC_STATIC, ControlKind::GroupBox, "Offsets (%)", {6, 4, 138, 66}),
        OffsetsDialogCtl(IDC_STATIC, ControlKind::Static, "Left", {12, 18, 30, 10}),
        OffsetsDialogCtl(kEdits[0], ControlKind::Edit, "", {44, 16, 30, 14}, ES_AUTOHSCROLL),
        OffsetsDialogCtl(IDC_STATIC, ControlKind::Static, "Top", {78, 18, 27, 10}),
        OffsetsDialogCtl(kEdits[1], ControlKind::Edit, "", {106, 16, 30, 14}, ES_AUTOHSCROLL),
        OffsetsDialogCtl(IDC_STATIC, ControlKind::Static, "Right", {12, 40, 30, 10}),
        OffsetsDialogCtl(kEdits[2], ControlKind::Edit, "", {44, 38, 30, 14}, ES_AUTOHSCROLL),
        OffsetsDialogCtl(IDC_STATIC, ControlKind::Static, "Bottom", {78, 40, 27, 10}),
        OffsetsDialogCtl(kEdits[3], ControlKind::Edit, "", {106, 38, 30, 14}, ES_AUTOHSCROLL),
        OffsetsDialogCtl(IDOK, ControlKind::Button, "OK", {6, 80, 42, 14}, BS_DEFPUSHBUTTON),
        OffsetsDialogCtl(IDCANCEL, ControlKind::Button, "Cancel", {54, 80, 42, 14}),
        OffsetsDialogCtl(kOffsetsApply, ControlKind::Button, "Apply", {102, 80, 42, 14}),
    };
    return t;
}

// The commander keeps one dialog; a closed one is made again on the next command.
void PlaceDialog(IQorObject* owner, ui::Dialog& dialog, bool save, const char* name) {
    if (dialog.window()) K()->PlaceWindow(owner, ui::toHandle(dialog.window()), save ? 1 : 2, name);
}

void ShowOffsetsDialog(std::unique_ptr<ui::Dialog>& dialog, float* offsets, IQorObject* owner) {
    if (dialog && dialog->window() && !dialog->ended()) {
        dialog->window()->show();
        dialog->window()->raise();
        return;
    }
    dialog = std::make_unique<OffsetsDialog>(offsets, owner);
    if (!dialog->Create(true)) dialog.reset();
}

} // namespace qor::video
