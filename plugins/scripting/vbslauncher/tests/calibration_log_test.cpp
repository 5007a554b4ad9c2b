// The calibration log: lines split into cells, the file read into a "Table" shown by the log
// window that the calibration widget opens, and the widget's "Calibration" button.
#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>
#include <sstream>

#include "calib_log.h"
#include "launcher.h"
#include "launcher_fixture.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::vbs::test {
namespace {

using Cells = std::vector<std::string>;

TEST(LogLines, SplitAtCommas) {
    struct Case {
        const char* line;
        Cells cells;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},
        {"a", {"a"}},
        {"", {""}},
        {"a,,", {"a", ""}},
        // the writers' quoting read back: commas, quotes and line ends inside a quoted cell
        {"\"\"\"Bob\",x", {"\"Bob", "x"}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"two\r\nlines\",end", {"two\r\nlines", "end"}},
        {"\"\",\"\"", {"", ""}},
        {"\"open", {"open"}}, // a quote never closed: the rest of the line
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitLogLine(c.line), c.cells) << c.line;
}

TEST(LogLines, LineEndsAndLastLineWithoutLineFeed) {
    std::istringstream a("h1,h2\r\nx,y\n\nlast,line");
    EXPECT_EQ(ReadLogLines(a), (Cells{"h1,h2", "x,y", "", "last,line"}));
    std::istringstream q("h\r\n[t],\"a\r\nb\",c\r\nnext\r\n");
    EXPECT_EQ(ReadLogLines(q), (Cells{"h", "[t],\"a\r\nb\",c", "next"}));
    std::istringstream b("only\n");
    EXPECT_EQ(ReadLogLines(b), (Cells{"only"}));
    // No fixed line buffer: a line of 250 000 characters stays one line.
    const std::string longLine(250000, 'z');
    std::istringstream c("h\n" + longLine + "\nend");
    const Cells lines = ReadLogLines(c);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], longLine);
}

class CalibrationLogTest : public LauncherTest {
protected:
    VBSLauncherCommander* C() { return static_cast<VBSLauncherCommander*>(Commander()); }
    static std::string Cell(IQorObject* t, std::int32_t row, std::int32_t column) {
        const char* v = nullptr;
        if (Failed(static_cast<IQorTable*>(t)->GetCell(nullptr, &row, nullptr, &column, &v, CELL_TEXT)) || !v)
            return "<none>";
        return v;
    }
    static std::pair<int, int> Size(IQorObject* t) {
        std::int32_t rows = 0, columns = 0;
        static_cast<IQorTable*>(t)->GetSize(&rows, &columns);
        return {rows, columns};
    }
    static std::string Column(IQorObject* t, std::int32_t k) {
        const char* name = nullptr;
        std::int32_t type = 0;
        TableGetColumn(static_cast<IQorTable*>(t), k, &name, &type);
        return name ? name : "";
    }
    static QPushButton* Button(StatusWidget* w, const char* text) {
        for (QPushButton* b : w->window()->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    void Save(QWidget* w, const char* name) {
        const std::string out = sim::TestOutputPath(name);
        if (!out.empty()) w->grab().save(QString::fromStdString(out));
    }
};

TEST_F(CalibrationLogTest, PictureOpensTheLogAsATable) {
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    WriteFile("PlugIns/CalibrationLog.csv",
              "Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\n"
              "[12/05/2031  09:00:07],lab,AutoCalibration,1,1027,0.0100021,532,OK\n"
              "[13/05/2031  09:00:09],lab,AutoCalibration,1,,,532,Failed.\n"
              "a,,b,\n"
              "[14/05/2031  09:00:03],night,AutoCalibration,2,1031,0.01,633,OK");
    QWidget bar;
    WindowHandle child = nullptr;
    ASSERT_EQ(kOk, C()->CreateWidget(0, "StatusBar", ui::toHandle(&bar), &child));
    StatusWidget* w = C()->calibrationWidget();
    ASSERT_TRUE(w && w->window());
    EXPECT_EQ(ui::toWidget(child), w->window());
    Save(w->window(), "gui_calibration_widget.png");
    QPushButton* picture = Button(w, "");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->icon().isNull()); // "CALIBLATE" until the first check
    EXPECT_FALSE(picture->isDefault());
    EXPECT_EQ(picture->focusPolicy(), Qt::NoFocus);
    picture->click();
    QWidget* log = w->logWindow();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->windowTitle().toStdString(), "Calibration Log");
    IQorObject* t = w->table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Size(t), (std::pair<int, int>{4, 8}));
    EXPECT_EQ(Column(t, 0), "Date_Time");
    EXPECT_EQ(Column(t, 7), "Status");
    EXPECT_EQ(Cell(t, 0, 4), "1027");
    EXPECT_EQ(Cell(t, 1, 4), "");
    EXPECT_EQ(Cell(t, 1, 6), "532");
    EXPECT_EQ(Cell(t, 2, 0), "a");
    EXPECT_EQ(Cell(t, 2, 1), "");
    EXPECT_EQ(Cell(t, 2, 2), "b");
    EXPECT_EQ(Cell(t, 3, 1), "night"); // the last line has no line feed
    EXPECT_EQ(Cell(t, 3, 7), "OK");
    log->resize(900, 300);
    Save(log, "gui_calibration_log_window.png");
    // Closed, then opened again: the same window, the file read again; a file with only its
    // titles gives no rows, a missing file leaves the table as it was.
    log->close();
    WriteFile("PlugIns/CalibrationLog.csv", "Date_Time,Operator\n");
    picture->click();
    EXPECT_EQ(w->logWindow(), log);
    EXPECT_EQ(Size(t), (std::pair<int, int>{0, 2}));
    std::filesystem::remove(Tree().Path("PlugIns/CalibrationLog.csv"));
    picture->click();
    EXPECT_EQ(Size(t), (std::pair<int, int>{0, 2}));
    EXPECT_TRUE(log->isVisible());
}

// The layout audit of the status bar's calibration and validation widgets (each made in a bar of
// its own: the bar takes it along) and of the calibration log over a few entries (destroyed after
// its check: the next click makes it anew).
TEST_F(CalibrationLogTest, WindowsFitTheirTexts) {
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    WriteFile("PlugIns/CalibrationLog.csv",
              "Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\n"
              "[12/05/2031  09:00:07],lab,AutoCalibration,1,1027,0.0100021,532,OK\n"
              "[14/05/2031  09:00:03],night shift,AutoCalibration,2,1031,0.01,633,Failed.\n");
    C()->validationScriptList[1] = C()->validationScriptList[0];
    ui::audit::LayoutAudit audit("scripting-status", {});
    const struct {
        const char* id;
        std::int32_t index;
        const char* title;
    } widgets[] = {{"9076", 0, "Calibration widget"}, {"9090", 1, "Validation widget"}};
    for (const auto& w : widgets) {
        audit.Window(w.id, w.title, [&](const ui::audit::LayoutAudit::Check& check) {
            QWidget bar;
            bar.resize(600, 40);
            bar.show();
            WindowHandle child = nullptr;
            ASSERT_EQ(kOk, C()->CreateWidget(w.index, "StatusBar", ui::toHandle(&bar), &child));
            check(ui::toWidget(child));
        });
    }
    QWidget bar;
    WindowHandle child = nullptr;
    ASSERT_EQ(kOk, C()->CreateWidget(0, "StatusBar", ui::toHandle(&bar), &child));
    StatusWidget* status = C()->calibrationWidget();
    ASSERT_NE(status, nullptr);
    audit.Window("9088", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        QPushButton* picture = Button(status, "");
        ASSERT_NE(picture, nullptr);
        picture->click();
        QWidget* log = status->logWindow();
        ASSERT_NE(log, nullptr);
        check(log);
        ui::Dialog::FromWindow(log)->DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(CalibrationLogTest, CalibrationButtonRunsTheLaterEntry) {
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    QWidget bar;
    WindowHandle child = nullptr;
    ASSERT_EQ(kOk, C()->CreateWidget(0, "StatusBar", ui::toHandle(&bar), &child));
    auto* c = C();
    const std::string first = WriteScript("first.vbs", "x = 1\n");
    const std::string later = Tree().Path("PlugIns/Scripts/missing.vbs");
    c->validationNameList[0] = "AutoCalibration";
    c->validationScriptList[0] = first;
    c->validationNameList[4] = "autocalibration";
    c->validationScriptList[4] = later;
    c->validationNameList[9] = "AutoCalibration"; // the tenth entry is not searched
    c->validationScriptList[9] = first;
    Prompts();
    QPushButton* run = Button(c->calibrationWidget(), "Calibration");
    ASSERT_NE(run, nullptr);
    run->click();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Script File : " + later + " does not exist"}));
    // No entry with a path: nothing runs.
    c->validationScriptList[4].clear();
    c->validationNameList[0] = "GO";
    run->click();
    EXPECT_EQ(Process(), nullptr);
}

} // namespace
} // namespace qor::vbs::test
