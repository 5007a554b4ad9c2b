// The "Mapping Properties" dialog and its axis table, driven through the grid: the expected
// map time, size and formula checks, row commands, and the map options.

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>

#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "ui_harness.h"
#include "ui_ids.h"

namespace qor::acquitest {
namespace {
// The dialog's control ids stay in this file (a folder's test sources may be compiled as one unit).
namespace ui_mapping_test {

using namespace acq::ids::mapping;

// Drives the mapping dialog through the commander's own parameter arrays. A test fills the arrays,
// queues a callback with Answer, and only then sends command 28: the callback runs while the
// dialog is open, so anything read from its controls must be copied out there. What the dialog
// stored is checked in the same arrays after OnCommand returns.
class MappingTest : public AcqUiTest {
protected:
    IQorObject* C() { return Commander(); }
    // Returns a reference to the vector behind the parameter, so assigning to it changes the
    // commander's data directly. T and the type word are given separately and must agree, for
    // example std::uint32_t with PARAM_UINT32; PARAM_ARRAY is added here.
    template <class T> std::vector<T>& Array(const char* name, std::uint32_t type) {
        return *Param<std::vector<T>>(C(), name, type | PARAM_ARRAY);
    }
    // Holds the axis keys such as "x". The titles that Row looks for, such as "X", are in
    // "AxisName".
    std::vector<std::string>& Axis() { return Array<std::string>("Axis", PARAM_STRING); }
    std::vector<std::uint32_t>& Size() { return Array<std::uint32_t>("Size", PARAM_UINT32); }
    std::vector<std::uint32_t>& Use() { return Array<std::uint32_t>("Use", PARAM_UINT32); }
    // Two used axes "x" and "y" of the given sizes (plus the iterators the dialog adds).
    void Axes(std::uint32_t nx, std::uint32_t ny) {
        // The arrays run in parallel: entry i of each describes the same axis, so all of them are
        // set together and to the same length. From 0, To 10 and Step 1 do not depend on nx and
        // ny; they agree with the size only for 11 points.
        Axis() = {"x", "y"};
        Array<std::string>("AxisName", PARAM_STRING) = {"X", "Y"};
        Array<std::string>("Formule", PARAM_STRING) = {"x", "x"};
        Array<std::string>("Unit", PARAM_STRING) = {"", ""};
        Array<double>("From", PARAM_DOUBLE) = {0, 0};
        Array<double>("To", PARAM_DOUBLE) = {10, 10};
        Array<double>("Step", PARAM_DOUBLE) = {1, 1};
        Size() = {nx, ny};
        Use() = {1, 1};
        Array<std::uint32_t>("Index", PARAM_UINT32) = {0, 1};
    }
    // Opens Mapping Properties, types `text` into the X row's cell of `column` and closes it: the
    // number of message boxes shown.
    int TypeIntoX(int column, const char* text) {
        // The prompt log goes on growing over several calls in one test, so only the entries added
        // after this point are counted.
        const std::size_t before = ui::PromptService::log().size();
        Answer(
            [&](QWidget* d) {
                // A failing ASSERT inside the lambda leaves only the lambda. OnCommand still
                // returns in the usual way and the function goes on to count the boxes.
                QTableWidget* g = Grid(d);
                ASSERT_NE(nullptr, g);
                const int row = Row(g, "X");
                ASSERT_GE(row, 0);
                // Changing an item's text makes the Qt table emit its change signal, so the cell
                // is checked as after typing, without opening an editor. Callers expect accepted
                // values in the arrays although the dialog is answered with 2.
                g->item(row, column)->setText(QString::fromLatin1(text));
            },
            2);
        Commander()->OnCommand(28, nullptr);
        const auto log = ui::PromptService::log();
        int boxes = 0;
        // The log can hold prompts of other kinds; only message boxes count as a refusal.
        for (std::size_t i = before; i < log.size(); ++i)
            boxes += log[i].kind == ui::Prompt::MessageBox;
        return boxes;
    }
    // Gives nullptr both when the control is missing and when it is no table, so callers assert on
    // the result before using it.
    static QTableWidget* Grid(QWidget* d) { return qobject_cast<QTableWidget*>(ui::GetDlgItem(d, kTable)); }
    // Rows are found by title because row commands move them and the dialog adds rows of its own;
    // a fixed index would not stay with its axis. Returns -1 when no row has the title.
    static int Row(QTableWidget* g, const std::string& title) {
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->verticalHeaderItem(r) && g->verticalHeaderItem(r)->text().toStdString() == title) return r;
        return -1;
    }
};

// The time is points x exposures per point x exposure time: 3 x 4 x 2 x 10 s = 240 s, shown as "4
// m 00 sec". With mode 0x2 a single accumulation counts as two exposures, so 12 x 2 x 10 s gives
// 240 s again, while 0x800002 adds none and leaves 120 s. Sixty seconds are still shown as
// seconds; minutes start at 61.
TEST_F(MappingTest, FullIntegrationTimeOfTheMap) {
    struct Case {
        std::uint32_t nx, ny, accumulations;
        double exposure;
        std::uint32_t mode;
        const char* text;
    } cases[] = {
        {3, 4, 2, 10, 0, "4 m 00 sec"},
        {1, 1, 1, 7200, 0, "2 h 00 m"},
        {1, 1, 1, 60, 0, "60 sec"},
        {1, 1, 1, 61, 0, "1 m 01 sec"},
        {3, 4, 1, 10, 0x2, "4 m 00 sec"}, // automatic spike filter:
                                          // one more exposure
        {3, 4, 1, 10, 0x800002, "2 m 00 sec"},
    };
    for (const Case& c : cases) {
        Axes(c.nx, c.ny);
        // Entry 1 of the per-detector arrays is the one in use here, because the fixture's
        // spectrometer starts with "Main" as its active detector.
        Param<std::uint32_t>(C(), "AccNumber", PARAM_UINT32)[1] = c.accumulations;
        Param<double>(C(), "AccExpo", PARAM_DOUBLE)[1] = c.exposure;
        Param<std::uint32_t>(C(), "AcqMode", PARAM_UINT32)[1] = c.mode;
        std::string shown;
        // The string is new in each round, so a dialog that did not open would leave it empty and
        // fail the comparison instead of repeating the previous text.
        Answer([&](QWidget* d) { shown = Text(d, kTime); }, 2);
        Commander()->OnCommand(28, nullptr);
        EXPECT_EQ(c.text, shown) << c.nx << "x" << c.ny << " " << c.exposure;
    }
}

// Column 1 is the size, 4 the step and 6 the formula. A size of 0 or 16384 is refused and 100 is
// taken; a step must not be 0; the X row's formula may use x but not y.
TEST_F(MappingTest, TableRefusesSizesOutsideItsRangeAndFormulasOfOtherVariables) {
    Axes(5, 5);
    struct Case {
        int column;
        const char* text;
        bool accepted;
    } cases[] = {{1, "16536", false}, {1, "16384", false}, {1, "0", false}, {1, "100", true},
                 {6, "y+1", false},   {6, "2*x+1", true},  {4, "0", false}, {4, "0.5", true}};
    for (const Case& c : cases) {
        // A refused text must bring up at least one message box and an accepted one none, hence
        // the negation on the left side.
        EXPECT_EQ(!c.accepted, TypeIntoX(c.column, c.text) > 0) << c.column << " " << c.text;
    }
    // The cases work on one table without a reset, so what remains is the last accepted text of
    // each column: 100, "2*x+1" and 0.5.
    EXPECT_EQ(100u, Size()[0]);
    EXPECT_EQ("2*x+1", Array<std::string>("Formule", PARAM_STRING)[0]);
    EXPECT_DOUBLE_EQ(0.5, Array<double>("Step", PARAM_DOUBLE)[0]);
}

// From and To typed into the table are taken whole whether or not the axis' increment box is
// ticked; a text that is no number is refused with one message and changes nothing.
TEST_F(MappingTest, TypedFromAndToAreTakenOnlyWhenWhole) {
    // Column 2 is From and column 3 is To, while the expected values are listed with To first.
    // "540,7" is refused because of its comma, "12abc" because of the trailing letters, and
    // "1e999" does not fit into a double.
    struct Case {
        std::uint32_t use; // 0x100: the increment box
        int column;
        const char* text;
        double to, from; // afterwards
        bool refused;
    } cases[] = {
        {1, 3, "25", 25, 0, false},       {0x101, 3, "25", 25, 0, false},  {1, 3, "12abc", 10, 0, true},
        {0x101, 3, "540,7", 10, 0, true}, {1, 2, "-3.5", 10, -3.5, false}, {1, 3, "1e999", 10, 0, true},
    };
    for (const Case& c : cases) {
        // The table is set up anew for each case, so a refused text must leave exactly To 10 and
        // From 0. Eleven points match that range at step 1: (10 - 0) / 1 + 1.
        Axes(11, 11);
        // Has to follow Axes, which sets the use word of both axes back to 1.
        Use()[0] = c.use;
        EXPECT_EQ(TypeIntoX(c.column, c.text), c.refused ? 1 : 0) << c.use << " " << c.text;
        EXPECT_DOUBLE_EQ(c.to, Array<double>("To", PARAM_DOUBLE)[0]) << c.use << " " << c.text;
        EXPECT_DOUBLE_EQ(c.from, Array<double>("From", PARAM_DOUBLE)[0]) << c.use << " " << c.text;
    }
}

TEST_F(MappingTest, RowCommandsKeepXAndYAndMoveRowsInEveryArray) {
    // The two sizes differ on purpose: after the rows are swapped, 6 must come before 5, which
    // equal sizes could not show.
    Axes(5, 6);
    std::vector<std::string> order;
    Answer(
        [&](QWidget* d) {
            QTableWidget* g = Grid(d);
            ASSERT_NE(nullptr, g);
            // The row commands act on the current row, so each click is preceded by selecting its
            // row.
            g->setCurrentCell(Row(g, "X"), 1);
            ui::PromptService::clearLog();
            // GetDlgItem returns a plain QWidget, so the button's click slot is called by name.
            // Within one thread the call is direct: the table has already changed when the next
            // line looks at it.
            QMetaObject::invokeMethod(ui::GetDlgItem(d, kRemove), "click");
            EXPECT_EQ(Row(g, "X") >= 0, true); // "x" cannot be removed
            // "Time" is not among the axes set up above; it is one of the rows the dialog adds,
            // and unlike "X" it can be removed.
            g->setCurrentCell(Row(g, "Time"), 1);
            QMetaObject::invokeMethod(ui::GetDlgItem(d, kRemove), "click");
            EXPECT_EQ(-1, Row(g, "Time"));
            g->setCurrentCell(Row(g, "Y"), 1);
            QMetaObject::invokeMethod(ui::GetDlgItem(d, kUp), "click");
            EXPECT_EQ(0, Row(g, "Y"));
            g->setCurrentCell(0, 1);
            QMetaObject::invokeMethod(ui::GetDlgItem(d, kUp), "click"); // already first: nothing
            EXPECT_EQ(0, Row(g, "Y"));
            // The titles are copied while the table still exists; after OnCommand only the stored
            // arrays are left to compare with.
            for (int r = 0; r < g->rowCount(); ++r)
                order.push_back(g->verticalHeaderItem(r)->text().toStdString());
        },
        1);
    Commander()->OnCommand(28, nullptr);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ("Y", order[0]);
    EXPECT_EQ("X", order[1]);
    ASSERT_GE(Axis().size(), 2u);
    EXPECT_EQ("y", Axis()[0]);
    EXPECT_EQ(6u, Size()[0]); // the size moved with its axis
    EXPECT_EQ(5u, Size()[1]);
    for (const std::string& a : Axis())
        EXPECT_NE("Time", a);
}

// The value of "Meander" covers both offer and choice: 0 hides the box, 1 shows it unticked, and 2
// is stored once it is ticked.
TEST_F(MappingTest, MapOptionsOfTheDialog) {
    Axes(2, 2);
    *Param<std::uint32_t>(C(), "Meander", PARAM_UINT32) = 1;
    *Param<std::uint32_t>(Find("Detector.UiMain"), "Flags", PARAM_UINT32) = 0x480; // fast mapping offered
    // Switches fast mapping on beforehand, so that the cleared bit after the dialog proves that
    // ticking the meander box removed it.
    Param<std::uint32_t>(C(), "AcqMode", PARAM_UINT32)[1] = 0x10000;
    bool meanderShown = false, fleetShown = false;
    Answer([&](QWidget* d) {
        meanderShown = Visible(d, kMeander), fleetShown = Visible(d, kFleetmap);
        ui::CheckDlgButton(d, kAlwaysXY, 1);
        ui::CheckDlgButton(d, kMeander, 1); // meander scanning clears fast mapping
        SetText(d, kRefresh, "2.5");
    });
    Commander()->OnCommand(28, nullptr);
    EXPECT_TRUE(meanderShown);
    EXPECT_TRUE(fleetShown);
    EXPECT_EQ(2u, *Param<std::uint32_t>(C(), "Meander", PARAM_UINT32));
    EXPECT_EQ(0u, Param<std::uint32_t>(C(), "AcqMode", PARAM_UINT32)[1] & 0x10000u);
    EXPECT_EQ(1u, *Param<std::uint32_t>(C(), "AcqComProperty", PARAM_UINT32) & 1u);
    EXPECT_DOUBLE_EQ(2.5, *Param<double>(C(), "RefreshTime", PARAM_DOUBLE));
    // The loop runs over the whole array rather than just x and y, so it also covers rows the
    // dialog has added.
    for (std::uint32_t u : Use())
        EXPECT_TRUE(u & 0x40000u); // "Always show XY" marks every axis

    *Param<std::uint32_t>(C(), "Meander", PARAM_UINT32) = 0;
    // The variable is still true from the first dialog, so the check below can pass only if this
    // second dialog really opened and hid the box.
    Answer([&](QWidget* d) { meanderShown = Visible(d, kMeander); }, 2);
    Commander()->OnCommand(28, nullptr);
    EXPECT_FALSE(meanderShown);
}

// Command 4 opens the window without waiting for it to close, so no answer is queued and the test
// goes on while the dialog is open. Sending the command twice must still leave one visible window
// with an axis table.
TEST_F(MappingTest, ModelessDialogIsOneWindowThatFollowsTheAxisTable) {
    Axes(3, 3);
    ASSERT_EQ(kOk, Commander()->OnCommand(4, nullptr));
    ASSERT_EQ(kOk, Commander()->OnCommand(4, nullptr)); // the same window comes forward
    Idle(1);
    // This writes straight into the commander's vector and sends no notice. The following Idle
    // gives the open dialog the chance to see the new size before the cell is read.
    Size()[0] = 7; // another module changes the table: the open dialog reloads
    Idle(1);
    int visible = 0;
    QTableWidget* grid = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && ui::GetDlgItem(w, kTable)) ++visible, grid = Grid(w);
    EXPECT_EQ(1, visible);
    ASSERT_NE(nullptr, grid);
    EXPECT_EQ("7", grid->item(Row(grid, "X"), 1)->text().toStdString());
}

// Both rows get the same treatment, a double click on the header and the new title "Power", but
// only the "Custom" row may keep it.
TEST_F(MappingTest, OnlyTheCustomAxisTakesANewTitle) {
    Axes(2, 2);
    std::vector<std::string> titles;
    Answer([&](QWidget* d) {
        QTableWidget* g = Grid(d);
        ASSERT_NE(nullptr, g);
        for (const char* row : {"Custom", "X"}) {
            const int r = Row(g, row);
            ASSERT_GE(r, 0) << row;
            // Queued from inside the outer callback, because the title window opens during the
            // double click below. An answer queued after the signal would come too late.
            Answer([](QWidget* t) { SetText(t, 1520, "Power"); });
            // Emitting the header's signal takes the place of a real mouse double click on the row
            // title.
            Q_EMIT g->verticalHeader()->sectionDoubleClicked(r);
        }
        for (int r = 0; r < g->rowCount(); ++r)
            titles.push_back(g->verticalHeaderItem(r)->text().toStdString());
    });
    Commander()->OnCommand(28, nullptr);
    // One answer for the mapping dialog and one for each of the two double clicked rows.
    EXPECT_EQ(3, answered());
    EXPECT_NE(titles.end(), std::find(titles.begin(), titles.end(), "Power"));
    EXPECT_NE(titles.end(), std::find(titles.begin(), titles.end(), "X")); // a motor axis keeps its title
    const auto& names = Array<std::string>("AxisName", PARAM_STRING);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Power"));
}

TEST_F(MappingTest, InsertOffersDevicesThatAreNoAxisYet) {
    Axes(2, 2);
    std::vector<std::string> offered;
    Answer([&](QWidget* d) {
        QTableWidget* g = Grid(d);
        ASSERT_NE(nullptr, g);
        // The new axis goes in at the current row, which is why "Reflection" is expected at index
        // 0 of the arrays afterwards.
        g->setCurrentCell(0, 1);
        // The device list opens inside the click on the insert button, so its answer must already
        // be waiting. The offered names are collected before the choice is made.
        Answer([&](QWidget* devices) {
            QWidget* list = ui::GetDlgItem(devices, 1600);
            for (int i = 0; i < ui::GetItemCount(list); ++i)
                offered.push_back(ui::GetItemText(list, i));
            ui::SetCurSel(list, ui::FindStringExact(list, "Reflection"));
        });
        QMetaObject::invokeMethod(ui::GetDlgItem(d, kInsert), "click");
    });
    Commander()->OnCommand(28, nullptr);
    // "Hidden" has status 0x40; X and Y are axes already (the time controller's motors are offered too).
    ASSERT_GE(offered.size(), 4u);
    EXPECT_EQ("Custom", offered[0]);
    EXPECT_EQ("Time", offered[1]);
    auto has = [&](const char* n) { return std::find(offered.begin(), offered.end(), n) != offered.end(); };
    EXPECT_TRUE(has("Z"));
    EXPECT_TRUE(has("Reflection"));
    EXPECT_FALSE(has("Hidden"));
    EXPECT_FALSE(has("X"));
    EXPECT_FALSE(has("Y"));
    ASSERT_FALSE(Axis().empty());
    EXPECT_EQ("Reflection", Axis()[0]);
    EXPECT_EQ(11u, Size()[0]);
    // The mask drops the flags in the upper half, such as 0x40000 for showing XY. A remaining 1
    // means that the axis is used and that its increment box, 0x100, is not ticked.
    EXPECT_EQ(1u, Use()[0] & 0xFFFFu);
    EXPECT_DOUBLE_EQ(100, Array<double>("To", PARAM_DOUBLE)[0]);
}

// The layout audit of the windows the axes' table opens: the devices offered for a new axis (with
// the fixture's devices) and the title of the custom axis (a long title), each over the mapping
// properties of two axes.
TEST_F(MappingTest, TheTablesWindowsFitTheirTexts) {
    Axes(2, 2);
    ui::audit::LayoutAudit audit("acquisition-mapping", {});
    // The audit hands over a check function that must be called while the window is on screen.
    // That is why it is passed down into the innermost callback, two dialogs deep.
    audit.Window("6031", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        Answer(
            [&](QWidget* d) {
                QTableWidget* g = Grid(d);
                ASSERT_NE(nullptr, g);
                g->setCurrentCell(0, 1);
                Answer([&](QWidget* devices) { check(devices); }, 2);
                QMetaObject::invokeMethod(ui::GetDlgItem(d, kInsert), "click");
            },
            2);
        Commander()->OnCommand(28, nullptr);
    });
    audit.Window("6034", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        Answer(
            [&](QWidget* d) {
                QTableWidget* g = Grid(d);
                ASSERT_NE(nullptr, g);
                const int r = Row(g, "Custom");
                ASSERT_GE(r, 0);
                Answer(
                    [&](QWidget* t) {
                        // The long title is entered before the check, so the window is measured
                        // with the text that needs the most room.
                        SetText(t, 1520, "Laser power at the sample");
                        check(t);
                    },
                    2);
                Q_EMIT g->verticalHeader()->sectionDoubleClicked(r);
            },
            2);
        Commander()->OnCommand(28, nullptr);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace ui_mapping_test
} // namespace
} // namespace qor::acquitest
