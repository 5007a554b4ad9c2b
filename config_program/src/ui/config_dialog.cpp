/*
 * Shows the configuration as a tree with a property page for the chosen item. A tree selection
 * goes to the model, which supplies the choices for the combo box, and the object behind the
 * current choice then creates its page inside the page area. A changed choice either shows another
 * page or, when the model says so, rebuilds the tree. Pages hand over their values when they are
 * closed, so a page is closed before it is replaced and before the model is saved. While the tree
 * is being rebuilt, a flag makes the handlers ignore selection messages.
 */
#include "config_dialog.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "config_app.h"
#include "dialog_templates.h"
#include "qor/os/text.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qor/ui/resources.h"
#include "qor/ui/tree_list.h"
#include "qor/ui/window.h"

namespace qor::config {

namespace {

using namespace qor::os::res;

// The tree and the page area are absent here because OnInitDialog creates them in code. The free
// space left of x = 150 is meant for the tree.
const DialogTemplate& ConfigTemplate() {
    static const DialogTemplate t =
        MakeTemplate(IDD_CONFIG, "Config", "QorConfig", 430, 270,
                     {
                         Ctl(IDC_DEVICE, ControlKind::Static, "Device", {150, 16, 120, 10}, 0),
                         Ctl(IDC_SELECT, ControlKind::Static, "Select", {270, 16, 150, 10}, SS_RIGHT),
                         Ctl(IDC_TYPE, ControlKind::Static, "Type", {150, 34, 30, 10}, 0),
                         Ctl(IDC_CHOICES, ControlKind::ComboBox, "", {185, 32, 235, 100}, CBS_DROPDOWNLIST),
                         Ctl(IDC_PROPERTIES, ControlKind::GroupBox, "Properties", {150, 50, 272, 190}, 0),
                         Ctl(IDOK, ControlKind::Button, "OK", {260, 248, 50, 14}, BS_DEFPUSHBUTTON),
                         Ctl(IDC_SAVE, ControlKind::Button, "Save", {315, 248, 50, 14}, 0),
                         Ctl(IDCANCEL, ControlKind::Button, "Cancel", {370, 248, 50, 14}, 0),
                     });
    return t;
}

const DialogTemplate& AboutTemplate() {
    static const DialogTemplate t = MakeTemplate(
        IDD_ABOUT, "About QorConfig", "About QorConfig", 200, 60,
        {
            Ctl(IDC_STATIC, ControlKind::Static, "QorConfig Version 8.10.31", {40, 15, 150, 10}, 0),
            Ctl(IDOK, ControlKind::Button, "OK", {140, 40, 50, 14}, BS_DEFPUSHBUTTON),
        });
    return t;
}

const DialogTemplate& SerialTemplate() {
    static const DialogTemplate t =
        MakeTemplate(IDD_SERIAL, "Serial Number", "Serial Number", 160, 50,
                     {
                         Ctl(IDC_STATIC, ControlKind::Static, "SN", {8, 10, 20, 10}, 0),
                         Ctl(IDC_SN, ControlKind::Edit, "", {30, 8, 122, 12}, ES_AUTOHSCROLL),
                         Ctl(IDOK, ControlKind::Button, "OK", {46, 30, 50, 14}, BS_DEFPUSHBUTTON),
                         Ctl(IDCANCEL, ControlKind::Button, "Cancel", {102, 30, 50, 14}, 0),
                     });
    return t;
}

// Asks for the serial number under which the current files are stored. The field starts empty, and
// the caller treats an empty result as no request.
class SerialDialog : public ui::Dialog {
public:
    SerialDialog() : ui::Dialog(&SerialTemplate()) {}
    std::string serial;

protected:
    void DoDataExchange(ui::DataExchange& dx) override { dx.Text(IDC_SN, serial); }
};

} // namespace

// Only references and rights are taken over here. The tree and the page area do not exist until
// OnInitDialog has run, so no method that uses them may be called earlier.
ConfigDialog::ConfigDialog(HostKernel& kernel, ConfigModel& model, const Access& access, TableUi& table)
    : ui::Dialog(&ConfigTemplate()), k_(kernel), model_(model), access_(access), table_(table) {}

ConfigDialog::~ConfigDialog() = default;

bool ConfigDialog::OnInitDialog() {
    QWidget* w = window();
    // The about box from a menu of the dialog.
    auto* bar = new QMenuBar(w);
    QMenu* help = bar->addMenu("&Help");
    QAction* about = help->addAction("&About QorConfig...");
    QObject::connect(about, &QAction::triggered, w, [this] { ShowAbout(); });
    // The menu bar is a plain child without a layout, so its size has to be set by hand.
    bar->setGeometry(0, 0, w->width(), bar->sizeHint().height());

    const int x0 = ui::DluToPixelsX(w, 6), y0 = ui::DluToPixelsY(w, 14);
    tree_ = ui::CreateTreeControl(w, IDC_TREE, [this](std::intptr_t item) { OnTreeSelection(item); });
    // In dialog units the tree spans 6 to 144 across, clear of the controls at 150, and 14 to 240
    // down, level with the lower edge of the properties group (50 + 190).
    tree_->setGeometry(x0, y0, ui::DluToPixelsX(w, 138), ui::DluToPixelsY(w, 226));
    tree_->show();
    QWidget* group = GetDlgItem(IDC_PROPERTIES);
    // A child of the group box, so its position counts from the group's corner. Ten units are left
    // at the top for the caption and four on the other sides: a group of 272 by 190 units gives an
    // area of 264 by 176.
    area_ = new QWidget(group);
    ui::SetDlgCtrlID(area_, IDC_PAGE_AREA);
    area_->setGeometry(ui::DluToPixelsX(w, 4), ui::DluToPixelsY(w, 10),
                       group->width() - ui::DluToPixelsX(w, 8), group->height() - ui::DluToPixelsY(w, 14));
    area_->show();

    // Must come after the page area is created, because filling the tree can select an item and
    // that selection already puts a page into the area.
    FillTree();
    ui::SetFocus(tree_);
    if (auto* device = qobject_cast<QLabel*>(GetDlgItem(IDC_DEVICE))) {
        QFont f = device->font();
        f.setBold(true);
        device->setFont(f);
    }
    // Disabling the button is for the eye; OnOK tests the right again.
    ui::EnableWindow(GetDlgItem(IDOK), access_.modify);
    ui::ShowWindow(GetDlgItem(IDC_SAVE), access_.store);
    return true;
}

void ConfigDialog::FillTree() {
    // Clearing and inserting may report selections while items and handles do not match yet.
    // OnTreeSelection ignores them until the flag is set again.
    ready_ = false;
    ui::TreeDeleteAllItems(tree_);
    const auto& items = model_.Items();
    // Runs parallel to the model's items. A parent must come before its children in the model,
    // since its handle is looked up while they are inserted.
    std::vector<ui::TreeItem> handles(items.size(), nullptr);
    // The image list: the program's default picture first, then every item picture found.
    int images = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TreeItem& it = items[i];
        // Stays -1 for an item without a picture or with one that cannot be loaded.
        int image = -1;
        if (!it.iconName.empty()) {
            ui::Bitmap b = it.iconIsIcon ? ui::LoadIconImage(it.iconModule, it.iconName)
                                         : ui::LoadBitmap(it.iconModule, it.iconName);
            if (!b.isNull()) {
                // The default picture is added only once a first item picture has been found, and
                // before it. If the default is missing, that item picture fills its place, so item
                // pictures still start at the second position.
                if (images == 0) {
                    ui::Bitmap def = ui::LoadBitmap(nullptr, "CONFIG.DEFAULT.ICON");
                    ui::TreeAddImage(tree_, def.isNull() ? b : def);
                    ++images;
                }
                image = ui::TreeAddImage(tree_, b);
                ++images;
            }
        }
        handles[i] =
            ui::TreeInsertItem(tree_, it.parent < 0 ? nullptr : handles[static_cast<std::size_t>(it.parent)],
                               it.text, image, static_cast<std::intptr_t>(i));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TreeItem& it = items[i];
        // Each child sets the state of its parent: children of depth 0 or 1 leave it open, deeper
        // ones close it. This waits for a second pass so that the children are already in place.
        if (it.parent >= 0) ui::TreeExpand(handles[static_cast<std::size_t>(it.parent)], it.depth < 2);
    }
    // Set before the selection below, which would otherwise be ignored and leave the page area
    // without a page.
    ready_ = true;
    // Only top-level items are considered, and the first one marked wins. With none marked,
    // nothing is selected here.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].initiallySelected && items[i].parent < 0) {
            ui::TreeSelectItem(tree_, handles[i]);
            break;
        }
}

void ConfigDialog::OnTreeSelection(std::intptr_t item) {
    if (!ready_) return;
    const int chosen = model_.SelectItem(static_cast<int>(item));
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_CHOICES));
    if (!combo) return;
    {
        // Refilling the box would otherwise emit index changes that could be taken for a choice by
        // the user.
        const QSignalBlocker block(combo);
        combo->clear();
        for (const Choice& c : model_.Choices())
            combo->addItem(QString::fromStdString(c.text));
        combo->setCurrentIndex(chosen);
    }
    ui::ShowWindow(combo, model_.Choices().size() > 1);
    ShowProperties(chosen);
}

bool ConfigDialog::SelectItemByText(const std::string& text) {
    const auto& items = model_.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With several items of the same text the first one is selected. A later one is tried only
        // if no handle carries the index of the earlier one.
        if (items[i].text != text) continue;
        // Find the handle: walk the tree in the same depth-first order as the model.
        std::vector<ui::TreeItem> order;
        std::function<void(ui::TreeItem)> walk = [&](ui::TreeItem parent) {
            for (int c = 0; c < ui::TreeChildCount(tree_, parent); ++c) {
                ui::TreeItem child = ui::TreeChild(tree_, parent, c);
                order.push_back(child);
                walk(child);
            }
        };
        walk(nullptr);
        for (ui::TreeItem h : order)
            if (ui::TreeItemData(h) == static_cast<std::intptr_t>(i)) return ui::TreeSelectItem(tree_, h);
    }
    return false;
}

bool ConfigDialog::PickChoice(const std::string& text) {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_CHOICES));
    if (!combo) return false;
    // The match is exact and case-sensitive, the default of findText.
    const int i = combo->findText(QString::fromStdString(text));
    if (i < 0) return false;
    {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(i);
    }
    // The box was changed with its signals blocked, so the handler is called directly, and once.
    // The result is true whatever the handler returns, since the text was found.
    return OnCommand(IDC_CHOICES, ui::CBN_SELCHANGE) || true;
}

bool ConfigDialog::OnCommand(int id, int notifyCode) {
    if (id == IDC_CHOICES && notifyCode == ui::CBN_SELCHANGE) {
        if (!ready_) return true;
        auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_CHOICES));
        const int index = combo ? combo->currentIndex() : -1;
        if (index < 0) return true;
        // True means that the item list has to be shown anew. The page is closed first because
        // FillTree may select nothing, and then nothing else would remove the old page.
        if (model_.Choose(index)) {
            ClosePage();
            FillTree();
        } else {
            ShowProperties(index);
        }
        return true;
    }
    if (id == IDC_SAVE && notifyCode == ui::BN_CLICKED) {
        SerialDialog ask;
        // Cancel or an empty number stores nothing. Failures are reported by the table wrapper.
        if (ask.DoModal() == IDOK && !ask.serial.empty()) table_.Store(ask.serial);
        return true;
    }
    return ui::Dialog::OnCommand(id, notifyCode);
}

void ConfigDialog::ShowProperties(int choice) {
    const int sel = model_.SelectedItem();
    if (sel < 0) return;
    const TreeItem& item = model_.Items()[static_cast<std::size_t>(sel)];
    ui::SetWindowText(GetDlgItem(IDC_SELECT), "Set " + item.name + " properties");
    ui::SetWindowText(GetDlgItem(IDC_DEVICE), item.name);
    // Gives the old page its OK before another one takes the area, so switching items or choices
    // does not lose entries.
    ClosePage();
    if (os::IEquals(item.name, "Modules")) {
        ui::ShowWindow(GetDlgItem(IDC_TYPE), false);
        ui::ShowWindow(GetDlgItem(IDC_CHOICES), false);
        // The list is created once and then only hidden and shown, so its ticks survive a change
        // of item. Its rows follow the order of the model's modules, which KeepModulePage relies
        // on.
        if (!modules_) {
            modules_ = ui::CreateCheckListView(area_, IDC_MODULES, "Module");
            modules_->setGeometry(0, 0, area_->width(), area_->height());
            for (const OptionalModule& m : model_.Modules())
                ui::CheckListAddItem(modules_, m.text, m.enabled);
        }
        modules_->show();
        return;
    }
    const bool several = model_.Choices().size() > 1;
    ui::ShowWindow(GetDlgItem(IDC_TYPE), several);
    ui::ShowWindow(GetDlgItem(IDC_CHOICES), several);
    // The first choice, number 0, has no page, and neither has a missing selection (-1).
    if (choice <= 0 || static_cast<std::size_t>(choice) >= model_.Choices().size()) return;
    const std::int32_t number = model_.Choices()[static_cast<std::size_t>(choice)].number;
    // The page mode carries the number in its upper bits: a number that does not fit is refused.
    if (number > 8388607 || number < -8388608) return;
    IQorObject* object = model_.ChoiceObject(choice);
    if (!object) return;
    try {
        object->Properties(ui::toHandle(area_), number * 256 + 2, nullptr);
    } catch (...) {
        // A page that fails leaves the area empty.
    }
    CentrePage();
}

void ConfigDialog::CentrePage() {
    for (QWidget* page : ui::GetChildren(area_)) {
        if (page == modules_) continue;
        // A page larger than the area starts at 0, so its upper left corner stays visible. In an
        // area 400 wide, a page of 300 starts at 50 and one of 500 at 0 instead of -50. The module
        // list is left out because it fills the area.
        const int x = std::max(0, (area_->width() - page->width()) / 2);
        const int y = std::max(0, (area_->height() - page->height()) / 2);
        page->move(x, y);
    }
}

// Copies the ticks back to the model row by row, stopping at the shorter of the two lists. Until
// the list has been shown once there is nothing to copy and the model keeps its own values.
void ConfigDialog::KeepModulePage() {
    if (!modules_) return;
    auto& modules = model_.Modules();
    for (int i = 0; i < ui::CheckListCount(modules_) && static_cast<std::size_t>(i) < modules.size(); ++i)
        modules[static_cast<std::size_t>(i)].enabled = ui::CheckListGetCheck(modules_, i);
}

// Empties the page area and keeps what was entered. The module list is only hidden; other pages
// are removed for good.
void ConfigDialog::ClosePage() {
    KeepModulePage();
    if (modules_) modules_->hide();
    for (QWidget* page : ui::GetChildren(area_)) {
        if (page == modules_) continue;
        // The page keeps its values on OK before it goes.
        page->hide();
        if (ui::Dialog* d = ui::Dialog::FromWindow(page)) {
            d->OnCommand(IDOK, ui::BN_CLICKED);
            // The OK may already have ended the dialog, so it is looked up again from its window
            // before it is destroyed.
            if (ui::Dialog::FromWindow(page)) d->DestroyWindow();
        } else {
            page->deleteLater();
        }
        page->setParent(nullptr); // out of the area now; deleted by the loop
    }
}

void ConfigDialog::OnOK() {
    // Needed besides the disabled button, as OK can also arrive by other ways. The dialog then
    // stays open.
    if (!access_.modify) return;
    if (ui::PromptService::messageBox(window(), "Save configuration changes  ?", "QorConfig",
                                      ui::MB_OKCANCEL) == IDOK) {
        // The open page and the module ticks reach the model only through this call, so it must
        // precede Save.
        ClosePage();
        const ConfigModel::SaveResult r = model_.Save();
        if (!r.ok) {
            std::string text = "The configuration could not be written to:";
            for (const auto& f : r.failedFiles)
                text += "\n" + f;
            ui::PromptService::messageBox(window(), text, "QorConfig", ui::MB_OK | ui::MB_ICONERROR);
        }
    }
    // The dialog closes after either answer to the question, and also after a failed save, once
    // the files concerned have been listed.
    EndDialog(IDOK);
}

void ConfigDialog::ShowAbout() {
    // The base class is enough here, as the box has only a text and an OK button.
    ui::Dialog about(&AboutTemplate(), window());
    about.DoModal();
}

} // namespace qor::config
