// The report page items: framed shapes with a line of text (text, figure, header, footer), a
// picture file, the contents of an area, and a table of the current data's parameters.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "page.h"
#include "qor/display/data_access.h"
#include "qor/os/clock.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/table.h"
#include "qor/ui/dc.h"
#include "report.h"

namespace qor::report {

namespace {

IHostKernel* ItemsK() {
    return sdk::Kernel();
}

constexpr std::int32_t kStringList = PARAM_STRING | PARAM_ARRAY; // 65537

// The default item: hooks and the no-op slots of a "Draw" object.
class ItemBase : public sdk::ObjectBase<IQorDraw> {
public:
    HResult GetAnchors(std::uint32_t* flags, Word, Word, Word) override {
        if (flags) *flags = anchors_;
        return kOk;
    }
    HResult Reserved10(Word, Word, Word) override { return kOk; }

protected:
    std::uint32_t anchors_ = 0;
};

void DrawCentred(ui::DC& dc, const std::string& text, RECT r) {
    dc.SetBkMode(ui::TRANSPARENT);
    dc.DrawText(text, r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
}

// ---- shapes ------------------------------------------------------------------------------------
class ShapeItem : public ItemBase {
public:
    ShapeItem(const char* text, int textMode, bool nullPen, std::uint32_t anchors, int infoWord) {
        anchors_ = anchors;
        info_.words[5] = infoWord;
        text_ = text;
        textMode_ = textMode;
        pen_.v[0] = nullPen ? 5 : 0, pen_.v[1] = 1, pen_.v[3] = 0xFA780A; // RGB(10, 120, 250)
        brush_.v[0] = 1, brush_.v[1] = 0xFAD2D2, brush_.v[2] = 4;         // hollow, RGB(210, 210, 250), cross
        font_.lfHeight = -12;
        std::snprintf(font_.lfFaceName, sizeof font_.lfFaceName, "Arial");
        IHostKernel* k = ItemsK();
        k->RegisterParam(this, "Figure", &figure_, PARAM_INT32, 1);
        k->RegisterParam(this, "Pen", &pen_, PARAM_RECORD16, 1);
        k->RegisterParam(this, "Brush", &brush_, PARAM_RECORD12, 1);
        k->RegisterParam(this, "Font", &font_, PARAM_LOGFONT, 1);
        k->RegisterParam(this, "Color", &color_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Text", &text_, PARAM_STRING, 1);
        k->RegisterParam(this, "TextMode", &textMode_, PARAM_INT32, 1);
    }
    HResult Draw(std::uint32_t, DcHandle dc, Rect* rect, CGdiDrawHelper* gdi) override {
        if (!dc || !rect) return kFail;
        DrawShape(*static_cast<ui::DC*>(dc), *rect, gdi);
        return kOk;
    }
    HResult Properties(WindowHandle, std::int32_t, void**) override {
        RunItemDialog(this);
        return kOk;
    }

protected:
    void DrawShape(ui::DC& dc, const RECT& r, CGdiDrawHelper* gdi) {
        LOGPEN pen;
        pen.lopnStyle = os::UINT(pen_.v[0]), pen.lopnWidth.x = pen_.v[1], pen.lopnWidth.y = pen_.v[2],
        pen.lopnColor = COLORREF(pen_.v[3]);
        LOGBRUSH brush;
        brush.lbStyle = os::UINT(brush_.v[0]), brush.lbColor = COLORREF(brush_.v[1]),
        brush.lbHatch = os::DWORD(brush_.v[2]);
        LOGFONT font = font_;
        COLORREF colour = color_;
        if (gdi) {
            gdi->output = &dc;
            gdi->SelectTools(&pen, &font, &colour, &brush);
        } else {
            dc.SelectPen(pen), dc.SelectFont(font), dc.SelectBrush(brush), dc.SetTextColor(colour);
        }
        switch (figure_) {
        case 1:
            dc.MoveTo(r.left, r.top);
            dc.LineTo(r.right, r.bottom);
            break;
        case 2:
            dc.Ellipse(r.left, r.top, r.right, r.bottom);
            break;
        case 3:
            dc.Rectangle(r.left, r.top, r.right, r.bottom);
            break;
        default:
            break;
        }
        DrawCentred(dc, ItemText(textMode_, text_), r);
    }

    std::int32_t figure_ = 3;
    Record16 pen_;
    Record12 brush_;
    LOGFONT font_{};
    std::uint32_t color_ = 0;
    std::string text_;
    std::int32_t textMode_ = 0;
};

// ---- picture -----------------------------------------------------------------------------------
class ImageItem : public ItemBase {
public:
    ImageItem() {
        // the default picture lies in the program folder (not the current directory)
        fileName_ = os::JoinPath(os::ProgramFolder(), "logo.bmp");
        ItemsK()->RegisterParam(this, "FileName", &fileName_, PARAM_STRING, 1);
    }
    HResult Draw(std::uint32_t, DcHandle dc, Rect* rect, CGdiDrawHelper* gdi) override {
        if (!dc || !rect) return kFail;
        ui::DC& d = *static_cast<ui::DC*>(dc);
        if (fileName_ != loaded_) picture_ = ui::Bitmap(), loaded_ = fileName_;
        if (picture_.isNull()) picture_ = ui::Bitmap::fromFile(os::NativePath(fileName_));
        if (picture_.isNull()) {
            // the file's name (never its folder) in the items' text font, scaled to the device like theirs
            LOGFONT font{};
            font.lfHeight = -12;
            std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "Arial");
            COLORREF black = 0;
            if (gdi) gdi->output = &d, gdi->SelectTools(nullptr, &font, &black, nullptr);
            DrawCentred(d, os::FileNameOf(os::NativePath(fileName_)), *rect);
            return kFail;
        }
        d.StretchBitmap(picture_, *rect);
        return kOk;
    }
    HResult Properties(WindowHandle, std::int32_t, void**) override;

private:
    std::string fileName_, loaded_;
    ui::Bitmap picture_;
};

// ---- graph -------------------------------------------------------------------------------------
class GraphItem : public ItemBase {
public:
    HResult Draw(std::uint32_t flags, DcHandle dc, Rect* rect, CGdiDrawHelper*) override {
        if (!dc || !rect) return kFail;
        if (areaId_ < 0) {
            IQorObject* area = nullptr;
            std::int32_t id = -1;
            if (Succeeded(ItemsK()->GetActiveArea(&area, &id)) && area) areaId_ = id;
        }
        // the area that was active at the first drawing, while it lives
        IQorObject* area = nullptr;
        if (areaId_ < 0 ||
            Failed(ItemsK()->LookupObject(nullptr, nullptr, &areaId_, &area, nullptr, nullptr)) || !area)
            return kOk;
        static_cast<IQorArea*>(area)->Paint(dc, rect, flags);
        return kOk;
    }

private:
    std::int32_t areaId_ = -1;
};

// ---- parameter table ---------------------------------------------------------------------------
class ParamItem : public ShapeItem {
public:
    ParamItem() : ShapeItem("", 0, false, 0, 0) {}
    // The parameter dialog; anything but OK takes back every change, also those of "Style".
    HResult Properties(WindowHandle, std::int32_t, void**) override {
        std::int32_t id = 0;
        // Cancel takes the changes back by Undo: without the step it would undo another one.
        if (Failed(ItemsK()->SaveUndoState(this, &id, 0, 0))) {
            ItemsK()->ReportError(this, 0,
                                  "The parameters cannot be edited: the state for Undo could not be saved.",
                                  nullptr, nullptr, 1);
            return kFail;
        }
        if (RunParamDialog(this) != ui::IDOK) {
            IQorObject* undone = nullptr;
            ItemsK()->Undo(&undone);
        }
        return kOk;
    }
    HResult Init() override {
        static const char* kPrint[] = {"Exposition", "Accumulation", "Laser",  "Spectro", "Hole",
                                       "Slit",       "Operator",     "Sample", "Remark",  "Power"};
        print_.insert(print_.end(), std::begin(kPrint), std::end(kPrint));
        IHostKernel* k = ItemsK();
        k->RegisterParam(this, "Column", &column_, PARAM_UINT32, 1);
        // A template's lists are read no longer than a page can show.
        constexpr auto most = static_cast<std::int32_t>(kMaxListEntries);
        k->RegisterParam(this, "Parameter", &offered_, kStringList, most);
        k->RegisterParam(this, "Print", &print_, kStringList, most);
        k->RegisterParam(this, "Entry", &entry_, kStringList, most);
        k->RegisterParam(this, "Trad", &trad_, kStringList, most);
        return kOk;
    }
    HResult Terminate() override {
        Bound(); // what goes back to the ini is no longer than a page can show
        return ShapeItem::Terminate();
    }
    HResult Draw(std::uint32_t, DcHandle dc, Rect* rect, CGdiDrawHelper* gdi) override {
        if (!dc || !rect) return kFail;
        Bound();
        ui::DC& d = *static_cast<ui::DC*>(dc);
        DrawShape(d, *rect, gdi);
        IQorObject* current = nullptr;
        if (Failed(ItemsK()->GetActiveObject(&current, nullptr, nullptr)) || !current) return kOk;
        IQorTable* tables[2] = {};
        const char* sections[2] = {"Table.Param(0)", "Table.Acq(0)"};
        std::int32_t rows[2] = {};
        for (int t = 0; t < 2; ++t) {
            IQorObject* o = nullptr;
            if (Succeeded(ItemsK()->LookupObject("Table", t == 0 ? "Param" : "Acq", nullptr, &o, current,
                                                 nullptr)) &&
                o) {
                tables[t] = static_cast<IQorTable*>(o);
                std::int32_t cols = 0;
                if (Failed(tables[t]->GetSize(&rows[t], &cols)) || rows[t] < 0) rows[t] = 0;
            }
        }
        const RECT& r = *rect;
        // Counts and positions in 64 bits: a long "Print" list cannot overflow them.
        const std::int64_t n = std::int64_t(print_.size());
        const std::int64_t c = Columns(column_);
        const std::int64_t rowCount = std::max<std::int64_t>(1, (n + c - 1) / c);
        const std::int64_t w = std::int64_t(r.right) - r.left, h = std::int64_t(r.bottom) - r.top;
        auto at = [](std::int64_t origin, std::int64_t size, std::int64_t i, std::int64_t count) {
            return int(origin + size * i / count);
        };
        // The rows that show: a row whose top and bottom fall on one line has no height and shows
        // nothing, so of the rows starting on a line only the last is drawn. With no more rows than
        // lines that is every row; a template's long list costs no more than the lines it covers.
        // Only the lines inside the clip are looked at: an item a template makes far taller than
        // the page costs no more than the part that is painted.
        const RECT clip = d.GetClipBox();
        const std::int64_t clipTop = std::min<std::int64_t>(clip.top, clip.bottom) - r.top;
        const std::int64_t clipBottom = std::max<std::int64_t>(clip.top, clip.bottom) - r.top;
        const std::int64_t y0 = std::clamp<std::int64_t>(clipTop - 1, 0, std::max<std::int64_t>(h, 0));
        const std::int64_t y1 = std::clamp<std::int64_t>(clipBottom + 1, y0, std::max<std::int64_t>(h, 0));
        std::vector<std::int64_t> shown;
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::int64_t i = std::min(rowCount - 1, ((y + 1) * rowCount + h - 1) / h - 1);
            if (i >= 0 && h * i / rowCount == y) shown.push_back(i);
        }
        for (std::int64_t i : shown)
            if (i > 0) {
                const int y = at(r.top, h, i, rowCount);
                d.MoveTo(r.left, y), d.LineTo(r.right, y);
            }
        for (std::int64_t j = 0; j < c; ++j) {
            const int x = at(r.left, w, j, c), half = int(w / (2 * c));
            if (j) d.MoveTo(x, r.top), d.LineTo(x, r.bottom);
            d.MoveTo(x + half, r.top), d.LineTo(x + half, r.bottom);
        }
        const int m = d.GetTextExtent("A").cx;
        // The names in the cells that show, with the section their translation is looked up in
        // and the row of a current table holding them.
        struct Cell {
            RECT rect;
            std::size_t index;
            int found = -1, foundRow = -1;
            const char* section = "Table.Acq(0)";
            std::string translated;
        };
        std::vector<Cell> cells;
        for (std::int64_t col = 0; col < c; ++col)
            for (std::int64_t row : shown) {
                const std::int64_t i = col * rowCount + row;
                if (i >= n) break;
                Cell cell;
                cell.rect = RECT{at(r.left, w, col, c) + m, at(r.top, h, row, rowCount),
                                 at(r.left, w, col + 1, c) + m, at(r.top, h, row + 1, rowCount)};
                cell.index = std::size_t(i);
                const std::string& name = print_[cell.index];
                for (int t = 0; t < 2 && cell.found < 0; ++t) {
                    if (!tables[t] || rows[t] <= 0) continue;
                    cell.section = sections[t];
                    const std::string translated = sdk::Translate(name.c_str(), sections[t]);
                    for (std::int32_t row2 = 0; row2 < rows[t]; ++row2) {
                        const char* rowName = nullptr;
                        if (Failed(tables[t]->GetRowName(row2, &rowName)) || !rowName) continue;
                        if (os::IEquals(rowName, name) || os::IEquals(rowName, translated)) {
                            cell.found = t, cell.foundRow = row2;
                            break;
                        }
                    }
                }
                cell.translated = sdk::Translate(name.c_str(), cell.section);
                cells.push_back(std::move(cell));
            }
        // Each shown name's title: the first "Entry" naming it (or its translation) gives the
        // "Trad" of the same index; one pass over the list for all cells.
        std::unordered_map<std::string, std::size_t> first;
        for (const Cell& cell : cells) {
            first.emplace(Lower(print_[cell.index]), SIZE_MAX);
            first.emplace(Lower(cell.translated), SIZE_MAX);
        }
        const std::size_t titles = std::min(entry_.size(), trad_.size());
        std::size_t open = first.size();
        std::string key;
        for (std::size_t e = 0; e < titles && open > 0; ++e) {
            key.assign(entry_[e]);
            for (char& ch : key)
                if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            const auto it = first.find(key);
            if (it != first.end() && it->second == SIZE_MAX) it->second = e, --open;
        }
        for (const Cell& cell : cells) {
            const std::string& name = print_[cell.index];
            const std::size_t e = std::min(first[Lower(name)], first[Lower(cell.translated)]);
            const std::string& label = e < titles ? trad_[e] : name;
            RECT lr = cell.rect;
            d.DrawText(sdk::Translate(label.c_str(), cell.section), lr,
                       ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
            if (cell.found < 0) continue;
            RECT vr{(cell.rect.left + cell.rect.right) / 2, cell.rect.top, cell.rect.right, cell.rect.bottom};
            d.DrawText(ValueText(tables[cell.found], cell.foundRow), vr,
                       ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
        }
        return kOk;
    }

private:
    QOR_NUMBER_PARSER_BEGIN
    // A row's "Value": as it stands in a text column; a number as "%g"; with its "Unit" when the
    // row has one and the value is a number (a text column holding "632.8" too, as the acquisition
    // writes the motors' positions); an empty cell stays blank.
    static std::string ValueText(IQorTable* table, std::int32_t row) {
        const char* text = nullptr;
        std::int32_t r = row, column = -1;
        if (Failed(table->GetCell(nullptr, &r, "Value", &column, &text, CELL_TEXT)) || !text || !*text)
            return {};
        std::int32_t type = CELL_TEXT;
        table->TableSlot13(column, 0, reinterpret_cast<Word>(&type), 0);
        double number = 0;
        r = row;
        if (type == CELL_TEXT) {
            const std::string value = text;
            char* end = nullptr;
            std::strtod(value.c_str(), &end);
            const char* unit = nullptr;
            r = row;
            if (end == value.c_str() || *end != 0 ||
                Failed(table->GetCell(nullptr, &r, "Unit", nullptr, &unit, CELL_TEXT)) || !unit || !*unit)
                return value;
            return value + " " + unit;
        }
        if (Failed(table->GetCell(nullptr, &r, "Value", nullptr, &number, CELL_DOUBLE))) return text;
        const char* unit = nullptr;
        r = row;
        char buf[96];
        if (Succeeded(table->GetCell(nullptr, &r, "Unit", nullptr, &unit, CELL_TEXT)) && unit && *unit)
            std::snprintf(buf, sizeof buf, "%g %s", number, unit);
        else
            std::snprintf(buf, sizeof buf, "%g", number);
        return buf;
    }
    QOR_NUMBER_PARSER_END

    static std::string Lower(const std::string& text) {
        std::string lower = text;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        return lower;
    }

    // "Column" as drawn: 0 counts as one column, more than kMaxParamColumns as that many.
    static std::uint32_t Columns(std::uint32_t column) {
        return std::clamp<std::uint32_t>(column, 1, kMaxParamColumns);
    }

    std::uint32_t column_ = 2;
    // A template's lists are cut to what a page can show (a "PrintArraySize" of a million would
    // otherwise be kept, painted and written back to the ini in full).
    static constexpr std::size_t kMaxListEntries = 1024;
    void Bound() {
        for (auto* list : {&offered_, &print_, &entry_, &trad_})
            if (list->size() > kMaxListEntries) list->resize(kMaxListEntries);
    }
    std::vector<std::string> offered_, print_, entry_, trad_;
};

} // namespace

std::string ItemText(int mode, const std::string& custom) {
    if (mode == 1) {
        const std::tm now = os::LocalTimeNow();
        char buf[128];
        return std::strftime(buf, sizeof buf, "%c", &now) ? buf : "";
    }
    if (mode == 2 || mode == 3) {
        IQorObject* current = nullptr;
        const char *title = nullptr, *path = nullptr;
        if (Succeeded(ItemsK()->GetActiveObject(&current, nullptr, nullptr)) && current &&
            Succeeded(
                ItemsK()->GetObjectInfo(current, nullptr, nullptr, nullptr, nullptr, &title, &path, nullptr)))
            return (mode == 2 ? title : path) ? (mode == 2 ? title : path) : "";
    }
    return custom;
}

bool IsItemName(const std::string& name) {
    for (const char* n :
         {"Draw.Text", "Draw.Image", "Draw.Figure", "Draw.Graph", "Draw.Param", "Draw.Header", "Draw.Footer"})
        if (os::IEquals(name, n)) return true;
    return false;
}

HResult ImageItem::Properties(WindowHandle, std::int32_t, void**) {
    ui::Prompt p;
    p.kind = ui::Prompt::FileOpen;
    p.text = "Image Files |*.bmp;*.jpg||";
    p.caption = "Open";
    if (RunFilePrompt(p, MainWindow(), os::ParentFolder(os::NativePath(fileName_))) == ui::IDOK &&
        !p.path.empty()) {
        fileName_ = p.path;
        picture_ = ui::Bitmap();
        loaded_.clear();
    }
    return kOk;
}

IQorObject* MakeText() {
    return new (std::nothrow) ShapeItem("TEXT", 0, false, 0, 0);
}
IQorObject* MakeFigure() {
    return new (std::nothrow) ShapeItem("", 0, false, 0, 0);
}
IQorObject* MakeHeader() {
    return new (std::nothrow) ShapeItem("", 3, true, ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_TOP, 100);
}
IQorObject* MakeFooter() {
    return new (std::nothrow) ShapeItem("", 3, false, ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_BOTTOM, 0);
}
IQorObject* MakeImage() {
    return new (std::nothrow) ImageItem();
}
IQorObject* MakeGraph() {
    return new (std::nothrow) GraphItem();
}
IQorObject* MakeParam() {
    return new (std::nothrow) ParamItem();
}

} // namespace qor::report
