// The "Export Setup" dialog (6011) of "MWOutput.Export": the folder, the file type and the ten
// name parts of the current kind.
#include "dialogs.h"
#include "objects.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

// Entry i of both tables belongs to name part i, as do entry i of the saved separators and
// arguments. Filling, reading back and laying out all go by this index, so both tables need
// kNameParts entries in the same order.
constexpr int kSeparators[kNameParts] = {6050, 1022, 1023, 1024, 1025, 1026, 1027, 1029, 1030, 1031};
constexpr int kArguments[kNameParts] = {6049, 6045, 6046, 6010, 6011, 6051, 6047, 6048, 6012, 6013};

const res::DialogTemplate& ExportTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 6011;
        t.caption = "Export Setup";
        t.width = 350;
        t.height = 152;
        t.controls = {Ctl(-1, Kind::GroupBox, " Path ", {4, 4, 342, 26}),
                      Ctl(6043, Kind::Edit, "", {8, 14, 310, 12}, res::ES_AUTOHSCROLL),
                      Ctl(6042, Kind::Button, "...", {322, 14, 20, 12}),
                      Ctl(-1, Kind::GroupBox, " File Type ", {4, 32, 342, 26}),
                      Ctl(6044, Kind::ComboBox, "", {8, 42, 200, 80}, res::CBS_DROPDOWNLIST),
                      Ctl(-1, Kind::GroupBox, " File name generation ", {4, 60, 342, 72})};
        // Two rows of five parts: each a separator above its choice, wide enough for "MW Column".
        for (int i = 0; i < kNameParts; ++i) {
            // Part 7, for example, is in column 2 of row 1: x = 8 + 66 * 2 = 140, y = 70 + 30 * 1
            // = 100, with its choice 14 units lower.
            const int x = 8 + 66 * (i % 5);
            const int y = 70 + 30 * (i / 5);
            t.controls.push_back(Ctl(kSeparators[i], Kind::Edit, "", {x, y, 64, 12}, res::ES_AUTOHSCROLL));
            t.controls.push_back(
                Ctl(kArguments[i], Kind::ComboBox, "", {x, y + 14, 64, 120}, res::CBS_DROPDOWNLIST));
        }
        t.controls.push_back(Ctl(1, Kind::Button, "OK", {296, 136, 50, 14}, res::BS_DEFPUSHBUTTON));
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ExportTemplate);

// Edits the settings of one kind, the one `current` names. The controls are filled in OnInitDialog
// and written back only in OnOK, so closing the window another way leaves the settings as they
// were. Both read `current` anew; it must not change while the dialog is open, or one kind's
// fields would land in another's.
class ExportDialog : public ui::Dialog {
public:
    ExportDialog(OutputExport& o, QWidget* parent) : ui::Dialog(&ExportTemplate(), parent), o_(o) {}

protected:
    bool OnInitDialog() override {
        const auto k = static_cast<std::size_t>(o_.current);
        QWidget* w = window();
        // Indexed by the kind, so `current` must be 0, 1 or 2; a new kind needs a pair of its own
        // here.
        ui::SetDlgItemText(w, 6043, o_.settings.folder[k]);
        // The filters that describe a file for data of this kind.
        static const std::int32_t kDims[3][2] = {{1, 1}, {3, 4}, {2, 2}};
        QWidget* types = GetDlgItem(6044);
        // Runs until the kernel refuses an index. A registration without a filter object, or whose
        // filter gives no description for this pair, is passed over and does not end the loop.
        for (std::int32_t i = 0;; ++i) {
            const char* value = nullptr;
            IQorObject* filter = nullptr;
            if (Failed(K()->GetRegistration("FileManager", &value, i, nullptr, &filter, nullptr, nullptr,
                                            nullptr)))
                break;
            const char* description = nullptr;
            if (!filter ||
                Failed(static_cast<IQorFileFilter*>(filter)->GetFilterInfo(
                    nullptr, &description, nullptr, nullptr, 1, kDims[k][0], kDims[k][1])) ||
                !description)
                continue;
            // Only the part before the first bar is listed: "Text (*.txt)|*.txt" becomes "Text
            // (*.txt)". A description without a bar is taken whole.
            std::string text = description;
            ui::AddItem(types, text.substr(0, text.find('|')));
        }
        // The format is saved as the text of the list entry, not as its index, so it is found
        // again when the registrations come in another order.
        ui::SetCurSel(types, ui::FindStringExact(types, o_.settings.format[k]));
        for (int i = 0; i < kNameParts; ++i) {
            ui::SetDlgItemText(w, kSeparators[i], o_.settings.separator[k][static_cast<std::size_t>(i)]);
            QWidget* combo = GetDlgItem(kArguments[i]);
            for (const char* item : kNamePartItems)
                ui::AddItem(combo, item);
            // Here the saved value is the index into kNamePartItems, so reordering that list would
            // change the meaning of saved settings.
            ui::SetCurSel(combo, static_cast<int>(o_.settings.argument[k][static_cast<std::size_t>(i)]));
        }
        K()->PlaceWindow(&o_, ui::toHandle(w), 2, nullptr);
        return true;
    }
    bool OnCommand(int id, int code) override {
        if (id == 6042) {
            ui::Prompt p;
            p.kind = ui::Prompt::Folder;
            p.caption = "Folder";
            p.path = ui::GetDlgItemText(window(), 6043);
            // The chosen folder gets a closing backslash, "C:\Data" becoming "C:\Data\"; text
            // typed by hand is stored as it stands. A cancelled prompt leaves the field alone.
            if (ui::PathPrompt(window(), p) == ui::IDOK && !p.path.empty())
                ui::SetDlgItemText(window(), 6043, p.path + "\\");
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        const auto k = static_cast<std::size_t>(o_.current);
        QWidget* w = window();
        o_.settings.folder[k] = ui::GetDlgItemText(w, 6043);
        o_.settings.format[k] = ui::GetWindowText(GetDlgItem(6044));
        for (int i = 0; i < kNameParts; ++i) {
            o_.settings.separator[k][static_cast<std::size_t>(i)] = ui::GetDlgItemText(w, kSeparators[i]);
            // No selection gives a negative index, which would become a huge number as unsigned;
            // it is stored as 0, the first item.
            o_.settings.argument[k][static_cast<std::size_t>(i)] =
                static_cast<std::uint32_t>(std::max(0, ui::GetCurSel(GetDlgItem(kArguments[i]))));
        }
        K()->PlaceWindow(&o_, ui::toHandle(w), 1, nullptr);
        EndDialog(1);
    }

private:
    // Not owned: the output must outlive the dialog, which holds because RunExportDialog runs it
    // modally.
    OutputExport& o_;
};

} // namespace

// The result of DoModal is not needed, since OnOK has already written the settings into `output`.
void RunExportDialog(OutputExport& output, void* parent) {
    ExportDialog dlg(output, ui::toWidget(parent));
    dlg.DoModal();
}

} // namespace qor::multiwell
