// The windows of the data-object module on the offscreen platform: the wait box of
// "Process.WaitingMessage", the help browser of "Commander.Help" and the grid of "Tabler".
#include <QApplication>
#include <QTableWidget>
#include <QTextBrowser>
#include <filesystem>
#include <fstream>

#include "data_fixture.h"
#include "qor/os/resources.h"
#include "qor/table.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

extern "C" const void* QorDataObjectUiEntry();

namespace qor::test {
namespace {

namespace res = os::res;

class DataObjectUiTest : public DataKernelTest {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "dataobject_ui";
        static char* argv[] = {name, nullptr};
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorDataObjectUi");
        ASSERT_NE(QorDataObjectUiEntry(), nullptr); // the window library is loaded
    }
    void SetUp() override { Start(); }
    static std::vector<QWidget*> Visible(const char* className) {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (!className || w->inherits(className))) out.push_back(w);
        return out;
    }
    template <class T> T* Make(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
        return static_cast<T*>(o);
    }
};

TEST_F(DataObjectUiTest, WaitBoxShowsItsTextsAndCloses) {
    auto* wait = Make<IQorProcess>("Process.WaitingMessage");
    ASSERT_NE(wait, nullptr);
    ASSERT_EQ(wait->Update("Saving;Writing the map", nullptr, nullptr), kOk);
    const std::size_t before = Visible(nullptr).size();
    ASSERT_EQ(wait->Start(0, 0, nullptr, 0, 0, 0), kOk);
    QWidget* box = nullptr;
    for (QWidget* w : Visible(nullptr))
        if (ui::GetWindowText(w) == "Saving") box = w;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui::GetDlgItemText(box, 1000), "Writing the map");
    ASSERT_EQ(wait->Update("Saving;Almost done", nullptr, nullptr), kOk);
    EXPECT_EQ(ui::GetDlgItemText(box, 1000), "Almost done");
    ASSERT_EQ(wait->Stop(), kOk); // closes the box and ends the object
    QApplication::processEvents();
    EXPECT_EQ(Visible(nullptr).size(), before);
}

TEST_F(DataObjectUiTest, HelpShowsTopicPagesAndTheIndex) {
    namespace fs = std::filesystem;
    fs::create_directories(Root() + "/Help");
    std::ofstream(Root() + "/Help/Data range.htm") << "<html><body><p>Scale and extract</p></body></html>";
    std::ofstream(Root() + "/Help/index.htm") << "<html><body><p>Contents</p></body></html>";
    std::ofstream(Root() + "/secret.htm") << "<html><body><p>not help</p></body></html>";
    struct Case {
        const char* topic;
        const char* shows;
    };
    const Case cases[] = {
        {"Data range", "Scale and extract"},
        {nullptr, "Contents"},
        {"../secret", "No help page for \"../secret\"."},
        {"Missing", "No help page for \"Missing\"."},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(K().ShowHelp(0, c.topic, 0, 0), kOk);
        const auto browsers = Visible("QTextBrowser");
        ASSERT_EQ(browsers.size(), 1u) << (c.topic ? c.topic : "index");
        EXPECT_EQ(static_cast<QTextBrowser*>(browsers[0])->toPlainText().trimmed().toStdString(), c.shows);
    }
}

TEST_F(DataObjectUiTest, TablerGridLoadsAndSavesByControlId) {
    IQorDataMatrix* d = NewData({4});
    IQorTable* t = Table(d, "Param");
    double exposure = 2.5;
    ASSERT_EQ(t->SetCell("Exposure", nullptr, "Value", nullptr, &exposure, 6), kOk);
    const char* who = "Operator";
    ASSERT_EQ(t->SetCell("Exposure", nullptr, "Note", nullptr, &who, 0), kOk);
    InfoBlock* info = nullptr;
    ASSERT_EQ(t->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr), kOk);

    res::DialogTemplate tmpl;
    tmpl.id = 1118;
    tmpl.caption = "Parameters";
    tmpl.width = 200;
    tmpl.height = 120;
    res::DialogControl holder;
    holder.id = 1111;
    holder.kind = res::ControlKind::Static;
    holder.rect = {4, 4, 190, 100};
    tmpl.controls.push_back(holder);
    ui::Dialog dialog(&tmpl);
    ASSERT_TRUE(dialog.Create(true));
    IQorObject* o = nullptr;
    ASSERT_EQ(K().FindObject("Tabler", nullptr, &o, nullptr, nullptr), kOk);
    auto* tabler = static_cast<IQorTabler*>(o);
    const Word window = reinterpret_cast<Word>(ui::toHandle(dialog.window()));
    {
        ui::DataExchange load(dialog.window(), false);
        ASSERT_EQ(tabler->Exchange(reinterpret_cast<Word>(&load), window, 1111, 0, reinterpret_cast<Word>(t), 0, 0, 0),
                  kOk);
    }
    auto* grid = qobject_cast<QTableWidget*>(dialog.GetDlgItem(1111));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), 1);
    ASSERT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text().toStdString(), "Value");
    EXPECT_EQ(grid->verticalHeaderItem(0)->text().toStdString(), "Exposure");
    EXPECT_EQ(grid->item(0, 0)->text().toStdString(), "2.5");
    EXPECT_EQ(grid->item(0, 1)->text().toStdString(), "Operator");

    const std::int32_t revision = info->words[0];
    struct Case {
        const char* value;
        const char* note;
        double expectValue;
        const char* expectNote;
    };
    const Case cases[] = {
        {"10.25", "Someone", 10.25, "Someone"},
        {"ten", "Nobody", 10.25, "Nobody"}, // not a number: the value stays
    };
    for (const Case& c : cases) {
        grid->item(0, 0)->setText(c.value);
        grid->item(0, 1)->setText(c.note);
        ui::DataExchange save(dialog.window(), true);
        ASSERT_EQ(tabler->Exchange(reinterpret_cast<Word>(&save), window, 1111, 0, reinterpret_cast<Word>(t), 0, 0, 0),
                  kOk);
        double v = 0;
        ASSERT_EQ(t->GetCell("Exposure", nullptr, "Value", nullptr, &v, 6), kOk);
        EXPECT_EQ(v, c.expectValue);
        const char* note = nullptr;
        ASSERT_EQ(t->GetCell("Exposure", nullptr, "Note", nullptr, &note, 0), kOk);
        EXPECT_STREQ(note, c.expectNote);
    }
    EXPECT_NE(info->words[0], revision);
    // a control that is not there
    ui::DataExchange load(dialog.window(), false);
    EXPECT_LT(tabler->Exchange(reinterpret_cast<Word>(&load), window, 4242, 0, reinterpret_cast<Word>(t), 0, 0, 0), 0);
}

} // namespace
} // namespace qor::test
