// The report's dialogs: a shape item's properties, the parameter table, the page setup and the
// page designer.
#include <QAbstractButton>
#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <cstring>
#include <filesystem>
#include <functional>

#include "page.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/table.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::report {

namespace {

// Runs the report's modal dialogs over the parameters of one item, a page size, or a whole page.
// The two item dialogs reach the item's own variables through the kernel's GetParam, work on
// copies, and write back once a saving exchange has gone through without failure. The designer
// works on a live page instead: it hosts the page's view, offers a palette of items, and reads and
// writes templates. A scratch template written at opening lets it put the page back unless OK has
// handed the page over. The Run functions at the end build each dialog on the stack, so the
// designer's cleanup happens in its destructor.
IHostKernel* DesignerK() {
    return sdk::Kernel();
}

// ---- item dialog -------------------------------------------------------------------------------

class CItemDialog : public ui::Dialog {
public:
    explicit CItemDialog(IQorObject* item)
        : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 23000, MainWindow()), item_(item) {}
    bool OnCommand(int id, int code) override {
        // The custom text in 1001 is editable only while the first text mode is selected. ItemText
        // fills modes 1 to 3 from the clock or the active object.
        if (id == 23010 && code == ui::CBN_SELCHANGE) {
            ui::EnableWindow(GetDlgItem(1001), ui::GetCurSel(GetDlgItem(23010)) == 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        DesignerK()->PlaceWindow(item_, ui::toHandle(window()), 0, "FigureDialog");
        return ui::Dialog::OnInitDialog();
    }
    // Serves both directions: the controls are loaded from the item, or the item is stored from
    // the controls. The pointers fetched first lead to the item's registered variables, so an
    // assignment through them changes the item at once.
    void DoDataExchange(ui::DataExchange& dx) override {
        std::string* text = nullptr;
        std::int32_t *figure = nullptr, *mode = nullptr;
        Record16* pen = nullptr;
        Record12* brush = nullptr;
        LOGFONT* font = nullptr;
        DesignerK()->GetParam(item_, "Text", &text, PARAM_STRING, nullptr, nullptr, 0);
        DesignerK()->GetParam(item_, "Figure", &figure, PARAM_INT32, nullptr, nullptr, 0);
        DesignerK()->GetParam(item_, "TextMode", &mode, PARAM_INT32, nullptr, nullptr, 0);
        DesignerK()->GetParam(item_, "Pen", &pen, PARAM_RECORD16, nullptr, nullptr, 0);
        DesignerK()->GetParam(item_, "Brush", &brush, PARAM_RECORD12, nullptr, nullptr, 0);
        DesignerK()->GetParam(item_, "Font", &font, PARAM_LOGFONT, nullptr, nullptr, 0);
        // An item lacking even one of the six parameters is not exchanged at all, which also makes
        // the dereferences below valid.
        if (!text || !figure || !mode || !pen || !brush || !font) return;
        // Local copies take the exchange, so a failed one leaves the item as it was.
        std::string t = *text;
        int f = *figure, m = *mode;
        dx.Text(1001, t);
        dx.CBIndex(23000, f);
        dx.CBIndex(23010, m);
        // The records are plain integers in a fixed order: style, width x, width y and colour for
        // the pen; style, colour and hatch for the brush. ShapeItem::DrawShape unpacks them in the
        // same order, so the two must change together.
        LOGPEN p;
        p.lopnStyle = os::UINT(pen->v[0]), p.lopnWidth.x = pen->v[1], p.lopnWidth.y = pen->v[2],
        p.lopnColor = COLORREF(pen->v[3]);
        LOGBRUSH b;
        b.lbStyle = os::UINT(brush->v[0]), b.lbColor = COLORREF(brush->v[1]),
        b.lbHatch = os::DWORD(brush->v[2]);
        LOGFONT lf = *font;
        IQorObject* picker = nullptr;
        // Without a picker the pen, brush and font simply keep the values copied above, and
        // storing them again changes nothing.
        if (Succeeded(DesignerK()->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) && picker) {
            auto* pk = static_cast<IQorPicker*>(picker);
            pk->Exchange(&dx, ui::toHandle(window()), 23011, 1, &lf, 1, nullptr);
            pk->Exchange(&dx, ui::toHandle(window()), 23012, 0, &p, 1, nullptr);
            pk->Exchange(&dx, ui::toHandle(window()), 23013, 2, &b, 1, nullptr);
        }
        // Repeated here because loading the combo above may have changed the mode that decides
        // whether the text can be edited.
        ui::EnableWindow(GetDlgItem(1001), ui::GetCurSel(GetDlgItem(23010)) == 0);
        if (!dx.saving() || dx.failed()) return;
        *text = t;
        // A negative index means no selection in the combo; the item then keeps its former figure
        // or mode.
        if (f >= 0) *figure = f;
        if (m >= 0) *mode = m;
        pen->v[0] = std::int32_t(p.lopnStyle), pen->v[1] = p.lopnWidth.x, pen->v[2] = p.lopnWidth.y,
        pen->v[3] = std::int32_t(p.lopnColor);
        brush->v[0] = std::int32_t(b.lbStyle), brush->v[1] = std::int32_t(b.lbColor),
        brush->v[2] = std::int32_t(b.lbHatch);
        *font = lf;
        DesignerK()->PlaceWindow(item_, ui::toHandle(window()), 1, "FigureDialog");
    }

private:
    IQorObject* item_;
};

// ---- parameter list dialog ---------------------------------------------------------------------

// "Parameters": which names of the current data's parameter and acquisition tables the table
// prints, in which order, under which titles, in how many columns.
class CParamListDialog : public ui::Dialog {
public:
    // The item must have the lists "Parameter", "Print", "Entry" and "Trad", which ParamItem
    // registers in Init. The two list boxes hold the offered and printed names while the dialog is
    // open; the titles live in entry_ and trad_.
    explicit CParamListDialog(IQorObject* item)
        : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 1045, MainWindow()), item_(item) {}

    bool OnCommand(int id, int code) override {
        // Set while code rather than the user changes the controls. Without it, the text put in by
        // ShowTitle could come back as an edit and be stored as a title nobody typed.
        if (filling_) return true;
        QWidget* offered = GetDlgItem(1046);
        QWidget* printed = GetDlgItem(1047);
        switch (id) {
        case 1048:
            Move(offered, printed);
            break;
        case 1049:
            Move(printed, offered);
            break;
        case 1050:
        case 1051: {
            const int i = ui::GetCurSel(printed), j = id == 1050 ? i - 1 : i + 1;
            if (i < 0 || j < 0 || j >= ui::GetItemCount(printed)) break;
            const std::string a = ui::GetItemText(printed, i);
            ui::DeleteItem(printed, i);
            ui::InsertItem(printed, j, a);
            ui::SetCurSel(printed, j);
            break;
        }
        case 1047:
            if (code == ui::LBN_SELCHANGE) ShowTitle();
            break;
        case 1001:
            if (code == ui::EN_CHANGE) StoreTitle();
            // Typing a title changes neither list nor selection, so the arrows need no update.
            return true;
        case 23007:
            // This nested dialog writes pen, font and the rest straight into the item when
            // accepted. Cancelling the outer dialog does not undo that here; ParamItem::Properties
            // does, by calling Undo for any result but OK.
            RunItemDialog(item_);
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
        UpdateArrows();
        return true;
    }

protected:
    bool OnInitDialog() override {
        filling_ = true;
        const auto module = static_cast<os::HMODULE>(sdk::ThisModule());
        const struct {
            int id;
            const char* bitmap;
        } arrows[] = {{1048, "ArrR"}, {1049, "ArrL"}, {1050, "ArrU"}, {1051, "ArrD"}};
        for (const auto& a : arrows)
            if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(a.id))) {
                const ui::Bitmap pic = ui::LoadBitmap(module, std::string_view(a.bitmap), true);
                // Without a picture the button keeps its text.
                if (pic.isNull()) continue;
                b->setIcon(QIcon(QPixmap::fromImage(pic.image())));
                ui::ShowPictureOnly(b); // the arrow, not its text ("->") beside it
            }
        // Copies, not references: the item's own lists stay untouched until DoDataExchange stores
        // them.
        List("Parameter", offered_), List("Print", printed_), List("Entry", entry_), List("Trad", trad_);
        // every row of the current data's tables that neither list holds is offered
        IQorObject* current = nullptr;
        if (Succeeded(DesignerK()->GetActiveObject(&current, nullptr, nullptr)) && current)
            for (const char* instance : {"Param", "Acq"}) {
                IQorObject* o = nullptr;
                if (Failed(DesignerK()->LookupObject("Table", instance, nullptr, &o, current, nullptr)) || !o)
                    continue;
                auto* table = static_cast<IQorTable*>(o);
                std::int32_t rows = 0, cols = 0;
                if (Failed(table->GetSize(&rows, &cols))) continue;
                // At most 10000 rows of each table are looked at, which also bounds the repeated
                // searches through both lists.
                for (std::int32_t r = 0; r < rows && r < 10000; ++r) {
                    const char* name = nullptr;
                    if (Failed(table->GetRowName(r, &name)) || !name) continue;
                    auto has = [&](const std::vector<std::string>& v) {
                        return std::any_of(v.begin(), v.end(),
                                           [&](const std::string& x) { return os::IEquals(x, name); });
                    };
                    // Names are compared without regard to case, and offered_ grows as the loop
                    // runs, so a name found in both "Param" and "Acq" is offered once.
                    if (!has(offered_) && !has(printed_)) offered_.push_back(name);
                }
            }
        QWidget* offered = GetDlgItem(1046);
        QWidget* printed = GetDlgItem(1047);
        // From here on the list boxes are the current state. Later moves do not touch offered_ and
        // printed_, and saving reads the boxes.
        for (const auto& n : offered_)
            ui::InsertItem(offered, -1, n);
        for (const auto& n : printed_)
            ui::InsertItem(printed, -1, n);
        if (ui::GetItemCount(offered)) ui::SetCurSel(offered, 0);
        if (ui::GetItemCount(printed)) ui::SetCurSel(printed, 0);
        DesignerK()->PlaceWindow(item_, ui::toHandle(window()), 0, "ParamDialog");
        const bool ok = ui::Dialog::OnInitDialog();
        // Needs the selection made above, and runs before filling_ is cleared so that the title it
        // sets is not taken for typing.
        ShowTitle();
        UpdateArrows();
        filling_ = false;
        return ok;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        std::uint32_t* column = nullptr;
        DesignerK()->GetParam(item_, "Column", &column, PARAM_UINT32, nullptr, nullptr, 0);
        // Falls back to two columns, the default of ParamItem, when the parameter cannot be
        // fetched.
        unsigned c = column ? *column : 2;
        dx.Text(23008, c);
        // Zero is accepted; ParamItem draws it as one column.
        dx.MinMax(23008, long(c), 0, long(kMaxParamColumns));
        if (!dx.saving() || dx.failed()) return;
        if (column) *column = c;
        auto lines = [](QWidget* list) {
            std::vector<std::string> v;
            for (int i = 0; i < ui::GetItemCount(list); ++i)
                v.push_back(ui::GetItemText(list, i));
            return v;
        };
        // The order of the lines in the box becomes the order of the list, and for "Print" the
        // order in which the table is drawn, column by column.
        Set("Parameter", lines(GetDlgItem(1046)));
        Set("Print", lines(GetDlgItem(1047)));
        Set("Entry", entry_);
        Set("Trad", trad_);
        DesignerK()->PlaceWindow(item_, ui::toHandle(window()), 1, "ParamDialog");
    }

private:
    // Gives the item's own vector, or null if it has no such list. The type flags match those
    // ParamItem registers its lists with.
    std::vector<std::string>* Param(const char* name) {
        std::vector<std::string>* p = nullptr;
        DesignerK()->GetParam(item_, name, &p, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0);
        return p;
    }
    void List(const char* name, std::vector<std::string>& out) {
        if (auto* p = Param(name)) out = *p;
    }
    // Replaces the whole list in the item. ParamItem cuts it to 1024 entries at its next drawing.
    void Set(const char* name, const std::vector<std::string>& v) {
        if (auto* p = Param(name)) *p = v;
    }
    // Moves the selected line between the two boxes. The title stored for the name stays in entry_
    // and trad_, so a name taken off the printed list and put back later has its title again.
    void Move(QWidget* from, QWidget* to) {
        const int i = ui::GetCurSel(from);
        if (i < 0) return;
        const std::string line = ui::GetItemText(from, i);
        ui::DeleteItem(from, i);
        // The line goes in at the target's selection. With none the index is -1, the value
        // OnInitDialog passes to fill the boxes in order, so the place to select is taken from
        // InsertItem's result.
        const int at = ui::GetCurSel(to);
        const int put = ui::InsertItem(to, at, line);
        ui::SetCurSel(to, put);
        const int n = ui::GetItemCount(from);
        if (n) ui::SetCurSel(from, std::min(i, n - 1));
        // Either direction changes the selection in the printed list, and the title field follows
        // that selection.
        ShowTitle();
    }
    void UpdateArrows() {
        QWidget* offered = GetDlgItem(1046);
        QWidget* printed = GetDlgItem(1047);
        const int n = ui::GetItemCount(printed), sel = ui::GetCurSel(printed);
        ui::EnableWindow(GetDlgItem(1048), ui::GetItemCount(offered) > 0);
        ui::EnableWindow(GetDlgItem(1049), n > 0);
        // Up needs a line above the selection and down one below it: with three lines and the last
        // selected (sel = 2), up is enabled and down is not.
        ui::EnableWindow(GetDlgItem(1050), n >= 2 && sel > 0);
        ui::EnableWindow(GetDlgItem(1051), n >= 2 && sel >= 0 && sel < n - 1);
    }
    std::string Selected() {
        QWidget* printed = GetDlgItem(1047);
        const int i = ui::GetCurSel(printed);
        return i < 0 ? std::string() : ui::GetItemText(printed, i);
    }
    // Shows the title of the selected printed name, or the name itself when no title is stored.
    // The loop stops at the shorter list, as a template can give entry_ and trad_ different
    // lengths.
    void ShowTitle() {
        const std::string name = Selected();
        std::string title = name;
        for (std::size_t e = 0; e < entry_.size() && e < trad_.size(); ++e)
            if (os::IEquals(entry_[e], name)) title = trad_[e];
        // The old value is put back rather than false, because OnInitDialog calls this while its
        // own filling is still going on.
        const bool was = filling_;
        filling_ = true;
        ui::SetDlgItemText(window(), 1001, title);
        filling_ = was;
    }
    // Records the typed title under the selected name. entry_ and trad_ are parallel: a name and
    // its title share one index.
    void StoreTitle() {
        const std::string name = Selected();
        if (name.empty()) return;
        const std::string text = ui::GetDlgItemText(window(), 1001);
        for (std::size_t e = 0; e < entry_.size(); ++e)
            if (os::IEquals(entry_[e], name)) {
                // The name may be known while trad_ is too short to reach its index; the gap is
                // filled with empty titles.
                if (e >= trad_.size()) trad_.resize(e + 1);
                trad_[e] = text;
                return;
            }
        entry_.push_back(name);
        // Brings trad_ to the length entry_ had before the new name, padding or cutting it, so
        // that both additions land on the same index. With 3 names and 1 title, entry_ grows to 4,
        // trad_ is padded to 3, and the title goes to index 3 beside its name.
        trad_.resize(entry_.size() - 1);
        trad_.push_back(text);
    }

    IQorObject* item_;
    bool filling_ = false;
    std::vector<std::string> offered_, printed_, entry_, trad_;
};

// ---- page setup --------------------------------------------------------------------------------

class CPageSetupDialog : public ui::Dialog {
public:
    CPageSetupDialog(int w, int h)
        : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 1546, MainWindow()), width(w), height(h) {}
    // Hold the starting size and, after an accepted dialog, the new one. RunPageSetup copies them
    // to its caller only on OK.
    int width, height;

protected:
    void DoDataExchange(ui::DataExchange& dx) override {
        long w = width, h = height;
        dx.Text(1001, w);
        dx.MinMax(1001, w, 100, 1000000);
        dx.Text(1002, h);
        dx.MinMax(1002, h, 100, 1000000);
        // Both sides are taken together or not at all: one value outside 100 to 1000000 leaves the
        // old size in place.
        if (dx.saving() && !dx.failed()) width = int(w), height = int(h);
    }
};

// ---- page designer -----------------------------------------------------------------------------

std::string TemplatesFolder() {
    const char* root = nullptr;
    std::int32_t value = 0;
    DesignerK()->GetStatus(STATUS_MODE, &value, nullptr, &root);
    // No separator is added between the two parts, so the root has to end with one. A null root
    // gives a relative "Templates".
    const std::string folder = os::NativePath(std::string(root ? root : "") + "Templates");
    os::CreateFolders(folder);
    return folder;
}

class CPageDesignerDialog : public ui::Dialog {
public:
    CPageDesignerDialog() : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 23001, MainWindow()) {}
    ~CPageDesignerDialog() override {
        // The page goes first, because DropPage still reads the scratch file removed on the next
        // line. After OK there is no page left to drop, and just the file is removed.
        DropPage();
        if (!opened_.empty()) os::RemoveFile(opened_);
    }

    IQorWidget* page() const { return page_; }
    const char* pending() const { return pending_; }
    std::vector<QPushButton*> palette;
    // Set when the page cannot be created; RunPageDesigner then returns it instead of the dialog's
    // result.
    HResult error = kOk;

    bool OnCommand(int id, int code) override {
        if (id == 3) return Load(), true;
        if (id == 4) return Save(), true;
        // Palette buttons are numbered from 5 in the order they were made, so id 7 stands for
        // entries_[2]. The commander behind that entry supplies the name, which is copied into the
        // buffer that was given to the page's view.
        if (id >= 5 && id < 5 + int(palette.size())) {
            const auto& entry = entries_[std::size_t(id - 5)];
            const char* name = nullptr;
            if (Succeeded(entry.first->OnCommand(entry.second, &name)) && name)
                std::snprintf(pending_, sizeof pending_, "%s", name);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void Save() {
        ui::Prompt p;
        p.kind = ui::Prompt::FileSave;
        p.caption = "Save";
        p.text = "Template (*.ini)";
        if (RunFilePrompt(p, window(), TemplatesFolder()) != ui::IDOK || p.path.empty() || !page_) return;
        std::string path = os::NativePath(p.path);
        // The comparison ignores case: "a.INI" stays as it is, while "a" becomes "a.ini".
        if (!os::IEndsWith(path, ".ini")) path += ".ini";
        // Stores the layout and the item list in the page. It has to come before the page is
        // written and before the items are walked, or both would use the state of the previous
        // store.
        page_->Command(57603);
        DesignerK()->WriteIni(page_, nullptr, nullptr, 0, 1, path.c_str(), nullptr);
        // Items placed since the page was made belong to it from now on, so that each gets the
        // section a loaded page reads (two items of one kind: instances 0 and 1).
        ForListedItems([&](IQorObject* item) {
            DesignerK()->SetObjectParent(item, page_, 0);
            DesignerK()->WriteIni(item, nullptr, nullptr, 0, 1, path.c_str(), nullptr);
        });
    }
    void Load() {
        ui::Prompt p;
        p.kind = ui::Prompt::FileOpen;
        p.caption = "Load";
        p.text = "Template (*.ini)";
        if (RunFilePrompt(p, window(), TemplatesFolder()) != ui::IDOK || p.path.empty() || !page_) return;
        LoadFrom(os::NativePath(p.path));
    }
    // The page and its listed items from a template file, the items made again.
    void LoadFrom(const std::string& path) {
        // The order matters. The page's own values are read first, the loading exchange then makes
        // the items they describe, and only after that are there items to read their sections from
        // the same file.
        DesignerK()->ReadIni(page_, nullptr, nullptr, 0, 1, path.c_str(), nullptr);
        ui::DataExchange dx(window(), false);
        page_->Exchange(&dx);
        ForListedItems([&](IQorObject* item) {
            DesignerK()->ReadIni(item, nullptr, nullptr, 0, 1, path.c_str(), nullptr);
        });
        if (QWidget* v = View()) v->update();
    }
    // The cast relies on page_ being the "Widget.Page" object made in OnInitDialog.
    CPageView* View() const { return page_ ? static_cast<PageObject*>(page_)->view() : nullptr; }

protected:
    bool OnInitDialog() override {
        IQorObject* o = nullptr;
        error = DesignerK()->CreateObject("Widget.Page", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
        if (Failed(error) || !o) {
            // Success without an object is turned into a failure, so that RunPageDesigner's caller
            // does not mistake it for a plain Cancel.
            if (Succeeded(error)) error = kFail;
            EndDialog(ui::IDCANCEL);
            return false;
        }
        page_ = static_cast<IQorWidget*>(o);
        QWidget* w = window();
        w->resize(std::max(w->width(), 640), std::max(w->height(), 520));
        scroll_ = new QScrollArea(w);
        Rect empty{0, 0, 0, 0};
        WindowHandle view = nullptr;
        // The view is created inside the scroll area's viewport and then given to setWidget, which
        // makes the scroll area its owner.
        page_->Create(ui::toHandle(scroll_->viewport()), &view, &empty, 0, pending_, 0, 0, 0);
        scroll_->setWidget(ui::toWidget(view));
        // The report as it is now, for a Cancel: a template saved here stores the layout into the
        // page, and the page keeps its parameters when it goes.
        const char* temp = nullptr;
        DesignerK()->GetTempFile(&temp);
        // If there is no temporary folder or file, opened_ stays empty, and DropPage then destroys
        // the page without restoring it.
        if (temp) opened_ = os::CreateTempFile("Qpage", temp);
        if (!opened_.empty()) {
            DesignerK()->WriteIni(page_, nullptr, nullptr, 0, 1, opened_.c_str(), nullptr);
            ForListedItems([&](IQorObject* item) {
                DesignerK()->WriteIni(item, nullptr, nullptr, 0, 1, opened_.c_str(), nullptr);
            });
        }
        // the palette: the items every "PageTemplate" commander offers
        for (std::int32_t r = 0;; ++r) {
            const char* name = nullptr;
            // Registrations are read by index until one is missing. A name with no object behind
            // it is skipped without ending the search.
            if (Failed(DesignerK()->GetRegistration("PageTemplate", &name, r, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr)) ||
                !name)
                break;
            IQorObject* c = nullptr;
            if (Failed(DesignerK()->FindObject(name, nullptr, &c, nullptr, nullptr)) || !c) continue;
            auto* commander = static_cast<IQorCommander*>(c);
            for (std::int32_t i = 0;; ++i) {
                const char *text = nullptr, *tip = nullptr;
                BitmapHandle bitmap = nullptr;
                if (Failed(commander->GetItem(i, "PageTemplate", &text, &tip, 0, &bitmap))) break;
                auto* b = new QPushButton(w);
                // The id is taken from the palette's size before the button is added. palette and
                // entries_ must grow together, since OnCommand finds the entry by this number.
                ui::SetDlgCtrlID(b, 5 + int(palette.size()));
                b->setText(QString::fromUtf8(text ? text : ""));
                const auto* pic = static_cast<const ui::Bitmap*>(bitmap);
                if (pic && !pic->isNull()) {
                    b->setIcon(QIcon(QPixmap::fromImage(pic->image())));
                    b->setIconSize(QSize(pic->width(), pic->height()));
                    // Sized to the picture plus the text: a 32 by 32 picture with a text 40 wide
                    // gives 32 + 4 + 40 + 8 = 84 by 42. The text must therefore be set before
                    // this.
                    b->setFixedSize(pic->width() + 4 + b->fontMetrics().horizontalAdvance(b->text()) + 8,
                                    pic->height() + 4 + 6);
                }
                b->setToolTip(QString::fromUtf8(tip ? tip : (text ? text : "")));
                const int id = 5 + int(palette.size());
                QObject::connect(b, &QPushButton::clicked, b, [this, id] { OnCommand(id, ui::BN_CLICKED); });
                palette.push_back(b);
                entries_.push_back({commander, i});
            }
        }
        Arrange();
        // a resized designer lays its controls out again
        ui::OnResize(w, [this] { Arrange(); });
        DesignerK()->PlaceWindow(o, ui::toHandle(w), 0, nullptr);
        // Its page scrolls: on a small screen (or at a large font) the designer takes the work area.
        ui::KeepOnScreen(w);
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!page_) return;
        if (dx.saving()) {
            DesignerK()->PlaceWindow(page_, ui::toHandle(window()), 1, nullptr);
            IQorWidget* p = page_;
            // Clearing the pointer first also makes DropPage in the destructor do nothing, so an
            // accepted layout is not overwritten from the scratch file.
            page_ = nullptr; // the page commits and closes itself
            p->Exchange(&dx);
        }
    }

private:
    // Palette along the top, the page view below it, Load, Save, OK and Cancel at the bottom.
    void Arrange() {
        QWidget* w = window();
        int x = 4;
        for (QPushButton* b : palette) {
            b->move(x, 4);
            x += b->width() + 2;
        }
        // The first button's height stands for the whole row. With buttons 42 high the view starts
        // at 50, and in a window 520 high it gets 520 - 50 - 40 = 430, leaving 40 for the bottom
        // row.
        const int top = palette.empty() ? 4 : palette.front()->height() + 8;
        int bx = 4;
        // Load, Save, OK and Cancel from left to right; an id without a control leaves no gap.
        for (int id : {3, 4, 1, 2})
            if (QWidget* b = GetDlgItem(id)) {
                b->move(bx, w->height() - b->height() - 4);
                bx += b->width() + 6;
            }
        scroll_->setGeometry(4, top, w->width() - 8, w->height() - top - 40);
    }
    // The page's items in list order (as stored by the last 57603 or made by the last load).
    template <class F> void ForListedItems(F f) {
        // page_ must not be null here; the callers have tested it or just created it.
        for (IQorObject* item : static_cast<PageObject*>(page_)->items())
            f(item);
    }
    // Cancel: the page and its items as they were when the designer opened, then gone.
    void DropPage() {
        if (!page_) return;
        // Restoring comes before destroying, because the page's parameters outlive it and would
        // otherwise keep what a Save or Load in this session put there.
        if (!opened_.empty()) LoadFrom(opened_);
        static_cast<PageObject*>(page_)->DestroyPlaced();
        DesignerK()->DestroyObject(page_);
        page_ = nullptr;
    }

    IQorWidget* page_ = nullptr;
    std::string opened_; // scratch copy of the page and its items at opening
    QScrollArea* scroll_ = nullptr;
    char pending_[256] = {};
    std::vector<std::pair<IQorCommander*, std::int32_t>> entries_;
};

} // namespace

// Also called from the parameter dialog, as a ParamItem is a ShapeItem with the same pen, brush,
// font and text parameters.
int RunItemDialog(IQorObject* item) {
    CItemDialog dlg(item);
    return dlg.DoModal();
}

int RunPageSetup(int& width, int& height) {
    CPageSetupDialog dlg(width, height);
    const int r = dlg.DoModal();
    if (r == ui::IDOK) width = dlg.width, height = dlg.height;
    return r;
}

// The result matters to the caller: ParamItem::Properties saves an undo step beforehand and takes
// it back for anything but OK.
int RunParamDialog(IQorObject* item) {
    CParamListDialog dlg(item);
    return dlg.DoModal();
}

int RunPageDesigner() {
    CPageDesignerDialog dlg;
    const int r = dlg.DoModal();
    // A failed creation also ends the dialog with Cancel, so the error is tested first to keep the
    // two apart.
    return Failed(dlg.error) ? dlg.error : r;
}

} // namespace qor::report
