// The report module's resources made in code: the dialog templates and the palette's pictures.
#include "qor/os/resources.h"
#include "qor/display/bitmap.h"
#include "report.h"

namespace qor::report {

namespace res = os::res;

namespace {

// ---- resources ---------------------------------------------------------------------------------

res::DialogControl Control(std::uint32_t id, res::ControlKind kind, std::string caption, int x, int y, int w,
                           int h, std::uint32_t style = res::WS_TABSTOP) {
    // The four numbers are position and size, not corners: {50, 6, 140, 12} spans x 50 to 190 and
    // y 6 to 18. A style passed by the caller replaces the default instead of adding to it, so a
    // push button that passes BS_DEFPUSHBUTTON has to repeat WS_TABSTOP, and labels pass 0 to stay
    // out of the tab order.
    res::DialogControl c;
    c.id = id, c.kind = kind, c.caption = std::move(caption), c.rect = {x, y, w, h}, c.style = style;
    return c;
}

using display::MakeBmp;

// Draws picture `which` on its first request and hands out the same bytes afterwards. The index
// must be 0 to 10; it is not checked, and everything from 7 up is drawn as an arrow.
const std::vector<unsigned char>& Picture(int which) {
    // Sized once and never grown, so a filled slot keeps its address. ReportBitmaps hands out
    // spans into these bytes, and resizing or refilling a slot would leave them dangling.
    static std::vector<std::vector<unsigned char>> cache(11);
    auto& bytes = cache[std::size_t(which)];
    if (!bytes.empty()) return bytes;
    // A COLORREF holds red in the low byte, so 0xFA780A is red 0x0A, green 0x78, blue 0xFA.
    constexpr COLORREF grey = 0xC0C0C0, blue = 0xFA780A, black = 0;
    // True on whole rows and columns, not just a rectangle's outline: the four lines cross and run
    // on to the picture's edge.
    auto frame = [](int x, int y) { return x == 1 || x == 14 || y == 2 || y == 13; };
    switch (which) {
    case 0: // header: a band at the top
        // The frame is tested first, so row 2 stays black and the band fills rows 0, 1 and 3 to 5.
        bytes = MakeBmp(16, [&](int x, int y) { return frame(x, y) ? black : y < 6 ? blue : grey; });
        break;
    case 1: // footer: a band at the bottom
        bytes = MakeBmp(16, [&](int x, int y) { return frame(x, y) ? black : y > 9 ? blue : grey; });
        break;
    case 2: // text: a "T"
        bytes = MakeBmp(16, [](int x, int y) {
            // The bar covers columns 4 to 11 of row 3, the stem column 7 from row 4 to 12.
            return (y == 3 && x > 3 && x < 12) || (x == 7 && y > 3 && y < 13) ? black : grey;
        });
        break;
    case 3: // image: a hill under the sun
        bytes = MakeBmp(16, [&](int x, int y) {
            return frame(x, y)                         ? black
                   : (y > 9 - std::abs(x - 7) / 2 + 2) ? COLORREF(0x00A000)
                   : (x > 9 && y < 6)                  ? COLORREF(0x00FFFF)
                                                       : grey;
        });
        break;
    case 4: // graph: a peak on axes
        bytes = MakeBmp(16, [](int x, int y) {
            // The comparison counts as 0 or 1: for x from 6 to 10 the curve lies on row 12 - 8 =
            // 4, elsewhere on row 12. The axes are tested first, so the curve does not cover
            // column 2.
            return (x == 2 || y == 13)                                    ? black
                   : (std::abs(y - (12 - 8 * (std::abs(x - 8) < 3))) < 1) ? COLORREF(0xFF0000)
                                                                          : grey;
        });
        break;
    case 5: // figure: an ellipse
        bytes = MakeBmp(16, [](int x, int y) {
            // e is 1 on an ellipse with half axes of about 6.5 and 4.5 pixels. The centre 7.5 lies
            // between two pixels, which keeps the figure symmetric in 16 columns.
            const double e = (x - 7.5) * (x - 7.5) / 42.0 + (y - 7.5) * (y - 7.5) / 20.0;
            // The tolerance gives the outline its thickness. In row 7, x = 1 has e of about 1.02
            // and is drawn, while x = 0 (1.35) and x = 2 (0.73) stay grey.
            return std::abs(e - 1) < 0.2 ? COLORREF(0xFA780A) : grey;
        });
        break;
    case 6: // parameter table: a grid
        bytes = MakeBmp(
            16, [&](int x, int y) { return frame(x, y) || x == 7 || y == 7 || y == 10 ? black : grey; });
        break;
    default: { // arrows: 7 down, 8 left, 9 right, 10 up
        const int dir = which - 7;
        bytes = MakeBmp(16, [dir](int x, int y) {
            // Each direction maps the pixel so that `a` grows towards the tip; one triangle test
            // then serves all four arrows.
            int a = 0, b = 0; // along, across
            switch (dir) {
            case 0:
                a = y, b = x;
                break;
            case 1:
                a = 15 - x, b = y;
                break;
            case 2:
                a = x, b = y;
                break;
            default:
                a = 15 - y, b = x;
                break;
            }
            // The half width shrinks by one per step: at a = 4 it is 7 (b from 0 to 14), at a = 11
            // only b = 7 is left, the tip. For the left arrow a = 15 - x, so the tip is at x = 4.
            return (a >= 4 && a <= 11 && std::abs(b - 7) <= 11 - a) ? black : grey;
        });
    }
    }
    return bytes;
}

} // namespace

// The images only refer to the bytes cached by Picture, so copying the list copies no pixels.
std::vector<os::res::Image> ReportBitmaps() {
    // The position of a name is the index given to Picture: "ARRD" is 7, the down arrow. A new
    // picture needs a name here, a case there, and a larger count in both the cache and the loop
    // below.
    static const char* kNames[] = {"HEADER", "FOOTER", "TEXT", "IMAGE", "GRAPH", "FIGURE",
                                   "PARAM",  "ARRD",   "ARRL", "ARRR",  "ARRU"};
    std::vector<os::res::Image> all;
    for (int i = 0; i < 11; ++i)
        all.push_back(
            {.id = 0, .name = kNames[i], .file = "", .bytes = std::span<const unsigned char>(Picture(i))});
    return all;
}

// Builds the templates anew on each call. Their ids are the ones report.h names for the Run
// functions, so the two must change together.
std::vector<os::res::DialogTemplate> ReportDialogTemplates() {
    std::vector<res::DialogTemplate> all;
    res::DialogTemplate item;
    item.id = 23000, item.name = "Options", item.caption = "Options", item.width = 200, item.height = 130;
    // A reference into `item`, while the push_back into `all` further down stores a copy: a
    // control added after that point would be missing from the result.
    auto& c = item.controls;
    // The labels share IDC_STATIC, so a single label cannot be picked out by its id.
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, "Text", 6, 8, 40, 9, 0));
    c.push_back(Control(1001, res::ControlKind::Edit, "", 50, 6, 140, 12));
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, "Shape", 6, 26, 40, 9, 0));
    // As in Windows templates, the height of a drop-down box includes its opened list, which is
    // why 24 + 60 reaches past the next row at 42.
    res::DialogControl shape = Control(23000, res::ControlKind::ComboBox, "", 50, 24, 70, 60,
                                       res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
    shape.items = {"No", "Line", "Ellipse", "Rect"};
    c.push_back(shape);
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, "Text mode", 6, 44, 40, 9, 0));
    res::DialogControl mode = Control(23010, res::ControlKind::ComboBox, "", 50, 42, 70, 70,
                                      res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
    // "Date", "Name" and "File" have the indices 1, 2 and 3, the text modes listed at ItemText;
    // reordering the entries would break that match.
    mode.items = {"Custom", "Date", "Name", "File", "User"};
    c.push_back(mode);
    const char* labels[] = {"Font", "Pen", "Fill"};
    // Rows are 16 apart: the buttons get ids 23011 to 23013 at y 60, 76 and 92. The last ends at
    // 106, just above the OK row at 112, so a fourth row would need a taller dialog.
    for (int i = 0; i < 3; ++i) {
        c.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, labels[i], 6, 62 + 16 * i, 40, 9, 0));
        c.push_back(Control(std::uint32_t(23011 + i), res::ControlKind::Button, "", 50, 60 + 16 * i, 70, 14));
    }
    c.push_back(Control(res::IDOK, res::ControlKind::Button, "OK", 90, 112, 50, 14,
                        res::BS_DEFPUSHBUTTON | res::WS_TABSTOP));
    c.push_back(Control(res::IDCANCEL, res::ControlKind::Button, "Cancel", 144, 112, 50, 14));
    all.push_back(item);
    res::DialogTemplate setup;
    setup.id = 1546, setup.name = "Page Setup", setup.caption = "Page Setup", setup.width = 180,
    setup.height = 70;
    setup.controls.push_back(
        Control(res::IDC_STATIC, res::ControlKind::Static, "Paper width (1/1000 inch)", 6, 8, 100, 9, 0));
    // 1001 is also an edit field in the other two templates with fields; an id has to be unique
    // only within its own dialog.
    setup.controls.push_back(Control(1001, res::ControlKind::Edit, "", 110, 6, 60, 12));
    setup.controls.push_back(
        Control(res::IDC_STATIC, res::ControlKind::Static, "Paper height (1/1000 inch)", 6, 26, 100, 9, 0));
    setup.controls.push_back(Control(1002, res::ControlKind::Edit, "", 110, 24, 60, 12));
    setup.controls.push_back(Control(res::IDOK, res::ControlKind::Button, "OK", 66, 50, 50, 14,
                                     res::BS_DEFPUSHBUTTON | res::WS_TABSTOP));
    setup.controls.push_back(Control(res::IDCANCEL, res::ControlKind::Button, "Cancel", 120, 50, 50, 14));
    all.push_back(setup);
    res::DialogTemplate params;
    params.id = 1045, params.name = "Parameters", params.caption = "Parameters", params.width = 250,
    params.height = 170;
    auto& pc = params.controls;
    pc.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, "Offered", 6, 4, 90, 9, 0));
    pc.push_back(Control(1046, res::ControlKind::ListBox, "", 6, 14, 90, 110));
    // The four buttons fill the gap between the lists, which end at x 96 and start at 128.
    pc.push_back(Control(1048, res::ControlKind::Button, "->", 102, 30, 20, 14));
    pc.push_back(Control(1049, res::ControlKind::Button, "<-", 102, 48, 20, 14));
    pc.push_back(Control(1050, res::ControlKind::Button, "A", 102, 76, 20, 14));
    pc.push_back(Control(1051, res::ControlKind::Button, "v", 102, 94, 20, 14));
    pc.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, "Printed", 128, 4, 90, 9, 0));
    pc.push_back(Control(1047, res::ControlKind::ListBox, "", 128, 14, 116, 80));
    pc.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, "Title", 128, 98, 30, 9, 0));
    pc.push_back(Control(1001, res::ControlKind::Edit, "", 160, 96, 84, 12));
    pc.push_back(Control(res::IDC_STATIC, res::ControlKind::Static, "Columns", 128, 114, 31, 9, 0));
    // The template sets no bounds on the number; the limit kMaxParamColumns has to be applied
    // where the field is read.
    pc.push_back(Control(23008, res::ControlKind::Edit, "", 160, 112, 30, 12));
    pc.push_back(Control(23007, res::ControlKind::Button, "Style", 6, 148, 50, 14));
    pc.push_back(Control(res::IDOK, res::ControlKind::Button, "OK", 140, 148, 50, 14,
                         res::BS_DEFPUSHBUTTON | res::WS_TABSTOP));
    pc.push_back(Control(res::IDCANCEL, res::ControlKind::Button, "Cancel", 194, 148, 50, 14));
    all.push_back(params);
    res::DialogTemplate page;
    page.id = 23001, page.name = "Page", page.caption = "Page", page.width = 420, page.height = 340;
    // Added with |= so that the template's default style bits stay set.
    page.style |= 0x00040000u; // a sizing border: the designer is resizable
    // All four buttons of this dialog sit at 0, 0 and would cover each other: the template fixes
    // only their size, and their places have to be set once the window exists.
    page.controls.push_back(Control(res::IDOK, res::ControlKind::Button, "OK", 0, 0, 50, 14,
                                    res::BS_DEFPUSHBUTTON | res::WS_TABSTOP));
    page.controls.push_back(Control(res::IDCANCEL, res::ControlKind::Button, "Cancel", 0, 0, 50, 14));
    page.controls.push_back(Control(3, res::ControlKind::Button, "Load", 0, 0, 50, 14));
    page.controls.push_back(Control(4, res::ControlKind::Button, "Save", 0, 0, 50, 14));
    all.push_back(page);
    return all;
}

} // namespace qor::report
