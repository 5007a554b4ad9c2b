// What the program does for the plug-ins' windows: message boxes, translation, dialog layout
// and control state, cursors, placement kept in the ini file, tooltips and button images.
#include "veltrix_app.h"

#include <QAbstractButton>
#include <QCursor>
#include <QMainWindow>
#include <QWidget>

#include "layout.h"
#include "localizer.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"
#include "veltrix_app_parts.h"

namespace qor::app {

namespace ui = qor::ui;

// ---------------------------------------------------------------- IKernelUi

int VeltrixApp::MessageBox(const char* text, const char* title, int buttons, bool taskModal) {
    const unsigned type = (buttons == BUTTONS_OK_CANCEL ? unsigned(ui::MB_OKCANCEL) : unsigned(ui::MB_OK)) |
                          (taskModal ? unsigned(ui::MB_TASKMODAL) : 0u);
    // A task-modal box gets no owner, and neither does a box asked for before the frame exists.
    QWidget* owner = (!taskModal && frame_) ? frame_->window() : nullptr;
    int r = 0;
    // The lambda writes to r by reference and r is read right after, so this relies on the call
    // returning only once the box has been answered.
    ui::UiApp::runOnGuiThread(
        [&] { r = ui::PromptService::messageBox(owner, text ? text : "", title ? title : "", type); });
    // Callers get 1 for OK and 2 for every other outcome, including an r still at 0.
    return r == ui::IDOK ? 1 : 2;
}

void VeltrixApp::TranslateMenu(MenuHandle menu, const char* name) {
    loc_->TranslateMenu(ui::toWidget(menu), name ? name : "");
}
const char* VeltrixApp::TranslateString(const char* text, const char* section) {
    return loc_->TranslateStringEx(text, section);
}
void VeltrixApp::TranslateStringList(Word list, const char* section) {
    // The list is a std::vector<std::string> of the caller.
    if (auto* v = reinterpret_cast<const std::vector<std::string>*>(list))
        loc_->TranslateStringList(*v, section ? section : "");
}

HResult VeltrixApp::LayoutDialog(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                 std::uint32_t flags, const char* title) {
    // The qualified name is needed: a plain LayoutDialog would find this member function first and
    // not the free function.
    return qor::app::LayoutDialog(ui::toWidget(window), items, count, flags, title);
}

HResult VeltrixApp::UpdateDialogControls(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                         IQorObject* commander) {
    QWidget* dlg = ui::toWidget(window);
    if (!dlg || !commander) return kOk;
    auto* c = static_cast<IQorCommander*>(commander);
    // Asks the commander about one control through an adapter around that control's own command
    // UI. The adapter refers to cmdUi, so both live for just this call. The returned state and
    // result are not used, so one refusal does not stop the remaining controls.
    auto update = [&](QWidget* control) {
        if (!control) return;
        auto cmdUi = ui::MakeControlCmdUI(control);
        CmdUiAdapter a(*cmdUi);
        std::int32_t state = 0;
        c->OnUpdateCommand(-1, &a, &state);
    };
    // Entry 0 stands for the dialog itself, so its window is filled in and the loop starts at 1.
    // An entry's window takes precedence over its control id, and entries with neither are
    // skipped. Without a list, the children that GetChildren returns are updated.
    if (items && count > 0) {
        items[0].window = dlg;
        for (std::int32_t i = 1; i < count; ++i) {
            if (!items[i].controlId && !items[i].window) continue;
            update(items[i].window ? ui::toWidget(items[i].window) : ui::GetDlgItem(dlg, items[i].controlId));
        }
    } else {
        for (QWidget* child : ui::GetChildren(dlg))
            update(child);
    }
    return kOk;
}

HResult VeltrixApp::GetCursor(std::int32_t type, CursorHandle* cursor) {
    QCursor* c = nullptr;
    switch (type) {
    case 2:
        c = ui::LoadSystemCursor(ui::IDC_CROSS);
        break;
    case 7:
        c = ui::LoadSystemCursor(ui::IDC_HAND);
        break;
    case 8:
        c = ui::LoadCursor(nullptr, "Rect");
        break;
    case 9:
        c = ui::LoadCursor(nullptr, "PeakR");
        break;
    case 10:
        c = ui::LoadCursor(nullptr, "PeakL");
        break;
    default:
        c = ui::LoadSystemCursor(ui::IDC_ARROW);
        break;
    }
    // A cursor that could not be loaded is replaced by a system one: a cross for the named cursors
    // 8 to 10, an arrow for the rest. If "PeakR" is missing, for example, type 9 gives the cross.
    if (!c) c = ui::LoadSystemCursor(type >= 8 && type <= 10 ? ui::IDC_CROSS : ui::IDC_ARROW);
    if (cursor) *cursor = c;
    return kOk;
}

// Flag 0x1 stores the window's placement under the name; without it the window is translated and
// its placement restored. Flag 0x10 stops after the translation, so neither placement nor tooltips
// are touched, and 0x2 centers a window that has no usable stored placement. A null name uses the
// shared key "Dialog".
HResult VeltrixApp::PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                                const char* name) {
    QWidget* w = ui::toWidget(window);
    if (!w || !kernel_) return kOk;
    const std::string n = name ? name : "Dialog";
    if (!(flags & 0x1)) {
        loc_->TranslateDialog(w, n, flags);
        if (flags & 0x10) return kOk;
    }
    if (flags & 0x1) {
        qor::os::WINDOWPLACEMENT wp = ui::GetWindowPlacement(w);
        kernel_->WriteIni(object, n.c_str(), &wp, PARAM_BINARY, sizeof wp, nullptr, nullptr);
        // The object is told about the change only after the new value has been written.
        if (object) {
            kernel_->UpdateObject(object, 0, nullptr);
            kernel_->NotifyParamsChanged(object, 0, 0);
        }
        return kOk;
    }
    qor::os::WINDOWPLACEMENT wp;
    // The length is cleared first so that a read which succeeds without filling the structure
    // fails the size check below. The width is checked as well: left 100 and right 100 count as
    // not stored.
    wp.length = 0;
    const bool stored =
        Succeeded(kernel_->ReadIni(object, n.c_str(), &wp, PARAM_BINARY, sizeof wp, nullptr, nullptr)) &&
        wp.length == sizeof wp && wp.rcNormalPosition.right > wp.rcNormalPosition.left;
    if (!stored) {
        if (flags & 0x2) ui::CenterWindow(w);
    } else {
        // A top-level window that code has explicitly hidden stays hidden, as restoring the normal
        // state would show it. A window that has simply not been shown yet lacks the explicit
        // attribute and keeps the stored state.
        if (w->isHidden() && wp.showCmd == qor::os::SW_SHOWNORMAL && w->isWindow() &&
            w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            wp.showCmd = qor::os::SW_HIDE;
        // A size stored at a smaller font does not cut off the controls of a dialog.
        const QSize built = w->size();
        ui::SetWindowPlacement(w, wp);
        // The larger value wins in each direction: built at 400 x 300 and stored as 380 x 320, the
        // dialog becomes 400 x 320. The built size must therefore be read before the placement is
        // applied. Other windows take the stored size as it is.
        if (ui::Dialog::FromWindow(w) && w->isWindow()) w->resize(w->size().expandedTo(built));
    }
    AddToolTips(window, 3000, nullptr, 0);
    return kOk;
}

// String ids follow the order of the children: with a first id of 3000, the third child uses 3002.
// Adding or reordering controls therefore shifts the texts of those after them, unless an override
// names the control id.
HResult VeltrixApp::AddToolTips(WindowHandle window, std::int32_t firstStringId, const void* overrides,
                                std::int32_t count) {
    QWidget* w = ui::toWidget(window);
    if (!w) return kOk;
    // The caller's untyped array is read with this layout, so field order and types must match
    // what callers pass.
    struct Override {
        std::int32_t controlId;
        std::int32_t stringId;
        const char* text;
    };
    const auto* ov = static_cast<const Override*>(overrides);
    int n = 0;
    for (QWidget* child : ui::GetChildren(w)) {
        std::string text = qor::os::LoadStringLimited(nullptr, uint32_t(firstStringId + n), 80);
        // There is no early exit, so the last matching override wins. Its own text is preferred
        // over its string id, and an empty result leaves the child's present tooltip alone.
        for (std::int32_t i = 0; ov && i < count; ++i)
            if (ov[i].controlId == ui::GetDlgCtrlID(child))
                text = ov[i].text ? ov[i].text
                                  : qor::os::LoadStringLimited(nullptr, uint32_t(ov[i].stringId), 80);
        if (!text.empty()) child->setToolTip(QString::fromStdString(loc_->TranslateApplication(text)));
        // Counts children without a text too, which keeps ids and positions in step.
        ++n;
    }
    return kOk;
}

HResult VeltrixApp::SetButtonImage(WindowHandle window, std::int32_t controlId, ModuleInstance module,
                                   std::int32_t resourceId, const char* resourceName) {
    QWidget* dlg = ui::toWidget(window);
    auto* button = qobject_cast<QAbstractButton*>(ui::GetDlgItem(dlg, controlId));
    // The cast gives null both for a missing control and for one that is not a button, so either
    // case fails before an image is loaded.
    if (!button) return kFail;
    // A resource name takes precedence, and the numeric id is used only when the name is null.
    const ui::Bitmap b = resourceName ? ui::LoadBitmap(module, std::string_view(resourceName), true)
                                      : ui::LoadBitmap(module, std::uint32_t(resourceId), true);
    if (b.isNull()) return kFail;
    button->setIcon(QIcon(QPixmap::fromImage(b.image())));
    // Without this the icon would be drawn at the style's default size, shrinking larger pictures.
    button->setIconSize(QSize(b.width(), b.height()));
    // A bitmap button (BS_BITMAP) shows its picture instead of its text.
    if (ui::IsBitmapButton(button)) ui::ShowPictureOnly(button);
    button->setProperty("qorBitmapButton", true);
    return kOk;
}

} // namespace qor::app
