// The about box: the modules with their versions in two columns of half the list's width less
// 8 each; a module newer than 9.10.25 stands out.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;

// Opens the about box by command and measures it from inside the prompt responder, which copies
// sizes, colors and rows into locals. The checks run afterwards on these copies, since the dialog
// is only examined while it is being answered.
TEST(About, ColumnsOfHalfTheWidthAndTheNewestModuleStandsOut) {
    const std::string folder = test::MakeProgramFolder("about", false, true);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    struct Row {
        std::string module, version;
        bool highlighted;
    };
    std::vector<Row> rows;
    int width = 0, column0 = 0, column1 = 0;
    QColor highlight;
    const ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 100 || !p.dialog) return -1;
        auto* list = qobject_cast<QTreeWidget*>(p.dialog->GetDlgItem(1005));
        // A missing list still answers OK so that the box closes; width then stays 0 and the check
        // after the command fails.
        if (!list) return int(ui::IDOK);
        width = list->contentsRect().width();
        column0 = list->columnWidth(0);
        column1 = list->columnWidth(1);
        highlight = list->palette().color(QPalette::Highlight);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            // A row counts as highlighted only if both of its cells have the highlight color.
            rows.push_back(
                {item->text(0).toStdString(), item->text(1).toStdString(),
                 item->background(0).color() == highlight && item->background(1).color() == highlight});
        }
        return int(ui::IDOK);
    });
    EXPECT_TRUE(ui::SendCommand(57664));
    // Restored before the first ASSERT, which could leave the test early while the responder still
    // refers to its locals.
    ui::PromptService::setResponder(previous);
    ASSERT_GT(width, 100);
    // The division is in whole pixels: a width of 401 gives 200 - 8 = 192 for each column.
    EXPECT_EQ(column0, width / 2 - 8);
    EXPECT_EQ(column1, width / 2 - 8);
    auto find = [&](const std::string& module) -> const Row* {
        for (const Row& r : rows)
            if (r.module == module) return &r;
        return nullptr;
    };
    const Row* hooks = find("AppHooks.so");
    const Row* test = find("AppTest.so");
    ASSERT_NE(hooks, nullptr);
    ASSERT_NE(test, nullptr);
    // 9.11.03 is above the 9.10.25 limit because 11 exceeds 10 in the second part, so this row
    // must stand out.
    EXPECT_EQ(hooks->version, "9.11.03");
    EXPECT_TRUE(hooks->highlighted);
    EXPECT_FALSE(test->highlighted);
}
