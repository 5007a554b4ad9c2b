// The report module loaded by a kernel: the page items drawn into pictures, the page and its
// view driven by mouse events and menu answers, the designer's palette and templates, and
// printing to PDF through the print commander (checked with pdfinfo).
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "qor/display/report.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/table.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "support/display_support.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}
bool Have(const char* tool) {
    return !Shell(std::string("command -v ") + tool + " 2>/dev/null").empty();
}
std::string ReadText(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// The Python with the imaging library (the system one).
std::string Python() {
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

class ReportTest : public KernelTest {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_report"); }
    ReportTest()
        : KernelTest("qor-report", {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"}) {
        StopKernel();
        Tree().AddModules(QOR_TEST_BIN_DIR, "Report", {"QorReport"});
        Start();
    }

    template <class T> T* Make(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr))
            << name;
        return static_cast<T*>(o);
    }
    // An item drawn into a white picture of w x h, the rectangle inset by 10 pixels.
    ui::Bitmap Draw(IQorDraw* item, int w = 300, int h = 120, HResult* result = nullptr) {
        ui::Bitmap bmp(w, h);
        auto dc = ui::DC::fromBitmap(bmp);
        CGdiDrawHelper gdi;
        gdi.output = dc.get();
        Rect r{10, 10, w - 10, h - 10};
        const HResult hr = item->Draw(AREA_PAINT_PRINT, dc.get(), &r, &gdi);
        if (result) *result = hr;
        gdi.RestoreTools();
        dc.reset();
        return bmp;
    }
    static int Count(const ui::Bitmap& b, COLORREF c, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
        if (x1 < 0) x1 = b.width();
        if (y1 < 0) y1 = b.height();
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += b.pixel(x, y) == c;
        return n;
    }
    static int Dark(const ui::Bitmap& b, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const COLORREF c = b.pixel(x, y);
                n += (c & 0xFF) < 100 && ((c >> 8) & 0xFF) < 100 && ((c >> 16) & 0xFF) < 100;
            }
        return n;
    }
    // Idle passes of the kernel: destroyed objects save their parameters and go.
    void Idle() {
        for (int i = 0; i < 3; ++i) {
            std::int32_t more = 0, progress = 0, wait = 0;
            K().OnIdle(&more, &progress, 0, &wait);
        }
    }
    static bool SamePicture(const ui::Bitmap& a, const ui::Bitmap& b) { return a.image() == b.image(); }

    // A page with its view inside a shown window of its own.
    IQorWidget* Page(QWidget** view, char* pending = nullptr) {
        auto* page = Make<IQorWidget>("Widget.Page");
        host_ = std::make_unique<QWidget>();
        host_->resize(1200, 900);
        host_->show();
        WindowHandle w = nullptr;
        Rect r{0, 0, 0, 0};
        EXPECT_EQ(kOk,
                  page->Create(ui::toHandle(host_.get()), &w, &r, 0, pending ? pending : pending_, 0, 0, 0));
        *view = ui::toWidget(w);
        return page;
    }
    std::vector<Record16>& Positions(IQorObject* page) {
        return *Param<std::vector<Record16>>(page, "ChildrenPos", PARAM_RECORD16_LIST | PARAM_ARRAY);
    }
    std::vector<std::string>& Children(IQorObject* page) {
        return *Param<std::vector<std::string>>(page, "Children", PARAM_STRING | PARAM_ARRAY);
    }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint p) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void Drag(QWidget* w, QPoint from, QPoint to) {
        Mouse(w, QEvent::MouseButtonPress, from);
        Mouse(w, QEvent::MouseMove, to);
        Mouse(w, QEvent::MouseButtonRelease, to);
    }
    static void Click(QWidget* w, QPoint p) {
        Mouse(w, QEvent::MouseButtonPress, p);
        Mouse(w, QEvent::MouseButtonRelease, p);
    }
    // The view's context menu, answered with `command`; `seen` gets the checked command ids.
    static void Menu(QWidget* view, int command, std::vector<int>* seen = nullptr) {
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::PopupMenu) return -1;
            auto* menu = static_cast<QMenu*>(p.menu);
            std::function<void(QMenu*)> walk = [&](QMenu* m) {
                for (QAction* a : m->actions()) {
                    if (a->menu()) walk(a->menu());
                    if (seen && a->isChecked()) seen->push_back(a->property("qorId").toInt());
                }
            };
            if (menu) walk(menu);
            return command;
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view, &e);
        ui::PromptService::setResponder(nullptr);
    }

    std::unique_ptr<QWidget> host_;
    char pending_[256] = {};
};

// ---- items -------------------------------------------------------------------------------------

TEST_F(ReportTest, TextItemDrawsABlueRectangleWithItsTextByMode) {
    auto* text = Make<IQorDraw>("Draw.Text");
    ASSERT_NE(nullptr, text);
    std::uint32_t anchors = 99;
    text->GetAnchors(&anchors, 0, 0, 0);
    EXPECT_EQ(0u, anchors);
    const ui::Bitmap plain = Draw(text);
    Save(plain, "report_text_item.png");
    // the frame in RGB(10, 120, 250), hollow inside, "TEXT" in the middle
    EXPECT_EQ(0xFA780Au, plain.pixel(150, 10));
    EXPECT_EQ(0xFA780Au, plain.pixel(10, 60));
    EXPECT_EQ(0xFFFFFFu, plain.pixel(30, 30));
    EXPECT_GT(Dark(plain, 120, 45, 180, 75), 20);
    EXPECT_EQ(0, Dark(plain, 20, 20, 100, 100));
    auto* mode = Param<std::int32_t>(text, "TextMode", PARAM_INT32);
    auto* custom = Param<std::string>(text, "Text", PARAM_STRING);
    // each mode against the custom text it must show
    os::ManualClock clock(5000);
    os::ScopedClock scoped(clock);
    const std::tm now = os::LocalTimeNow();
    char date[128];
    std::strftime(date, sizeof date, "%c", &now);
    struct Case {
        int mode;
        std::string shown;
    } cases[] = {{1, date}, {4, "Operator text"}, {2, "Operator text"} /* no current object */};
    for (const auto& c : cases) {
        *mode = c.mode, *custom = "Operator text";
        const ui::Bitmap got = Draw(text);
        *mode = 0, *custom = c.shown;
        EXPECT_TRUE(SamePicture(Draw(text), got)) << c.mode;
    }
    // the header: anchored to three margins, no outline
    auto* header = Make<IQorDraw>("Draw.Header");
    header->GetAnchors(&anchors, 0, 0, 0);
    EXPECT_EQ(7u, anchors);
    EXPECT_EQ(0, Count(Draw(header), 0xFA780A));
    auto* footer = Make<IQorDraw>("Draw.Footer");
    footer->GetAnchors(&anchors, 0, 0, 0);
    EXPECT_EQ(11u, anchors);
}

TEST_F(ReportTest, ParameterTableSplitsItsNamesIntoRowsAndColumns) {
    auto* table = Make<IQorDraw>("Draw.Param");
    ASSERT_NE(nullptr, table);
    auto& print = *Param<std::vector<std::string>>(table, "Print", PARAM_STRING | PARAM_ARRAY);
    EXPECT_EQ(10u, print.size());
    EXPECT_EQ("Exposition", print.front());
    *Param<std::int32_t>(table, "Figure", PARAM_INT32) = 0; // no frame: only the grid lines
    // without a current data object only the frame and the text
    const ui::Bitmap empty = Draw(table, 300, 220);
    EXPECT_EQ(0, Count(empty, 0xFA780A));
    IQorObject* data = MakeData({10});
    K().SetActiveObject(data, 0);
    auto* columns = Param<std::uint32_t>(table, "Column", PARAM_UINT32);
    // lines of the grid: rows - 1 horizontal ones over the rectangle 10..290 x 10..210
    auto rowsDrawn = [&](const ui::Bitmap& b) {
        int rows = 0;
        for (int y = 11; y < 209; ++y)
            rows += Count(b, 0xFA780A, 10, y, 290, y + 1) > 200;
        return rows;
    };
    struct Case {
        std::uint32_t columns;
        int lines;
    } cases[] = {{2, 4}, {5, 1}, {0, 9} /* no columns counts as one */};
    for (const auto& c : cases) {
        *columns = c.columns;
        HResult hr = kFail;
        const ui::Bitmap b = Draw(table, 300, 220, &hr);
        EXPECT_EQ(kOk, hr);
        EXPECT_EQ(c.lines, rowsDrawn(b)) << c.columns;
        if (c.columns == 2) {
            Save(b, "report_param_item.png");
            // the first column holds names 1 to 5: label text in its five rows
            for (int r = 0; r < 5; ++r)
                EXPECT_GT(Dark(b, 12, 10 + 40 * r + 5, 80, 10 + 40 * r + 35), 5) << r;
        }
    }
    // A "Column" from a template past the most columns is drawn as 16 columns, without overflow.
    *columns = 16;
    const ui::Bitmap sixteen = Draw(table, 300, 220);
    EXPECT_EQ(0, rowsDrawn(sixteen));
    for (std::uint32_t many : {17u, 100000u, 2147483647u, 4294967295u}) {
        *columns = many;
        HResult hr = kFail;
        const ui::Bitmap b = Draw(table, 300, 220, &hr);
        EXPECT_EQ(kOk, hr);
        EXPECT_TRUE(b.image() == sixteen.image()) << many;
    }
    // values from the current object's parameter table: a number with its unit
    *columns = 2;
    const ui::Bitmap labels = Draw(table, 300, 220);
    IQorObject* t = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Table", "Param", &t, data, nullptr, nullptr, nullptr, nullptr));
    auto* rows = static_cast<IQorTable*>(t);
    double laser = 632.8;
    const char* nm = "nm";
    ASSERT_EQ(kOk, rows->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE));
    ASSERT_EQ(kOk, rows->SetCell("Laser", nullptr, "Unit", nullptr, &nm, CELL_TEXT));
    const ui::Bitmap withUnit = Draw(table, 300, 220);
    const char* none = "";
    ASSERT_EQ(kOk, rows->SetCell("Laser", nullptr, "Unit", nullptr, &none, CELL_TEXT));
    const ui::Bitmap bare = Draw(table, 300, 220);
    // "Laser" is the third name: first column, third row; its value in the right half of the cell
    EXPECT_EQ(0, Dark(labels, 85, 92, 150, 128));
    EXPECT_GT(Dark(bare, 85, 92, 150, 128), 5);
    EXPECT_GT(Dark(withUnit, 85, 92, 150, 128), Dark(bare, 85, 92, 150, 128));
    // The positions the acquisition records are texts ("632.8"): a number among them carries its
    // unit too; a text that is no number ("x100") is shown as it is.
    IQorObject* acqObject = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Table", "Acq", &acqObject, data, nullptr, nullptr, nullptr, nullptr));
    auto* acq = static_cast<IQorTable*>(acqObject);
    rows->Clear(0, 0);
    struct TextCase {
        const char* value;
        bool unitShown;
    };
    for (const TextCase& c : {TextCase{"632.8", true}, TextCase{"x100", false}}) {
        SCOPED_TRACE(c.value);
        const char* value = c.value;
        ASSERT_EQ(kOk, acq->SetCell("Laser", nullptr, "Value", nullptr, &value, CELL_TEXT));
        ASSERT_EQ(kOk, acq->SetCell("Laser", nullptr, "Unit", nullptr, &none, CELL_TEXT));
        const int plain = Dark(Draw(table, 300, 220), 85, 92, 150, 128);
        ASSERT_EQ(kOk, acq->SetCell("Laser", nullptr, "Unit", nullptr, &nm, CELL_TEXT));
        const int united = Dark(Draw(table, 300, 220), 85, 92, 150, 128);
        EXPECT_GT(plain, 5);
        if (c.unitShown)
            EXPECT_GT(united, plain);
        else
            EXPECT_EQ(united, plain);
    }
}

// A template's name list costs a paint the lines and cells that fit the table, not its length:
// every line and text of the drawing is counted in a recorded picture (a metafile).
TEST_F(ReportTest, ParameterTablePaintsOnlyTheRowsThatFit) {
    auto* table = Make<IQorDraw>("Draw.Param");
    ASSERT_NE(nullptr, table);
    K().SetActiveObject(MakeData({10}), 0);
    auto& print = *Param<std::vector<std::string>>(table, "Print", PARAM_STRING | PARAM_ARRAY);
    auto& entry = *Param<std::vector<std::string>>(table, "Entry", PARAM_STRING | PARAM_ARRAY);
    auto& trad = *Param<std::vector<std::string>>(table, "Trad", PARAM_STRING | PARAM_ARRAY);
    constexpr int kWidth = 300, kHeight = 220, kColumns = 2;
    struct Counts {
        int lines = 0, texts = 0;
        std::vector<std::string> shown; // the texts
    };
    const auto record = [&](int bottom = kHeight - 10) {
        const std::string file = Tree().Path("data/param.wmf");
        Counts counts;
        {
            auto dc = ui::DC::forMetafile(file, kWidth, kHeight);
            if (!dc) return counts;
            CGdiDrawHelper gdi;
            gdi.output = dc.get();
            Rect r{10, 10, kWidth - 10, bottom};
            EXPECT_EQ(kOk, table->Draw(AREA_PAINT_PRINT, dc.get(), &r, &gdi));
            gdi.RestoreTools();
            EXPECT_TRUE(dc->end());
        }
        // placeable header (22 bytes), header (18), then records: size in words, function
        const std::string bytes = ReadText(file);
        for (std::size_t at = 40; at + 6 <= bytes.size();) {
            std::uint32_t words = 0;
            std::uint16_t function = 0;
            std::memcpy(&words, bytes.data() + at, 4);
            std::memcpy(&function, bytes.data() + at + 4, 2);
            if (function == 0 || words < 3) break;
            counts.lines += function == 0x0325;
            if (function == 0x0521 && at + 8 <= bytes.size()) {
                ++counts.texts;
                std::uint16_t length = 0;
                std::memcpy(&length, bytes.data() + at + 6, 2);
                if (at + 8 + length <= bytes.size()) counts.shown.push_back(bytes.substr(at + 8, length));
            }
            at += std::size_t(words) * 2;
        }
        return counts;
    };
    *Param<std::uint32_t>(table, "Column", PARAM_UINT32) = kColumns;
    // the ten shipped names: every one drawn
    const Counts shipped = record();
    EXPECT_EQ(10, shipped.texts);
    EXPECT_GT(shipped.lines, 0);
    // a name's title: the first "Entry" naming it, whatever the case
    print = {"Laser", "Slit"};
    entry = {"slit", "LASER", "Laser"};
    trad = {"S1", "L1", "L2"};
    EXPECT_EQ((std::vector<std::string>{"L1", "S1"}), record().shown);
    entry.pop_back(), entry.pop_back(); // "Trad" without its "Entry" gives no title
    EXPECT_EQ((std::vector<std::string>{"Laser", "S1"}), record().shown);
    // a template of 51 bytes with a list of 1048576 (empty) names, and long lists of names and titles
    const std::string tpl = Tree().Path("data/long.ini");
    {
        std::ofstream f(tpl, std::ios::binary);
        f << "[Draw.Param(0)]\r\nColumn=2\r\nPrintArraySize=1048576\r\n";
    }
    const struct {
        const char* what;
        std::function<void()> set;
    } cases[] = {
        {"template", [&] { K().ReadIni(table, nullptr, nullptr, 0, 1, tpl.c_str(), "Draw.Param(0)"); }},
        {"names",
         [&] {
             print.assign(300000, "Laser");
             entry.assign(300000, "Other");
             trad.assign(300000, "Title");
             entry.back() = "Laser";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        // a template's list is cut as it is read, before anything keeps, draws or writes it
        if (std::string(c.what) == "template")
            EXPECT_LE(print.size(), 1024u);
        else
            ASSERT_GE(print.size(), 300000u);
        const Counts counts = record();
        // at most a line per row of the rectangle, the column lines and the frame; a text per cell
        EXPECT_GT(counts.lines, 0);
        EXPECT_LE(counts.lines, kHeight + 2 * kColumns + 8);
        EXPECT_LE(counts.texts, kColumns * kHeight);
        // what is kept (and goes back to the ini with the page) is what a page can show
        EXPECT_LE(print.size(), 1024u);
        EXPECT_LE(entry.size(), 1024u);
        EXPECT_LE(trad.size(), 1024u);
    }
    // an item far taller than the page (a template's height): only the painted part is looked at
    print.assign(1000, "Laser");
    const Counts tall = record(2000000000);
    EXPECT_GT(tall.lines, 0);
    EXPECT_LE(tall.lines, kHeight + 2 * kColumns + 8);
    EXPECT_LE(tall.texts, kColumns * kHeight);
    // the long lists are not kept past the test
    print.clear(), entry.clear(), trad.clear();
}

TEST_F(ReportTest, ParameterDialogOffersTheTableRowsAndKeepsOrderTitlesAndColumns) {
    auto* table = Make<IQorDraw>("Draw.Param");
    ASSERT_NE(nullptr, table);
    IQorObject* data = MakeData({10});
    K().SetActiveObject(data, 0);
    IQorObject* t = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Table", "Param", &t, data, nullptr, nullptr, nullptr, nullptr));
    const char* value = "1800";
    ASSERT_EQ(kOk,
              static_cast<IQorTable*>(t)->SetCell("Grating", nullptr, "Value", nullptr, &value, CELL_TEXT));
    auto& print = *Param<std::vector<std::string>>(table, "Print", PARAM_STRING | PARAM_ARRAY);
    const std::vector<std::string> before = print;
    struct Case {
        int answer;
        bool kept;
    } cases[] = {{ui::IDCANCEL, false}, {ui::IDOK, true}};
    for (const auto& c : cases) {
        std::vector<std::string> offered;
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 1045) return ui::IDCANCEL;
            QWidget* w = p.dialog->window();
            QWidget* list = p.dialog->GetDlgItem(1046);
            for (int i = 0; i < ui::GetItemCount(list); ++i)
                offered.push_back(ui::GetItemText(list, i));
            ui::SetCurSel(list, ui::FindStringExact(list, "Grating"));
            p.dialog->OnCommand(1048, ui::BN_CLICKED); // "->": before the printed selection (the first)
            EXPECT_EQ("Grating", ui::GetDlgItemText(w, 1001));
            ui::SetDlgItemText(w, 1001, "Grating (l/mm)");
            p.dialog->OnCommand(1001, ui::EN_CHANGE);
            p.dialog->OnCommand(1051, ui::BN_CLICKED); // "v": one place down
            EXPECT_FALSE(ui::IsWindowEnabled(p.dialog->GetDlgItem(1048)) && ui::GetItemCount(list) == 0);
            ui::SetDlgItemText(w, 23008, "3");
            return c.answer;
        });
        ASSERT_EQ(kOk, table->Properties(nullptr, 0, nullptr));
        ui::PromptService::setResponder(nullptr);
        EXPECT_EQ(std::vector<std::string>{"Grating"}, offered);
        auto& entry = *Param<std::vector<std::string>>(table, "Entry", PARAM_STRING | PARAM_ARRAY);
        auto& trad = *Param<std::vector<std::string>>(table, "Trad", PARAM_STRING | PARAM_ARRAY);
        if (!c.kept) {
            EXPECT_EQ(before, print);
            EXPECT_TRUE(entry.empty());
            EXPECT_EQ(2u, *Param<std::uint32_t>(table, "Column", PARAM_UINT32));
            continue;
        }
        ASSERT_EQ(11u, print.size());
        EXPECT_EQ("Exposition", print[0]);
        EXPECT_EQ("Grating", print[1]);
        EXPECT_EQ(std::vector<std::string>{"Grating"}, entry);
        EXPECT_EQ(std::vector<std::string>{"Grating (l/mm)"}, trad);
        EXPECT_EQ(3u, *Param<std::uint32_t>(table, "Column", PARAM_UINT32));
    }
}

TEST_F(ReportTest, ImageItemShowsBmpAndJpegFilesAndThePathOfAnUnreadableOne) {
    auto* image = Make<IQorDraw>("Draw.Image");
    ASSERT_NE(nullptr, image);
    auto* name = Param<std::string>(image, "FileName", PARAM_STRING);
    // the default picture is looked for in the program folder
    EXPECT_EQ(os::JoinPath(os::ProgramFolder(), "logo.bmp"), *name);
    const std::string dir = Tree().Path("pictures");
    fs::create_directories(dir);
    const std::string bmp = dir + "/red.bmp", ppm = dir + "/green.ppm", jpg = dir + "/green.jpg";
    const std::string make = Python() +
                             " -c \"from PIL import Image; Image.new('RGB', (40, 20), (220, 20, 30)).save('" +
                             bmp + "'); Image.new('RGB', (40, 20), (20, 200, 40)).save('" + ppm + "')\" 2>&1";
    Shell(make);
    if (!fs::exists(bmp) || !Have("cjpeg")) GTEST_SKIP() << "the imaging library or cjpeg is missing";
    Shell("cjpeg -quality 95 -outfile '" + jpg + "' '" + ppm + "'");
    ASSERT_TRUE(fs::exists(jpg));
    struct Case {
        std::string file;
        COLORREF colour;
    } cases[] = {{bmp, 0x1E14DC}, {jpg, 0x28C814}};
    for (const auto& c : cases) {
        *name = c.file; // a changed name loads the new picture
        HResult hr = kFail;
        const ui::Bitmap b = Draw(image, 300, 120, &hr);
        EXPECT_EQ(kOk, hr) << c.file;
        const COLORREF got = b.pixel(150, 60);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(int((c.colour >> (8 * ch)) & 0xFF), int((got >> (8 * ch)) & 0xFF), 6) << c.file;
        EXPECT_EQ(got, b.pixel(20, 20)); // stretched over the whole rectangle
    }
    // an unreadable file: its name instead (the same from any folder), and a failure
    *name = dir + "/broken.bmp";
    std::ofstream(*name) << "not a picture";
    HResult hr = kOk;
    const ui::Bitmap b = Draw(image, 300, 120, &hr);
    EXPECT_EQ(kFail, hr);
    EXPECT_GT(Dark(b, 10, 40, 290, 80), 20);
    EXPECT_EQ(0u, b.pixel(150, 20) ^ 0xFFFFFFu);
    *name = "c:\\elsewhere\\broken.bmp";
    const ui::Bitmap other = Draw(image, 300, 120, &hr);
    EXPECT_EQ(kFail, hr);
    EXPECT_EQ(b.image(), other.image());
    // the picture the default page names ships in the program folder
    *name = std::string(std::getenv("QOR_BIN")) + "/logo.bmp";
    const ui::Bitmap logo = Draw(image, 240, 80, &hr);
    EXPECT_EQ(kOk, hr);
    int inked = 0; // blue ink of the spectrum and the name
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 240; ++x) {
            const COLORREF c = logo.pixel(x, y);
            inked += int((c >> 16) & 0xFF) > int(c & 0xFF) + 60;
        }
    EXPECT_GT(inked, 500);
}

// ---- page --------------------------------------------------------------------------------------

TEST_F(ReportTest, NewPageShowsFourItemsAndAnchoredItemsKeepTheirMargins) {
    QWidget* view = nullptr;
    IQorWidget* page = Page(&view);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ((std::vector<std::string>{"Draw.Graph", "Draw.Param", "Draw.Image", "Draw.Header"}),
              Children(page));
    QImage shot = view->grab().toImage();
    Save(shot, "report_page.png");
    // 96 pixels per inch: the header runs from 100 to 9900 (9 to 950 pixels), not to its stored 10900
    // select it, then pull its bottom handle (at the middle of the adjusted edge) down by 20 pixels
    Click(view, QPoint(500, 20));
    Drag(view, QPoint(480, 38), QPoint(480, 58));
    // its top-left handle and its middle do nothing
    Drag(view, QPoint(9, 9), QPoint(60, 60));
    Drag(view, QPoint(300, 25), QPoint(350, 80));
    ASSERT_EQ(kOk, page->Command(57603));
    const Record16 header = Positions(page)[3];
    EXPECT_EQ(58 * 1000 / 96, header.v[3]);
    EXPECT_EQ(950 * 1000 / 96, header.v[2]);
    EXPECT_EQ(9 * 1000 / 96, header.v[1]);
    // a free item moves with its middle
    const Record16 image = Positions(page)[2];
    const QPoint middle((image.v[0] + image.v[2]) / 2 * 96 / 1000, (image.v[1] + image.v[3]) / 2 * 96 / 1000);
    Click(view, middle);
    Drag(view, middle, middle + QPoint(-96, 0)); // one inch to the left
    ASSERT_EQ(kOk, page->Command(57603));
    EXPECT_NEAR(image.v[0] - 1000, Positions(page)[2].v[0], 12);
    // "Cut" on the last item: the one before it becomes current (its properties: the file prompt)
    Click(view, QPoint(500, 20));
    Menu(view, 57635);
    ASSERT_EQ(kOk, page->Command(57603));
    EXPECT_EQ((std::vector<std::string>{"Draw.Graph", "Draw.Param", "Draw.Image"}), Children(page));
    int filePrompts = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        filePrompts += p.kind == ui::Prompt::FileOpen;
        return ui::IDCANCEL;
    });
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &dbl);
    EXPECT_EQ(1, filePrompts);
}

TEST_F(ReportTest, FooterIsResizedOnlyAtItsTopEdge) {
    auto* page = Make<IQorWidget>("Widget.Page");
    Children(page) = {"Draw.Footer"};
    Record16 r;
    r.v[0] = 2000, r.v[1] = 1000, r.v[2] = 3000, r.v[3] = 1400; // stored anywhere: drawn at the bottom
    Positions(page) = {r};
    host_ = std::make_unique<QWidget>();
    host_->resize(1200, 900);
    host_->show();
    WindowHandle w = nullptr;
    Rect none{0, 0, 0, 0};
    ASSERT_EQ(kOk, page->Create(ui::toHandle(host_.get()), &w, &none, 0, pending_, 0, 0, 0));
    QWidget* view = ui::toWidget(w);
    ASSERT_NE(nullptr, view);
    // adjusted: 100..9900 wide, 7500..7900 high: pixels 9..950 x 720..758
    Drag(view, QPoint(479, 758), QPoint(479, 700)); // the bottom handle: nothing
    Drag(view, QPoint(9, 720), QPoint(40, 600));    // a corner: nothing
    Drag(view, QPoint(300, 740), QPoint(300, 500)); // the middle: it cannot move
    ASSERT_EQ(kOk, page->Command(57603));
    EXPECT_EQ(1000, Positions(page)[0].v[1]);
    EXPECT_EQ(1400, Positions(page)[0].v[3]);
    Drag(view, QPoint(479, 720), QPoint(479, 700)); // the top handle
    ASSERT_EQ(kOk, page->Command(57603));
    EXPECT_EQ(700 * 1000 / 96, Positions(page)[0].v[1]);
    EXPECT_EQ(758 * 1000 / 96, Positions(page)[0].v[3]);
}

TEST_F(ReportTest, PaperZoomAndListsFromTheParametersAreChecked) {
    // "Sizes" 8268 wide at 96 pixels per inch is stored back as 8260 (793 pixels)
    auto* page = Make<IQorWidget>("Widget.Page");
    auto* sizes = Param<std::uint32_t>(page, "Sizes", PARAM_UINT32);
    sizes[0] = 8268, sizes[1] = 11693;
    // a list that names other kinds and lacks a rectangle: only page items, a default rectangle
    Children(page) = {"Draw.Text", "Painter.Zoom", "Commander.Print", "Draw.Figure"};
    Positions(page).resize(1);
    *Param<double>(page, "Zoom", PARAM_DOUBLE) = 0;
    WindowHandle w = nullptr;
    Rect r{0, 0, 0, 0};
    ASSERT_EQ(kOk, page->Create(nullptr, &w, &r, 0, nullptr, 0, 0, 0));
    ASSERT_EQ(kOk, page->Command(57603));
    EXPECT_EQ(8260u, sizes[0]);
    EXPECT_EQ((std::vector<std::string>{"Draw.Text", "Draw.Figure"}), Children(page));
    ASSERT_EQ(2u, Positions(page).size());
    EXPECT_EQ(1000, Positions(page)[1].v[0]);
    EXPECT_EQ(3000, Positions(page)[1].v[2]);
    EXPECT_EQ(1.0, *Param<double>(page, "Zoom", PARAM_DOUBLE));
    IQorObject* none = nullptr;
    EXPECT_TRUE(Failed(K().LookupObject("Painter.Zoom", nullptr, nullptr, &none, page, nullptr)));
    EXPECT_TRUE(Failed(K().LookupObject("Commander.Print", nullptr, nullptr, &none, page, nullptr)));
    // a paper without size is refused
    auto* other = Make<IQorWidget>("Widget.Page");
    auto* zero = Param<std::uint32_t>(other, "Sizes", PARAM_UINT32);
    zero[0] = 0, zero[1] = 8000;
    ASSERT_EQ(kOk, other->Create(nullptr, &w, &r, 0, nullptr, 0, 0, 0));
    ASSERT_EQ(kOk, other->Command(57603));
    EXPECT_EQ(10000u, zero[0]); // the default paper instead
}

TEST_F(ReportTest, ZoomMenuFitsThePageAndMarksAutoFit) {
    QWidget* view = nullptr;
    IQorWidget* page = Page(&view);
    ASSERT_NE(nullptr, view);
    std::vector<int> checked;
    Menu(view, 0, &checked);
    EXPECT_EQ(std::vector<int>{32802}, checked); // 100 %
    Menu(view, 32805);                           // "Auto fit": zoom 0.1
    checked.clear();
    Menu(view, 32771, &checked); // and "Black&&White"
    EXPECT_EQ(std::vector<int>{32805}, checked);
    checked.clear();
    Menu(view, 0, &checked);
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ((std::vector<int>{32771, 32805}), checked);
    ASSERT_EQ(kOk, page->Command(57603));
    EXPECT_EQ(3u, *Param<std::uint32_t>(page, "Mode", PARAM_UINT32)); // fit and black and white
    // "Format": the paper size in thousandths of an inch; "Turn" swaps it; a size of 0 is refused
    struct Case {
        const char* width;
        const char* height;
        int command;
        std::uint32_t w, h;
    } cases[] = {{"8500", "11000", 32808, 8500, 11000},
                 {"", "", 32811, 11000, 8500},
                 {"0", "9000", 32808, 11000, 8500}};
    auto* sizes = Param<std::uint32_t>(page, "Sizes", PARAM_UINT32);
    for (const auto& c : cases) {
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind == ui::Prompt::PopupMenu) return c.command;
            if (p.kind == ui::Prompt::MessageBox) return ui::IDOK; // the range message
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 1546) return ui::IDCANCEL;
            ui::SetDlgItemText(p.dialog->window(), 1001, c.width);
            ui::SetDlgItemText(p.dialog->window(), 1002, c.height);
            return ui::IDOK;
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view, &e);
        ui::PromptService::setResponder(nullptr);
        ASSERT_EQ(kOk, page->Command(57603));
        EXPECT_EQ(c.w, sizes[0]) << c.width;
        EXPECT_EQ(c.h, sizes[1]) << c.width;
    }
    // the fitted page fills the host's width or height
    const QImage shot = view->grab().toImage();
    EXPECT_GT(shot.width(), 0);
}

// ---- designer and commanders -------------------------------------------------------------------

TEST_F(ReportTest, DesignerPaletteArmsItemsAndTemplatesRoundTrip) {
    auto* print = Make<IQorCommander>("Commander.Print");
    ASSERT_NE(nullptr, print);
    const std::string templates = Tree().Path("data/Templates");
    const std::string first = Tree().Path("data/Templates/first.ini");
    const std::string again = Tree().Path("data/Templates/again.ini");
    std::string saved = first;
    std::vector<std::string> palette;
    bool placed = false;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::FileSave || p.kind == ui::Prompt::FileOpen) {
            p.path = saved;
            return ui::IDOK;
        }
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 23001) return ui::IDCANCEL;
        QWidget* w = p.dialog->window();
        for (int id = 5; id < 20; ++id)
            if (auto* b = qobject_cast<QPushButton*>(ui::GetDlgItem(w, id)))
                palette.push_back(b->text().toStdString());
        // Graph arms "Draw.Graph": the next rubber band places it
        p.dialog->OnCommand(9, ui::BN_CLICKED);
        auto* scroll = w->findChild<QScrollArea*>();
        QWidget* view = scroll ? scroll->widget() : nullptr;
        if (!view) return ui::IDCANCEL;
        const QSize old = w->size();
        w->resize(900, 700); // the page view follows the designer's size (not shown: the event by hand)
        QResizeEvent resized(QSize(900, 700), old);
        QApplication::sendEvent(w, &resized);
        EXPECT_EQ(900 - 8, scroll->width());
        Drag(view, QPoint(100, 300), QPoint(300, 400));
        Drag(view, QPoint(400, 300), QPoint(500, 400)); // nothing armed any more: selects or misses
        // a placed text with a text of its own
        p.dialog->OnCommand(7, ui::BN_CLICKED);
        Drag(view, QPoint(100, 450), QPoint(300, 500));
        IQorObject* text = nullptr;
        if (Succeeded(K().LookupObject("Draw.Text", nullptr, nullptr, &text, nullptr, nullptr)) && text)
            *Param<std::string>(text, "Text", PARAM_STRING) = "Sample 17";
        p.dialog->OnCommand(4, ui::BN_CLICKED); // Save
        // a figure placed after the save goes again when the template is loaded
        p.dialog->OnCommand(10, ui::BN_CLICKED);
        Drag(view, QPoint(600, 300), QPoint(700, 400));
        p.dialog->OnCommand(3, ui::BN_CLICKED); // Load
        // saved again as loaded: the same template, every item's every parameter
        saved = again;
        p.dialog->OnCommand(4, ui::BN_CLICKED);
        saved = first;
        placed = true;
        return ui::IDOK;
    });
    ASSERT_EQ(kOk, print->OnCommand(57605, nullptr));
    ui::PromptService::setResponder(nullptr);
    Idle();
    EXPECT_TRUE(placed);
    EXPECT_EQ((std::vector<std::string>{"Header", "Footer", "Text", "Image", "Graph", "Figure", "Param"}),
              palette);
    ASSERT_TRUE(fs::exists(saved)) << saved;
    EXPECT_TRUE(fs::is_directory(templates));
    // the template is an ini file that others can read
    const std::string sections =
        Shell(Python() +
              " -c \"import configparser; c = configparser.ConfigParser(strict=False, interpolation=None); "
              "c.read('" +
              saved + "'); print(' '.join(c.sections()))\" 2>&1");
    EXPECT_NE(std::string::npos, sections.find("Widget.Page")) << sections;
    EXPECT_NE(std::string::npos, sections.find("Draw.Header")) << sections;
    // every listed item has its section, the placed text too
    // (a graph has no parameters of its own, so no section)
    for (const char* item : {"Draw.Param(0)", "Draw.Image(0)", "Draw.Header(0)", "Draw.Text(0)"})
        EXPECT_NE(std::string::npos, sections.find("Widget.Page(0)." + std::string(item)))
            << item << sections;
    EXPECT_EQ("Sample 17", os::profile::ReadString(first, "Widget.Page(0).Draw.Text(0)", "Text", ""));
    EXPECT_EQ(ReadText(first), ReadText(again));
    // OK committed the page as loaded: the next page has the placed graph and text as its last items
    IQorObject* placedFigure = nullptr;
    EXPECT_TRUE(Failed(K().LookupObject("Draw.Figure", nullptr, nullptr, &placedFigure, nullptr, nullptr)));
    auto* next = Make<IQorWidget>("Widget.Page");
    EXPECT_EQ((std::vector<std::string>{"Draw.Graph", "Draw.Param", "Draw.Image", "Draw.Header", "Draw.Graph",
                                        "Draw.Text"}),
              Children(next));
    ASSERT_EQ(6u, Positions(next).size());
    EXPECT_EQ(100 * 1000 / 96, Positions(next)[4].v[0]);
    EXPECT_EQ(400 * 1000 / 96, Positions(next)[4].v[3]);
    // the palette of the report commander, by index
    auto* report = Make<IQorCommander>("Commander.Report");
    const char* name = nullptr;
    ASSERT_EQ(kOk, report->OnCommand(4, &name));
    EXPECT_STREQ("Draw.Graph", name);
    EXPECT_TRUE(Failed(report->OnCommand(7, &name)));
    BitmapHandle bitmap = nullptr;
    const char* text = nullptr;
    EXPECT_EQ(kOk, report->GetItem(6, "PageTemplate", &text, nullptr, 0, &bitmap));
    EXPECT_STREQ("Param", text);
    ASSERT_NE(nullptr, bitmap);
    EXPECT_FALSE(static_cast<ui::Bitmap*>(bitmap)->isNull());
    EXPECT_TRUE(Failed(report->GetItem(7, "PageTemplate", &text, nullptr, 0, &bitmap)));
}

// The layout audit of the designer as the print commander opens it: the palette of every page
// item along the top, the page below it, Load, Save, OK and Cancel laid out at the bottom.
TEST_F(ReportTest, DesignerFitsItsTexts) {
    auto* print = Make<IQorCommander>("Commander.Print");
    ASSERT_NE(nullptr, print);
    ui::audit::LayoutAudit audit("report");
    audit.Modal("23001", 23001, [&] { EXPECT_EQ(kOk, print->OnCommand(57605, nullptr)); });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// The layout audit of the page items' windows: a shape item's properties, the parameter table's
// (over a parameter table of long names) and the page's format from its context menu.
TEST_F(ReportTest, ItemWindowsFitTheirTexts) {
    IQorObject* data = MakeData({10});
    K().SetActiveObject(data, 0);
    IQorObject* t = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Table", "Param", &t, data, nullptr, nullptr, nullptr, nullptr));
    for (const char* row : {"Grating", "Laser wavelength", "Objective magnification"}) {
        const char* value = "1800";
        static_cast<IQorTable*>(t)->SetCell(row, nullptr, "Value", nullptr, &value, CELL_TEXT);
    }
    ui::audit::LayoutAudit audit("report", {});
    audit.Modal("23000", 23000, [&] {
        auto* text = Make<IQorDraw>("Draw.Text");
        ASSERT_NE(nullptr, text);
        static_cast<IQorObject*>(text)->Properties(nullptr, 0, nullptr);
    });
    audit.Modal("1045", 1045, [&] {
        auto* table = Make<IQorDraw>("Draw.Param");
        ASSERT_NE(nullptr, table);
        static_cast<IQorObject*>(table)->Properties(nullptr, 0, nullptr);
    });
    audit.Window("1546", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget* view = nullptr;
        Page(&view);
        ASSERT_NE(nullptr, view);
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind == ui::Prompt::PopupMenu) return 32808;
            if (p.kind == ui::Prompt::ModalDialog && p.dialogId == 1546) check(p.dialog->window());
            return ui::IDCANCEL;
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view, &e);
        ui::PromptService::setResponder(nullptr);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// Cancel leaves the report as the designer found it, whatever was saved or loaded as a template
// meanwhile; the template holds what the page showed when it was saved.
TEST_F(ReportTest, DesignerCancelLeavesTheReportAsItWas) {
    auto* print = Make<IQorCommander>("Commander.Print");
    ASSERT_NE(nullptr, print);
    std::vector<std::string> children;
    std::vector<Record16> positions;
    {
        auto* page = Make<IQorWidget>("Widget.Page");
        ASSERT_NE(nullptr, page);
        children = Children(page);
        positions = Positions(page);
        K().DestroyObject(page);
        Idle();
    }
    const auto same = [](const std::vector<Record16>& a, const std::vector<Record16>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return std::equal(std::begin(x.v), std::end(x.v), std::begin(y.v));
               });
    };
    const struct {
        const char* what;
        bool load; // the saved template loaded again before the Cancel
    } cases[] = {{"save, cancel", false}, {"save, load, cancel", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Tree().Path(std::string("data/Templates/") + (c.load ? "b" : "a") + ".ini");
        bool shown = false;
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind == ui::Prompt::FileSave || p.kind == ui::Prompt::FileOpen) {
                p.path = file;
                return ui::IDOK;
            }
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 23001) return ui::IDCANCEL;
            auto* scroll = p.dialog->window()->findChild<QScrollArea*>();
            QWidget* view = scroll ? scroll->widget() : nullptr;
            if (!view) return ui::IDCANCEL;
            shown = true;
            p.dialog->OnCommand(7, ui::BN_CLICKED); // a text, placed and given a text of its own
            Drag(view, QPoint(100, 450), QPoint(300, 500));
            IQorObject* text = nullptr;
            if (Succeeded(K().LookupObject("Draw.Text", nullptr, nullptr, &text, nullptr, nullptr)) && text)
                *Param<std::string>(text, "Text", PARAM_STRING) = "Sample 17";
            p.dialog->OnCommand(4, ui::BN_CLICKED); // Save
            if (c.load) p.dialog->OnCommand(3, ui::BN_CLICKED);
            return ui::IDCANCEL;
        });
        ASSERT_EQ(kOk, print->OnCommand(57605, nullptr));
        ui::PromptService::setResponder(nullptr);
        Idle();
        ASSERT_TRUE(shown);
        // the template: the page as shown at the save, the placed text in it
        EXPECT_EQ("5", os::profile::ReadString(file, "Widget.Page(0)", "ChildrenArraySize", ""));
        EXPECT_EQ("Draw.Text", os::profile::ReadString(file, "Widget.Page(0)", "Children[4]", ""));
        EXPECT_EQ("Sample 17", os::profile::ReadString(file, "Widget.Page(0).Draw.Text(0)", "Text", ""));
        // the report: as before the designer opened
        auto* next = Make<IQorWidget>("Widget.Page");
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(children, Children(next));
        EXPECT_TRUE(same(positions, Positions(next)));
        K().DestroyObject(next);
        Idle();
    }
}

class CmdUi : public ICmdUi {
public:
    int enabled = -1;
    void Enable(bool on) override { enabled = on; }
    void SetCheck(int) override {}
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return 0; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return nullptr; }
    WindowHandle GetControl() const override { return nullptr; }
};

TEST_F(ReportTest, PrintCommanderPrintsOnTheUiThreadInTheOrientationOfThePaper) {
    if (!Have("pdfinfo")) GTEST_SKIP() << "pdfinfo is missing";
    // a command from another thread waits for the user-interface thread's idle poll, also
    // before that thread ever asked for a command state
    {
        auto* fresh = Make<IQorCommander>("Commander.Print");
        ASSERT_NE(nullptr, fresh);
        int prints = 0;
        std::thread::id on;
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            prints += p.kind == ui::Prompt::Print;
            on = std::this_thread::get_id();
            return ui::IDCANCEL;
        });
        Make<IQorWidget>("Widget.Page");
        std::thread worker([&] { EXPECT_EQ(kOk, fresh->OnCommand(57607, nullptr)); });
        worker.join();
        EXPECT_EQ(0, prints);
        std::int32_t state = 0;
        fresh->OnUpdateCommand(-1, nullptr, &state);
        EXPECT_EQ(1, prints);
        EXPECT_EQ(std::this_thread::get_id(), on);
        ui::PromptService::setResponder(nullptr);
        Idle();
    }
    auto* print = Make<IQorCommander>("Commander.Print");
    ASSERT_NE(nullptr, print);
    // only page setup is enabled here
    CmdUi setup, other;
    EXPECT_EQ(kOk, print->OnUpdateCommand(57605, &setup, nullptr));
    EXPECT_EQ(1, setup.enabled);
    EXPECT_TRUE(Failed(print->OnUpdateCommand(57607, &other, nullptr)));
    EXPECT_EQ(-1, other.enabled);
    EXPECT_TRUE(Failed(print->OnCommand(57608, nullptr)));
    WindowHandle none = nullptr;
    EXPECT_TRUE(Failed(print->CreateWidget(0, "MainWindow", nullptr, &none)));

    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::thread::id> printedOn;
    std::string target;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::Print) return ui::IDOK;
        printedOn.push_back(std::this_thread::get_id());
        p.path = target;
        return ui::IDOK;
    });
    struct Case {
        std::uint32_t w, h;
        const char* orientation;
        bool fromWorker;
    } cases[] = {{10000, 8000, "landscape", false}, {8000, 10000, "portrait", true}};
    int n = 0;
    for (const auto& c : cases) {
        target = Tree().Path("report" + std::to_string(n++) + ".pdf");
        auto* page = Make<IQorWidget>("Widget.Page");
        auto* sizes = Param<std::uint32_t>(page, "Sizes", PARAM_UINT32);
        sizes[0] = c.w, sizes[1] = c.h;
        printedOn.clear();
        if (c.fromWorker) {
            std::thread worker([&] { EXPECT_EQ(kOk, print->OnCommand(57607, nullptr)); });
            worker.join();
            EXPECT_TRUE(printedOn.empty()); // waits for the next idle poll
            EXPECT_FALSE(fs::exists(target));
            std::int32_t state = 0;
            print->OnUpdateCommand(-1, nullptr, &state);
        } else {
            ASSERT_EQ(kOk, print->OnCommand(57607, nullptr));
        }
        ASSERT_EQ(1u, printedOn.size()) << c.orientation;
        EXPECT_EQ(ui, printedOn[0]);
        ASSERT_TRUE(fs::exists(target)) << c.orientation;
        const std::string info = Shell("pdfinfo '" + target + "'");
        const std::size_t at = info.find("Page size:");
        ASSERT_NE(std::string::npos, at) << info;
        double pw = 0, ph = 0;
        std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &pw, &ph);
        EXPECT_EQ(std::string(c.orientation) == "landscape", pw > ph) << info;
        // the page that printed is gone
        Idle();
        IQorObject* left = nullptr;
        EXPECT_TRUE(Failed(K().LookupObject("Widget.Page", nullptr, nullptr, &left, nullptr, nullptr)));
    }
    if (Have("pdftoppm")) {
        const std::string out = sim::TestOutputPath("report_print");
        if (!out.empty())
            Shell("pdftoppm -png -r 40 -singlefile '" + Tree().Path("report0.pdf") + "' '" + out + "'");
    }
    // a print that fails is reported and leaves no file
    target = Tree().Path("missing/folder/report.pdf");
    std::vector<std::string> reported;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) reported.push_back(p.text);
        p.path = target;
        return ui::IDOK;
    });
    Make<IQorWidget>("Widget.Page");
    ASSERT_EQ(kOk, print->OnCommand(57607, nullptr));
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ("Printing failed: Report", reported[0]);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(Tree().Path("missing")));
}

TEST_F(ReportTest, SkipPrefixNamesThePrintJobAfterTheColon) {
    struct Case {
        const char* title;
        const char* job;
    } cases[] = {
        {"Spectra : sample 12", " sample 12"},
        {"Spectra:abc", "abc"},
        {"Spectra:ab", "Spectra:ab"},
        {":sample", ":sample"},
        {"No prefix", "No prefix"},
    };
    for (const auto& c : cases) {
        QWidget* view = nullptr;
        IQorWidget* page = Page(&view);
        host_->setWindowTitle(c.title);
        *Param<std::uint32_t>(page, "Mode", PARAM_UINT32) = 0;
        Menu(view, 32772); // "Skip prefix"
        std::string job;
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind == ui::Prompt::Print) job = p.caption;
            return ui::IDCANCEL;
        });
        ASSERT_EQ(kOk, page->Command(57607));
        ui::PromptService::setResponder(nullptr);
        EXPECT_EQ(c.job, job) << c.title;
    }
}

} // namespace
