// The layout audit: a template dialog with a label too narrow for its text, two controls over
// each other and a button outside the dialog gives exactly those findings (at both fonts), with
// control ids and texts; the same dialog laid out well gives none; an exception excuses its
// finding only; the pictures and the index page are written.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTabWidget>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "support/test_app.h"

using namespace qor::ui;
namespace res = qor::os::res;
namespace fs = std::filesystem;

namespace {

// The samples' pictures and index stay out of the program's own picture set.
std::string g_programOutput; // the output folder of the program's own pictures
struct OwnOutput : ::testing::Environment {
    void SetUp() override {
        const char* out = std::getenv("QOR_TEST_OUTPUT");
        if (!out) return;
        g_programOutput = out;
        setenv("QOR_TEST_OUTPUT", (fs::path(out) / "ui_layout_audit").c_str(), 1);
    }
};
[[maybe_unused]] auto* const g_output = ::testing::AddGlobalTestEnvironment(new OwnOutput);

res::DialogTemplate makeTemplate(bool faulty) {
    res::DialogTemplate t;
    t.id = 7100;
    t.caption = "Audit sample";
    t.width = 200;
    t.height = 100;
    auto add = [&](uint32_t id, res::ControlKind k, std::string cap, res::DialogRect r,
                   std::vector<std::string> items = {}) {
        res::DialogControl c = res::ChildControl(int(id), k, std::move(cap), r);
        c.items = std::move(items);
        t.controls.push_back(c);
    };
    add(1001, res::ControlKind::Static, "Accumulation Number", {5, 5, faulty ? 30 : 90, 8});
    add(1002, res::ControlKind::Edit, "", {100, 4, 60, 12});
    add(1003, res::ControlKind::CheckBox, "Continuous Mode", {5, 20, faulty ? 40 : 90, 10});
    add(1004, res::ControlKind::ComboBox, "", {100, faulty ? 6 : 20, 80, 60}, {"Off", "VRK on"});
    add(1005, res::ControlKind::GroupBox, "Shutter", {5, 35, 120, 40});
    add(1006, res::ControlKind::RadioButton, "Open Shutter", {10, 48, 100, 10});
    add(res::IDOK, res::ControlKind::Button, "OK", {faulty ? 180 : 140, 80, 40, 14});
    return t;
}

struct Shown {
    explicit Shown(const res::DialogTemplate& t) : dialog(&t) {
        dialog.Create(true);
        SetWindowText(dialog.GetDlgItem(1002), "1.2345678901234567e-13");
    }
    Dialog dialog;
};

// The lines of a text in order (the findings' order is the walk's).
std::string sortedLines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    std::sort(v.begin(), v.end());
    std::string out;
    for (const auto& l : v)
        out += l + "\n";
    return out;
}

std::string findingsOf(const std::vector<audit::Finding>& f) {
    std::ostringstream o;
    for (const auto& x : f)
        o << x.font << " " << x.kind << " " << x.control << " " << x.text << "\n";
    return o.str();
}

TEST(LayoutAudit, NamesEachClippedOverlappingAndStrayControlAtBothFonts) {
    const res::DialogTemplate bad = makeTemplate(true);
    audit::LayoutAudit a("ui_audit_sample");
    a.Window("7100", "", [&](const audit::LayoutAudit::Check& check) {
        Shown s(bad);
        check(s.dialog.window());
    });
    const std::string want = "default clipped 1001 Accumulation Number\n"
                             "default clipped 1002 1.2345678901234567e-13\n"
                             "default clipped 1003 Continuous Mode\n"
                             "default overlap 1002 1.2345678901234567e-13\n"
                             "default outside 1 OK\n";
    // The larger font gives the same findings (the dialog grows with it, the fault stays).
    std::string large = want;
    for (size_t at = 0; (at = large.find("default", at)) != std::string::npos;)
        large.replace(at, 7, "large");
    EXPECT_EQ(sortedLines(findingsOf(a.findings())), sortedLines(want + large))
        << audit::Describe(a.findings());
    ASSERT_FALSE(a.findings().empty());
    EXPECT_EQ(a.findings().front().title, "Audit sample");
}

TEST(LayoutAudit, AWellLaidOutDialogHasNoFindingsAndItsPicturesAreIndexed) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    ASSERT_NE(out, nullptr);
    const res::DialogTemplate good = makeTemplate(false);
    {
        audit::LayoutAudit a("ui_audit_sample_good");
        a.Window("7100", "", [&](const audit::LayoutAudit::Check& check) {
            Shown s(good);
            SetWindowText(s.dialog.GetDlgItem(1002), "12.5");
            check(s.dialog.window());
        });
        EXPECT_TRUE(a.findings().empty()) << audit::Describe(a.findings());
        EXPECT_EQ(a.windows(), 1);
    }
    const fs::path screens = fs::path(out) / "screens";
    EXPECT_TRUE(fs::exists(screens / "ui_audit_sample_good" / "7100.png"));
    EXPECT_TRUE(fs::exists(screens / "ui_audit_sample_good" / "7100-large.png"));
    std::ifstream in(screens / "index.html");
    std::stringstream html;
    html << in.rdbuf();
    EXPECT_NE(html.str().find("<h2 id=\"ui_audit_sample_good\">"), std::string::npos);
    EXPECT_NE(html.str().find("src=\"ui_audit_sample_good/7100.png\""), std::string::npos);
    EXPECT_NE(html.str().find("Audit sample <code>7100</code>"), std::string::npos);
}

TEST(LayoutAudit, ExceptionsExcuseTheirFindingOnlyAndUnusedOnesAreReported) {
    const res::DialogTemplate bad = makeTemplate(true);
    audit::LayoutAudit a("ui_audit_sample_exceptions", {{"7100", 1001, "clipped", "sample reason"},
                                                        {"7100", 0, "outside", "sample reason"},
                                                        {"7100", 1002, "", "sample reason"},
                                                        {"9999", 0, "", "a window that was not audited"}});
    a.Window("7100", "", [&](const audit::LayoutAudit::Check& check) {
        Shown s(bad);
        check(s.dialog.window());
    });
    ASSERT_EQ(a.findings().size(), 2u) << audit::Describe(a.findings());
    for (const auto& f : a.findings()) {
        EXPECT_EQ(f.control, 1003);
        EXPECT_EQ(f.kind, "clipped");
    }
    ASSERT_EQ(a.unusedExceptions().size(), 1u);
    EXPECT_EQ(a.unusedExceptions()[0].window, "9999");
}

// Two audits of one module in one program (two tests of the module): the module's list and the
// index hold the windows of both, each once.
TEST(LayoutAudit, LaterAuditsOfAModuleJoinItsListInsteadOfReplacingIt) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    ASSERT_NE(out, nullptr);
    const res::DialogTemplate good = makeTemplate(false);
    for (const char* id : {"7200", "7201", "7200"}) {
        audit::LayoutAudit a("ui_audit_sample_twice");
        a.Window(id, "", [&](const audit::LayoutAudit::Check& check) {
            Shown s(good);
            check(s.dialog.window());
        });
    }
    std::ifstream in(fs::path(out) / "screens" / "index.html");
    std::stringstream html;
    html << in.rdbuf();
    for (const char* id : {"7200", "7201"}) {
        const std::string entry = std::string("Audit sample <code>") + id + "</code>";
        const auto at = html.str().find(entry);
        EXPECT_NE(at, std::string::npos) << id;
        EXPECT_EQ(html.str().find(entry, at + 1), std::string::npos) << id << " listed twice";
    }
}

// A program that holds several test sources runs each in a process of its own, at the same time
// ($QOR_TEST_SOURCE names the source): each source keeps its own list of a module, so that one
// emptying its list at its first audit does not drop the windows another source audited.
TEST(LayoutAudit, EachTestSourceOfASharedProgramKeepsAListOfItsOwn) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    ASSERT_NE(out, nullptr);
    const fs::path folder = fs::path(out) / "screens" / "ui_audit_sample_sources";
    fs::remove_all(folder);
    const res::DialogTemplate good = makeTemplate(false);
    struct Case {
        const char* source;
        const char* id;
        const char* list;
    };
    for (const Case& c :
         {Case{"platform/ui/tests/first_test.cpp", "7300", "windows-ui_layout_audit--first_test.tsv"},
          Case{"platform/ui/tests/second_test.cpp", "7301", "windows-ui_layout_audit--second_test.tsv"}}) {
        setenv("QOR_TEST_SOURCE", c.source, 1);
        {
            audit::LayoutAudit a("ui_audit_sample_sources");
            a.Window(c.id, "", [&](const audit::LayoutAudit::Check& check) {
                Shown s(good);
                check(s.dialog.window());
            });
        }
        unsetenv("QOR_TEST_SOURCE");
        std::ifstream in(folder / c.list);
        std::stringstream list;
        list << in.rdbuf();
        EXPECT_NE(list.str().find(std::string(c.id) + "\t"), std::string::npos)
            << c.list << ": " << list.str();
    }
    EXPECT_FALSE(fs::exists(folder / "windows-ui_layout_audit.tsv"));
}

// A label one pixel narrower than its text is cut: a finding; as wide as its text, none.
TEST(LayoutAudit, ALabelOnePixelTooNarrowIsClipped) {
    for (int short_by : {1, 0}) {
        SCOPED_TRACE(short_by);
        QWidget top;
        top.resize(300, 60);
        auto* l = new QLabel("Maximum", &top);
        const int text =
            l->fontMetrics().boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft, l->text()).width();
        l->setGeometry(10, 10, text - short_by, l->fontMetrics().height() + 2);
        top.show();
        const auto found = audit::CheckWindow(&top, "label");
        EXPECT_EQ(found.size(), short_by ? 1u : 0u) << audit::Describe(found);
    }
}

// Tab titles: a window too narrow for its tabs elides a title (or scrolls a tab away): a finding;
// wide enough, none.
TEST(LayoutAudit, ATabTitleElidedOrScrolledAwayIsClipped) {
    for (bool scroll : {false, true})
        for (int width : {120, 600}) {
            SCOPED_TRACE(std::to_string(width) + (scroll ? " scrolls" : " elides"));
            QWidget top;
            top.resize(width, 120);
            auto* tabs = new QTabWidget(&top);
            tabs->setGeometry(0, 0, width, 120);
            tabs->setElideMode(Qt::ElideRight);
            tabs->setUsesScrollButtons(scroll);
            for (const char* title : {"Acquisition options", "Detector settings", "Auto save"})
                tabs->addTab(new QWidget, title);
            top.show();
            const auto found = audit::CheckWindow(&top, "tabs");
            if (width == 600) {
                EXPECT_TRUE(found.empty()) << audit::Describe(found);
            } else {
                EXPECT_FALSE(found.empty());
            }
        }
}

// The controls of every tab page count, not only those of the page shown.
TEST(LayoutAudit, AClippedLabelOnATabPageNotShownIsFound) {
    for (int width : {20, 200}) {
        SCOPED_TRACE(width);
        QWidget top;
        top.resize(400, 200);
        auto* tabs = new QTabWidget(&top);
        tabs->setGeometry(0, 0, 400, 200);
        tabs->addTab(new QWidget, "First");
        auto* second = new QWidget;
        auto* l = new QLabel("Temperature set point", second);
        l->setGeometry(10, 10, width, l->fontMetrics().height() + 2);
        tabs->addTab(second, "Second");
        top.show();
        ASSERT_EQ(tabs->currentIndex(), 0);
        const auto found = audit::CheckWindow(&top, "pages");
        EXPECT_EQ(found.size(), width == 20 ? 1u : 0u) << audit::Describe(found);
    }
}

// A page shows no title of its own: the index names it by the audit's title, else by its template's
// caption; a page with neither is a finding, so that every entry of the index has its title.
TEST(LayoutAudit, EveryWindowOfTheIndexHasItsTitle) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    ASSERT_NE(out, nullptr);
    const struct {
        const char* id;
        const char* caption; // the template's
        const char* title;   // the audit's
        const char* shown;   // in the index; null: an "untitled" finding
    } cases[] = {
        {"7102", "", "Gratings page", "Gratings page"},
        {"7103", "Detector", "", "Detector"},
        {"7104", "", "", nullptr},
    };
    for (const auto& c : cases) {
        res::DialogTemplate t = makeTemplate(false);
        t.caption = c.caption;
        t.style = res::WS_CHILD;
        audit::LayoutAudit a("ui_audit_sample_titles");
        a.Window(c.id, c.title, [&](const audit::LayoutAudit::Check& check) {
            QWidget host;
            host.resize(600, 400);
            Dialog page(&t);
            ASSERT_TRUE(page.CreateChild(&host));
            host.show();
            check(page.window());
        });
        if (c.shown) {
            EXPECT_TRUE(a.findings().empty()) << c.id << "\n" << audit::Describe(a.findings());
            std::ifstream in(fs::path(out) / "screens" / "ui_audit_sample_titles" /
                             "windows-ui_layout_audit.tsv");
            std::stringstream list;
            list << in.rdbuf();
            EXPECT_NE(list.str().find(std::string(c.id) + "\t" + c.shown + "\t"), std::string::npos)
                << list.str();
        } else {
            ASSERT_EQ(a.findings().size(), 1u) << audit::Describe(a.findings());
            EXPECT_EQ(a.findings()[0].kind, "untitled");
        }
    }
}

// A window larger than the work area of a 1024 x 768 screen (a 40-pixel task bar) is a finding, at
// each font.
TEST(LayoutAudit, AWindowLargerThanTheSmallestScreenIsAFinding) {
    const struct {
        int width, height;
        bool fits;
    } cases[] = {{1000, 700, true}, {1024, 728, true}, {1025, 400, false}, {800, 729, false}};
    for (const auto& c : cases) {
        audit::LayoutAudit a("ui_audit_sample_screen");
        a.Window("7105", "Sample", [&](const audit::LayoutAudit::Check& check) {
            QWidget top;
            top.setWindowTitle("Sample");
            top.show();
            // The frame counts: the window and its frame lie on the screen.
            const QSize frame = top.frameGeometry().size() - top.size();
            top.resize(c.width - frame.width(), c.height - frame.height());
            check(&top);
        });
        std::vector<audit::Finding> screen;
        for (const auto& f : a.findings())
            if (f.kind == "screen") screen.push_back(f);
        EXPECT_EQ(screen.size(), c.fits ? 0u : 2u) << c.width << "x" << c.height << "\n"
                                                   << audit::Describe(a.findings());
    }
}

// A list box item or a combo box item wider than its box, and a window that opens partly off its
// screen: a finding each; the same fitting, none.
TEST(LayoutAudit, ACutListOrComboItemAndAWindowOpenedOffTheScreenAreFindings) {
    const struct {
        const char* name;
        bool longItem;
        bool longChoice; // a combo box item not shown (not the current one)
        bool offScreen;
        const char* kind; // the finding, or none
    } cases[] = {{"fitting", false, false, false, nullptr},
                 {"cut list item", true, false, false, "clipped"},
                 {"cut combo item", false, true, false, "clipped"},
                 {"off the screen", false, false, true, "placement"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audit::LayoutAudit a("ui_audit_sample_placement");
        a.Window("7106", "Sample", [&](const audit::LayoutAudit::Check& check) {
            QWidget top;
            top.setWindowTitle("Sample");
            top.resize(300, 200);
            auto* list = new QListWidget(&top);
            list->setGeometry(10, 10, 120, 100);
            list->addItem("Short");
            if (c.longItem) list->addItem("A point list name much longer than its list box");
            auto* combo = new QComboBox(&top);
            combo->setGeometry(140, 10, 120, combo->sizeHint().height());
            combo->addItem("Short");
            if (c.longChoice) combo->addItem("A grating name much longer than its combo box");
            combo->setCurrentIndex(0);
            top.show();
            const QRect room = top.screen()->availableGeometry();
            top.move(c.offScreen ? room.right() - 100 : room.left(), room.top());
            QApplication::processEvents();
            check(&top);
        });
        std::set<std::string> kinds;
        for (const auto& f : a.findings())
            kinds.insert(f.kind);
        EXPECT_EQ(kinds, c.kind ? std::set<std::string>{c.kind} : std::set<std::string>{})
            << audit::Describe(a.findings());
    }
}

// A reused build folder keeps the lists of test programs that were removed, and of programs built
// again since they ran: neither names an audited window (nor shows in the index); the list this
// program writes now does.
TEST(LayoutAudit, ListsOfRemovedOrRebuiltProgramsDoNotCount) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    ASSERT_NE(out, nullptr);
    const fs::path screens = fs::path(out) / "screens";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto built = fs::last_write_time(self);
    const struct {
        const char* module;
        std::string program;
        bool beforeBuild; // written before the program was last built
        bool counts;
    } cases[] = {
        {"ui_audit_sample_removed", "layout_audit_removed_program", false, false},
        {"ui_audit_sample_rebuilt", self.filename().string(), true, false},
        {"ui_audit_sample_current", self.filename().string(), false, true},
        // one test source's list of a program that holds several
        {"ui_audit_sample_source", self.filename().string() + "--first_test", false, true},
        {"ui_audit_sample_source_removed", "layout_audit_removed_program--first_test", false, false}};
    for (const auto& c : cases) {
        const fs::path folder = screens / c.module;
        fs::create_directories(folder);
        const fs::path list = folder / ("windows-" + c.program + ".tsv");
        std::ofstream(list) << "7300\tListed window\t" << c.module << "/7300\n";
        fs::last_write_time(list,
                            c.beforeBuild ? built - std::chrono::hours(1) : fs::file_time_type::clock::now());
    }
    audit::WriteIndex(screens.string());
    const std::set<std::string> audited = audit::AuditedTemplates(screens.string());
    std::ifstream in(screens / "index.html");
    std::stringstream html;
    html << in.rdbuf();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(audited.count(std::string(c.module) + "/7300"), c.counts ? 1u : 0u);
        EXPECT_EQ(html.str().find(std::string("<h2 id=\"") + c.module + "\">") != std::string::npos,
                  c.counts);
    }
}

// A template made in code and listed where it is defined: the list names it (the program's own
// here) without opening it, and an audited window built from it, or from a copy whose caption its
// owner changed, names its key in the module's list; one of another name does not.
res::DialogTemplate ListedSample() {
    res::DialogTemplate t = makeTemplate(false);
    t.id = 7400;
    t.name = "ListedSample";
    t.caption = "Listed sample";
    return t;
}
QOR_CODE_TEMPLATE(ListedSample);

TEST(LayoutAudit, TemplatesMadeInCodeAreListedAndFoundInTheirWindows) {
    bool listed = false;
    for (const CodeTemplate& c : CodeTemplates())
        if (c.dialog.id == 7400) {
            listed = true;
            EXPECT_EQ(c.module, "program");
            EXPECT_EQ(c.key, "code:7400:ListedSample");
            EXPECT_EQ(c.dialog.caption, "Listed sample");
        }
    EXPECT_TRUE(listed);
    const struct {
        const char* id;
        const char* name;
        const char* caption;
        bool counts;
    } cases[] = {{"7400", "ListedSample", "Listed sample", true},
                 {"7401", "ListedSample", "Listed sample: second sample", true},
                 {"7402", "OtherSample", "Listed sample", false}};
    for (const auto& c : cases) {
        res::DialogTemplate t = ListedSample();
        t.name = c.name;
        t.caption = c.caption;
        EXPECT_EQ(CodeTemplateKeys(t).size(), c.counts ? 1u : 0u) << c.id;
        audit::LayoutAudit a("ui_audit_sample_listed");
        a.Window(c.id, "", [&](const audit::LayoutAudit::Check& check) {
            Dialog d(&t);
            ASSERT_TRUE(d.Create(true));
            check(d.window());
        });
    }
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    ASSERT_NE(out, nullptr);
    std::ifstream in(fs::path(out) / "screens" / "ui_audit_sample_listed" / "windows-ui_layout_audit.tsv");
    std::stringstream list;
    list << in.rdbuf();
    for (const auto& c : cases)
        EXPECT_EQ(list.str().find(std::string(c.id) + "\t" + c.caption + "\tcode:7400:ListedSample") !=
                      std::string::npos,
                  c.counts)
            << list.str();
}

TEST(LayoutAudit, AWindowThatNeverOpensIsAFinding) {
    audit::LayoutAudit a("ui_audit_sample_missing");
    a.Window("7101", "Never shown", [](const audit::LayoutAudit::Check&) {});
    ASSERT_EQ(a.findings().size(), 2u);
    EXPECT_EQ(a.findings()[0].kind, "missing");
}

} // namespace

namespace {

// The file dialogs in their detail view over a folder with a long name in it.
TEST(LayoutAudit, FileDialogsShowTheirColumns) {
    // These are the program's own dialogs: their pictures join the program's index (the last test
    // of the program: the sample folder stays where it is).
    ASSERT_FALSE(g_programOutput.empty());
    const std::string sampleOutput = std::getenv("QOR_TEST_OUTPUT");
    setenv("QOR_TEST_OUTPUT", g_programOutput.c_str(), 1);
    const fs::path folder = fs::path(sampleOutput) / "file-dialog-sample";
    fs::create_directories(folder);
    std::ofstream(folder / "Silicon reference 520.7 1-cm 600 gr-mm 10 s x 3 accumulations.tsf") << "x";
    std::ofstream(folder / "map.txt") << "x";
    // The folder's path is longer than the "Look in" box: it shows its end.
    audit::LayoutAudit a("ui", {{"", 0, "clipped", "a path longer than its box", folder.string()}});
    struct Case {
        const char* id;
        Prompt::Kind kind;
        const char* caption;
    } cases[] = {{"file-open", Prompt::FileOpen, "Open"},
                 {"file-save", Prompt::FileSave, "Save As"},
                 {"folder", Prompt::Folder, "Choose a folder"}};
    for (const Case& c : cases) {
        Prompt p;
        p.kind = c.kind;
        p.caption = c.caption;
        p.text = "Spectra (*.tsf)|*.tsf|Text (*.txt)|*.txt||";
        p.path = folder.string() + "/";
        a.Window(c.id, {}, [&](const audit::LayoutAudit::Check& check) {
            std::unique_ptr<QDialog> d(MakeFileDialog(nullptr, p));
            auto* fd = qobject_cast<QFileDialog*>(d.get());
            ASSERT_NE(fd, nullptr);
            fd->setViewMode(QFileDialog::Detail);
            // The folder is read on a thread of the file system model: the check waits for its
            // names, sizes and dates (with a bound).
            fd->show();
            auto* tree = fd->findChild<QTreeView*>("treeView");
            auto* model = tree ? qobject_cast<QFileSystemModel*>(tree->model()) : nullptr;
            ASSERT_NE(model, nullptr);
            auto read = [&] {
                const QModelIndex root = tree->rootIndex();
                const int files = c.kind == Prompt::Folder ? 0 : 1; // a folder prompt lists folders only
                if (model->rowCount(root) < files) return false;
                for (int r = 0; r < model->rowCount(root); ++r)
                    for (int col = 1; col <= 3; ++col)
                        if (model->data(model->index(r, col, root)).toString().isEmpty()) return false;
                return true;
            };
            QElapsedTimer timer;
            timer.start();
            while (!read() && timer.elapsed() < 30000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_TRUE(read()) << "the folder was not read in time";
            // The columns widen to the values once they are in: waited for, with the same bound
            // (what still does not fit then is the check's finding).
            audit::CheckItemsOnceSettled(tree, c.id, 30000);
            check(fd);
        });
    }
    EXPECT_TRUE(a.findings().empty()) << audit::Describe(a.findings());
}

} // namespace
