// The data commander's dialogs on the offscreen platform: built from their templates, driven
// through the scripted answers and by control id, with their effects on the data objects.
#include <QAbstractButton>
#include <QMenu>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>

#include "data_dialogs.h"
#include "data_fixture.h"
#include "data_manager.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

// The data-object module's window library (the table editor's grid); the copied module
// finds it because it is loaded already.
extern "C" const void* QorDataObjectUiEntry();

namespace qor::test {
namespace {

// Fixture that runs the commander and its dialogs against the test kernel. The suite part makes
// the application and installs the dialog factory once; each test then gets its own kernel start,
// unit registrations and empty prompt log.
class DataDialogsTest : public DataKernelTest {
protected:
    static void SetUpTestSuite() {
        // Qt keeps references to argc and argv for the life of the application, so they are
        // static. The derived fixtures run this function again for their own suites, hence the
        // test for an existing instance.
        static int argc = 1;
        static char name[] = "services_datamanager_dialogs";
        static char* argv[] = {name, nullptr};
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorDataDialogs");
        services::InstallDataDialogs();
        ASSERT_NE(QorDataObjectUiEntry(), nullptr);
    }
    // The factories are in place before Start, so the kernel can already create both objects by
    // name. The log is cleared because a test reads its last entry as the outcome of its own
    // click.
    void SetUp() override {
        TestFactories()["Converter.Dispather"] = [] { return new services::ConverterDispatcher(); };
        TestFactories()["Commander.Data"] = [] { return new services::DataCommander(); };
        Start();
        services::RegisterDataManager(&K());
        ui::PromptService::clearLog();
        ui::PromptService::setResponder(nullptr);
    }
    // Responders capture locals of the tests by reference, and the active area is usually a member
    // of this fixture. Both are detached here, before the fixture is destroyed.
    void TearDown() override {
        ui::PromptService::setResponder(nullptr);
        K().SetActiveArea(nullptr);
    }
    // Tests call this anew for each step and count on the same commander coming back: values
    // written through param() in one call are read through another.
    services::DataCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Data", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<services::DataCommander*>(static_cast<IQorCommander*>(o));
    }
    // Data objects in a new active area, the first one active.
    void Activate(const std::vector<IQorDataMatrix*>& objects, std::int32_t active = 0) {
        area_.data.assign(objects.begin(), objects.end());
        area_.active = active;
        K().SetActiveArea(&area_);
    }
    QWidget* OpenRange() {
        Commander()->OnCommand(0, nullptr);
        QWidget* w = services::RangeDialogWindow(*Commander());
        EXPECT_NE(w, nullptr);
        return w;
    }
    // Stands in for the periodic command update. It sets the enabled state of the dialog's buttons
    // and lets the dialog follow a change of the active object, so tests call it before they check
    // either.
    void Update() { Commander()->OnUpdateCommand(0, nullptr, nullptr); }
    // A click on a disabled Qt button does nothing, so the button has to be enabled beforehand. A
    // failed ASSERT leaves only this helper; the test itself goes on.
    static void Click(QWidget* dialog, int id) {
        auto* b = qobject_cast<QAbstractButton*>(ui::GetDlgItem(dialog, id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }
    // A control that does not exist counts as disabled, so a false result alone does not prove
    // that the control is there.
    static bool Enabled(QWidget* dialog, int id) {
        QWidget* c = ui::GetDlgItem(dialog, id);
        return c && ui::IsWindowEnabled(c);
    }
    // An axis index equal to the number of axes addresses the values: for data of 4 x 8, axis 2 is
    // the value axis.
    static void Range(IQorDataMatrix* d, std::int32_t axis, float from, float to) {
        ASSERT_EQ(d->SetAxisRange(axis, &from, &to, 0, ELEM_FLOAT), kOk);
    }
    static std::pair<float, float> Range(IQorDataMatrix* d, std::int32_t axis) {
        float f = 0, t = 0;
        d->GetAxisRange(axis, &f, &t, 0, ELEM_FLOAT);
        return {f, t};
    }
    ListArea area_;
};

TEST_F(DataDialogsTest, WithoutDataOnlyRowZeroExistsAndIsHidden) {
    QWidget* w = OpenRange();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Data range");
    // These are the row 0 controls of the columns label, size, from, to, unit and title. Row n
    // adds n to the id, so a missing id + 1 shows that no second row was built.
    for (int id : {1030, 1010, 1070, 1090, 1050, 1121}) {
        ASSERT_NE(ui::GetDlgItem(w, id), nullptr) << id;
        EXPECT_FALSE(ui::IsWindowVisible(ui::GetDlgItem(w, id))) << id;
        EXPECT_EQ(ui::GetDlgItem(w, id + 1), nullptr) << id;
    }
    for (int id : {1105, 1106, 1107})
        EXPECT_FALSE(Enabled(w, id)) << id;
}

TEST_F(DataDialogsTest, RowsFollowTheDataAndTheButtonsTheTypedValues) {
    IQorDataMatrix* d = NewData({4, 8});
    Range(d, 0, 0, 10);
    Range(d, 1, 100, 200);
    // With no table and a count of 0 the call sets just the title, the label and the unit of the
    // axis.
    ASSERT_EQ(d->SetAxis(0, nullptr, 0, "Position", "X", "um", 0, ELEM_FLOAT), kOk);
    Activate({d});
    QWidget* w = OpenRange();
    ASSERT_NE(w, nullptr);
    // three rows: two axes and the values
    EXPECT_EQ(ui::GetDlgItemText(w, 1010), "4");
    EXPECT_EQ(ui::GetDlgItemText(w, 1011), "8");
    EXPECT_EQ(ui::GetDlgItemText(w, 1012), "");
    EXPECT_EQ(ui::GetDlgItemText(w, 1030), "X");
    // Axis 1 was given no label, so its row shows the axis index instead.
    EXPECT_EQ(ui::GetDlgItemText(w, 1031), "1");
    EXPECT_EQ(ui::GetDlgItemText(w, 1050), "um");
    EXPECT_EQ(ui::GetDlgItemText(w, 1121), "Position");
    EXPECT_EQ(ui::GetDlgItemText(w, 1070), "0");
    EXPECT_EQ(ui::GetDlgItemText(w, 1091), "200");
    EXPECT_EQ(ui::GetDlgItem(w, 1013), nullptr);
    Update();
    EXPECT_FALSE(Enabled(w, 1012)); // the value axis has no size
    EXPECT_TRUE(Enabled(w, 1010) && Enabled(w, 1011));
    EXPECT_FALSE(Enabled(w, 1105) || Enabled(w, 1106) || Enabled(w, 1110));

    struct Case {
        int id;
        const char* text;
        bool scale, extract, resize, size0, size1;
    };
    // The cases build on each other, each starting from the texts the one before left. The sizes
    // are 4 and 8 and axis 0 runs from 0 to 10: "16" differs from 8 and allows a resize, "5" lies
    // inside the range and allows both scale and extract, "-5" allows scale alone.
    const Case cases[] = {
        {1011, "16", false, false, true, false, true}, // a changed size keeps only its row editable
        {1011, "8", false, false, false, true, true},  // the old value back
        {1070, "5", true, true, false, true, true},    // a from inside the range
        {1070, "-5", true, false, false, true, true},  // a from outside it
        {1070, "0", false, false, false, true, true},
    };
    for (const Case& c : cases) {
        ui::SetDlgItemText(w, c.id, c.text);
        Update();
        EXPECT_EQ(Enabled(w, 1105), c.scale) << c.id << " " << c.text;
        EXPECT_EQ(Enabled(w, 1106), c.extract) << c.id << " " << c.text;
        EXPECT_EQ(Enabled(w, 1110), c.resize) << c.id << " " << c.text;
        EXPECT_EQ(Enabled(w, 1010), c.size0) << c.id << " " << c.text;
        EXPECT_EQ(Enabled(w, 1011), c.size1) << c.id << " " << c.text;
    }
}

TEST_F(DataDialogsTest, ScaleAndLabelChangeTheData) {
    IQorDataMatrix* d = NewData({3, 5});
    Range(d, 0, 0, 10);
    Range(d, 1, 1, 5);
    // The table gives the axis an inner point, so the test can tell whether scaling moves all its
    // positions or just the two ends.
    const float table[] = {0, 5, 10};
    ASSERT_EQ(d->SetAxis(0, table, 3, nullptr, nullptr, nullptr, 0, ELEM_FLOAT), kOk);
    Activate({d});
    QWidget* w = OpenRange();
    ui::SetDlgItemText(w, 1070, "100");
    ui::SetDlgItemText(w, 1090, "200");
    Click(w, 1105);
    float v = 0;
    ASSERT_EQ(d->GetAxisValue(0, 1, &v, 0, ELEM_FLOAT), kOk);
    // The map is linear: 5 is halfway from 0 to 10 and so lands at 100 + 0.5 * 100 = 150. Axis 1,
    // whose texts were not touched, keeps its range of 1 to 5.
    EXPECT_FLOAT_EQ(v, 150);
    EXPECT_EQ(Range(d, 1), std::make_pair(1.0f, 5.0f));
    // "Label": every row's label becomes the axis title
    ui::SetDlgItemText(w, 1121, "Width");
    // Id 1123 is row 2, which is the row of the values here, so its title is read back from axis
    // 2.
    ui::SetDlgItemText(w, 1123, "Counts");
    Click(w, 1109);
    const char* title = nullptr;
    d->GetAxis(0, nullptr, nullptr, &title, nullptr, nullptr, 0, ELEM_FLOAT);
    EXPECT_STREQ(title, "Width");
    d->GetAxis(2, nullptr, nullptr, &title, nullptr, nullptr, 0, ELEM_FLOAT);
    EXPECT_STREQ(title, "Counts");
}

TEST_F(DataDialogsTest, ABadNumberIsRefusedByTheExchange) {
    IQorDataMatrix* d = NewData({3, 5});
    Range(d, 0, 0, 10);
    Activate({d});
    QWidget* w = OpenRange();
    ui::SetDlgItemText(w, 1070, "abc");
    Click(w, 1109); // Label saves first: the save fails, nothing changes
    const char* title = nullptr;
    d->GetAxis(0, nullptr, nullptr, &title, nullptr, nullptr, 0, ELEM_FLOAT);
    // A null title and an empty one both count as unset.
    EXPECT_TRUE(!title || !*title);
    const auto log = ui::PromptService::log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, ui::Prompt::MessageBox);
}

TEST_F(DataDialogsTest, ScaleOverEveryObjectOfTheAreaWithUserLevelBitZero) {
    std::vector<IQorDataMatrix*> all;
    for (int i = 0; i < 3; ++i) {
        all.push_back(NewData({4}));
        Range(all.back(), 0, 0, 10);
    }
    Activate(all, 1);
    // The value 1 sets bit 0 of the user level. With it the scale reaches each of the three
    // objects, although only the one at index 1 is active and shown in the dialog.
    K().SetStatus(STATUS_USER_LEVEL, 1, 0, 0);
    QWidget* w = OpenRange();
    ui::SetDlgItemText(w, 1070, "1");
    ui::SetDlgItemText(w, 1090, "2");
    Click(w, 1105);
    for (auto* d : all)
        EXPECT_EQ(Range(d, 0), std::make_pair(1.0f, 2.0f));
    // The job has finished by the time the click returns; the test needs no idle run in between.
    EXPECT_FALSE(Commander()->jobRunning());
    K().SetStatus(STATUS_USER_LEVEL, 0, 0, 0);
}

TEST_F(DataDialogsTest, CloseHidesAndTheCommandShowsTheSameWindowReloaded) {
    IQorDataMatrix* d = NewData({4});
    Range(d, 0, 0, 10);
    Activate({d});
    QWidget* w = OpenRange();
    Click(w, 1); // "Close"
    EXPECT_FALSE(ui::IsWindowVisible(w));
    // The range changes while the window is hidden. The "3" read below therefore proves that
    // opening the same window again takes the texts from the data.
    Range(d, 0, 3, 7);
    EXPECT_EQ(OpenRange(), w);
    EXPECT_TRUE(ui::IsWindowVisible(w));
    EXPECT_EQ(ui::GetDlgItemText(w, 1070), "3");
}

TEST_F(DataDialogsTest, RefreshFollowsAnotherActiveObject) {
    IQorDataMatrix* a = NewData({4});
    IQorDataMatrix* b = NewData({2, 3});
    Activate({a, b});
    QWidget* w = OpenRange();
    // One axis and the values make two rows, so row 2 is missing. The second object has two axes,
    // and the update alone has to add the row and replace the sizes; the dialog is not opened
    // again.
    EXPECT_EQ(ui::GetDlgItem(w, 1072), nullptr);
    std::int32_t second = 1;
    area_.SetActiveData(nullptr, &second);
    Update();
    ASSERT_NE(ui::GetDlgItem(w, 1072), nullptr);
    EXPECT_EQ(ui::GetDlgItemText(w, 1011), "3");
}

TEST_F(DataDialogsTest, DataListMakesTheChosenObjectActive) {
    std::vector<IQorDataMatrix*> all;
    for (int i = 0; i < 10; ++i) {
        all.push_back(NewData({2}));
        const std::string title = "Spectrum " + std::to_string(i);
        K().SetObjectInfo(all.back(), nullptr, nullptr, nullptr, title.c_str(), nullptr, nullptr);
    }
    Activate(all, 2);
    int listed = -1, selected = -1;
    // The responder plays the operator: it reads the list as it was opened, picks entry 7 and
    // returns the button to press. The checks after the command show that it was really called,
    // since both numbers start at -1.
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        EXPECT_EQ(p.dialog->templateId(), 1120u);
        QWidget* list = p.dialog->GetDlgItem(1114);
        listed = ui::GetItemCount(list);
        selected = ui::GetCurSel(list);
        EXPECT_EQ(ui::GetItemText(list, 7), "Spectrum 7");
        ui::SetCurSel(list, 7);
        return static_cast<int>(os::res::IDOK);
    });
    Commander()->OnCommand(29, nullptr);
    EXPECT_EQ(listed, 10);
    // The list opens on the active object, and list positions are positions in the area.
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(area_.active, 7);
    IQorObject* active = nullptr;
    ASSERT_EQ(K().GetActiveObject(&active, nullptr, nullptr), kOk);
    EXPECT_EQ(active, all[7]);
    // Escape leaves the area as it is
    ui::PromptService::setResponder(nullptr);
    ui::PromptService::pushAnswer(static_cast<int>(os::res::IDCANCEL));
    Commander()->OnCommand(29, nullptr);
    EXPECT_EQ(area_.active, 7);
}

TEST_F(DataDialogsTest, ResizeDialogExchangesTheParamListsAndTheBinMode) {
    IQorDataMatrix* d = NewData({6, 5});
    Activate({d});
    QWidget* w = OpenRange();
    // The first update brings the dialog in line with the data, whose size an earlier case may
    // have changed. The second one enables "Resize" for the typed size, which must differ from the
    // current one.
    auto typeSize = [&](const char* size) {
        Update();
        ui::SetDlgItemText(w, 1010, size);
        Update();
        ASSERT_TRUE(Enabled(w, 1110));
    };
    struct Case {
        int button;
        bool bin;
        const char* size;
        unsigned newSize;
    };
    // The button chosen in the dialog decides the mode: OK leaves the bin mode off, 1117 turns it
    // on.
    for (const Case c : {Case{static_cast<int>(os::res::IDOK), false, "3", 3}, Case{1117, true, "2", 2}}) {
        int shown[3] = {-1, -1, -1};
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            EXPECT_EQ(p.dialog->templateId(), 1152u);
            // The three lists show param() in order: 1115 is entry 0, 1116 entry 1 and 1118 entry
            // 2. Each selection index is the stored value itself.
            const int ids[] = {1115, 1116, 1118};
            for (int i = 0; i < 3; ++i)
                shown[i] = ui::GetCurSel(p.dialog->GetDlgItem(ids[i]));
            EXPECT_EQ(ui::GetItemText(p.dialog->GetDlgItem(1116), 8), "19");
            ui::SetCurSel(p.dialog->GetDlgItem(1115), 4);
            ui::SetCurSel(p.dialog->GetDlgItem(1118), 3);
            return c.button;
        });
        // Both values are put back because the case before stored 4 and 3. Entry 1 is never
        // changed and keeps its default of 2, which the second list must show.
        Commander()->param()[0] = 2;
        Commander()->param()[2] = 0;
        typeSize(c.size);
        Click(w, 1110);
        EXPECT_EQ(shown[0], 2);
        EXPECT_EQ(shown[1], 2);
        EXPECT_EQ(shown[2], 0);
        EXPECT_EQ(Commander()->param()[0], 4);
        EXPECT_EQ(Commander()->param()[2], 3);
        EXPECT_EQ(Commander()->binMode(), c.bin);
        // The new size is kept per axis; id 1010 is the size field of row 0, so it arrives in
        // element 0.
        EXPECT_EQ(Commander()->newSizes()[0], c.newSize);
        RunIdle();
    }
    // Cancel keeps the lists
    ui::PromptService::setResponder(nullptr);
    ui::PromptService::pushAnswer(static_cast<int>(os::res::IDCANCEL));
    Commander()->param()[0] = 1;
    typeSize("4");
    Click(w, 1110);
    EXPECT_EQ(Commander()->param()[0], 1);
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

// Adds the "Parameters" dialog, which shows the tables of the active data object. Unlike the range
// dialog, it is gone after closing: InfoDialogWindow then returns null and the next opening builds
// a new window.
class InfoDialogTest : public DataDialogsTest {
protected:
    QWidget* OpenInfo() {
        Commander()->OnCommand(1, nullptr);
        return services::InfoDialogWindow(*Commander());
    }
    static void SetText(IQorTable* t, const char* row, const char* column, const char* text) {
        ASSERT_EQ(t->SetCell(row, nullptr, column, nullptr, &text, 0), kOk);
    }
    // A missing cell and an empty one both give an empty string.
    static std::string Text(IQorTable* t, const char* row, const char* column) {
        const char* s = nullptr;
        if (Failed(t->GetCell(row, nullptr, column, nullptr, &s, 0)) || !s) return {};
        return s;
    }
};

TEST_F(InfoDialogTest, TablesInTabsEditedThroughTheTableEditor) {
    IQorDataMatrix* d = NewData({4});
    IQorTable* acq = Table(d, "Acq");
    SetText(acq, "Objective", "Value", "x50");
    IQorTable* param = Table(d, "Param");
    SetText(param, "Sample", "Value", "Quartz");
    Activate({d});
    QWidget* w = OpenInfo();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Parameters");
    // Ids are valid within one dialog: 1107 is the tab control here, but a push button in "Data
    // range".
    QWidget* tabs = ui::GetDlgItem(w, 1107);
    ASSERT_EQ(ui::GetItemCount(tabs), 3); // no "Sign" table: no "Signature" tab
    EXPECT_EQ(ui::GetItemText(tabs, 1), "Custom");
    // The content of page n has the id 1110 + n: "Acq" is 1110, "Param" 1111 and the history page
    // 1112.
    auto* acqGrid = qobject_cast<QTableWidget*>(ui::GetDlgItem(w, 1110));
    auto* paramGrid = qobject_cast<QTableWidget*>(ui::GetDlgItem(w, 1111));
    ASSERT_NE(acqGrid, nullptr);
    ASSERT_NE(paramGrid, nullptr);
    EXPECT_EQ(acqGrid->item(0, 0)->text().toStdString(), "x50");
    EXPECT_TRUE(ui::IsWindowVisible(acqGrid));
    EXPECT_FALSE(ui::IsWindowVisible(paramGrid));
    // "History" has no table: a "No Item" text stands in its place
    ui::testing::ChooseItem(tabs, 2); // the operator's click on the tab
    ASSERT_NE(ui::GetDlgItem(w, 1112), nullptr);
    EXPECT_EQ(ui::GetDlgItemText(w, 1112), "No Item");
    EXPECT_TRUE(ui::IsWindowVisible(ui::GetDlgItem(w, 1112)));
    EXPECT_FALSE(ui::IsWindowVisible(acqGrid));
    // edit "Custom", OK saves and closes; the tab is remembered
    ui::testing::ChooseItem(tabs, 1);
    EXPECT_TRUE(ui::IsWindowVisible(paramGrid));
    // The edit changes the grid alone. The table receives "Sapphire" when OK is clicked, and the
    // "Glass" typed later never reaches it because that window is cancelled.
    paramGrid->item(0, 0)->setText("Sapphire");
    Click(w, 1);
    EXPECT_EQ(Text(param, "Sample", "Value"), "Sapphire");
    EXPECT_EQ(services::InfoDialogWindow(*Commander()), nullptr);
    QWidget* again = OpenInfo();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ui::GetCurSel(ui::GetDlgItem(again, 1107)), 1);
    // Cancel closes without saving
    qobject_cast<QTableWidget*>(ui::GetDlgItem(again, 1111))->item(0, 0)->setText("Glass");
    Click(again, 2);
    EXPECT_EQ(Text(param, "Sample", "Value"), "Sapphire");
    EXPECT_EQ(services::InfoDialogWindow(*Commander()), nullptr);
}

TEST_F(InfoDialogTest, SignatureTabAndClearingATable) {
    IQorDataMatrix* d = NewData({4});
    SetText(Table(d, "Acq"), "Objective", "Value", "x50");
    SetText(Table(d, "Sign"), "Operator", "Value", "Someone");
    Activate({d});
    QWidget* w = OpenInfo();
    ASSERT_NE(w, nullptr);
    QWidget* tabs = ui::GetDlgItem(w, 1107);
    ASSERT_EQ(ui::GetItemCount(tabs), 4);
    EXPECT_EQ(ui::GetItemText(tabs, 3), "Signature");
    // The command works on the current tab, so the page of "Acq" has to be chosen first.
    ui::testing::ChooseItem(tabs, 0);
    IQorTable* acq = Table(d, "Acq");
    // command 3 (no control bears it) clears the table of the current tab
    ASSERT_TRUE(services::InfoDialogCommand(*Commander(), 3));
    std::int32_t rows = 0, columns = 0;
    acq->GetSize(&rows, &columns);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(Text(acq, "???", "Value"), "???");
    auto* grid = qobject_cast<QTableWidget*>(ui::GetDlgItem(w, 1110));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->item(0, 0)->text().toStdString(), "???");
    Click(w, 2);
}

// The layout audit of the commander's windows over data of long titles and values: "Data range"
// (kept by the commander: its window is destroyed after the check, and the next opening builds it
// again), "Datas", "Resize" and "Parameters" with its tables.
TEST_F(InfoDialogTest, WindowsFitTheirTexts) {
    auto fill = [&] {
        std::vector<IQorDataMatrix*> all;
        for (const char* title : {"Silicon reference, 600 gr/mm, 10 s x 3", "Dark current", "Map 120 x 80"}) {
            all.push_back(NewData({6, 1024}));
            // These limits are exact in binary floating point, so no rounding shortens the texts
            // whose fit is checked.
            Range(all.back(), 0, -12345.5f, 23456.25f);
            Range(all.back(), 1, 100.125f, 3200.875f);
            K().SetObjectInfo(all.back(), nullptr, nullptr, nullptr, title, nullptr, nullptr);
        }
        // Just the first object gets tables: it is the active one, and "Parameters" shows the
        // active object.
        SetText(Table(all[0], "Acq"), "Objective", "Value", "x100 long working distance, NA 0.80");
        SetText(Table(all[0], "Param"), "Sample", "Value", "Quartz wafer, second lot");
        Activate(all);
    };
    ui::audit::LayoutAudit audit("datamanager", {});
    fill();
    audit.Window("1002", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget* w = OpenRange();
        ASSERT_NE(w, nullptr);
        Update();
        check(w);
        ui::Dialog::FromWindow(w)->DestroyWindow(); // the next opening builds it again
    });
    audit.Modal("1120", 1120, [&] { Commander()->OnCommand(29, nullptr); });
    audit.Modal("1152", 1152, [&] {
        QWidget* w = OpenRange();
        ASSERT_NE(w, nullptr);
        Update();
        // Axis 0 has size 6, so typing 3 is a change and enables the button that opens the
        // "Resize" dialog.
        ui::SetDlgItemText(w, 1010, "3");
        Update();
        Click(w, 1110);
    });
    audit.Window("1118", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget* w = OpenInfo();
        ASSERT_NE(w, nullptr);
        check(w);
        Click(w, 2); // Cancel: the window goes, the next opening builds it again
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::test

#include "qor/ui/command.h"

namespace qor::test {
namespace {

// The command state of one menu item.
class MenuItemUi : public ICmdUi {
public:
    MenuItemUi(QWidget* menu, std::int32_t id) : menu_(menu), id_(id) {}
    void Enable(bool on) override { enabled = on; }
    void SetCheck(int) override {}
    // The item is searched by id because positions shift as the commander removes and inserts
    // items. If the item is gone, nothing happens.
    void SetText(const char* t) override {
        for (int pos = 0; pos < ui::GetMenuItemCount(menu_); ++pos)
            if (ui::GetMenuItemID(menu_, pos) == id_) ui::SetMenuString(menu_, pos, t);
    }
    std::int32_t GetId() const override { return id_; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return ui::toHandle(menu_); }
    WindowHandle GetControl() const override { return nullptr; }
    bool enabled = true;

private:
    QWidget* menu_;
    std::int32_t id_;
};

// A menu id is this base plus the command number: command 29, the data list, is item 34030.
constexpr std::int32_t kBase = 34001;

class MenuTest : public DataDialogsTest {
protected:
    void UpdateAll(QWidget* menu) {
        // The ids are collected before the first update, since an update may remove or insert
        // items and a walk by position would then skip some. Items inserted during a pass are not
        // visited until the next one.
        std::vector<int> ids;
        for (int pos = 0; pos < ui::GetMenuItemCount(menu); ++pos)
            if (ui::GetMenuItemID(menu, pos) > 0) ids.push_back(ui::GetMenuItemID(menu, pos));
        for (int id : ids) {
            MenuItemUi item(menu, id);
            Commander()->OnUpdateCommand(id - kBase, &item, nullptr);
            if (id == kBase + 29) listEnabled = item.enabled;
        }
    }
    static std::vector<std::string> Texts(QWidget* menu) {
        std::vector<std::string> out;
        for (int pos = 0; pos < ui::GetMenuItemCount(menu); ++pos)
            out.push_back(ui::IsSeparator(menu, pos) ? "-" : ui::GetMenuString(menu, pos));
        return out;
    }
    bool listEnabled = false;
};

TEST_F(MenuTest, DataMenuShowsTheFirstEightTitles) {
    std::unique_ptr<QMenu> menu(ui::CreatePopupMenu("Data"));
    // Commands 21 to 28 stand for the first eight data objects; command 29 opens the full list.
    for (int i = 0; i < 8; ++i)
        ui::InsertMenuItem(menu.get(), -1, kBase + 21 + i, "Data" + std::to_string(i + 1));
    ui::InsertSeparator(menu.get(), -1);
    ui::InsertMenuItem(menu.get(), -1, kBase + 29, "Data list...");
    std::vector<IQorDataMatrix*> all;
    for (int i = 0; i < 10; ++i) {
        all.push_back(NewData({2}));
        K().SetObjectInfo(all.back(), nullptr, nullptr, nullptr, ("S" + std::to_string(i)).c_str(), nullptr,
                          nullptr);
    }
    struct Case {
        int objects;
        std::vector<std::string> texts;
        bool list;
    };
    // One menu goes through all the cases, so their order matters: 10 objects fill the eight
    // items, 3 remove five of them, none removes the rest, and 9 must bring all eight back in
    // front of the separator.
    const Case cases[] = {
        {10, {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "-", "Data list..."}, true},
        {3, {"S0", "S1", "S2", "-", "Data list..."}, true},
        {0, {"-", "Data list..."}, false},
        {9, {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "-", "Data list..."}, true},
    };
    for (const Case& c : cases) {
        if (c.objects)
            Activate({all.begin(), all.begin() + c.objects});
        else
            K().SetActiveArea(nullptr);
        UpdateAll(menu.get());
        UpdateAll(menu.get()); // items put back by "Data list..." get their titles
        EXPECT_EQ(Texts(menu.get()), c.texts) << c.objects;
        EXPECT_EQ(listEnabled, c.list) << c.objects;
    }
}

TEST_F(MenuTest, UnitItemsWithoutAUnitAreRemoved) {
    std::unique_ptr<QMenu> menu(ui::CreatePopupMenu("Unit"));
    auto add = [&](int first, int count, const char* prefix) {
        for (int i = 0; i < count; ++i)
            ui::InsertMenuItem(menu.get(), -1, kBase + first + i, prefix + std::to_string(i));
    };
    add(5, 7, "F");
    ui::InsertSeparator(menu.get(), -1);
    add(40, 6, "FS");
    ui::InsertSeparator(menu.get(), -1);
    add(14, 6, "I");
    ui::InsertSeparator(menu.get(), -1);
    ui::InsertMenuItem(menu.get(), -1, kBase + 20, "Convert");
    ui::InsertMenuItem(menu.get(), -1, kBase + 30, "Auto Convert");
    // Counts the values under a key by raising the index until the lookup fails.
    auto units = [&](const char* key) {
        int n = 0;
        const char* v = nullptr;
        while (Succeeded(K().GetRegistration(key, &v, n, nullptr, nullptr, nullptr, nullptr, nullptr)))
            ++n;
        return n;
    };
    // The counts are capped at the number of items the menu was built with, because further units
    // have no item to show them.
    const int spectral = std::min(units("SpectrUnit"), 7), spectralS = std::min(units("SpectrUnitS"), 6),
              intensity = std::min(units("IntUnit"), 6);
    UpdateAll(menu.get());
    UpdateAll(menu.get()); // a second pass removes nothing more
    int separators = 0;
    for (const auto& t : Texts(menu.get()))
        separators += t == "-";
    // A group without units also loses its separator. With 2 spectral units, none in the second
    // group and 2 intensity units, 2 separators remain and the menu has 2 + 0 + 2 + 2 + 2 = 8
    // items.
    EXPECT_EQ(separators, 3 - (spectral == 0) - (spectralS == 0) - (intensity == 0));
    EXPECT_EQ(ui::GetMenuItemCount(menu.get()), spectral + spectralS + intensity + separators + 2);
    // Units take the items from the first one on, so the removed ones are those at the end of the
    // group.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ui::FindMenuItem(menu.get(), kBase + 5 + i, false) != nullptr, i < spectral) << i;
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

// An area with view ranges.
class ViewArea : public ListArea {
public:
    double lo[3] = {10, 20, 30}, hi[3] = {11, 21, 31};
    std::uint32_t modes[3] = {0, 0, 0};
    // The caller gets pointers to the members, not copies, so a test can change modes[2] and the
    // next click sees it without a new area being set.
    HResult GetAreaState(void*, void* s2, void* s3, void* s4, void*, void*, void*, void*, void*) override {
        if (s2) *static_cast<std::uint32_t**>(s2) = modes;
        if (s3) *static_cast<double**>(s3) = lo;
        if (s4) *static_cast<double**>(s4) = hi;
        return kOk;
    }
};

TEST_F(DataDialogsTest, GetTakesTheViewRangesOfTheArea) {
    IQorDataMatrix* d = NewData({3, 4, 5});
    // The loop includes axis 3, the values. All ranges start at 0, so a row that still reads "0"
    // was left alone by the click.
    for (int axis = 0; axis <= 3; ++axis)
        Range(d, axis, 0, 1);
    static ViewArea view; // the kernel keeps the active area to the end
    view.data = {d};
    K().SetActiveArea(&view);
    QWidget* w = OpenRange();
    struct Case {
        std::uint32_t mode2;
        std::vector<std::string> from; // rows 0..3
    };
    // The first view axis goes to the last data axis: lo[0] = 10 lands in row 2, lo[1] = 20 in row
    // 1 and lo[2] = 30 in the value row 3. Row 0 has no view axis and keeps 0.
    const Case cases[] = {
        {0, {"0", "20", "10", "30"}},   // two view axes and the values
        {0x100, {"0", "0", "10", "0"}}, // a one-dimensional view: only the last axis
    };
    for (const Case& c : cases) {
        // Without this reload the 20 and 30 of the first case would still stand in rows 1 and 3,
        // where the second case expects 0.
        Commander()->OnCommand(0, nullptr); // reload from the data
        view.modes[2] = c.mode2;
        Click(w, 1107);
        for (int row = 0; row <= 3; ++row)
            EXPECT_EQ(ui::GetDlgItemText(w, 1070 + row), c.from[static_cast<std::size_t>(row)]) << row;
        // The ranges are stored as pairs of from and to, so element 2 * 2 is the start of row 2.
        // The click fills the commander's values as well as the texts.
        EXPECT_FLOAT_EQ(Commander()->ranges()[2 * 2], 10.f);
    }
    // without an area the dialog stays as it is
    K().SetActiveArea(nullptr);
    Click(w, 1107);
    // The "10" is what the last case left in row 2.
    EXPECT_EQ(ui::GetDlgItemText(w, 1072), "10");
}

} // namespace
} // namespace qor::test
