// ZQDeviceConfigUi: the wizard's windows over platform/ui. Each dialog or page shows a headless
// model of ZQDeviceConfigCore: the controls are filled from the model after every event, and what
// the user changed (texts, checks, selections) goes back into the model before it handles one.
#include <QHeaderView>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include <qor/ui/dialog.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include "templates.h"
#include "zqdc/configurator.h"
#include "zqdc/model.h"

namespace {

namespace ui = qor::ui;

bool IsEdit(const QWidget* w) {
    return ui::GetClassName(w) == "Edit";
}
// Combo and list boxes share the item and selection calls. The list view of page 209 is left out
// because it has columns and is filled separately in Push.
bool IsList(const QWidget* w) {
    const std::string c = ui::GetClassName(w);
    return c == "ComboBox" || c == "ListBox";
}
bool IsCheck(const QWidget* w) {
    // The low four bits of a Win32 button style hold its type. Types 3 and 9 are the auto check
    // box and auto radio button that the templates use, 2 and 4 their plain forms; push buttons
    // and group boxes fall through and count as text controls.
    const uint32_t kind = ui::GetStyle(w) & 0xF;
    return ui::GetClassName(w) == "Button" && (kind == 3 || kind == 9 || kind == 2 || kind == 4);
}

// Template texts, states and checks into the model (before its first rule runs).
void TakeTemplate(QWidget* window, zqdc::DialogModel& model) {
    for (QWidget* w : ui::GetChildren(window)) {
        const int id = ui::GetDlgCtrlID(w);
        // Plain labels share one id, so without this skip they would all write to a single model
        // entry and the last text would win.
        if (id <= 0 || id == int(qor::os::res::IDC_STATIC) || id == 0xFFFF) continue;
        zqdc::Control& c = model.C(id);
        c.text = ui::GetWindowText(w);
        // Controls the template disables stay disabled, because Push later writes this flag back
        // to the window.
        c.enabled = ui::IsWindowEnabled(w);
        if (IsCheck(w)) c.checked = ui::GetCheck(w) != 0;
    }
}

// What the user can change, into the model.
void Pull(QWidget* window, zqdc::DialogModel& model) {
    for (auto& [id, c] : model.Controls()) {
        QWidget* w = ui::GetDlgItem(window, id);
        // The model may hold an id that this template does not have; such an entry keeps its
        // values.
        if (!w) continue;
        // Labels and push buttons are not read, and neither are the visible and enabled flags:
        // those go only from the model to the window.
        if (IsEdit(w))
            c.text = ui::GetWindowText(w);
        else if (IsCheck(w))
            c.checked = ui::GetCheck(w) != 0;
        else if (IsList(w) || ui::GetClassName(w) == "SysListView32")
            c.sel = ui::GetCurSel(w);
    }
}

// The model into the controls.
void Push(QWidget* window, zqdc::DialogModel& model) {
    for (auto& [id, c] : model.Controls()) {
        QWidget* w = ui::GetDlgItem(window, id);
        if (!w) continue;
        if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            tree->setColumnCount(3);
            tree->setHeaderLabels({"Device Name", "Description", "Product Line"});
            // The tree is refilled on each push. Clearing it also drops the selection, so the
            // selection is set after the rows are back.
            tree->clear();
            for (const auto& item : c.items) {
                QStringList cols{QString::fromStdString(item.text)};
                for (const auto& col : item.columns)
                    cols << QString::fromStdString(col);
                tree->addTopLevelItem(new QTreeWidgetItem(cols));
            }
            for (int i = 0; i < 3; ++i)
                tree->resizeColumnToContents(i);
            ui::SetCurSel(w, c.sel);
        } else if (IsList(w)) {
            // The list is rebuilt only if the count or a text differs; the loop stops at the first
            // difference. An unchanged list keeps its items and its selection through the many
            // pushes.
            bool same = ui::GetItemCount(w) == int(c.items.size());
            for (int i = 0; same && i < int(c.items.size()); ++i)
                same = ui::GetItemText(w, i) == c.items[size_t(i)].text;
            if (!same) {
                ui::ResetContent(w);
                for (const auto& item : c.items)
                    ui::InsertItem(w, -1, item.text);
            }
            // Needed after a rebuild, which loses the selection, and when a model rule has chosen
            // another item.
            if (ui::GetCurSel(w) != c.sel) ui::SetCurSel(w, c.sel);
        } else if (IsCheck(w)) {
            ui::SetCheck(w, c.checked ? 1 : 0);
            ui::SetWindowText(w, c.text);
        } else if (ui::GetWindowText(w) != c.text) {
            // Written only when it differs, because Push runs after each event and setting the
            // same text again would disturb the caret of an edit in use.
            ui::SetWindowText(w, c.text);
        }
        ui::ShowWindow(w, c.visible);
        ui::EnableWindow(w, c.enabled);
    }
}

// A modal dialog over a dialog model.
class ModelDialog : public ui::Dialog {
public:
    // Keeps a reference to the model, which has to outlive the dialog.
    explicit ModelDialog(zqdc::DialogModel& model)
        : Dialog(zqdcui::Template(model.TemplateId())), model_(model) {}
    bool OnCommand(int id, int code) override {
        // The standard cancel id bypasses the model: the base class handles it and OnCancel ends
        // with kCancel. The wizard's own Cancel button has the id 302 and takes the path below.
        if (id == ui::IDCANCEL && code == ui::BN_CLICKED) return Dialog::OnCommand(id, code);
        // Without this, a notice sent in the middle of Push would pull half-filled controls back
        // into the model.
        if (pushing_) return true; // notices of the controls' own refill
        // The order matters: the model first gets what the user typed, then applies its rule, then
        // the window shows the result. Closing comes last, with the result the model set.
        Pull(window(), model_);
        model_.OnCommand(id, code);
        Show();
        if (model_.Ended()) EndDialog(model_.Result());
        return true;
    }

protected:
    bool OnInitDialog() override {
        // Has to run before the model's own initialisation, or the template texts would overwrite
        // what the model has just set.
        TakeTemplate(window(), model_);
        model_.OnInitDialog();
        Show();
        // A model can end during its initialisation; the dialog then closes without waiting for
        // input.
        if (model_.Ended()) EndDialog(model_.Result());
        return true;
    }
    // Does nothing, so that the standard OK command cannot close the dialog past the model.
    void OnOK() override {}
    void OnCancel() override { EndDialog(zqdc::kCancel); }

private:
    void Show() {
        pushing_ = true;
        Push(window(), model_);
        pushing_ = false;
    }
    zqdc::DialogModel& model_;
    bool pushing_ = false;
};

// A wizard page over a page model; the model's sheet state (buttons, Finish text) goes to the
// real sheet after every hook.
class ModelPage : public ui::WizardPage {
public:
    // The shadow is the sheet model shared by the pages of one sheet; a hook changes its buttons
    // or Finish text, and Sync passes them to the real sheet.
    ModelPage(zqdc::PageModel& model, ui::PropertySheet& sheet, zqdc::SheetModel& shadow)
        : WizardPage(zqdcui::Template(model.TemplateId())), model_(model), sheet_(sheet), shadow_(shadow) {}

    bool OnCommand(int id, int code) override {
        if (pushing_) return true; // notices of the controls' own refill
        Pull(window(), model_);
        model_.OnCommand(id, code);
        Sync();
        return true;
    }
    void OnSetActive() override {
        Pull(window(), model_);
        model_.OnSetActive();
        Sync();
    }
    bool OnKillActive() override {
        Pull(window(), model_);
        // The answer is kept until after Sync, so a page that refuses to be left still shows what
        // the model changed. Next and Back work in the same way.
        const bool ok = model_.OnKillActive();
        Sync();
        return ok;
    }
    long OnWizardNext() override {
        Pull(window(), model_);
        const long r = model_.OnWizardNext();
        Sync();
        return r;
    }
    long OnWizardBack() override {
        Pull(window(), model_);
        const long r = model_.OnWizardBack();
        Sync();
        return r;
    }
    bool OnWizardFinish() override { return model_.OnWizardFinish(); }

protected:
    bool OnInitDialog() override {
        TakeTemplate(window(), model_);
        // Set ahead of the model's initialisation, so that code run from there already sees the
        // page as initialised.
        model_.initialised = true;
        model_.OnInitDialog();
        // Null on pages without the list view 270. The column index travels as the command id, so
        // a click on the second header arrives as OnCommand(1, kHeaderClick). The tree is the
        // context object, which ends the connection when the tree is destroyed.
        if (auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(270))) {
            QObject::connect(tree->header(), &QHeaderView::sectionClicked, tree,
                             [this](int column) { OnCommand(column, zqdc::kHeaderClick); });
        }
        Sync();
        return true;
    }

private:
    void Sync() {
        pushing_ = true;
        Push(window(), model_);
        pushing_ = false;
        sheet_.SetWizardButtons(shadow_.buttons);
        // Empty texts are skipped, so the Finish button and the page title keep what they had.
        if (!shadow_.finishText.empty()) sheet_.SetFinishText(shadow_.finishText);
        if (!model_.tabText.empty()) sheet_.SetPageTitle(model_.tabText);
    }

    zqdc::PageModel& model_;
    ui::PropertySheet& sheet_;
    zqdc::SheetModel& shadow_;
    bool pushing_ = false;
};

class QtWizardUi : public zqdc::WizardUi {
public:
    int RunModal(zqdc::DialogModel& dialog) override {
        ModelDialog dlg(dialog);
        const int r = dlg.DoModal();
        // Any result other than kOk counts as cancelled, so callers have just two cases to handle.
        return r == zqdc::kOk ? zqdc::kOk : zqdc::kCancel;
    }
    bool RunSheet(zqdc::SheetModel& model) override {
        ui::PropertySheet sheet(model.caption);
        sheet.SetWizardMode();
        // Owns the pages while the sheet runs, as AddPage gets a raw pointer. Through unique_ptr
        // their addresses stay the same when the vector grows, and being declared after the sheet
        // they are destroyed before it, which their reference to the sheet needs.
        std::vector<std::unique_ptr<ModelPage>> pages;
        for (zqdc::PageModel* page : model.pages) {
            pages.push_back(std::make_unique<ModelPage>(*page, sheet, model));
            sheet.AddPage(pages.back().get());
        }
        const bool finished = sheet.DoModal() == ui::ID_WIZFINISH;
        // Any way of closing other than Finish counts as cancelled. The state is written here from
        // the result of the real sheet, so the model agrees with the value returned.
        model.state = finished ? zqdc::SheetModel::State::Finished : zqdc::SheetModel::State::Cancelled;
        return finished;
    }
    std::string AskConfigurationFile() override {
        ui::Prompt p;
        p.kind = ui::Prompt::FileOpen;
        p.caption = "Select a File";
        p.text = "ZQC Files (*.zqc)|*.zqc|All Files (*.*)|*.*||";
        // Anything but OK gives an empty string, which callers take as a cancelled prompt.
        if (ui::PromptService::run(p, [] { return int(ui::IDCANCEL); }) != ui::IDOK) return {};
        return p.path;
    }
};

} // namespace

// C linkage and default visibility keep the name unmangled and exported, so that it can be looked
// up by name in the shared library.
extern "C" __attribute__((visibility("default"))) zqdc::WizardUi* ZQDeviceConfigWizardUi() {
    // Created on the first call and kept until the program ends. Each call returns this same
    // object, and the caller must not delete it.
    static QtWizardUi ui;
    return &ui;
}
