// The windows of the data-object module on the offscreen platform: the wait box of
// "Process.WaitingMessage", the help browser of "Commander.Help" and the grid of "Tabler".
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QScreen>
#include <QTableWidget>
#include <QTextBrowser>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "data_fixture.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/resources.h"
#include "qor/table.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

// Drives the module's windows the way a host dialog and a user would and checks what the kernel,
// the tables and the caller's lists hold afterwards. The grid tests pass a ui::DataExchange made
// with false to fill the grid and one made with true to store it, and change cells in between.
// Modal boxes are answered by a responder given to ui::PromptService, which must be in place
// before the call that opens the box. Where placements or messages matter, a recorder on the
// test's stack becomes the kernel's UI and is taken out again at the end. The derived fixtures
// build on one base that creates the application once and starts a kernel for each test.
extern "C" const void* QorDataObjectUiEntry();

namespace qor::test {
namespace {

namespace res = os::res;

class DataObjectUiTest : public DataKernelTest {
protected:
    // Runs again for each fixture derived from this one, so the instance check keeps a second
    // application from being made. Qt keeps referring to argc and argv for as long as the
    // application lives, which is why all three are static rather than locals of this call.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "dataobject_ui";
        static char* argv[] = {name, nullptr};
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorDataObjectUi");
        ASSERT_NE(QorDataObjectUiEntry(), nullptr); // the window library is loaded
    }
    // A derived fixture that overrides this has to call it first: K(), NewData and Make are used
    // only after Start.
    void SetUp() override { Start(); }
    // Looks at top-level widgets only, so a grid inside a dialog is not found here. A null class
    // name takes every visible window; otherwise Qt's inherits() decides, which also accepts
    // classes derived from the named one.
    static std::vector<QWidget*> Visible(const char* className) {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (!className || w->inherits(className))) out.push_back(w);
        return out;
    }
    // The cast is unchecked, so T has to be what the named object really implements. EXPECT is
    // used because ASSERT returns without a value and cannot stand in a function with a result;
    // callers that need the object test the pointer.
    template <class T> T* Make(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
        return static_cast<T*>(o);
    }
};

TEST_F(DataObjectUiTest, WaitBoxShowsItsTextsAndCloses) {
    auto* wait = Make<IQorProcess>("Process.WaitingMessage");
    ASSERT_NE(wait, nullptr);
    // The text is set before Start, so the box already opens with it. The part before the
    // semicolon becomes the caption and the part after it the text of control 1000.
    ASSERT_EQ(wait->Update("Saving;Writing the map", nullptr, nullptr), kOk);
    // Windows left open by other tests may still be there, so the end is compared with this count
    // and not with zero.
    const std::size_t before = Visible(nullptr).size();
    ASSERT_EQ(wait->Start(0, 0, nullptr, 0, 0, 0), kOk);
    QWidget* box = nullptr;
    // The process object gives no access to its window, so the box is found by its caption.
    for (QWidget* w : Visible(nullptr))
        if (ui::GetWindowText(w) == "Saving") box = w;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui::GetDlgItemText(box, 1000), "Writing the map");
    ASSERT_EQ(wait->Update("Saving;Almost done", nullptr, nullptr), kOk);
    EXPECT_EQ(ui::GetDlgItemText(box, 1000), "Almost done");
    ASSERT_EQ(wait->Stop(), kOk); // closes the box and ends the object
    // Lets events posted by the closing run before the windows are counted again.
    QApplication::processEvents();
    EXPECT_EQ(Visible(nullptr).size(), before);
}

// The window placements the kernel is asked for: object, flags and name of each.
struct PlaceRecorder : IKernelUi {
    // Only whether there was a window is kept, since its handle value cannot be predicted in an
    // expectation. The name is a copy, so a record does not depend on how long the caller's
    // pointer lives.
    struct Call {
        IQorObject* object;
        bool window;
        std::uint32_t flags;
        std::string name;
        // Lets a whole vector of calls be compared at once, which checks number, order and content
        // together.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    HResult PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                        const char* name) override {
        calls.push_back({object, window != nullptr, flags, name ? name : "<none>"});
        return kOk;
    }
};

TEST_F(DataObjectUiTest, WaitBoxIsPlacedUnderItsNameWhenItOpensAndCloses) {
    PlaceRecorder recorder;
    K().SetUi(&recorder);
    auto* wait = Make<IQorProcess>("Process.WaitingMessage");
    ASSERT_NE(wait, nullptr);
    ASSERT_EQ(wait->Update("Saving;Writing the map", nullptr, nullptr), kOk);
    ASSERT_EQ(wait->Start(0, 0, nullptr, 0, 0, 0), kOk);
    // Checked before Stop, so the call with flag 2 is tied to the opening. The list after Stop
    // must then have gained exactly one call, with flag 1, for the closing.
    ASSERT_EQ(recorder.calls, (std::vector<PlaceRecorder::Call>{{wait, true, 2, "WaitingMessage"}}));
    ASSERT_EQ(wait->Stop(), kOk);
    EXPECT_EQ(recorder.calls, (std::vector<PlaceRecorder::Call>{{wait, true, 2, "WaitingMessage"},
                                                                {wait, true, 1, "WaitingMessage"}}));
    QApplication::processEvents();
    // The recorder is a local, so the kernel must let go of it before this function ends.
    K().SetUi(nullptr);
}

TEST_F(DataObjectUiTest, HelpShowsTopicPagesAndTheIndex) {
    namespace fs = std::filesystem;
    fs::create_directories(Root() + "/Help");
    // The stream is a temporary: it is closed, and the page written out, at the end of this
    // statement, before ShowHelp reads it. The blank in the file name checks that a topic is taken
    // as it is, with ".htm" added.
    std::ofstream(Root() + "/Help/Data range.htm") << "<html><body><p>Scale and extract</p></body></html>";
    std::ofstream(Root() + "/Help/index.htm") << "<html><body><p>Contents</p></body></html>";
    // This page really exists one folder above Help. The "../secret" case therefore shows that a
    // topic does not lead out of the help folder, which a file that is simply absent could not
    // show.
    std::ofstream(Root() + "/secret.htm") << "<html><body><p>not help</p></body></html>";
    struct Case {
        const char* topic;
        const char* shows;
    };
    // A null topic asks for the index page. The last two cases still open the browser, with a
    // sentence that names the topic as it was given.
    const Case cases[] = {
        {"Data range", "Scale and extract"},
        {nullptr, "Contents"},
        {"../secret", "No help page for \"../secret\"."},
        {"Missing", "No help page for \"Missing\"."},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(K().ShowHelp(0, c.topic, 0, 0), kOk);
        const auto browsers = Visible("QTextBrowser");
        // The browser of the previous round is not closed here, so a count of one also shows that
        // a new topic does not pile up another window.
        ASSERT_EQ(browsers.size(), 1u) << (c.topic ? c.topic : "index");
        EXPECT_EQ(static_cast<QTextBrowser*>(browsers[0])->toPlainText().trimmed().toStdString(), c.shows);
        // Placed over the middle of the screen, not at its top-left corner (over a menu bar).
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Ten pixels either way are allowed, which leaves room for rounding without accepting a
        // window at the corner.
        EXPECT_NEAR(browsers[0]->geometry().center().x(), screen.center().x(), 10);
        EXPECT_NEAR(browsers[0]->geometry().center().y(), screen.center().y(), 10);
    }
}

// Help Topics from the program's menu with no help installed: the box opens over the middle of the
// program's window, inside it (the menu that asked is no window to place it by), and says which
// file is missing.
TEST_F(DataObjectUiTest, HelpIndexMissingSaysSoInsideTheProgramWindow) {
    namespace fs = std::filesystem;
    // Pages may have been written there before; removing a folder that does not exist is no error.
    fs::remove_all(Root() + "/Help");
    // A browser left open by an earlier test would be counted below, or would keep its old
    // position.
    for (QWidget* w : Visible("QTextBrowser"))
        w->close();
    // Qt carries out a deleteLater() from the event loop, and none is running here, so the pending
    // deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QMainWindow frame;
    // The centre of this rectangle is (389, 309): (40 + 739) / 2 and (60 + 559) / 2 in whole
    // numbers. The help box may be at most ten pixels off it, so its centre lies between 379 and
    // 399 across.
    frame.setGeometry(40, 60, 700, 500);
    frame.show();
    ASSERT_EQ(K().ShowHelp(0, nullptr, 0, 0), kOk);
    const auto browsers = Visible("QTextBrowser");
    ASSERT_EQ(browsers.size(), 1u);
    const std::string text = static_cast<QTextBrowser*>(browsers[0])->toPlainText().trimmed().toStdString();
    // The path is normalised the way the message shows it; a doubled or mixed part coming from
    // Root() would otherwise make equal paths differ as text.
    EXPECT_EQ(text, "No help is installed: the help index \"" +
                        fs::path(Root() + "/Help/index.htm").lexically_normal().string() +
                        "\" does not exist.");
    const QRect help = browsers[0]->geometry();
    EXPECT_TRUE(frame.geometry().contains(help))
        << help.x() << "," << help.y() << " " << help.width() << "x" << help.height();
    EXPECT_NEAR(help.center().x(), frame.geometry().center().x(), 10);
    EXPECT_NEAR(help.center().y(), frame.geometry().center().y(), 10);
    // Esc closes it.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent hands the key straight to the browser and returns after it was handled, so the
    // test does not depend on which window has the focus.
    QApplication::sendEvent(browsers[0], &esc);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Visible("QTextBrowser").empty());
}

// A dialog with one placeholder control `id` at `place`.
res::DialogTemplate PlaceholderTemplate(int id, int dialogId = 1118, const char* caption = "Parameters",
                                        int width = 200, int height = 120,
                                        res::DialogRect place = {4, 4, 190, 100}) {
    // Builds the smallest template the grid tests can work with. The defaults serve most of them,
    // which pass just the control id; the band dialog sets the rest as well.
    res::DialogTemplate tmpl;
    tmpl.id = dialogId;
    tmpl.caption = caption;
    tmpl.width = width;
    tmpl.height = height;
    res::DialogControl holder;
    holder.id = id;
    // The static control just reserves the id and the rectangle. After a successful load the same
    // id yields a QTableWidget, and until then a cast to QTableWidget gives null, which the error
    // test relies on.
    holder.kind = res::ControlKind::Static;
    holder.rect = place;
    tmpl.controls.push_back(holder);
    return tmpl;
}

TEST_F(DataObjectUiTest, TablerGridLoadsAndSavesByControlId) {
    IQorDataMatrix* d = NewData({4});
    IQorTable* t = Table(d, "Param");
    // The last argument has to match what the pointer refers to: in the calls here 6 goes with a
    // double and 0 with a text. For a text the address of the char pointer is passed, not the
    // pointer itself.
    double exposure = 2.5;
    ASSERT_EQ(t->SetCell("Exposure", nullptr, "Value", nullptr, &exposure, 6), kOk);
    const char* who = "Operator";
    ASSERT_EQ(t->SetCell("Exposure", nullptr, "Note", nullptr, &who, 0), kOk);
    InfoBlock* info = nullptr;
    // The block is asked for once and read again after the saves, so the test relies on it
    // following the table.
    ASSERT_EQ(t->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr), kOk);

    const res::DialogTemplate tmpl = PlaceholderTemplate(1111);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    IQorObject* o = nullptr;
    ASSERT_EQ(K().FindObject("Tabler", nullptr, &o, nullptr, nullptr), kOk);
    auto* tabler = static_cast<IQorTabler*>(o);
    const WindowHandle window = ui::toHandle(dialog.window());
    {
        // With false the exchange goes from the table to the grid. The saves below pass the same
        // window, control id and table name with an exchange made with true.
        ui::DataExchange load(dialog.window(), false);
        ASSERT_EQ(tabler->Exchange(&load, window, 1111, 0, t, 0, 0, "Param", 0, 0, nullptr, nullptr, nullptr),
                  kOk);
    }
    // The cast is null as long as the id still belongs to the placeholder, so this also checks
    // that the load put a grid there.
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(1111));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), 1);
    ASSERT_EQ(grid->columnCount(), 2);
    // Columns appear in the order in which SetCell first named them, Value and then Note; the
    // row's name becomes the heading at the left.
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text().toStdString(), "Value");
    EXPECT_EQ(grid->verticalHeaderItem(0)->text().toStdString(), "Exposure");
    EXPECT_EQ(grid->item(0, 0)->text().toStdString(), "2.5");
    EXPECT_EQ(grid->item(0, 1)->text().toStdString(), "Operator");

    // A copy of the number, because the block behind info changes with the table and could not be
    // compared with itself.
    const std::int32_t revision = info->words[0];
    struct Case {
        const char* value;
        const char* note;
        double expectValue;
        const char* expectNote;
    };
    // The order matters: the second case expects 10.25 because the first one stored it. Its note
    // is still saved, so one cell that cannot be read as a number does not stop the others.
    const Case cases[] = {
        {"10.25", "Someone", 10.25, "Someone"},
        {"ten", "Nobody", 10.25, "Nobody"}, // not a number: the value stays
    };
    for (const Case& c : cases) {
        grid->item(0, 0)->setText(c.value);
        grid->item(0, 1)->setText(c.note);
        ui::DataExchange save(dialog.window(), true);
        ASSERT_EQ(tabler->Exchange(&save, window, 1111, 0, t, 0, 0, "Param", 0, 0, nullptr, nullptr, nullptr),
                  kOk);
        double v = 0;
        // Reads the table and not the grid, since the grid would show the typed text whether or
        // not it was stored.
        ASSERT_EQ(t->GetCell("Exposure", nullptr, "Value", nullptr, &v, 6), kOk);
        EXPECT_EQ(v, c.expectValue);
        const char* note = nullptr;
        ASSERT_EQ(t->GetCell("Exposure", nullptr, "Note", nullptr, &note, 0), kOk);
        EXPECT_STREQ(note, c.expectNote);
    }
    EXPECT_NE(info->words[0], revision);
    // a control that is not there
    ui::DataExchange load(dialog.window(), false);
    // Any negative result passes; the test does not pin the exact code.
    EXPECT_LT(tabler->Exchange(&load, window, 4242, 0, t, 0, 0, "Param", 0, 0, nullptr, nullptr, nullptr), 0);
}

struct MessageRecorder : IKernelUi {
    std::vector<std::string> messages;
    // Copies the text, as the pointer need not outlive the call, and records null as an empty
    // message so that the call still counts.
    void SetMessageText(const char* text) override { messages.emplace_back(text ? text : ""); }
};

// The column titles a band-fit dialog gives its "Peak" table.
struct BandTitles : IQorColumnTitles {
    // Null means that the grid shows the column's own name. So "pFix" becomes "Fix", "Formule"
    // becomes "Formula", and "p" and "w" stay. The results are literals and remain valid after the
    // call.
    const char* ColumnTitle(const char* column) override {
        const std::string c = column;
        if (c.find("Fix") != std::string::npos) return "Fix";
        return c == "Formule" ? "Formula" : nullptr;
    }
};

// A dialog whose data exchange shows a table at the placeholder 17049, as the band-fit table
// dialog does.
class PeakDialog : public ui::Dialog {
public:
    // The template, the exchange and the responder in RunDialog must all use this id; otherwise
    // the grid is not found and the edit does not run.
    static constexpr int kPlace = 17049;
    // The base class is built before the members, so the template has to come from a static
    // function. The pointers are borrowed and must outlive the dialog.
    PeakDialog(IQorTabler* tabler, IQorObject* table, IQorColumnTitles* titles)
        : ui::Dialog(&Template()), tabler_(tabler), table_(table), titles_(titles) {}
    // DoDataExchange returns nothing, so the editor's result is kept here for RunDialog. It holds
    // the latest exchange, and it starts as kOk, so it would read kOk even if no exchange ran.
    HResult last = kOk;

protected:
    // One call serves both directions, because dx itself says whether to fill or to store. The
    // last text, "Peak:Edit", is what a save writes into the Operation column of the history.
    void DoDataExchange(ui::DataExchange& dx) override {
        last = tabler_->EditTable(&dx, ui::toHandle(window()), kPlace, 0x233, table_, 0, 0, "Peak", 0, 0,
                                  nullptr, titles_, "Peak:Edit");
    }

private:
    // A function-local static is built once and lasts to the end of the program, so the address
    // given to the base class stays valid for every dialog.
    static const res::DialogTemplate& Template() {
        static const res::DialogTemplate t =
            PlaceholderTemplate(kPlace, 17048, "Bands", 240, 140, {4, 4, 230, 110});
        return t;
    }
    IQorTabler* tabler_;
    IQorObject* table_;
    IQorColumnTitles* titles_;
};

class TableEditorTest : public DataObjectUiTest {
protected:
    // Gives the data one table with a single row "1". The order of the SetCell calls fixes the
    // grid columns that the tests address by number: 0 is p, 1 is w, 2 is Formule and 3 is pFix.
    void SetUp() override {
        DataObjectUiTest::SetUp();
        data_ = NewData({8});
        peak_ = Table(data_, "Peak");
        // SetCell takes a non-const pointer, hence the const_casts further down. pFix simply
        // borrows the 3 of w.
        const double p = 520.5, w = 3;
        const char* formula = "Gauss(p,w,a)";
        ASSERT_EQ(peak_->SetCell("1", nullptr, "p", nullptr, const_cast<double*>(&p), 6), kOk);
        ASSERT_EQ(peak_->SetCell("1", nullptr, "w", nullptr, const_cast<double*>(&w), 6), kOk);
        ASSERT_EQ(peak_->SetCell("1", nullptr, "Formule", nullptr, &formula, 0), kOk);
        ASSERT_EQ(peak_->SetCell("1", nullptr, "pFix", nullptr, const_cast<double*>(&w), 6), kOk);
        IQorObject* o = nullptr;
        ASSERT_EQ(K().FindObject("Tabler", nullptr, &o, nullptr, nullptr), kOk);
        tabler_ = static_cast<IQorTabler*>(o);
        // Tests that expect no prompt look at the whole log, so it must start empty.
        ui::PromptService::clearLog();
    }
    // The responder holds callbacks that refer to locals of the finished test, so it must not stay
    // for the next one.
    void TearDown() override { ui::PromptService::setResponder(nullptr); }
    // Runs the dialog modally: `edit` sees the grid, then the dialog gets `answer`.
    HResult RunDialog(std::function<void(QTableWidget*)> edit, int answer) {
        // Copies of edit and answer are captured because the responder stays installed after this
        // function returns. For anything but a modal dialog with the expected grid it returns -1
        // and leaves edit uncalled.
        ui::PromptService::setResponder([edit, answer](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            auto* grid = qobject_cast<QTableWidget*>(p.dialog->GetDlgItem(PeakDialog::kPlace));
            if (!grid) return -1;
            edit(grid);
            return answer;
        });
        // Made after the responder, since DoModal asks it for the answer. What is returned is the
        // result of the last exchange that ran in the dialog.
        PeakDialog dialog(tabler_, peak_, &titles_);
        dialog.DoModal();
        return dialog.last;
    }
    std::string Text(const char* row, const char* column) {
        const char* t = nullptr;
        return Succeeded(peak_->GetCell(row, nullptr, column, nullptr, &t, 0)) && t ? t : "<none>";
    }
    // Looks the history up without creating it. Data that has no "Hist" table counts as zero rows,
    // just like an empty one.
    std::int32_t HistoryRows() {
        IQorObject* hist = nullptr;
        std::int32_t rows = 0;
        if (Succeeded(K().LookupObject("Table", "Hist", nullptr, &hist, data_, nullptr)) && hist)
            static_cast<IQorTable*>(hist)->GetSize(&rows, nullptr);
        return rows;
    }
    IQorDataMatrix* data_ = nullptr;
    // Borrowed from data_. After an undo the table has to be looked up again and this pointer set
    // anew.
    IQorTable* peak_ = nullptr;
    IQorTabler* tabler_ = nullptr;
    BandTitles titles_;
};

TEST_F(TableEditorTest, TableWithColumnTitlesIsEditedWithAHistoryRowAndAnUndoStep) {
    // Filled inside the callback, because the grid can be reached only while the dialog is open.
    std::vector<std::string> heads;
    const HResult r = RunDialog(
        [&](QTableWidget* g) {
            for (int c = 0; c < g->columnCount(); ++c)
                heads.push_back(g->horizontalHeaderItem(c)->text().toStdString());
            g->item(0, 0)->setText("521.25");       // p
            g->item(0, 1)->setText("wide");         // w: no number, stays
            g->item(0, 2)->setText("Loren(p,w,a)"); // Formule
        },
        ui::IDOK);
    ASSERT_EQ(r, kOk);
    EXPECT_EQ(heads, (std::vector<std::string>{"p", "w", "Formula", "Fix"}));
    EXPECT_EQ(Text("1", "p"), "521.25");
    EXPECT_EQ(Text("1", "w"), "3");
    EXPECT_EQ(Text("1", "Formule"), "Loren(p,w,a)");
    // Two cells changed in one save, yet one history row is expected: the row belongs to the save
    // and not to the cell.
    ASSERT_EQ(HistoryRows(), 1);
    IQorObject* hist = nullptr;
    ASSERT_EQ(K().LookupObject("Table", "Hist", nullptr, &hist, data_, nullptr), kOk);
    const char* operation = nullptr;
    std::int32_t row = 0;
    // The row is addressed by its index 0 through the second argument, with a null name, as the
    // test does not know what the history calls its rows.
    ASSERT_EQ(static_cast<IQorTable*>(hist)->GetCell(nullptr, &row, "Operation", nullptr, &operation, 0),
              kOk);
    EXPECT_STREQ(operation, "Peak:Edit");
    // the edit is one undo step that gives the table back as it was
    ASSERT_EQ(K().Undo(nullptr), kOk);
    // Looked up again so that Text() reads the table the data has after the undo and not one held
    // from before it.
    IQorObject* peak = nullptr;
    ASSERT_EQ(K().LookupObject("Table", "Peak", nullptr, &peak, data_, nullptr), kOk);
    peak_ = static_cast<IQorTable*>(peak);
    EXPECT_EQ(Text("1", "p"), "520.5");
    EXPECT_EQ(Text("1", "Formule"), "Gauss(p,w,a)");
}

TEST_F(TableEditorTest, SaveWithoutChangesAddsNoHistoryRow) {
    // OK still runs the save with every cell as it was loaded, so the editor has to compare the
    // cells before it records an edit.
    ASSERT_EQ(RunDialog([](QTableWidget*) {}, ui::IDOK), kOk);
    EXPECT_EQ(HistoryRows(), 0);
}

TEST_F(TableEditorTest, CancelLeavesTheTableUntouched) {
    InfoBlock* info = nullptr;
    ASSERT_EQ(peak_->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr), kOk);
    const std::int32_t revision = info->words[0];
    // The same four checks apply to both ways of cancelling. The first round changes a number and
    // empties a text, so a store of either kind would show.
    for (bool scripted : {true, false}) {
        if (scripted) {
            ASSERT_EQ(RunDialog(
                          [](QTableWidget* g) {
                              g->item(0, 0)->setText("600");
                              g->item(0, 2)->setText("");
                          },
                          ui::IDCANCEL),
                      kOk);
        } else {
            // a headless run without an answer cancels as well
            ui::PromptService::setResponder(nullptr);
            PeakDialog dialog(tabler_, peak_, &titles_);
            dialog.DoModal();
        }
        EXPECT_EQ(Text("1", "p"), "520.5");
        EXPECT_EQ(Text("1", "Formule"), "Gauss(p,w,a)");
        // An unchanged revision says more than unchanged cells: it also rules out that the old
        // values were written back.
        EXPECT_EQ(info->words[0], revision);
        EXPECT_EQ(HistoryRows(), 0);
    }
}

TEST_F(TableEditorTest, RowsAddedWhileTheGridIsOpenAreNotEmptiedBySave) {
    const res::DialogTemplate tmpl = PlaceholderTemplate(1111);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    const WindowHandle window = ui::toHandle(dialog.window());
    ui::DataExchange load(dialog.window(), false);
    ASSERT_EQ(
        tabler_->EditTable(&load, window, 1111, 0, peak_, 0, 0, "Peak", 0, 0, nullptr, nullptr, nullptr),
        kOk);
    // a second band arrives (a drag in the view) before the dialog saves
    const double p2 = 600;
    // From here on the table has two rows while the grid still has the one it was loaded with. The
    // save must go by the grid's rows: 530 reaches row "1", and the 600 of row "2" stays.
    ASSERT_EQ(peak_->SetCell("2", nullptr, "p", nullptr, const_cast<double*>(&p2), 6), kOk);
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(1111));
    ASSERT_NE(grid, nullptr);
    grid->item(0, 0)->setText("530");
    ui::DataExchange save(dialog.window(), true);
    ASSERT_EQ(
        tabler_->EditTable(&save, window, 1111, 0, peak_, 0, 0, "Peak", 0, 0, nullptr, nullptr, nullptr),
        kOk);
    EXPECT_EQ(Text("1", "p"), "530");
    EXPECT_EQ(Text("2", "p"), "600");
}

TEST_F(TableEditorTest, BadArgumentsGiveAClearErrorAndNoGrid) {
    MessageRecorder recorder;
    K().SetUi(&recorder);
    const res::DialogTemplate tmpl = PlaceholderTemplate(1111);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    const WindowHandle window = ui::toHandle(dialog.window());
    struct Case {
        bool withWindow;
        IQorObject* table;
        int control;
        const char* message;
    };
    // Each case breaks one argument of an otherwise valid call. data_ is a real object but not a
    // table, which is a different error from a null table without a model.
    const Case cases[] = {
        {false, peak_, 1111, "The table editor needs the dialog that shows the table."},
        {true, nullptr, 1111, "The table editor needs a table or a table model."},
        {true, data_, 1111, "The object given to the table editor is not a table."},
        {true, peak_, 4242, "The dialog has no control 4242 to show the table in."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that exactly one message per failing call can be demanded.
        recorder.messages.clear();
        ui::DataExchange load(dialog.window(), false);
        EXPECT_EQ(tabler_->EditTable(&load, c.withWindow ? window : nullptr, c.control, 0x233, c.table, 0, 0,
                                     "Peak", 0, 0, nullptr, &titles_, "Peak:Edit"),
                  kFail)
            << c.message;
        ASSERT_EQ(recorder.messages.size(), 1u) << c.message;
        EXPECT_EQ(recorder.messages[0], c.message);
        // The id must still belong to the placeholder: a refused call leaves the dialog as it was.
        EXPECT_EQ(qobject_cast<QTableWidget*>(dialog.GetDlgItem(1111)), nullptr) << c.message;
    }
    // The error goes to the kernel's message text and opens no message box.
    EXPECT_TRUE(ui::PromptService::log().empty());
    EXPECT_EQ(HistoryRows(), 0);
    K().SetUi(nullptr);
}

// A caller's list shown through a table model: a check box column, a read-only text column and
// a number column.
struct PointModel : IQorTableModel {
    // The three lists run in parallel, one entry per row, and have to keep the same length,
    // because the row count is taken from this one and used to index the others.
    std::vector<std::int32_t> use{1, 0};
    std::vector<std::string> well{"A1", "B2"};
    std::vector<double> x{1.5, -2};
    // Records each write the editor makes, in order, so a test can also see writes that should not
    // have happened.
    std::vector<std::string> calls;
    HResult GetSize(std::int32_t* rows, std::int32_t* columns) override {
        *rows = static_cast<std::int32_t>(use.size());
        *columns = 3;
        return kOk;
    }
    // Failing at once, even for index 0, tells the editor that this model has no row commands.
    HResult GetCommandName(std::int32_t*, const char**, std::int32_t) override { return kFail; }
    // The type given for a column settles what GetCell and SetCell have behind their value
    // pointer: an int32 for the first, shown as a check box, a char pointer for the second and a
    // double for the third.
    HResult GetColumn(std::int32_t column, const char** title, std::int32_t* type,
                      std::int32_t* flags) override {
        static const char* const titles[] = {"Use", "Well", "X"};
        static const std::int32_t types[] = {259, 0, 6};
        *flags = 0;
        // Checked before the arrays are indexed; title and type stay unwritten when the call
        // fails.
        if (column < 0 || column > 2) return kFail;
        *title = titles[column];
        *type = types[column];
        return kOk;
    }
    // The caller must pass storage that fits the column's type. The text handed out points into
    // the model's own string, so it is good only until that list changes.
    HResult GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* flags) override {
        *flags = 0;
        if (row < 0 || row >= static_cast<std::int32_t>(use.size())) return kFail;
        const auto r = static_cast<std::size_t>(row);
        if (column == 0) *static_cast<std::int32_t*>(value) = use[r];
        if (column == 1) *static_cast<const char**>(value) = well[r].c_str(), *flags |= kTableCellReadOnly;
        // Row 1 starts with use 0, so its number is dimmed while row 0 is shown normally. Grey
        // leaves the read-only flag alone.
        if (column == 2 && !use[r]) *flags |= kTableCellGreyed; // dimmed, still editable
        if (column == 2) *static_cast<double*>(value) = x[r];
        return kOk;
    }
    HResult Command(std::int32_t, std::int32_t, Word, std::int32_t*) override { return kOk; }
    // Logs before it looks at the column, so a write to the read-only text column would appear in
    // calls even though nothing is stored for it.
    HResult SetCell(std::int32_t row, std::int32_t column, const void* value) override {
        calls.push_back("SetCell " + std::to_string(row) + " " + std::to_string(column));
        if (column == 0) use[static_cast<std::size_t>(row)] = *static_cast<const std::int32_t*>(value);
        return kOk;
    }
    // The grid passes on the typed text and the model turns it into a number. Only column 2 stores
    // anything and reports a change; atof gives 0 for text that is no number.
    HResult SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                        std::int32_t* changed) override {
        calls.push_back("SetCellText " + std::to_string(row) + " " + std::to_string(column) + " " + *text);
        if (column == 2) x[static_cast<std::size_t>(row)] = std::atof(*text), *changed = 1;
        return kOk;
    }
};

TEST_F(TableEditorTest, ModelListIsShownAndEditedThroughTheModel) {
    const res::DialogTemplate tmpl = PlaceholderTemplate(6056);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    const WindowHandle window = ui::toHandle(dialog.window());
    PointModel model;
    ui::DataExchange load(dialog.window(), false);
    // There is no table and no table name here: the model takes their place as the source of rows,
    // columns and values.
    ASSERT_EQ(tabler_->EditTable(&load, window, 6056, 0x440, nullptr, 0, 0, nullptr, 0, 0, &model, nullptr,
                                 nullptr),
              kOk);
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(6056));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), 2);
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text().toStdString(), "Well");
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(grid->item(1, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(grid->item(1, 1)->text().toStdString(), "B2");
    EXPECT_FALSE(grid->item(1, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(grid->item(1, 2)->flags() & Qt::ItemIsEditable);
    // Dimming is set per cell and not per column: both cells are in the X column, and the one
    // whose row has use 1 keeps its normal colour.
    EXPECT_EQ(grid->item(1, 2)->foreground().color(), QColor(Qt::gray));
    EXPECT_NE(grid->item(0, 2)->foreground().color(), QColor(Qt::gray));
    EXPECT_EQ(grid->item(0, 2)->text().toStdString(), "1.5");
    // Setting an item from code ignores its editable flag, so even the read-only cell can be
    // altered here, and the save itself has to leave it out.
    grid->item(1, 0)->setCheckState(Qt::Checked);
    grid->item(0, 1)->setText("Z9"); // read-only: not written
    grid->item(1, 2)->setText("4.25");
    ui::DataExchange save(dialog.window(), true);
    ASSERT_EQ(tabler_->EditTable(&save, window, 6056, 0x440, nullptr, 0, 0, nullptr, 0, 0, &model, nullptr,
                                 nullptr),
              kOk);
    // Two calls for six cells: cells that did not change are not written. The check box arrives
    // through SetCell as a value and the number through SetCellText as text.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"SetCell 1 0", "SetCellText 1 2 4.25"}));
    EXPECT_EQ(model.use, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(model.x, (std::vector<double>{1.5, 4.25}));
    EXPECT_EQ(model.well, (std::vector<std::string>{"A1", "B2"}));
}

// A model with row titles and the row commands of a point list: the commands run on the
// selected row through the grid's menu and the grid shows the list as it is afterwards.
struct TitledModel : PointModel {
    std::vector<std::string> titles{"First", "Second"};
    std::vector<std::string> commands;
    // The editor asks for index 0, 1, 2 and so on until it gets kFail. The index is also the
    // command number, and the blank entry that becomes a separator takes one too, so "Remove" is 3
    // and not 2. Style and text are written only where the caller wants them.
    HResult GetCommandName(std::int32_t* style, const char** text, std::int32_t index) override {
        static const char* const names[] = {"Move to", "Insert", " ", "Remove"};
        if (index < 0 || index > 3) return kFail;
        if (style) *style = 4;
        if (text) *text = names[index];
        return kOk;
    }
    // The title points into the titles list, so it must be used before a command or a new title
    // changes that list.
    HResult GetRowTitle(std::int32_t row, const char** title, std::int32_t* available) override {
        if (row < 0 || row >= static_cast<std::int32_t>(titles.size())) return kFail;
        *title = titles[static_cast<std::size_t>(row)].c_str();
        if (available) *available = 1;
        return kOk;
    }
    // A null title or a row outside the list is refused before anything is stored.
    HResult SetRowTitle(std::int32_t row, const char* title) override {
        if (row < 0 || row >= static_cast<std::int32_t>(titles.size()) || !title) return kFail;
        titles[static_cast<std::size_t>(row)] = title;
        return kOk;
    }
    // Insert (1) and Remove (3) change all four parallel lists at the same place and set changed.
    // The other commands succeed with changed at 0. The log entry comes first, so refused calls
    // show up as well.
    HResult Command(std::int32_t command, std::int32_t row, Word, std::int32_t* changed) override {
        commands.push_back(std::to_string(command) + " " + std::to_string(row));
        *changed = 0;
        const auto n = static_cast<std::int32_t>(use.size());
        // A row equal to the count is allowed, because that is what the grid sends when no row is
        // current. Insert then appends, and Remove does nothing, thanks to its own test for row <
        // n.
        if (row < 0 || row > n) return kFail;
        const auto at = static_cast<std::ptrdiff_t>(row);
        if (command == 1) {
            use.insert(use.begin() + at, 1), well.insert(well.begin() + at, "C3");
            x.insert(x.begin() + at, 7), titles.insert(titles.begin() + at, "New");
        } else if (command == 3 && row < n) {
            use.erase(use.begin() + at), well.erase(well.begin() + at);
            x.erase(x.begin() + at), titles.erase(titles.begin() + at);
        } else {
            return kOk;
        }
        *changed = 1;
        return kOk;
    }
};

TEST_F(TableEditorTest, ModelRowTitlesAndRowCommandsReloadTheGrid) {
    const res::DialogTemplate tmpl = PlaceholderTemplate(6056);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    const WindowHandle window = ui::toHandle(dialog.window());
    TitledModel model;
    ui::DataExchange load(dialog.window(), false);
    ASSERT_EQ(tabler_->EditTable(&load, window, 6056, 0x440, nullptr, 0, 0, nullptr, 0, 0, &model, nullptr,
                                 nullptr),
              kOk);
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(6056));
    ASSERT_NE(grid, nullptr);
    // Reads the headings afresh on each call; the grid pointer is used across the reloads, so a
    // reload has to refill the same widget.
    auto heads = [grid] {
        std::vector<std::string> out;
        for (int r = 0; r < grid->rowCount(); ++r)
            out.push_back(grid->verticalHeaderItem(r)->text().toStdString());
        return out;
    };
    EXPECT_EQ(heads(), (std::vector<std::string>{"First", "Second"}));
    // Searches by text every time and keeps no action, because a reload may build the menu's
    // actions anew.
    auto action = [grid](const char* text) -> QAction* {
        for (QAction* a : grid->actions())
            if (a->text().toStdString() == text) return a;
        return nullptr;
    };
    std::vector<std::string> menu;
    for (QAction* a : grid->actions())
        menu.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(menu, (std::vector<std::string>{"Move to", "Insert", "-", "Remove"}));
    EXPECT_EQ(grid->contextMenuPolicy(), Qt::ActionsContextMenu);

    // a value typed before the command is not lost; the inserted row shows at once
    grid->item(1, 2)->setText("9.5");
    // The command takes its row from the current cell: row 1 with "Insert" is logged as "1 1",
    // command first.
    grid->setCurrentCell(1, 0);
    ASSERT_NE(action("Insert"), nullptr);
    action("Insert")->trigger();
    EXPECT_EQ(model.commands, (std::vector<std::string>{"1 1"}));
    // 9.5 was typed in row 1 and only then was 7 inserted at that place. The typed value was
    // therefore stored before the command ran and moved to row 2 with its row.
    EXPECT_EQ(model.x, (std::vector<double>{1.5, 7, 9.5}));
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(heads(), (std::vector<std::string>{"First", "New", "Second"}));
    EXPECT_EQ(grid->item(1, 1)->text().toStdString(), "C3");
    EXPECT_EQ(grid->item(2, 2)->text().toStdString(), "9.5");
    EXPECT_FALSE(grid->item(1, 1)->flags() & Qt::ItemIsEditable);

    // the menu of the reloaded grid still runs commands, on the row now selected
    grid->setCurrentCell(0, 2);
    action("Remove")->trigger();
    EXPECT_EQ(model.commands, (std::vector<std::string>{"1 1", "3 0"}));
    // The row "First" is gone, and "New" with its 7 has moved up to row 0.
    EXPECT_EQ(heads(), (std::vector<std::string>{"New", "Second"}));
    EXPECT_EQ(grid->item(0, 2)->text().toStdString(), "7");

    // without a current row the command gets the row after the last
    grid->setCurrentItem(nullptr);
    action("Remove")->trigger();
    // Two rows are left, so the row after the last is 2. The model logs the call, changes nothing,
    // and the grid keeps both rows.
    EXPECT_EQ(model.commands.back(), "3 2");
    EXPECT_EQ(grid->rowCount(), 2);

    // the save after the commands writes to the rows as they are now
    grid->item(1, 2)->setText("-1");
    ui::DataExchange save(dialog.window(), true);
    ASSERT_EQ(tabler_->EditTable(&save, window, 6056, 0x440, nullptr, 0, 0, nullptr, 0, 0, &model, nullptr,
                                 nullptr),
              kOk);
    // Row 1 of the grid is now the former "Second", so -1 replaces its 9.5. A save that went by
    // the rows of the first load would have hit another entry.
    EXPECT_EQ(model.x, (std::vector<double>{7, -1}));
    EXPECT_EQ(model.well, (std::vector<std::string>{"C3", "B2"}));
}

TEST_F(TableEditorTest, DoubleClickedRowHeadingStoresTheNewTitle) {
    const res::DialogTemplate tmpl = PlaceholderTemplate(6056);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    const WindowHandle window = ui::toHandle(dialog.window());
    TitledModel model;
    ui::DataExchange load(dialog.window(), false);
    ASSERT_EQ(tabler_->EditTable(&load, window, 6056, 0x440, nullptr, 0, 0, nullptr, 0, 0, &model, nullptr,
                                 nullptr),
              kOk);
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(6056));
    ASSERT_NE(grid, nullptr);
    struct Case {
        int answer;
        const char* typed;
        const char* stored;
    };
    // Cancel comes first, so the OK round still finds "Second" in the box; that also shows that
    // the cancelled text was not kept anywhere.
    for (const Case& c : {Case{res::IDCANCEL, "Ignored", "Second"}, Case{res::IDOK, "Edge", "Edge"}}) {
        std::string offered;
        // Captures by reference, which holds because the box opens and closes within the signal
        // below, while offered and c still exist. The offered text is read before it is
        // overwritten.
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            offered = ui::GetDlgItemText(p.dialog->window(), 1001);
            ui::SetDlgItemText(p.dialog->window(), 1001, c.typed);
            return c.answer;
        });
        grid->item(0, 2)->setText("3.5"); // typed before: kept
        // Emitting the header's signal has the effect of a double click. The connected code, modal
        // box included, is done when the emit returns, so the results can be checked at once.
        Q_EMIT grid->verticalHeader()->sectionDoubleClicked(1);
        EXPECT_EQ(offered, "Second");
        EXPECT_EQ(model.titles[1], c.stored);
        EXPECT_EQ(grid->verticalHeaderItem(1)->text().toStdString(), c.stored);
    }
    // The value was typed before the box opened and no save followed, so opening the title box
    // must itself have stored it in the model.
    EXPECT_EQ(model.x[0], 3.5);
}

TEST_F(TableEditorTest, RowTitleBoxIsPlacedUnderItsName) {
    PlaceRecorder recorder;
    K().SetUi(&recorder);
    const res::DialogTemplate tmpl = PlaceholderTemplate(6056);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    TitledModel model;
    ui::DataExchange load(dialog.window(), false);
    ASSERT_EQ(tabler_->EditTable(&load, ui::toHandle(dialog.window()), 6056, 0x440, nullptr, 0, 0, nullptr, 0,
                                 0, &model, nullptr, nullptr),
              kOk);
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(6056));
    ASSERT_NE(grid, nullptr);
    // Both answers are tried because the closing placement must come after a cancel just as after
    // OK.
    for (int answer : {res::IDOK, res::IDCANCEL}) {
        ui::PromptService::setResponder(
            [answer](ui::Prompt& p) { return p.kind == ui::Prompt::ModalDialog && p.dialog ? answer : -1; });
        recorder.calls.clear();
        Q_EMIT grid->verticalHeader()->sectionDoubleClicked(1); // the second one after a reload
        // The editor itself is the object that places the box, not the model or the dialog.
        EXPECT_EQ(recorder.calls, (std::vector<PlaceRecorder::Call>{{tabler_, true, 2, "RowTitle"},
                                                                    {tabler_, true, 1, "RowTitle"}}))
            << answer;
    }
    ui::PromptService::setResponder(nullptr);
    K().SetUi(nullptr);
}

// The exchange slot takes the editor's words: column titles, the history row and a table model
// count there as well; it shows no message where it fails.
TEST_F(TableEditorTest, ExchangeSlotTakesTitlesHistoryAndModelQuietly) {
    MessageRecorder recorder;
    K().SetUi(&recorder);
    const res::DialogTemplate tmpl = PlaceholderTemplate(1111);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    const WindowHandle window = ui::toHandle(dialog.window());
    ui::DataExchange load(dialog.window(), false);
    // Takes the same argument list as EditTable, so the expectations on titles and history match
    // those of the edit through the band dialog.
    ASSERT_EQ(
        tabler_->Exchange(&load, window, 1111, 0, peak_, 0, 0, "Peak", 0, 0, nullptr, &titles_, "Peak:Edit"),
        kOk);
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(1111));
    ASSERT_NE(grid, nullptr);
    std::vector<std::string> heads;
    for (int c = 0; c < grid->columnCount(); ++c)
        heads.push_back(grid->horizontalHeaderItem(c)->text().toStdString());
    EXPECT_EQ(heads, (std::vector<std::string>{"p", "w", "Formula", "Fix"}));
    grid->item(0, 0)->setText("530");
    ui::DataExchange save(dialog.window(), true);
    ASSERT_EQ(
        tabler_->Exchange(&save, window, 1111, 0, peak_, 0, 0, "Peak", 0, 0, nullptr, &titles_, "Peak:Edit"),
        kOk);
    EXPECT_EQ(Text("1", "p"), "530");
    EXPECT_EQ(HistoryRows(), 1);

    PointModel model;
    // Reuses the load exchange on an id that already holds a grid, so the grid of the Peak table
    // has to give way to the model's rows and columns.
    ASSERT_EQ(
        tabler_->Exchange(&load, window, 1111, 0, nullptr, 0, 0, nullptr, 0, 0, &model, nullptr, nullptr),
        kOk);
    // Fetched again, because the second load may have put a new widget under the id.
    grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(1111));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text().toStdString(), "Well");

    // These three failures are a missing control, a null window and an object that is no table.
    // EditTable reports each of them with a message; here the result alone has to tell.
    EXPECT_EQ(
        tabler_->Exchange(&load, window, 4242, 0, peak_, 0, 0, "Peak", 0, 0, nullptr, &titles_, nullptr),
        kFail);
    EXPECT_EQ(
        tabler_->Exchange(&load, nullptr, 1111, 0, peak_, 0, 0, "Peak", 0, 0, nullptr, nullptr, nullptr),
        kFail);
    EXPECT_EQ(tabler_->Exchange(&load, window, 1111, 0, data_, 0, 0, "Peak", 0, 0, nullptr, nullptr, nullptr),
              kFail);
    EXPECT_TRUE(recorder.messages.empty());
    K().SetUi(nullptr);
}

// An object with the lists of a fit-variable table: names, two text lists, a flag list shorter
// than the names (as when variables were appended) and a float list.
class ListOwner : public sdk::CommanderBase {
public:
    std::vector<std::string> names{"p", "w", "a"};
    std::vector<std::string> init{"x", "1", "y"};
    std::vector<std::string> lower{"p-10", "0.001", "0"};
    // One entry for three variables: the grid shows blank cells for the other two, and storing
    // into the third has to lengthen the list.
    std::vector<std::uint32_t> add{1};
    std::vector<float> scale{0.5f, 2.f, 1.f};
    // Holds the names of other parameters and not data: the editor reads this list to learn which
    // lists become columns, and in which order.
    std::vector<std::string> columns{"VarInit", "VarMin", "VarAdd", "Scale"};
    // The first name is good and the second is not registered, so the error must name the entry
    // that failed.
    std::vector<std::string> noColumn{"VarInit", "Missing"};
    std::string single = "p";
    // The kernel receives the addresses of the members, and the editor finds them by name and
    // changes them in place. The type given for each has to match its member, and the object must
    // live as long as the names are used.
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        const std::uint32_t text = PARAM_STRING | PARAM_ARRAY | PARAM_NO_INI;
        k->RegisterParam(this, "VarName", &names, text, 1);
        k->RegisterParam(this, "VarInit", &init, text, 1);
        k->RegisterParam(this, "VarMin", &lower, text, 1);
        k->RegisterParam(this, "VarAdd", &add, PARAM_UINT32 | PARAM_ARRAY | PARAM_NO_INI | 0x100, 1);
        k->RegisterParam(this, "Scale", &scale, PARAM_FLOAT | PARAM_ARRAY | PARAM_NO_INI, 1);
        k->RegisterParam(this, "VarCols", &columns, text, 1);
        k->RegisterParam(this, "BadCols", &noColumn, text, 1);
        // Registered without the array flag, so it is a text but not a list, and the editor has to
        // refuse it as row names.
        k->RegisterParam(this, "Single", &single, PARAM_STRING | PARAM_NO_INI, 1);
        return kOk;
    }
};

struct ShortTitles : IQorColumnTitles {
    // "Scale" gets null and so keeps its own name as its heading.
    const char* ColumnTitle(const char* column) override {
        const std::string c = column;
        return c == "VarInit" ? "Init" : c == "VarMin" ? "Min" : c == "VarAdd" ? "Copy" : nullptr;
    }
};

class ListsEditorTest : public DataObjectUiTest {
protected:
    void SetUp() override {
        // Registered ahead of the kernel's start and of Make, which creates the object by this
        // name.
        TestFactories()["Commander.Lists"] = [] { return new ListOwner(); };
        DataObjectUiTest::SetUp();
        owner_ = Make<ListOwner>("Commander.Lists");
        IQorObject* o = nullptr;
        ASSERT_EQ(K().FindObject("Tabler", nullptr, &o, nullptr, nullptr), kOk);
        tabler_ = static_cast<IQorTabler*>(o);
        ui::PromptService::clearLog();
    }
    void TearDown() override { ui::PromptService::setResponder(nullptr); }
    // Keeps the arguments the tests do not vary in one place: "Vars" is the name the dialog is
    // placed under and "Variables" its caption.
    HResult Edit(IQorObject* object, const char* rows, const char* columns) {
        return tabler_->EditLists(object, 2, rows, columns, "Vars", "Variables", 0, 0, 0, &titles_, 0);
    }
    // Answers the lists dialog: `edit` sees its grid, then the dialog gets `answer`.
    void Answer(std::function<void(QTableWidget*)> edit, int answer) {
        // The responder outlives this call, so it keeps copies. The grid has the id 1000 in the
        // lists dialog, and a prompt without it gets -1 and no edit.
        ui::PromptService::setResponder([edit, answer](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            auto* grid = qobject_cast<QTableWidget*>(p.dialog->GetDlgItem(1000));
            if (!grid) return -1;
            edit(grid);
            return answer;
        });
    }
    ListOwner* owner_ = nullptr;
    IQorTabler* tabler_ = nullptr;
    ShortTitles titles_;
};

// Keeps a missing item apart from an empty one: the blank flag cells are expected as "", so the
// grid must hold an item there that can be edited.
std::string Cell(QTableWidget* g, int r, int c) {
    QTableWidgetItem* item = g->item(r, c);
    return item ? item->text().toStdString() : std::string("<none>");
}

TEST_F(ListsEditorTest, ListsLoadIntoTheGridAndEditsAreWrittenBack) {
    std::vector<std::string> heads, rows, cells;
    Answer(
        [&](QTableWidget* g) {
            for (int c = 0; c < g->columnCount(); ++c)
                heads.push_back(g->horizontalHeaderItem(c)->text().toStdString());
            for (int r = 0; r < g->rowCount(); ++r) {
                rows.push_back(g->verticalHeaderItem(r)->text().toStdString());
                for (int c = 0; c < g->columnCount(); ++c)
                    cells.push_back(Cell(g, r, c));
            }
            g->item(0, 0)->setText("x+1");    // text list
            g->item(1, 1)->setText("");       // emptied text
            g->item(2, 2)->setText("1");      // past the end of the flag list: it grows
            g->item(0, 2)->setText("yes");    // no number: the flag stays
            g->item(1, 3)->setText("0.25");   // float list
            g->item(2, 3)->setText("-1e400"); // out of range: stays
        },
        ui::IDOK);
    ASSERT_EQ(Edit(owner_, "VarName", "VarCols"), kOk);
    ASSERT_EQ(ui::PromptService::log().size(), 1u);
    EXPECT_EQ(ui::PromptService::log()[0].caption, "Variables");
    EXPECT_EQ(heads, (std::vector<std::string>{"Init", "Min", "Copy", "Scale"}));
    EXPECT_EQ(rows, (std::vector<std::string>{"p", "w", "a"}));
    // Read row by row, so each line here is one variable. The flag is "1" for p and blank for w
    // and a, whose entries do not exist yet.
    EXPECT_EQ(cells, (std::vector<std::string>{"x", "p-10", "1", "0.5", //
                                               "1", "0.001", "", "2",   //
                                               "y", "0", "", "1"}));
    EXPECT_EQ(owner_->init, (std::vector<std::string>{"x+1", "1", "y"}));
    EXPECT_EQ(owner_->lower, (std::vector<std::string>{"p-10", "", "0"}));
    // Storing 1 at index 2 stretched the list from one entry to three; index 1 was never edited
    // and is filled with 0.
    EXPECT_EQ(owner_->add, (std::vector<std::uint32_t>{1, 0, 1}));
    EXPECT_EQ(owner_->scale, (std::vector<float>{0.5f, 0.25f, 1.f}));
    // The row names serve as headings only, so a save leaves them alone.
    EXPECT_EQ(owner_->names, (std::vector<std::string>{"p", "w", "a"}));
}

TEST_F(ListsEditorTest, CancelLeavesTheListsUntouched) {
    const auto init = owner_->init;
    const auto add = owner_->add;
    Answer(
        [](QTableWidget* g) {
            g->item(0, 0)->setText("changed");
            g->item(2, 2)->setText("1");
        },
        ui::IDCANCEL);
    // Cancelling returns 1, which is neither kOk nor kFail, so a caller can tell it from a save
    // and from an error.
    EXPECT_EQ(Edit(owner_, "VarName", "VarCols"), 1);
    EXPECT_EQ(owner_->init, init);
    // The cancelled edit in row 2 lies past the end of this list, so the comparison also shows
    // that the list was not lengthened.
    EXPECT_EQ(owner_->add, add);
    // a headless run without an answer cancels as well
    ui::PromptService::setResponder(nullptr);
    EXPECT_EQ(Edit(owner_, "VarName", "VarCols"), 1);
    EXPECT_EQ(owner_->init, init);
}

TEST_F(ListsEditorTest, DialogIsPlacedUnderItsNameWhenItOpensAndCloses) {
    PlaceRecorder recorder;
    K().SetUi(&recorder);
    for (int answer : {ui::IDOK, ui::IDCANCEL}) {
        recorder.calls.clear();
        Answer([](QTableWidget*) {}, answer);
        // The result is left out on purpose of the check, since it differs between the two answers
        // while the placements must not.
        Edit(owner_, "VarName", "VarCols");
        EXPECT_EQ(recorder.calls,
                  (std::vector<PlaceRecorder::Call>{{tabler_, true, 2, "Vars"}, {tabler_, true, 1, "Vars"}}))
            << answer;
    }
    K().SetUi(nullptr);
}

TEST_F(ListsEditorTest, BadParametersGiveAClearErrorAndNoDialog) {
    MessageRecorder recorder;
    K().SetUi(&recorder);
    struct Case {
        bool withObject;
        const char* rows;
        const char* columns;
        const char* message;
    };
    // The cases follow the editor's checks: the object and the names, then the list of rows, then
    // the list of columns, then each list that it names. "VarAdd" exists but holds numbers, so it
    // cannot supply column names.
    const Case cases[] = {
        {false, "VarName", "VarCols", "The lists editor needs an object and the names of its lists."},
        {true, nullptr, "VarCols", "The lists editor needs an object and the names of its lists."},
        {true, "Nothing", "VarCols", "\"Nothing\" is not a list of texts of this object."},
        {true, "Single", "VarCols", "\"Single\" is not a list of texts of this object."},
        {true, "VarName", "VarAdd", "\"VarAdd\" is not a list of texts of this object."},
        {true, "VarName", "BadCols", "\"Missing\" is not a list parameter of this object."},
    };
    for (const Case& c : cases) {
        recorder.messages.clear();
        EXPECT_EQ(Edit(c.withObject ? owner_ : nullptr, c.rows, c.columns), kFail) << c.message;
        ASSERT_EQ(recorder.messages.size(), 1u) << c.message;
        EXPECT_EQ(recorder.messages[0], c.message);
    }
    // No responder is set in this test; an empty log shows that the editor gave up before it asked
    // for a dialog.
    EXPECT_TRUE(ui::PromptService::log().empty());
    K().SetUi(nullptr);
}

} // namespace
} // namespace qor::test
