// "Commander.Area" of the real module: its panes follow the active area, its buttons and
// commands change the area, and its two dialogs ("Format and Scale", "Colors") are driven by
// control id through scripted prompt answers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/kernel/host_kernel.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "support/display_support.h"

using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

// Fixture that runs the tests against the commander found in a started kernel. Panes are created
// through Widget inside the plain host window bars_, an area is made active, and Refresh brings
// the panes up to date before a test reads their buttons or grabs their pictures. Most tests keep
// raw pointers from Param into an area's own parameter memory, so a value written there is the
// area's setting and a change made by the commander can be read back through the same pointer.
class CommanderTest : public KernelTest {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_commander"); }
    CommanderTest()
        : KernelTest("qor-commander", {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"}) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Commander.Area", nullptr, &o, nullptr, nullptr));
        commander_ = static_cast<IQorCommander*>(o);
        // The host is a bare top-level widget, shown at once because a child can only become
        // visible inside a shown parent. The tests that check isVisible on a pane depend on this.
        bars_ = std::make_unique<QWidget>();
        bars_->resize(200, 600);
        bars_->show();
    }
    // The responder is static state of PromptService and captures locals of the test body by
    // reference. It is cleared here so that it cannot outlive them into the next test.
    ~CommanderTest() override { ui::PromptService::setResponder(nullptr); }

    // Builds a 201-point curve with a Gaussian peak of height 1000 on a baseline of 100. The axis
    // runs from 100 to 1100, so one sample is 5 units wide and the peak index is (centre - 100) /
    // 5: the default 520 gives sample 84. Six samples away, at axis value 550, the curve has
    // dropped to 100 + 1000/e, about 468.
    IQorDataMatrix* Spectrum(double centre = 520) {
        IQorDataMatrix* d = MakeData({201});
        std::vector<float> v(201);
        for (int i = 0; i < 201; ++i)
            v[std::size_t(i)] = float(100 + 1000 * std::exp(-std::pow((i - (centre - 100) / 5) / 6.0, 2)));
        d->SetBlock(0, v.data(), 201, 0, 8);
        const double lo = 100, hi = 1100;
        d->SetAxisRange(0, &lo, &hi, 0, 9);
        return d;
    }
    // Builds a 16 x 16 image, written row by row, in which each value from 0 to 255 occurs once:
    // row 2, column 3 holds 35.
    IQorDataMatrix* Image() {
        IQorDataMatrix* d = MakeData({16, 16});
        std::vector<float> v(16);
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c)
                v[std::size_t(c)] = float(r * 16 + c);
            d->SetBlock(r, v.data(), 16, 0, 8);
        }
        return d;
    }
    // The parent is whatever bars_ holds at the time of the call. EXPECT does not stop the test
    // when creation fails, so the tests check the returned pointer themselves before using it.
    QWidget* Widget(std::int32_t index, const char* container) {
        WindowHandle w = nullptr;
        EXPECT_EQ(kOk, commander_->CreateWidget(index, container, ui::toHandle(bars_.get()), &w));
        return ui::toWidget(w);
    }
    // Drives the update by hand, as no idle loop runs here. Call it after changing the active area
    // or its flags and before looking at a pane.
    void Refresh() { commander_->OnUpdateCommand(-1, nullptr, nullptr); }
    std::vector<QPushButton*> Buttons(QWidget* pane) {
        std::vector<QPushButton*> out;
        // isVisibleTo asks whether the button would show if the pane did, so the result does not
        // depend on the pane being on screen, while buttons hidden within it are left out. The
        // order is that of GetChildren, and the geometry checks rely on it.
        for (QWidget* c : ui::GetChildren(pane))
            if (auto* b = qobject_cast<QPushButton*>(c); b && b->isVisibleTo(pane)) out.push_back(b);
        return out;
    }
    // Returns the area's own list, not a copy. An index into it holds only while the area keeps
    // the same painters.
    std::vector<IQorObject*>& Children(IQorObject* area) {
        return *Param<std::vector<IQorObject*>>(area, "Children", PARAM_OBJECT_LIST | PARAM_ARRAY);
    }
    // Gives the position of the first child with exactly this name, or -1. The same number is what
    // the area's "Active" parameter stores, so callers that index with it first assert that it is
    // not negative.
    int PainterIndex(IQorObject* area, const char* name) {
        auto& c = Children(area);
        for (std::size_t i = 0; i < c.size(); ++i) {
            // Reset on each turn, so that a child without a name cannot be matched by the name of
            // the one before it.
            const char* n = nullptr;
            K().GetObjectInfo(c[i], nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (n && std::string(n) == name) return int(i);
        }
        return -1;
    }
    // Sends a press and a release at the centre of the widget. sendEvent delivers directly, so the
    // button's handler has run when this returns and no event loop is needed. Modifiers go into
    // both events, because a Qt button reports its click on the release.
    static void Click(QWidget* w, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF p(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          mods);
        QApplication::sendEvent(w, &press);
        // The last but one argument is the set of buttons still held after the event, hence
        // NoButton for a release.
        QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            mods);
        QApplication::sendEvent(w, &release);
    }
    // Packs a pixel as 0x00BBGGRR with red in the lowest byte, the reverse of QRgb. A blue of 200
    // therefore reads 0xC80000 and a pure red 0x0000FF.
    static COLORREF Pixel(const QImage& img, int x, int y) {
        const QRgb c = img.pixel(x, y);
        return COLORREF(qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16));
    }

    IQorCommander* commander_ = nullptr;
    std::unique_ptr<QWidget> bars_;
};

TEST_F(CommanderTest, ToolPaneFollowsTheActiveAreaAndItsButtonsPickTools) {
    QWidget* pane = Widget(0, "ToolPaneBar");
    QWidget* graph = Widget(0, "DataPaneBar");
    ASSERT_TRUE(pane && graph);
    WindowHandle none = nullptr;
    // The index and the container name together choose the pane, and a pair that names none must
    // be refused rather than answered with a default pane.
    EXPECT_TRUE(Failed(commander_->CreateWidget(1, "toolpanebar", ui::toHandle(bars_.get()), &none)));
    EXPECT_TRUE(Failed(commander_->CreateWidget(2, "DataPaneBar", ui::toHandle(bars_.get()), &none)));
    // without an active area: no tools, the graph-mode bar hidden
    Refresh();
    EXPECT_TRUE(Buttons(pane).empty());
    EXPECT_FALSE(graph->isVisible());

    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(), "DataMatrix"));
    K().SetActiveArea(area);
    Refresh();
    EXPECT_TRUE(graph->isVisible());
    const auto buttons = Buttons(pane);
    ASSERT_GE(buttons.size(), 3u);
    // one button per painter picture, the last painter first, 20 x 20 at y = 22 j
    for (std::size_t j = 0; j < buttons.size(); ++j) {
        // The buttons stand in one column, centred and moved one pixel to the right. Button 2, for
        // example, lies at y = 44 and has control id 3, as ids count from 1.
        EXPECT_EQ(QRect((pane->width() - 20) / 2 + 1, int(22 * j), 20, 20), buttons[j]->geometry()) << j;
        EXPECT_EQ(int(j) + 1, ui::GetDlgCtrlID(buttons[j]));
    }
    // The pane shrinks or grows to its tools: three buttons give a height of 68.
    EXPECT_EQ(22 * int(buttons.size()) + 2, pane->height());
    EXPECT_EQ("Zoom Ctrl+M",
              buttons[std::size_t(std::find_if(buttons.begin(), buttons.end(),
                                               [](QPushButton* b) { return b->toolTip() == "Zoom Ctrl+M"; }) -
                                  buttons.begin())]
                  ->text()
                  .toStdString());
    // a click on the pointer's button makes that painter active
    const int pointer = PainterIndex(area, "Painter.Pointer");
    ASSERT_GE(pointer, 0);
    auto* active = Param<std::uint32_t>(area, "Active", PARAM_UINT32);
    *active = 0;
    // Active was set to 0 first so that the click has to write it. The order of the buttons is the
    // reverse of the painters, which puts the last painter at the top.
    Click(buttons[0]); // the last painter: the pointer
    EXPECT_EQ(std::uint32_t(pointer), *active);
    // command 3 picks the zoom tool, and again the first tool
    ASSERT_EQ(kOk, commander_->OnCommand(3, nullptr));
    EXPECT_EQ(std::uint32_t(PainterIndex(area, "Painter.Zoom")), *active);
    Refresh();
    ASSERT_EQ(kOk, commander_->OnCommand(3, nullptr));
    EXPECT_EQ(std::uint32_t(Children(area).size() - 1), *active); // the first button: the last painter
    // an unchanged area is not built again
    auto* self = static_cast<QObject*>(pane);
    // findChildren also counts hidden and nested buttons, so it notices old buttons left behind by
    // a rebuild. The comparison of pointers below it notices a rebuild that happens to end with
    // the same count.
    const auto before = self->findChildren<QPushButton*>().size();
    for (int i = 0; i < 3; ++i)
        Refresh();
    EXPECT_EQ(before, self->findChildren<QPushButton*>().size());
    EXPECT_EQ(buttons, Buttons(pane));
    // GetBars hands out the tool pane and the data strip
    QWidget* strip = Widget(1, "DataPaneBar");
    WindowHandle tool = nullptr, data = nullptr;
    // The two results come back through addresses packed into Word arguments. The data handle must
    // be the strip of index 1, not the graph-mode bar, which shares its container name.
    EXPECT_EQ(kOk, commander_->Exec("GetBars", 0, Word(&tool), Word(&data)));
    EXPECT_EQ(ui::toHandle(pane), tool);
    EXPECT_EQ(ui::toHandle(strip), data);
}

// The kernel again, with a painter module that has two tool-pane pictures.
class TwinCommanderTest : public CommanderTest {
protected:
    // The base constructor has already started a kernel and taken commander_ from it. The module
    // is copied while no kernel runs, so that Start finds it in place, and the commander is looked
    // up again because the old pointer belongs to the stopped kernel.
    TwinCommanderTest() {
        StopKernel();
        Tree().Copy(std::string(QOR_TWIN_DIR) + "/QorTwinPainter.so", "PlugIns/Basic/QorTwinPainter.so");
        Start();
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Commander.Area", nullptr, &o, nullptr, nullptr));
        commander_ = static_cast<IQorCommander*>(o);
    }
};

TEST_F(TwinCommanderTest, TwoPicturesOfOnePainterGiveTwoButtonsOfItsModes) {
    QWidget* pane = Widget(0, "ToolPaneBar");
    ASSERT_NE(nullptr, pane);
    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(), "DataMatrix"));
    K().SetActiveArea(area);
    Refresh();
    const int twin = PainterIndex(area, "Painter.Twin");
    ASSERT_GE(twin, 0);
    // picture 0 under the cut name "ToolPane.Painter.Icon0", picture 1 under the full one
    std::vector<QPushButton*> mine;
    // Collected in pane order, so mine[0] is the upper of the two buttons. The pointers are used
    // again after Refresh, which requires the pane to keep its buttons when only the chosen tool
    // changes.
    for (QPushButton* b : Buttons(pane))
        if (b->toolTip() == "First twin" || b->toolTip() == "Second twin") mine.push_back(b);
    ASSERT_EQ(2u, mine.size());
    EXPECT_EQ("First twin", mine[0]->toolTip().toStdString());
    EXPECT_EQ(mine[0]->geometry().translated(0, 22), mine[1]->geometry()); // adjacent
    // This "FuncMode" belongs to the twin painter, not to the area. A click must set both: the
    // number of the picture as the painter's mode, and the painter as the area's active one.
    auto* mode = Param<std::uint32_t>(Children(area)[std::size_t(twin)], "FuncMode", PARAM_UINT32);
    auto* active = Param<std::uint32_t>(area, "Active", PARAM_UINT32);
    *active = 0;
    Click(mine[1]);
    EXPECT_EQ(1u, *mode);
    EXPECT_EQ(std::uint32_t(twin), *active);
    // the pictures themselves: blue, then green
    Refresh();
    const QImage first = mine[0]->grab().toImage(), second = mine[1]->grab().toImage();
    EXPECT_EQ(0xC80000u, Pixel(first, 10, 10));
    EXPECT_EQ(0x00C800u, Pixel(second, 11, 11)); // selected: drawn one pixel further
    // The painter is already active here, so this click shows that the mode alone can change
    // between pictures of one painter.
    Click(mine[0]);
    EXPECT_EQ(0u, *mode);
}

TEST_F(CommanderTest, GraphModeButtonsSwitchSingleMultipleAndFastSettings) {
    ASSERT_NE(nullptr, Widget(0, "ToolPaneBar")); // the bar follows the area with the tool pane
    QWidget* bar = Widget(0, "DataPaneBar");
    ASSERT_NE(nullptr, bar);
    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(300), "DataMatrix"));
    ASSERT_EQ(kOk, area->AddData(Spectrum(700), "DataMatrix"));
    K().SetActiveArea(area);
    // The parameter combines the display mode, under DISPLAY_MODE_MASK, with independent bits such
    // as FUNCMODE_FAST. Only the mode part is replaced here.
    auto* flags = Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32);
    *flags = (*flags & ~DISPLAY_MODE_MASK) | DISPLAY_STACK;
    Refresh(); // the multiple button remembers the stack
    QWidget* single = ui::GetDlgItem(bar, 21039);
    QWidget* multiple = ui::GetDlgItem(bar, 21040);
    QWidget* settings = ui::GetDlgItem(bar, 21041);
    ASSERT_TRUE(single && multiple && settings);
    // The rows are steps of one sequence, each starting from the flags the previous one left.
    // Single clears the mode, settings turns fast on, multiple brings back the remembered stack
    // without touching fast, and settings turns fast off again. Reordering them changes the
    // expected values.
    struct Case {
        QWidget* button;
        std::uint32_t mode;
        bool fast;
    } cases[] = {{single, 0, false},
                 {settings, 0, true},
                 {multiple, DISPLAY_STACK, true},
                 {settings, DISPLAY_STACK, false}};
    for (const auto& c : cases) {
        Click(c.button);
        EXPECT_EQ(c.mode, *flags & DISPLAY_MODE_MASK) << ui::GetDlgCtrlID(c.button);
        EXPECT_EQ(c.fast, (*flags & FUNCMODE_FAST) != 0) << ui::GetDlgCtrlID(c.button);
        // Lets the bar take in the new flags before the next click acts on them.
        Refresh();
    }
}

TEST_F(CommanderTest, DataStripShowsPenColoursAndCtrlClickHidesACurve) {
    QWidget* strip = Widget(1, "DataPaneBar");
    ASSERT_NE(nullptr, strip);
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* a = Spectrum(300);
    IQorDataMatrix* b = Spectrum(700);
    ASSERT_EQ(kOk, area->AddData(a, "DataMatrix"));
    ASSERT_EQ(kOk, area->AddData(b, "DataMatrix"));
    K().SetActiveArea(area);
    // GetDataStyles hands out the area's own pen records, one for each data object. Writing v[3]
    // changes the pen colour directly, and Refresh must then carry it to the strip.
    Record16* pens = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pens, 0, 0, 0, 0));
    pens[0].v[3] = 0xFFFFFF; // white is drawn as 0x070707
    Refresh();
    auto buttons = Buttons(strip);
    ASSERT_EQ(2u, buttons.size());
    for (int j = 0; j < 2; ++j)
        EXPECT_EQ(QRect(0, 18 * j, 14, 14), buttons[std::size_t(j)]->geometry());
    // the corner mark carries the pen colour
    const QImage first = buttons[0]->grab().toImage();
    const QImage second = buttons[1]->grab().toImage();
    EXPECT_EQ(0x070707u, Pixel(first, 0, 0));
    // The mask drops the top byte of the pen word, which is not part of the colour that Pixel
    // returns.
    EXPECT_EQ(COLORREF(pens[1].v[3]) & 0xFFFFFF, Pixel(second, 0, 0));
    // Ctrl-click on the curve that is not the current one hides it: bit 31, a red cross
    std::uint32_t* options = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(&options, nullptr, 0, 0, 0, 0));
    auto* index = Param<std::uint32_t>(area, "Index", PARAM_UINT32);
    // The test does not assume which of the two curves is current after loading. 1 - current gives
    // the other index only because there are exactly two.
    const std::uint32_t current = *index, other = 1 - current;
    QPushButton* button = buttons[other];
    Click(button, Qt::ControlModifier);
    EXPECT_EQ(0x80000000u, options[other] & 0x80000000u);
    EXPECT_EQ(0u, options[current] & 0x80000000u);
    EXPECT_EQ(current, *index); // the current one stays
    Refresh();
    const QImage crossed = button->grab().toImage();
    // Both diagonals of the 14 x 14 button are checked: row 1 at x = 1 and x = 12, row 12 at x =
    // 12 and x = 1. The outer pixels are left out, since the corner mark lies there. 0x1010FF is
    // red 255 with green and blue 16.
    for (int i = 1; i < 13; ++i) {
        EXPECT_EQ(0x1010FFu, Pixel(crossed, i, i)) << i;
        EXPECT_EQ(0x1010FFu, Pixel(crossed, 13 - i, i)) << i;
    }
    Click(button, Qt::ControlModifier);
    EXPECT_EQ(0u, options[other] & 0x80000000u);
    Refresh();
    // Pixel (4, 4) lay on the cross a moment ago, so another colour there shows that it was really
    // redrawn.
    EXPECT_NE(0x1010FFu, Pixel(button->grab().toImage(), 4, 4));
    // a plain click makes it the current data object
    Click(button);
    EXPECT_EQ(other, *index);
}

TEST_F(CommanderTest, CommandsChangeTheActiveArea) {
    // without an active area every command gives the kernel's error
    IQorObject* none = nullptr;
    std::int32_t noneId = 0;
    const HResult kernelError = K().GetActiveArea(&none, &noneId);
    // A failing GetActiveArea must be passed on unchanged. If the kernel reports success although
    // there is no area, the commands are expected to return kFail.
    for (int c : {0, 1, 2, 32772, 32809, 32810})
        EXPECT_EQ(Failed(kernelError) ? kernelError : kFail, commander_->OnCommand(c, nullptr)) << c;

    IQorArea* area = MakeArea("Image");
    ASSERT_EQ(kOk, area->AddData(Image(), "DataMatrix"));
    K().SetActiveArea(area);
    Paint(area);
    auto* scale = Param<std::uint32_t>(area, "ScaleMode", PARAM_UINT32);
    auto* flags = Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32);
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    // Each row prepares its own state, runs one command and checks the result, in the order
    // listed.
    struct Case {
        int command;
        std::function<void()> before;
        std::function<void()> check;
    } cases[] = {
        {0, [&] { scale[0] = scale[1] = scale[2] = SCALE_AUTO; },
         [&] {
             // The whole word is compared, so the command must add the rescale bit on all three
             // axes and keep the automatic mode. Command 32772 must do the same with a frozen
             // scale.
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(SCALE_AUTO | SCALE_RESCALE, scale[i]) << i;
         }},
        {32772, [&] { scale[0] = scale[1] = scale[2] = SCALE_FREEZE; },
         [&] {
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(SCALE_FREEZE | SCALE_RESCALE, scale[i]) << i;
         }},
        {1, [&] { scale[1] = SCALE_AUTO, scale[2] = SCALE_AUTO | SCALE_LOG | SCALE_REL | SCALE_FREEZE; },
         [&] {
             // An exact comparison: whatever was set before, no bit but 0x200 may be left in the z
             // word. The y word is checked to see that the command stays on its own axis.
             EXPECT_EQ(0x200u, scale[2]);
             EXPECT_EQ(SCALE_AUTO, scale[1]);
         }},
        {32810, [&] { *flags &= ~FUNCMODE_FAST; }, [&] { EXPECT_TRUE(*flags & FUNCMODE_FAST); }},
        {32810, [] {}, [&] { EXPECT_FALSE(*flags & FUNCMODE_FAST); }},
    };
    for (auto& c : cases) {
        c.before();
        EXPECT_EQ(kOk, commander_->OnCommand(c.command, nullptr)) << c.command;
        c.check();
    }
    // "Swap X axis" twice restores x
    lo[0] = 2, hi[0] = 12;
    // The swap exchanges the two ends, so the range 2 to 12 becomes 12 to 2. A minimum above the
    // maximum is a valid state here and means a reversed axis.
    EXPECT_EQ(kOk, commander_->OnCommand(32809, nullptr));
    EXPECT_EQ(12, lo[0]);
    EXPECT_EQ(2, hi[0]);
    EXPECT_EQ(kOk, commander_->OnCommand(32809, nullptr));
    EXPECT_EQ(2, lo[0]);
    EXPECT_EQ(12, hi[0]);
    // 2: the pointer's "PointerReset"
    const int pointer = PainterIndex(area, "Painter.Pointer");
    ASSERT_GE(pointer, 0);
    auto* reset = Param<std::uint32_t>(Children(area)[std::size_t(pointer)], "PointerReset", PARAM_UINT32);
    *reset = 0;
    EXPECT_EQ(kOk, commander_->OnCommand(2, nullptr));
    EXPECT_EQ(1u, *reset);
    // 32773 + n opens the properties of painter n
    int seen = 0;
    // Only modal dialogs are counted, as messages pass through the same responder. Cancelling
    // leaves the painter's settings out of the test.
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::ModalDialog) ++seen;
        return ui::IDCANCEL;
    });
    // The painter's index is added to the base number: a pointer at index 4 would be opened by
    // command 32777.
    EXPECT_EQ(kOk, commander_->OnCommand(32773 + pointer, nullptr));
    EXPECT_EQ(1, seen);
}

// ---- dialogs -----------------------------------------------------------------------------------

TEST_F(CommanderTest, FormatDialogExchangesRangesModesAndDimension) {
    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(), "DataMatrix"));
    K().SetActiveArea(area);
    Paint(area);
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    auto* flags = Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32);
    // The vertical range is stored with its top value in lo, so lo[1] is the larger number. The
    // dialog has to turn this round for display and back again when it stores.
    lo[0] = 200, hi[0] = 900, lo[1] = 1500, hi[1] = 50;
    // a 1-D view: no "Intens" row, no 2D/3D, "Ver" shows the top value first, Stack at position 3
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        EXPECT_EQ(21001, p.dialogId);
        QWidget* w = p.dialog->window();
        // These controls exist in the dialog but must be hidden. 21002 and 21005 are the "From"
        // and "To" fields of the intensity row, which a curve does not have.
        for (int id : {21002, 21005, 21008, 21011, 21014, 21030, 21021})
            EXPECT_FALSE(p.dialog->GetDlgItem(id)->isVisibleTo(w)) << id;
        // "From" fields start at 21000 and "To" fields at 21003, one per axis. For y, 21001 shows
        // hi[1] = 50 and 21004 shows lo[1] = 1500.
        EXPECT_EQ("200", ui::GetDlgItemText(w, 21000));
        EXPECT_EQ("50", ui::GetDlgItemText(w, 21001));
        EXPECT_EQ("1500", ui::GetDlgItemText(w, 21004));
        QWidget* dim = p.dialog->GetDlgItem(21034);
        EXPECT_EQ(1, ui::GetItemCount(dim));
        QWidget* mode = p.dialog->GetDlgItem(21015);
        EXPECT_EQ(4, ui::GetItemCount(mode));
        EXPECT_EQ("Stack", ui::GetItemText(mode, 3));
        ui::SetCurSel(mode, 3);
        // One edit for each storing order: 250 must arrive in lo[0], but 2000 must arrive in
        // hi[1]. The untouched 1500 has to survive the round trip.
        ui::SetDlgItemText(w, 21000, "250");
        ui::SetDlgItemText(w, 21001, "2000");
        return ui::IDOK;
    });
    EXPECT_EQ(kOk, area->Properties(nullptr, 0, nullptr));
    EXPECT_EQ(250, lo[0]);
    EXPECT_EQ(2000, hi[1]); // "From" of "Ver" is the bottom value, kept second
    EXPECT_EQ(1500, lo[1]);
    EXPECT_EQ(DISPLAY_STACK, *flags & DISPLAY_MODE_MASK);
    // an unreadable number keeps the dialog open (counted as cancelled) and changes nothing
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        // The unreadable entry raises a message through this same responder. It has to be answered
        // separately, as the lines below expect the dialog.
        if (p.kind != ui::Prompt::ModalDialog) return ui::IDOK; // the data-exchange message
        ui::SetDlgItemText(p.dialog->window(), 21000, "abc");
        // A readable number next to the bad one: hi[0] must still be 900 afterwards, so the fields
        // are stored together or not at all.
        ui::SetDlgItemText(p.dialog->window(), 21003, "777");
        return ui::IDOK;
    });
    EXPECT_EQ(kOk, area->Properties(nullptr, 0, nullptr));
    EXPECT_EQ(250, lo[0]);
    EXPECT_EQ(900, hi[0]);

    // an image: 2D -> 3D clears the y and z ranges and rebuilds the painters
    IQorArea* image = MakeArea("Image");
    ASSERT_EQ(kOk, image->AddData(Image(), "DataMatrix"));
    K().SetActiveArea(image);
    Paint(image);
    // lo and hi still point into the spectrum's parameters and must be fetched anew for this area.
    lo = Param<double>(image, "ScaleMinz", PARAM_DOUBLE);
    hi = Param<double>(image, "ScaleMaxz", PARAM_DOUBLE);
    const double x0 = lo[0];
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        QWidget* w = p.dialog->window();
        EXPECT_TRUE(p.dialog->GetDlgItem(21002)->isVisibleTo(w));
        QWidget* mode = p.dialog->GetDlgItem(21015);
        EXPECT_EQ(-1, ui::FindStringExact(mode, "Stack"));
        // The position in the list is the value stored, so entry 2 gives a "ViewD" of 2.
        ui::SetCurSel(p.dialog->GetDlgItem(21034), 2);
        return ui::IDOK;
    });
    EXPECT_EQ(kOk, image->Properties(nullptr, 0, nullptr));
    EXPECT_EQ(2, *Param<std::int32_t>(image, "ViewD", PARAM_INT32));
    // Zero at both ends marks a cleared range. Limits of the flat view would not fit the new axes,
    // while x keeps its meaning and so its value.
    EXPECT_EQ(0, lo[1]);
    EXPECT_EQ(0, hi[1]);
    EXPECT_EQ(0, lo[2]);
    EXPECT_EQ(0, hi[2]);
    EXPECT_EQ(x0, lo[0]);
}

TEST_F(CommanderTest, ColorsDialogSetsThePaletteLiveAndCancelRestoresIt) {
    IQorArea* area = MakeArea("Image");
    ASSERT_EQ(kOk, area->AddData(Image(), "DataMatrix"));
    K().SetActiveArea(area);
    auto* fc = Param<std::uint32_t>(area, "FlagColor", PARAM_UINT32);
    // Paints first, so that the palette is read after the area has been drawn with the current
    // "FlagColor" words, and then returns the area's own table.
    auto table = [&] {
        Paint(area);
        std::uint8_t* colours = nullptr;
        area->GetPalette(nullptr, &colours, nullptr);
        return colours;
    };
    // Each row changes one control and lists table entries to compare. In the first, blue falls
    // from 255 to 248 between entries 36 and 37 while green rises from 0 to 7. In the last, entry
    // i becomes 255 - i, so entry 100 is 155, or 0x9B, in all three channels.
    struct Case {
        const char* what;
        std::function<void(ui::Dialog&)> set;
        std::vector<std::pair<int, COLORREF>> entries; // index, blue green red as 0xBBGGRR
    } cases[] = {
        {"palette type 2",
         [](ui::Dialog& d) { ui::CheckRadioButton(d.window(), 21036, 21052, 21042); },
         {{0, 0}, {36, 0xFF0000}, {37, 0xF80700}, {255, 0xFFFFFF}}},
        {"contrast 0 with brightness 50",
         [](ui::Dialog& d) { ui::SetPos(d.GetDlgItem(21035), 0); },
         {{0, 0}, {128, 0}, {255, 0}}},
        {"Neg",
         [](ui::Dialog& d) { ui::CheckDlgButton(d.window(), 21009, 1); },
         {{0, 0xFFFFFF}, {255, 0}, {100, 0x9B9B9B}}},
    };
    for (auto& c : cases) {
        // All rows share one area and OK keeps what the dialog changed, so the eleven words are
        // put back to a known state before each opening.
        std::fill(fc, fc + 11, 50u);
        fc[0] = 7, fc[1] = 0, fc[10] = 0;
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            // 21034 is the dialog's own id here. Inside it the same number is also a slider, and
            // in "Format and Scale" it is a list: control ids count only within their dialog.
            EXPECT_EQ(21034, p.dialogId);
            c.set(*p.dialog);
            return ui::IDOK;
        });
        EXPECT_EQ(kOk, commander_->OnCommand(32805, nullptr)) << c.what;
        std::uint8_t* t = table();
        for (auto [i, bgr] : c.entries) {
            // The table holds four bytes per entry, with blue, green and red first. Entry 37 with
            // bytes F8 07 00 becomes 0xF80700.
            const COLORREF got = COLORREF(t[4 * i]) << 16 | COLORREF(t[4 * i + 1]) << 8 | t[4 * i + 2];
            EXPECT_EQ(bgr, got) << c.what << " entry " << i;
        }
    }
    // Cancel puts every word back, though the dialog changed them live
    std::fill(fc, fc + 11, 50u);
    fc[0] = 7, fc[1] = 0, fc[10] = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        ui::CheckRadioButton(p.dialog->window(), 21036, 21052, 21043);
        // OnCommand is called by hand after the control is set, and fc is read while the dialog is
        // still open. This separates a live change from one made on closing.
        p.dialog->OnCommand(21043, ui::BN_CLICKED);
        EXPECT_EQ(3u, fc[1]); // live
        ui::CheckRadioButton(p.dialog->window(), 21044, 21055, 21053);
        p.dialog->OnCommand(21053, ui::BN_CLICKED); // the red channel's pair
        EXPECT_EQ(1u, fc[10]);
        ui::SetPos(p.dialog->GetDlgItem(21034), 80);
        p.dialog->OnCommand(21034, 0);
        return ui::IDCANCEL;
    });
    EXPECT_EQ(kOk, commander_->OnCommand(32805, nullptr));
    EXPECT_EQ(0u, fc[1]);
    EXPECT_EQ(0u, fc[10]);
    // Word 4 was 50 before the slider moved to 80, so it must be back at 50 after Cancel.
    EXPECT_EQ(50u, fc[4]);
}

// The layout audit of the commander's windows over an image area with data: the tool pane with the
// area's tools, the graph-mode bar, the data strip of an overlay of spectra, "Format and Scale"
// and "Colors". The panes are made anew in a host of their own inside each opening, so that they
// take the font in force.
TEST_F(CommanderTest, WindowsFitTheirTexts) {
    ui::audit::LayoutAudit audit("visualization", {});
    // Replacing bars_ destroys the former host, so every opening starts with an empty one. Widget
    // must be called after this, since it takes its parent from bars_.
    auto host = [&] {
        bars_ = std::make_unique<QWidget>();
        bars_->resize(200, 600);
        bars_->show();
    };
    auto imageArea = [&] {
        IQorArea* area = MakeArea("Image");
        area->AddData(Image(), "DataMatrix");
        K().SetActiveArea(area);
        Paint(area);
        return area;
    };
    // The index is needed with the container because two panes share "DataPaneBar". The suffixes
    // keep the two windows numbered 21000 apart in the audit.
    const struct {
        const char* id;
        const char* title;
        std::int32_t index;
        const char* container;
    } panes[] = {{"21000-tools", "Tool pane", 0, "ToolPaneBar"},
                 {"21037", "Graph mode bar", 0, "DataPaneBar"},
                 {"21000-data", "Data strip", 1, "DataPaneBar"}};
    for (const auto& pane : panes) {
        audit.Window(pane.id, pane.title, [&](const ui::audit::LayoutAudit::Check& check) {
            host();
            QWidget* w = Widget(pane.index, pane.container);
            // In a lambda ASSERT leaves only the lambda, so one missing pane skips its own check
            // and the loop goes on to the others.
            ASSERT_NE(w, nullptr);
            IQorArea* area = MakeArea("Spectrum");
            // Three curves give the strip three buttons, at y = 0, 18 and 36, so the layout is
            // audited with more than one entry.
            for (double centre : {300.0, 520.0, 800.0})
                area->AddData(Spectrum(centre), "DataMatrix");
            K().SetActiveArea(area);
            Refresh();
            check(w);
        });
    }
    // The second argument is the dialog id to be audited, and the lambda only has to open that
    // dialog. It makes a new image area each time it is called.
    audit.Modal("21001", 21001, [&] { imageArea()->Properties(nullptr, 0, nullptr); });
    audit.Modal("21034", 21034, [&] {
        imageArea();
        commander_->OnCommand(32805, nullptr);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
