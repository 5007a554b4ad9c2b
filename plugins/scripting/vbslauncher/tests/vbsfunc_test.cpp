// QorVbsFunc: the editor commander over the real launcher and automation control: the COM object
// list, the objects handed to the editor's scripts, Copy/Cut/Paste only with the focus in the
// editor, and the module check.
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>

#include "launcher_fixture.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"

namespace qor::vbs::test {
namespace {

constexpr std::int32_t kCopy = 57634, kCut = 57635, kPaste = 57637;

// Records only what Enable() was told. The start value -1 lets a test tell a command that was
// never updated from one that was disabled (0).
class CmdUi : public ICmdUi {
public:
    void Enable(bool on) override { enabled = on ? 1 : 0; }
    void SetCheck(int) override {}
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return 0; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return nullptr; }
    WindowHandle GetControl() const override { return nullptr; }
    int enabled = -1;
};

class VbsFuncTest : public LauncherTest {
protected:
    VbsFuncTest() { Tree().AddModules(std::getenv("QOR_BIN"), "Basic", {"QorVbsFunc"}); }
    IQorCommander* Func() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Commander.VbsFunc", nullptr, &o, nullptr, nullptr));
        return static_cast<IQorCommander*>(o);
    }
    // Returns the commander's own list by reference, not a copy, so each call shows what the last
    // command or dialog left in it.
    std::vector<std::string>& List() {
        return *Param<std::vector<std::string>>(Func(), "ArrayComObjects", PARAM_STRING | PARAM_ARRAY);
    }
    IQorTable* Table() {
        IQorObject* t = nullptr;
        EXPECT_EQ(kOk, K().LookupObject("Table", "Peak", nullptr, &t, nullptr, nullptr));
        return static_cast<IQorTable*>(t);
    }
    static std::string Cell(IQorTable* t, std::int32_t row, std::int32_t column) {
        const char* v = nullptr;
        if (Failed(t->GetCell(nullptr, &row, nullptr, &column, &v, CELL_TEXT)) || !v) return "<none>";
        return v;
    }
    // Looks the editor up by object name among the top-level windows, visible or not; null as long
    // as none has been built.
    static QPlainTextEdit* Editor() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "QorScriptEditor") return w->findChild<QPlainTextEdit*>();
        return nullptr;
    }
    // Command 1 takes the address of a char pointer as its argument; the path must stay alive
    // until the command returns.
    HResult Open(const std::string& path) {
        const char* p = path.c_str();
        return Func()->OnCommand(1, &p);
    }
};

TEST_F(VbsFuncTest, ListAndObjectsOfTheEditor) {
    K();
    // The module's start registered the automation control.
    CLSID clsid{};
    EXPECT_TRUE(SUCCEEDED(CLSIDFromProgID(u"QorActiveX.QorActiveXCtrl.1", &clsid)));
    EXPECT_EQ(List(), (std::vector<std::string>{"Veltrix _@_ QorActiveX.QorActiveXCtrl.1"}));
    // One entry for each case: blanks around a valid entry, which are trimmed; an entry without
    // the separator, which is dropped; and an object that cannot be created, which is kept.
    std::vector<std::string> stored{"  Veltrix _@_ QorActiveX.QorActiveXCtrl.1 ", "no separator here",
                                    "Other _@_ No.Such.Object.1"};
    K().WriteIni(Func(), "ArrayComObjects", &stored, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
    Prompts();
    // The line ends are mixed on purpose of the check below: the editor's text has a plain \n for
    // both.
    const std::string script = WriteScript("edit me.vbs", "x = 1\r\nVeltrix.Message \"hi\", 0\n");
    ASSERT_EQ(kOk, Open(script));
    IQorTable* t = Table();
    ASSERT_NE(t, nullptr);
    std::int32_t rows = 0, columns = 0;
    t->GetSize(&rows, &columns);
    // Two valid entries and one empty row after them.
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(Cell(t, 0, 0), "Veltrix");
    EXPECT_EQ(Cell(t, 0, 1), "QorActiveX.QorActiveXCtrl.1");
    EXPECT_EQ(Cell(t, 1, 0), "Other");
    EXPECT_EQ(Cell(t, 1, 1), "No.Such.Object.1");
    EXPECT_EQ(Cell(t, 2, 0), "");
    const char* title = nullptr;
    std::int32_t type = 0;
    TableGetColumn(t, 1, &title, &type);
    EXPECT_STREQ(title, "COM object name");
    // The entry without separator is gone; the one that could not be created stays.
    EXPECT_EQ(List(), (std::vector<std::string>{"Veltrix _@_ QorActiveX.QorActiveXCtrl.1",
                                                "Other _@_ No.Such.Object.1"}));
    // The control took the kernel handed to it ("SetMainRoot" refuses anything else with a box).
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(*Param<std::string>(Func(), "ScriptPath", PARAM_STRING), script);
    QPlainTextEdit* e = Editor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->toPlainText().toStdString(), "x = 1\nVeltrix.Message \"hi\", 0\n");
    // A missing file still opens the editor, without loading it.
    ASSERT_EQ(kOk, Open(Tree().Path("PlugIns/Scripts/none.vbs")));
    // The text of the script opened before is left in place.
    EXPECT_EQ(e->toPlainText().toStdString(), "x = 1\nVeltrix.Message \"hi\", 0\n");
    EXPECT_EQ(Func()->OnCommand(1, nullptr), kFail);
    EXPECT_EQ(Func()->OnCommand(3, nullptr), kFail);
}

// The layout audit of "COM objects" (command 2) over the stored objects, the automation control
// and one more of a long name, and of the script editor.
TEST_F(VbsFuncTest, ComObjectsFitTheirTexts) {
    K();
    std::vector<std::string> stored{"Veltrix _@_ QorActiveX.QorActiveXCtrl.1",
                                    "Spectrometer _@_ Laboratory.SpectrometerControl.2"};
    K().WriteIni(Func(), "ArrayComObjects", &stored, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
    ui::audit::LayoutAudit audit("scripting", {});
    // The commander keeps its dialog, whose window stays (hidden) between two openings: destroyed
    // after the check, so that the next opening builds it at the font in force.
    audit.Window("16001", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        // Keeps the dialog's address beyond the callback, since the window is destroyed only after
        // the command has returned.
        ui::Dialog* shown = nullptr;
        answer = [&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 16001 || !p.dialog) return -1;
            shown = p.dialog;
            check(p.dialog->window());
            // Cancelling closes the dialog without taking over its table.
            return ui::IDCANCEL;
        };
        Func()->OnCommand(2, nullptr);
        // The callback refers to locals of this lambda and must be gone before they are.
        answer = nullptr;
        if (shown) shown->DestroyWindow();
        // Qt holds back deletions asked for with deleteLater() until control returns to an event
        // loop; sending them here carries them out before the next opening.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    // The script editor over a script (deleted after its check: the next opening builds it anew).
    const std::string script = WriteScript("edit me.vbs", "x = 1\r\nVeltrix.Message \"hi\", 0\n");
    audit.Window("script-editor", "Script Editor", [&](const ui::audit::LayoutAudit::Check& check) {
        ASSERT_EQ(kOk, Open(script));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "QorScriptEditor" && w->isVisible()) {
                check(w);
                delete w;
                // The list of windows was taken before the delete and still holds the dead
                // pointer, so the loop ends here.
                break;
            }
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(VbsFuncTest, EditCommandsOnlyWithTheFocusInTheEditor) {
    ASSERT_EQ(kOk, Open(WriteScript("a.vbs", "abcdef\n")));
    QPlainTextEdit* e = Editor();
    ASSERT_NE(e, nullptr);
    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    elsewhere.setFocus();
    QApplication::setActiveWindow(&elsewhere);
    // Lets the change of focus take effect before the commands ask for it.
    QApplication::processEvents();
    CmdUi ui;
    EXPECT_EQ(Func()->OnCommand(kCut, nullptr), kFail);
    EXPECT_EQ(Func()->OnUpdateCommand(kCut, &ui, nullptr), kFail);
    // A refused update leaves the menu item as it was, neither enabled nor disabled.
    EXPECT_EQ(ui.enabled, -1);
    // Without a CmdUi there is nothing to update, and the answer is kOk even though the focus is
    // elsewhere.
    EXPECT_EQ(Func()->OnUpdateCommand(kCut, nullptr, nullptr), kOk);
    QApplication::setActiveWindow(e->window());
    e->setFocus();
    QApplication::processEvents();
    e->selectAll();
    EXPECT_EQ(Func()->OnUpdateCommand(kCopy, &ui, nullptr), kOk);
    EXPECT_EQ(ui.enabled, 1);
    // Command 1 is no editing command, so its update is refused even with the focus in the editor.
    EXPECT_EQ(Func()->OnUpdateCommand(1, &ui, nullptr), kFail);
    EXPECT_EQ(Func()->OnCommand(kCut, nullptr), kOk);
    EXPECT_EQ(e->toPlainText().toStdString(), "");
    EXPECT_EQ(Func()->OnCommand(kPaste, nullptr), kOk);
    // The cut put "abcdef" and its line end on the clipboard; each paste leaves the cursor behind
    // the inserted text, so the second one follows the first.
    EXPECT_EQ(Func()->OnCommand(kPaste, nullptr), kOk);
    EXPECT_EQ(e->toPlainText().toStdString(), "abcdef\nabcdef\n");
    EXPECT_EQ(Func()->OnCommand(kCopy, nullptr), kOk);
}

TEST_F(VbsFuncTest, DialogRefusesNamesEqualWithoutCase) {
    ASSERT_EQ(kOk, Open(WriteScript("a.vbs", "x\n")));
    std::vector<std::string> boxes;
    int round = 0;
    // Called again for the message boxes that the dialog raises while the outer call is still
    // running, hence the branch for them comes first.
    answer = [&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) {
            boxes.push_back(p.text);
            return ui::IDOK;
        }
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 16001) return -1;
        ++round;
        // The operator types into the table's grid.
        auto* grid = qobject_cast<QTableWidget*>(p.dialog->GetDlgItem(16000));
        EXPECT_NE(grid, nullptr);
        if (!grid) return ui::IDCANCEL;
        EXPECT_EQ(grid->rowCount(), 2); // the default entry and one empty row
        auto type = [&](int row, int column, const char* text) {
            // The grid takes ownership of the item and deletes the one it replaces.
            grid->setItem(row, column, new QTableWidgetItem(QString::fromUtf8(text)));
        };
        type(1, 0, "veltrix");
        type(1, 1, "Some.Object.1");
        // Presses OK from inside the callback: "veltrix" equals the default entry's "Veltrix" when
        // case is ignored, so a box appears and the dialog stays open.
        p.dialog->OnCommand(ui::IDOK, 0);
        EXPECT_FALSE(p.dialog->ended());
        type(1, 0, "Second");
        // Now the name is unique, but the COM object name repeats the one of the first row in
        // other case.
        type(1, 1, "qoractivex.QORACTIVEXCTRL.1");
        p.dialog->OnCommand(ui::IDOK, 0);
        EXPECT_FALSE(p.dialog->ended());
        // Both columns are unique at last, so the IDOK returned here closes the dialog and stores
        // the list.
        type(1, 1, "Second.Object.1");
        return ui::IDOK;
    };
    ASSERT_EQ(kOk, Func()->OnCommand(2, nullptr));
    // The refused attempts kept the same dialog open and did not start a new one.
    EXPECT_EQ(round, 1);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Name of each object must be unique",
                                               "Name of each COM object must be unique"}));
    EXPECT_EQ(List(), (std::vector<std::string>{"Veltrix _@_ QorActiveX.QorActiveXCtrl.1",
                                                "Second _@_ Second.Object.1"}));
}

// Builds its own kernel and plugin tree for each round, since the fixture of the other tests
// always works with the launcher present.
TEST(VbsFuncModule, RefusedWithoutTheLauncher) {
    for (const bool launcher : {false, true}) {
        SCOPED_TRACE(launcher ? "with the launcher" : "without the launcher");
        sim::PluginTree tree("qor-vbsfunc");
        const std::string bin = std::getenv("QOR_BIN");
        tree.AddModules(bin, "Basic", {"QorVbsFunc", "QorDataObject"});
        if (launcher) tree.AddModules(bin, "Basic", {"QorVBSLauncher"});
        std::error_code ec;
        std::filesystem::create_directory_symlink(bin + "/lib", tree.Path("lib"), ec);
        auto k = std::make_unique<HostKernel>();
        auto services = std::make_unique<DataServices>(*k);
        k->SetDataServices(services.get());
        k->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        IQorObject* o = nullptr;
        // The commander must be found exactly in the round that has QorVBSLauncher in its tree.
        EXPECT_EQ(Succeeded(k->FindObject("Commander.VbsFunc", nullptr, &o, nullptr, nullptr)), launcher);
        // The kernel goes first, because it was given a plain pointer to the services.
        k.reset();
        services.reset();
        // Removes any kernel still listed, so that the second round does not start with one left
        // by the first.
        for (HostKernel* live : HostKernel::LiveKernels())
            delete live;
    }
}

} // namespace
} // namespace qor::vbs::test
