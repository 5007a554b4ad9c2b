// The data commander's dialogs over the UI layer: the modeless "Data range" dialog (1002),
// the modal "Datas" list (1120) and the modal "Resize" dialog (1152).
#include "data_dialogs.h"

#include <QEvent>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "data_manager.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/table.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::services {
namespace {

namespace res = qor::os::res;

// Dialog units. Row r starts at 16 + 14 * r, so row 2 sits at y = 44, and the 12-unit height
// leaves a gap of 2 between rows.
constexpr int kRowTop = 16, kRowPitch = 14, kRowHeight = 12;
constexpr std::uint32_t kPlaceSave = 1, kPlaceRestore = 2;
constexpr std::uint32_t kScaleOneD = 0x100; // scale-mode bit of a one-dimensional view

// The six families of a range row: first id, left, width, kind.
struct Family {
    // The id of a control is first + row, so 1072 is the "From" box of row 2. Load, UpdateButtons
    // and DoDataExchange compute ids the same way from literal numbers, so a changed first id has
    // to be changed there too.
    int first;
    int x;
    int cx;
    bool edit;
};
constexpr Family kFamilies[] = {{1030, 4, 20, false},  {1010, 28, 40, true},   {1070, 72, 50, true},
                                {1090, 126, 50, true}, {1050, 180, 36, false}, {1121, 220, 60, true}};

// Serves both the template (row 0) and ensureRows (later rows), which keeps rows added at run time
// in line with the first one.
res::DialogControl RowControl(const Family& f, int row) {
    res::DialogControl c;
    c.id = static_cast<std::uint32_t>(f.first + row);
    c.kind = f.edit ? res::ControlKind::Edit : res::ControlKind::Static;
    c.rect = {f.x, kRowTop + kRowPitch * row, f.cx, kRowHeight};
    c.style = f.edit ? (res::ES_AUTOHSCROLL | res::WS_BORDER | res::WS_TABSTOP) : res::SS_LEFT;
    return c;
}

// The fixed x of 288 is the button column of the range dialog. The narrower dialogs overwrite
// rect.x after the call.
res::DialogControl Button(std::uint32_t id, const char* caption, int y, std::uint32_t style = 0) {
    res::DialogControl c;
    c.id = id;
    c.kind = res::ControlKind::Button;
    c.caption = caption;
    c.rect = {288, y, 50, 14};
    c.style = style | res::WS_TABSTOP;
    return c;
}

// No id is set, since no code here looks a label up again.
res::DialogControl Label(const char* caption, int x, int y, int cx) {
    res::DialogControl c;
    c.kind = res::ControlKind::Static;
    c.caption = caption;
    c.rect = {x, y, cx, 10};
    return c;
}

// The static is built on the first call and lives until the program ends, so the address handed to
// ui::Dialog stays valid however long a dialog is open.
const res::DialogTemplate& RangeTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 1002;
        d.name = "Data range";
        d.caption = "Data range";
        d.width = 344;
        d.height = 124;
        // Must stay in the order of kFamilies, because heading i takes its position and width from
        // family i.
        const char* heads[] = {"Axis", "Size", "From", "To", "Unit", "Label"};
        for (int i = 0; i < 6; ++i)
            d.controls.push_back(Label(heads[i], kFamilies[i].x, 4, kFamilies[i].cx));
        // Row 0 alone is built here. The number of axes is known only once data is active, and
        // ensureRows then adds the other rows.
        for (const Family& f : kFamilies)
            d.controls.push_back(RowControl(f, 0));
        d.controls.push_back(Button(res::IDOK, "Close", 4, res::BS_DEFPUSHBUTTON));
        d.controls.push_back(Button(1105, "Scale", 20));
        d.controls.push_back(Button(1106, "Extract", 36));
        d.controls.push_back(Button(1107, "Get", 52));
        d.controls.push_back(Button(1109, "Label", 68));
        d.controls.push_back(Button(1110, "Resize...", 84));
        d.controls.push_back(Button(1108, "Help", 104));
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(RangeTemplate);

const res::DialogTemplate& DataListTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 1120;
        d.name = "Datas";
        d.caption = "Datas";
        d.width = 160;
        d.height = 120;
        res::DialogControl list;
        list.id = 1114;
        list.kind = res::ControlKind::ListBox;
        list.rect = {4, 4, 152, 112};
        list.style = res::LBS_NOTIFY | res::WS_BORDER | res::WS_TABSTOP;
        d.controls.push_back(list);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(DataListTemplate);

const res::DialogTemplate& ResizeTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 1152;
        d.name = "Resize";
        d.caption = "Resize";
        d.width = 180;
        d.height = 70;
        // Fills a drop-down with first, first + step and so on. The exchange stores the index of
        // the chosen entry and not its number: in list 1116 (3, 5, ... 19) index 2 stands for 7.
        // Changing first or step therefore changes what a kept index means.
        auto list = [](std::uint32_t id, int y, int first, int step, int count) {
            res::DialogControl c;
            c.id = id;
            c.kind = res::ControlKind::ComboBox;
            c.rect = {70, y, 40, 80};
            c.style = res::CBS_DROPDOWNLIST | res::WS_TABSTOP;
            for (int i = 0; i < count; ++i)
                c.items.push_back(std::to_string(first + step * i));
            return c;
        };
        d.controls.push_back(Label("Poly degree", 4, 6, 62));
        d.controls.push_back(list(1115, 4, 1, 1, 10));
        d.controls.push_back(Label("Pixel number", 4, 24, 62));
        d.controls.push_back(list(1116, 22, 3, 2, 9));
        d.controls.push_back(Label("Binning factor", 4, 42, 62));
        d.controls.push_back(list(1118, 40, 2, 1, 9));
        res::DialogControl ok = Button(res::IDOK, "Polynom", 4, res::BS_DEFPUSHBUTTON);
        res::DialogControl bin = Button(1117, "Bin", 22);
        res::DialogControl cancel = Button(res::IDCANCEL, "Cancel", 40);
        // Button places its result at x = 288, outside this 180-unit dialog, so the three are
        // moved to 122 and end at 172.
        for (auto* b : {&ok, &bin, &cancel}) {
            b->rect.x = 122;
            d.controls.push_back(*b);
        }
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ResizeTemplate);

// Gives at most six significant digits, so 1234567 becomes 1.23457e+06. UpdateButtons prints the
// data's values through the same function before comparing, so digits lost here do not look like
// an edit.
std::string Printed(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

bool SameText(const std::string& a, const std::string& b) {
    return os::IEquals(a, b);
}

// A snapshot of the active data object. With data null and n 0 there is nothing usable; sizes is a
// copy, one entry per axis.
struct Active {
    IQorDataMatrix* data = nullptr;
    std::int32_t n = 0;
    std::vector<std::int32_t> sizes;
};

Active ActiveData() {
    Active a;
    IQorObject* o = nullptr;
    if (Failed(sdk::Kernel()->GetActiveObject(&o, nullptr, nullptr)) || !o) return a;
    auto* d = static_cast<IQorDataMatrix*>(o);
    const std::int32_t* s = nullptr;
    std::int32_t n = 0;
    // The fields are filled after this check, so a failed query or a dimension count outside 0 to
    // 31 looks to callers just like no active data.
    if (Failed(d->GetDimensions(&n, &s, nullptr, 0, nullptr)) || n < 0 || n > 31) return a;
    a.data = d;
    a.n = n;
    a.sizes.assign(s, s + n);
    return a;
}

// Asks how a resize is to be done. The chosen list indexes go into the commander's param() array
// and the kind of resize into its bin mode; the range dialog starts the job once DoModal returns
// IDOK.
class ResizeDialog : public ui::Dialog {
public:
    ResizeDialog(DataCommander& c, QWidget* parent) : ui::Dialog(&ResizeTemplate(), parent), c_(c) {}
    bool OnCommand(int id, int code) override {
        if (id == 1117 && code == ui::BN_CLICKED) {
            c_.SetBinMode(true);
            // Ends with IDOK like an accepted dialog, because the caller runs the job on that
            // result alone. A refused exchange keeps the dialog open.
            if (UpdateData(true)) EndDialog(res::IDOK);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        // The commander outlives this dialog, so a bin mode left from an earlier resize has to be
        // cleared at each opening.
        c_.SetBinMode(false);
        // DoDataExchange saves the placement under this same name. The two strings have to stay
        // identical, or the saved placement is not the one restored.
        sdk::Kernel()->PlaceWindow(&c_, ui::toHandle(window()), kPlaceRestore, "DataInteprol");
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        std::int32_t* p = c_.param();
        const int ids[] = {1115, 1116, 1118};
        for (int i = 0; i < 3; ++i) {
            // Works on a copy, so that a list without a selection (index below 0) leaves the kept
            // parameter as it was.
            int v = p[i];
            dx.CBIndex(ids[i], v);
            if (dx.saving() && v >= 0) p[i] = v;
        }
        if (dx.saving()) sdk::Kernel()->PlaceWindow(&c_, ui::toHandle(window()), kPlaceSave, "DataInteprol");
    }

private:
    DataCommander& c_;
};

// Lists the titles of the area's data objects and makes the picked one active. A line's index is
// used as the position in the area's data list, so the lines must keep the order of GetDataList.
class DataListDialog : public ui::Dialog {
public:
    DataListDialog(IQorArea* area, QWidget* parent) : ui::Dialog(&DataListTemplate(), parent), area_(area) {}
    bool OnCommand(int id, int code) override {
        // loading_ is set while OnInitDialog preselects the active entry; without it a
        // notification from that call could close the dialog as it opens.
        if (id == 1114 && code == ui::LBN_SELCHANGE && !loading_) {
            OnOK(); // a new selection is taken at once
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        sdk::Kernel()->PlaceWindow(nullptr, ui::toHandle(window()), kPlaceRestore, "DialogDataList");
        QWidget* list = GetDlgItem(1114);
        IQorObject** objects = nullptr;
        std::int32_t count = 0;
        IQorObject* active = nullptr;
        if (area_ && Succeeded(area_->GetDataList(&objects, &count)) && objects) {
            area_->GetActiveData(&active);
            for (std::int32_t i = 0; i < count; ++i) {
                const char* title = nullptr;
                sdk::Kernel()->GetObjectInfo(objects[i], nullptr, nullptr, nullptr, nullptr, &title, nullptr,
                                             nullptr);
                // An object without a title still gets an empty line. Skipping it would shift the
                // later lines against the positions passed to SetActiveData.
                ui::AddItem(list, title ? title : "");
                if (objects[i] == active) selected_ = i;
            }
        }
        loading_ = true;
        if (selected_ >= 0) ui::SetCurSel(list, selected_);
        loading_ = false;
        return true;
    }
    void OnOK() override {
        const int sel = ui::GetCurSel(GetDlgItem(1114));
        // Choosing the entry that was already active changes nothing in the area, but the dialog
        // still closes. With no active entry selected_ is -1, so whatever is picked counts as new.
        if (area_ && sel >= 0 && sel != selected_) {
            std::int32_t position = sel;
            area_->SetActiveData(nullptr, &position);
        }
        sdk::Kernel()->PlaceWindow(nullptr, ui::toHandle(window()), kPlaceSave, "DialogDataList");
        EndDialog(res::IDOK);
    }

private:
    IQorArea* area_;
    int selected_ = -1;
    bool loading_ = false;
};

// Shows one row per axis of the active data plus a last row, index n, that has a range and a label
// but no size. Load copies the data into the controls and into the commander's ranges and labels;
// UpdateData(true) copies edits back through DoDataExchange, and RunJob follows. n_ is the axis
// count of the last Load, and the exchange relies on it to know which rows to read.
class RangeDialog : public ui::Dialog {
public:
    explicit RangeDialog(DataCommander& c) : ui::Dialog(&RangeTemplate(), nullptr), c_(c) {}

    // Data to controls; in "Get" mode the ranges come from the active area's view.
    void Load(bool get = false) {
        // Without a window there are no controls to fill, so the call does nothing.
        QWidget* w = window();
        if (!w) return;
        const Active a = ActiveData();
        n_ = a.n;
        // Has to come before the loop below, which can show only controls that exist.
        ensureRows(n_);
        for (const Family& f : kFamilies) {
            // Rows are hidden and not destroyed when data with fewer axes becomes active. The walk
            // ends at the first missing id, so the rows of a family must be made without gaps.
            // With n_ 0 even row 0 is hidden.
            for (int row = 0;; ++row) {
                QWidget* ctl = GetDlgItem(f.first + row);
                if (!ctl) break;
                ui::ShowWindow(ctl, row <= n_ && n_ != 0);
            }
        }
        auto& ranges = c_.ranges();
        auto& labels = c_.labels();
        // Two numbers per row, lower at 2 * i and upper at 2 * i + 1. Data with 2 axes needs 6
        // entries, the last two for the extra row. The vectors only grow, so their size does not
        // tell the current axis count.
        if (ranges.size() < 2 * static_cast<std::size_t>(n_) + 2)
            ranges.resize(2 * static_cast<std::size_t>(n_) + 2);
        if (labels.size() < static_cast<std::size_t>(n_) + 1) labels.resize(static_cast<std::size_t>(n_) + 1);
        // "Get": the view ranges of the active area (lower and upper value per view axis; the
        // second and third only when the area's third scale mode lacks the one-dimension bit)
        double* viewLo = nullptr;
        double* viewHi = nullptr;
        std::uint32_t* modes = nullptr;
        if (get) {
            IQorObject* area = nullptr;
            if (Succeeded(sdk::Kernel()->GetActiveArea(&area, nullptr)) && area &&
                Failed(static_cast<IQorArea*>(area)->GetAreaState(nullptr, &modes, &viewLo, &viewHi, nullptr,
                                                                  nullptr, nullptr, nullptr, nullptr))) {
                viewLo = viewHi = nullptr;
            }
        }
        // The flag decides how many view ranges apply. With 3 axes and the bit clear, axis 2 takes
        // element 0, axis 1 element 1 and the extra row 3 element 2, while row 0 is left alone.
        // With the bit set only axis 2 is filled.
        const bool twoViewAxes = modes && !(modes[2] & kScaleOneD);
        for (int i = 0; i <= n_; ++i) {
            int element = -1;
            if (get) {
                if (!viewLo || !viewHi) continue; // no view: the dialog stays as it is
                if (i == n_ - 1)
                    element = 0;
                else if (twoViewAxes && i == n_ - 2)
                    element = 1;
                else if (twoViewAxes && i == n_)
                    element = 2;
                else
                    continue;
            }
            ui::SetDlgItemText(w, 1010 + i,
                               i < n_ ? std::to_string(a.sizes[static_cast<std::size_t>(i)]) : "");
            // Without active data the loop still runs once, for row 0, and writes zeros and empty
            // texts, so nothing from the former data remains.
            float from = 0, to = 0;
            const char* title = nullptr;
            const char* name = nullptr;
            const char* unit = nullptr;
            if (a.data) {
                a.data->GetAxisRange(i, &from, &to, 0, ELEM_FLOAT);
                a.data->GetAxis(i, nullptr, nullptr, &title, &name, &unit, 0, ELEM_FLOAT);
            }
            // The view's range replaces the one just read from the data; size, name, unit and
            // label still come from the data.
            if (element >= 0) {
                from = static_cast<float>(viewLo[element]);
                to = static_cast<float>(viewHi[element]);
            }
            ui::SetDlgItemText(w, 1070 + i, Printed(from));
            ui::SetDlgItemText(w, 1090 + i, Printed(to));
            // The narrow column shows the first character of the axis name, or the row index when
            // the axis has no name.
            ui::SetDlgItemText(w, 1030 + i, name && *name ? std::string(1, name[0]) : std::to_string(i));
            ui::SetDlgItemText(w, 1050 + i, unit ? unit : "");
            labels[static_cast<std::size_t>(i)] = title ? title : "";
            ui::SetDlgItemText(w, 1121 + i, labels[static_cast<std::size_t>(i)]);
            // The commander's copy is kept equal to what the controls show, so it does not still
            // describe the data loaded before.
            ranges[2 * static_cast<std::size_t>(i)] = from;
            ranges[2 * static_cast<std::size_t>(i) + 1] = to;
        }
        sdk::Kernel()->LayoutDialog(ui::toHandle(w), nullptr, 7, 0, nullptr);
        // Without axes there is nothing to scale, extract or get. For 1105 and 1106 this is a
        // first setting that UpdateButtons narrows once it compares the texts with the data.
        for (int id : {1105, 1106, 1107})
            ui::EnableWindow(GetDlgItem(id), n_ != 0);
    }

    // Derives the button states from the difference between the typed texts and the active data,
    // and writes to neither. Without active data the states set by Load remain.
    void UpdateButtons() {
        QWidget* w = window();
        const Active a = ActiveData();
        if (!w || !a.data) return;
        bool scale = false, extract = false;
        // Can stop as soon as extract is set, because scale is always set before it in the same
        // pass.
        for (int i = 0; i < a.n && !extract; ++i) {
            QWidget* fromCtl = GetDlgItem(1070 + i);
            QWidget* toCtl = GetDlgItem(1090 + i);
            if (!fromCtl || !toCtl) break;
            const std::string fromText = ui::GetWindowText(fromCtl);
            const std::string toText = ui::GetWindowText(toCtl);
            float lo = 0, hi = 0;
            a.data->GetAxisRange(i, &lo, &hi, 0, ELEM_FLOAT);
            if (SameText(Printed(lo), fromText) && SameText(Printed(hi), toText)) continue;
            // Any changed end allows scaling; extracting also needs a new end inside the old
            // range. For an axis from 0 to 100, typing 20 enables both buttons and typing -5
            // enables only Scale.
            scale = true;
            // An axis may run downwards. A range of 10 to 2 is turned into 2 to 10 here, so that
            // the test for "inside" also finds 5.
            if (lo > hi) std::swap(lo, hi);
            // Only numbers read whole count (the exchange refuses the others on OK).
            const double any = std::numeric_limits<double>::max();
            const auto f = ui::ReadNumberField(fromText, -any, any, {}),
                       t = ui::ReadNumberField(toText, -any, any, {});
            // Strict comparisons: an end typed exactly on the old limit cuts nothing off and does
            // not count as an extract.
            if ((f && *f > lo && *f < hi) || (t && *t > lo && *t < hi)) extract = true;
        }
        ui::EnableWindow(GetDlgItem(1105), scale);
        ui::EnableWindow(GetDlgItem(1106), extract);
        // Only one axis can be resized at a time. The first size that differs from the data is the
        // changed one, and the loop below locks the other size boxes until it is set back or the
        // data is reloaded.
        int changed = -1;
        for (int i = 0; i < a.n; ++i) {
            QWidget* size = GetDlgItem(1010 + i);
            if (!size) break;
            bool ok = false;
            const int v = ui::GetDlgItemInt(w, 1010 + i, &ok);
            if (v != a.sizes[static_cast<std::size_t>(i)]) {
                changed = i;
                break;
            }
        }
        ui::EnableWindow(GetDlgItem(1110), changed >= 0);
        for (int i = 0; i <= a.n; ++i) {
            QWidget* size = GetDlgItem(1010 + i);
            if (!size) break;
            // The extra row i == a.n has no size, so its box is disabled in every case.
            ui::EnableWindow(size, i < a.n && (changed < 0 || changed == i));
        }
    }

    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case 1105:
            UpdateData(true);
            c_.RunJob(true, 0, false);
            return true;
        case 1106:
            UpdateData(true);
            c_.RunJob(false, 0, false);
            return true;
        case 1107:
            Load(true);
            return true;
        case 1108:
            sdk::Kernel()->ShowHelp(0, "Data range", 0, 0);
            return true;
        case 1109:
            // Labels are applied only when the whole exchange succeeds, since a refused number
            // ends it before the labels of that row and later rows are read.
            if (UpdateData(true)) c_.ApplyLabels();
            return true;
        case 1110:
            if (UpdateData(true)) {
                // The new sizes must already be with the commander, so the Resize dialog opens
                // only after a successful exchange. Both its Polynom and its Bin choice lead to
                // the same RunJob call; the bin mode tells them apart.
                ResizeDialog r(c_, window());
                if (r.DoModal() == res::IDOK) c_.RunJob(false, 0, true);
            }
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

protected:
    bool OnInitDialog() override {
        sdk::Kernel()->PlaceWindow(&c_, ui::toHandle(window()), kPlaceRestore, "DataDialog");
        Load();
        return true;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        // One direction only: Load does the filling, because it also has to create and hide rows.
        if (!dx.saving()) return;
        auto& ranges = c_.ranges();
        auto& labels = c_.labels();
        const std::size_t rows = static_cast<std::size_t>(n_) + 1;
        if (ranges.size() < 2 * rows) ranges.resize(2 * rows);
        if (labels.size() < rows) labels.resize(rows);
        for (int i = 0; i <= n_; ++i) {
            if (i < n_) {
                unsigned size = 0;
                dx.Text(1010 + i, size);
                // The exchange stops at the first refused field. Rows before it are already
                // stored, and the placement at the end is not saved.
                if (dx.failed()) return;
                c_.newSizes()[i] = size;
            }
            // Both ends are read into locals first, so a refused number leaves the stored range of
            // its row untouched.
            float from = 0, to = 0;
            dx.Text(1070 + i, from);
            if (dx.failed()) return;
            dx.Text(1090 + i, to);
            if (dx.failed()) return;
            ranges[2 * static_cast<std::size_t>(i)] = from;
            ranges[2 * static_cast<std::size_t>(i) + 1] = to;
            dx.Text(1121 + i, labels[static_cast<std::size_t>(i)]);
        }
        sdk::Kernel()->PlaceWindow(&c_, ui::toHandle(window()), kPlaceSave, "DataDialog");
    }
    void OnOK() override { // "Close": save and hide; the dialog lives on
        UpdateData(true);
        ui::ShowWindow(window(), false);
    }
    // Hides without an exchange, so typed values are not stored. The next OpenRange finds the
    // window still there and its Load overwrites them.
    void OnCancel() override { ui::ShowWindow(window(), false); }

private:
    // Makes the controls of rows 1..rows that do not exist yet, one row below the last.
    void ensureRows(int rows) {
        res::DialogTemplate more;
        for (int row = 1; row <= rows; ++row)
            for (const Family& f : kFamilies)
                if (!GetDlgItem(f.first + row)) more.controls.push_back(RowControl(f, row));
        if (!more.controls.empty()) ui::BuildControls(window(), more);
    }

    DataCommander& c_;
    int n_ = 0;
};

// ---- the information dialog ("Parameters", 1118) ----------------------------------------

constexpr int kTabs = 1107, kFirstPage = 1110, kClearTable = 3;
// Names under which the tables are looked up. The index is shared with kTabTitles, the tab
// position and the page id, so the two arrays must keep the same order.
const char* const kTableNames[] = {"Acq", "Param", "Hist", "Sign"};
const char* const kTabTitles[] = {"Acq", "Custom", "History", "Signature"};
// In dialog units, the tab control's area less 16 units at the top for the tabs. displayRect falls
// back on it when there is no tab control.
constexpr res::DialogRect kDisplay = {4, 20, 252, 136};

const res::DialogTemplate& InfoTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 1118;
        d.name = "Parameters";
        d.caption = "Parameters";
        d.width = 260;
        d.height = 178;
        d.style = 0x00040000u; // sizing border
        res::DialogControl tabs;
        tabs.id = kTabs;
        tabs.kind = res::ControlKind::Custom;
        tabs.className = "SysTabControl32";
        tabs.rect = {4, 4, 252, 152}; // the tabs above the page that shows (kDisplay)
        d.controls.push_back(tabs);
        res::DialogControl ok = Button(res::IDOK, "OK", 160, res::BS_DEFPUSHBUTTON);
        ok.rect.x = 150;
        res::DialogControl cancel = Button(res::IDCANCEL, "Cancel", 160);
        cancel.rect.x = 204;
        d.controls.push_back(ok);
        d.controls.push_back(cancel);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(InfoTemplate);

// Shows the tables of the active data, one per tab. The exchange makes a hidden placeholder for
// each table found and lets the Tabler object work on it by its id; showPage then shows the page
// of the selected tab. Unlike the range dialog, closing destroys the window, and OpenInfo builds a
// new one.
class InfoDialog : public ui::Dialog {
public:
    explicit InfoDialog(DataCommander& c) : ui::Dialog(&InfoTemplate(), nullptr), c_(c) {}

    // Rebuilds the page of the current tab and loads every page.
    void Reload() {
        if (!window()) return;
        // The order matters: fillTabs leaves a valid selection, the exchange creates missing pages
        // hidden, and showPage reveals the selected one.
        fillTabs();
        UpdateData(false);
        showPage(ui::GetCurSel(GetDlgItem(kTabs)));
    }
    bool OnCommand(int id, int code) override {
        if (id == kTabs && code == ui::CBN_SELCHANGE) {
            // While fillTabs adds, removes and selects tabs, loading_ holds back page changes; its
            // callers call showPage themselves when everything is loaded.
            if (!loading_) showPage(ui::GetCurSel(GetDlgItem(kTabs)));
            return true;
        }
        if (id == kClearTable) {
            clearCurrent();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        DialogLayoutItem items[5];
        // The values follow the order of the assignments below: group, flags, controlId, rows,
        // columns, parent. The ids 1 and 2 are IDOK and IDCANCEL.
        const int rec[5][6] = {{1, 0, 1118, 1, 0, 0},
                               {2, 0x1, kTabs, 0, 1, 1},
                               {8, 0x2, 0, 0, 1, 1},
                               {0, 0, 1, 0, 0, 8},
                               {0, 0, 2, 0, 0, 8}};
        for (int i = 0; i < 5; ++i) {
            items[i].group = rec[i][0];
            items[i].flags = rec[i][1];
            items[i].controlId = rec[i][2];
            items[i].rows = rec[i][3];
            items[i].columns = rec[i][4];
            items[i].parent = rec[i][5];
        }
        IHostKernel* k = sdk::Kernel();
        // Installed before the layout and the restored placement, so the moves and sizes they
        // cause already reach the filter. The tab control is its Qt parent and deletes it.
        if (QWidget* tabs = GetDlgItem(kTabs)) tabs->installEventFilter(new FollowTabs(this));
        k->LayoutDialog(ui::toHandle(window()), items, 5, 0, nullptr);
        k->PlaceWindow(&c_, ui::toHandle(window()), kPlaceRestore, "InfoDialog");
        std::uint32_t tab = 0;
        k->ReadIni(&c_, "InfoTab", &tab, PARAM_UINT32, 1, nullptr, nullptr);
        fillTabs();
        QWidget* tabs = GetDlgItem(kTabs);
        // The saved tab may not exist for this data: index 3 kept from data with a signature is
        // out of range when there are three tabs, and the selection made by fillTabs stays.
        if (tab < static_cast<std::uint32_t>(ui::GetItemCount(tabs)))
            ui::SetCurSel(tabs, static_cast<int>(tab));
        UpdateData(false);
        showPage(ui::GetCurSel(tabs));
        return true;
    }
    // Runs in both directions, since the Tabler gets the exchange object itself. A table the data
    // lacks is skipped and gets no page here.
    void DoDataExchange(ui::DataExchange& dx) override {
        IHostKernel* k = sdk::Kernel();
        IQorObject* data = activeData();
        IQorObject* tablerObject = nullptr;
        for (int i = 0; i < 4 && data; ++i) {
            IQorObject* table = nullptr;
            if (Failed(k->LookupObject("Table", kTableNames[i], nullptr, &table, data, nullptr)) || !table)
                continue;
            // Looked up once, when the first table is found, and reused for the others. Without it
            // no table can be shown or stored, so the exchange ends.
            if (!tablerObject && Failed(k->FindObject("Tabler", nullptr, &tablerObject, nullptr, nullptr)))
                return;
            // The placeholder must exist before Exchange is called, as that call refers to the
            // page by its control id.
            ensurePage(i);
            static_cast<IQorTabler*>(tablerObject)
                ->Exchange(&dx, ui::toHandle(window()), kFirstPage + i, 0, table, 0, 0, kTableNames[i], 0, 0,
                           nullptr, nullptr, nullptr);
            if (dx.saving()) {
                InfoBlock* ti = nullptr;
                InfoBlock* di = nullptr;
                // A nonzero words[0] in a table's info is passed on to the data as 1. A data value
                // that is already nonzero is kept, so 5 stays 5.
                if (Succeeded(table->QueryInfo(&ti, nullptr, nullptr, nullptr, nullptr)) && ti &&
                    Succeeded(data->QueryInfo(&di, nullptr, nullptr, nullptr, nullptr)) && di &&
                    ti->words[0] != 0 && di->words[0] == 0)
                    di->words[0] = 1;
            }
        }
        if (dx.saving()) {
            k->PlaceWindow(&c_, ui::toHandle(window()), kPlaceSave, "InfoDialog");
            // Without a selection the index is negative and would become a huge unsigned number,
            // so 0 is written instead.
            std::uint32_t tab = static_cast<std::uint32_t>(std::max(0, ui::GetCurSel(GetDlgItem(kTabs))));
            k->WriteIni(&c_, "InfoTab", &tab, PARAM_UINT32, 1, nullptr, nullptr);
        }
    }
    void OnOK() override {
        // A refused exchange leaves the window open so that the entry can be corrected.
        if (!UpdateData(true)) return;
        OnCancel();
    }
    void OnCancel() override {
        ui::ShowWindow(window(), false);
        DestroyWindow();
    }

private:
    static IQorObject* activeData() {
        IQorObject* o = nullptr;
        if (Failed(sdk::Kernel()->GetActiveObject(&o, nullptr, nullptr))) return nullptr;
        return o;
    }
    void fillTabs() {
        QWidget* tabs = GetDlgItem(kTabs);
        IQorObject* data = activeData();
        IQorObject* sign = nullptr;
        const bool haveSign =
            data && Succeeded(sdk::Kernel()->LookupObject("Table", "Sign", nullptr, &sign, data, nullptr)) &&
            sign;
        // The signature tab is offered only when the active data has a "Sign" table; the other
        // three are there even without data.
        const int want = haveSign ? 4 : 3;
        const int current = ui::GetCurSel(tabs);
        loading_ = true;
        // Tabs are removed and added at the end only, so the remaining ones keep the index that
        // ties them to their table and page.
        while (ui::GetItemCount(tabs) > want)
            ui::DeleteItem(tabs, ui::GetItemCount(tabs) - 1);
        while (ui::GetItemCount(tabs) < want) {
            const int i = ui::GetItemCount(tabs);
            ui::InsertItem(tabs, -1, sdk::Translate(kTabTitles[i], "InfoDialog"));
        }
        // Keeps the user's tab across a reload. If the signature tab (3) was selected and has
        // gone, the first tab is selected.
        ui::SetCurSel(tabs, current >= 0 && current < want ? current : 0);
        loading_ = false;
    }
    // Where the pages show: within the tab control, below its tabs (the window's layout sizes the
    // tab control with the window).
    QRect displayRect() const {
        QWidget* w = window();
        if (QWidget* tabs = GetDlgItem(kTabs)) {
            const QRect g = tabs->geometry();
            // The hinted height is taken as that of the tab strip. Limiting it to the real height
            // keeps the page height from going below zero when the control is very small.
            const int bar = std::min(g.height(), tabs->sizeHint().height());
            return QRect(g.x(), g.y() + bar, g.width(), g.height() - bar);
        }
        return QRect(ui::DluToPixelsX(w, kDisplay.x), ui::DluToPixelsY(w, kDisplay.y),
                     ui::DluToPixelsX(w, kDisplay.cx), ui::DluToPixelsY(w, kDisplay.cy));
    }
    // The pages follow the tab control when the layout moves or sizes it.
    class FollowTabs : public QObject {
    public:
        explicit FollowTabs(InfoDialog* d) : QObject(d->GetDlgItem(kTabs)), d_(d) {}
        bool eventFilter(QObject*, QEvent* e) override {
            // Qt sends these events after the geometry has changed, so placePages already reads
            // the new position. Returning false lets the tab control handle the event as well.
            if (e->type() == QEvent::Resize || e->type() == QEvent::Move) d_->placePages();
            return false;
        }

    private:
        InfoDialog* d_;
    };
    void placePages() {
        for (int i = 0; i < 4; ++i)
            if (QWidget* p = GetDlgItem(kFirstPage + i)) p->setGeometry(displayRect());
    }
    // The placeholder of page i, where the table editor puts its grid.
    void ensurePage(int i) {
        QWidget* page = GetDlgItem(kFirstPage + i);
        // The class name tells a placeholder from a grid. A grid is left alone here, so a reload
        // neither replaces nor hides it.
        if (page && ui::GetClassName(page) != "Static") return; // the grid is there
        if (!page) {
            page = new QWidget(window());
            ui::SetDlgCtrlID(page, kFirstPage + i);
            ui::SetClassName(page, "Static");
        }
        page->setGeometry(displayRect());
        page->hide();
    }
    void showPage(int k) {
        if (k < 0) return;
        // All pages share one rectangle, so the others are hidden before the selected one is
        // shown.
        for (int i = 0; i < 4; ++i)
            if (QWidget* p = GetDlgItem(kFirstPage + i)) ui::ShowWindow(p, false);
        QWidget* page = GetDlgItem(kFirstPage + k);
        if (!page) {
            res::DialogTemplate none;
            res::DialogControl text;
            // The text takes the page's own id, so later calls find it and do not build a second
            // one.
            text.id = static_cast<std::uint32_t>(kFirstPage + k);
            text.kind = res::ControlKind::Static;
            text.caption = sdk::Translate("No Item", "InfoDialog");
            text.rect = kDisplay;
            text.style = res::SS_CENTER;
            none.controls.push_back(text);
            ui::BuildControls(window(), none);
            page = GetDlgItem(kFirstPage + k);
        }
        if (page) {
            page->setGeometry(displayRect());
            ui::ShowWindow(page, true);
        }
    }
    void clearCurrent() {
        const int k = ui::GetCurSel(GetDlgItem(kTabs));
        IQorObject* data = activeData();
        // The tab index is used on kTableNames, which has four entries.
        if (k < 0 || k > 3 || !data) return;
        IQorObject* table = nullptr;
        if (Failed(sdk::Kernel()->FindObject("Table", kTableNames[k], &table, data, nullptr)) || !table)
            return;
        auto* t = static_cast<IQorTable*>(table);
        t->Clear(0, 0);
        if (k <= 1) {
            const char* unknown = "???";
            t->SetCell("???", nullptr, "Value", nullptr, &unknown, 0x4000);
        }
        // Loads the pages again from the tables. No save runs first, so the old contents of the
        // grid are not written back over the cleared table.
        Reload();
    }

    DataCommander& c_;
    bool loading_ = false;
};

// Owns both modeless dialogs. A dialog counts as open when its object exists and still has a
// window, because a window can go while the object remains.
class Dialogs : public DataDialogs {
public:
    explicit Dialogs(DataCommander& c) : c_(c) {}
    void OpenRange() override {
        if (!HasRange()) { // (also when its window went)
            range_ = std::make_unique<RangeDialog>(c_);
            if (!range_->Create(true)) {
                range_.reset();
                return;
            }
        } else {
            // Needed only for an existing window; a new one is loaded by its own OnInitDialog.
            range_->Load();
        }
        ui::ShowWindow(range_->window(), true);
    }
    // Also true while the window is hidden by Close or Cancel, so reloads keep a hidden dialog up
    // to date.
    bool HasRange() const override { return range_ && range_->window(); }
    void ReloadRange() override {
        if (HasRange()) range_->Load();
    }
    void UpdateRangeButtons() override {
        if (HasRange()) range_->UpdateButtons();
    }
    void DataList() override {
        IQorObject* area = nullptr;
        sdk::Kernel()->GetActiveArea(&area, nullptr);
        // The area may be null here; the dialog then shows an empty list and changes nothing.
        DataListDialog d(static_cast<IQorArea*>(area), nullptr);
        d.DoModal();
    }
    void OpenInfo() override {
        if (HasInfo()) {
            info_->Reload();
        } else {
            // Replaces, and so deletes, a dialog object whose window was destroyed by OK or
            // Cancel.
            info_ = std::make_unique<InfoDialog>(c_);
            if (!info_->Create(true)) {
                info_.reset();
                return;
            }
        }
        ui::ShowWindow(info_->window(), true);
    }
    bool HasInfo() const override { return info_ && info_->window(); }
    void ReloadInfo() override {
        if (HasInfo()) info_->Reload();
    }
    bool HasMenuCommand(MenuHandle menu, std::int32_t id) override {
        QWidget* m = ui::toWidget(menu);
        return m && ui::FindMenuItem(m, id, false) != nullptr;
    }
    void RemoveMenuCommand(MenuHandle menu, std::int32_t id) override {
        QWidget* m = ui::toWidget(menu);
        if (!m) return;
        for (int pos = 0; pos < ui::GetMenuItemCount(m); ++pos)
            if (ui::GetMenuItemID(m, pos) == id) {
                ui::DeleteMenu(m, pos);
                // Stops at the first match; the deletion shifts the positions behind it, so the
                // walk could not simply go on.
                return;
            }
    }
    void InsertMenuCommand(MenuHandle menu, std::int32_t position, std::int32_t id,
                           const char* text) override {
        if (QWidget* m = ui::toWidget(menu)) ui::InsertMenuItem(m, position, id, text ? text : "");
    }
    void RemoveSeparator(MenuHandle menu, int ordinal) override {
        QWidget* m = ui::toWidget(menu);
        if (!m) return;
        int seen = 0;
        for (int pos = 0; pos < 64 && pos < ui::GetMenuItemCount(m); ++pos) {
            if (!ui::IsSeparator(m, pos)) continue;
            // ordinal counts separators from 0, so 1 removes the second one. At most the first 64
            // positions are searched, and nothing happens when there are fewer separators.
            if (seen++ == ordinal) {
                ui::DeleteMenu(m, pos);
                return;
            }
        }
    }
    RangeDialog* range() { return range_.get(); }
    InfoDialog* info() { return HasInfo() ? info_.get() : nullptr; }

private:
    DataCommander& c_;
    std::unique_ptr<RangeDialog> range_;
    std::unique_ptr<InfoDialog> info_;
};

std::unique_ptr<DataDialogs> MakeDialogs(DataCommander& c) {
    return std::make_unique<Dialogs>(c);
}

} // namespace

void InstallDataDialogs() {
    // The functions below cast the commander's dialogs to Dialogs without a check, which holds
    // only as long as this factory is the one that makes them.
    SetDataDialogsFactory(&MakeDialogs);
}

QWidget* InfoDialogWindow(DataCommander& c) {
    auto* d = static_cast<Dialogs*>(c.dialogs());
    return d && d->info() ? d->info()->window() : nullptr;
}

bool InfoDialogCommand(DataCommander& c, int id) {
    auto* d = static_cast<Dialogs*>(c.dialogs());
    if (!d || !d->info()) return false;
    // Passes the id on as a button click, so a command that has no button in the template, such as
    // kClearTable, can be run too. Without an open window the result is false.
    return d->info()->OnCommand(id, ui::BN_CLICKED);
}

QWidget* RangeDialogWindow(DataCommander& c) {
    auto* d = static_cast<Dialogs*>(c.dialogs());
    // Unlike info(), range() may return a dialog whose window is gone; the result is then null
    // through window().
    return d && d->range() ? d->range()->window() : nullptr;
}

} // namespace qor::services
