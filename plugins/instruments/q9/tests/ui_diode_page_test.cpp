// The Diode Address page (dialog 4030) offscreen: shows and edits element 19 of "Address" only,
// refuses a text that is no address, and Cancel stores nothing.
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include "q9_fixture.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

int g_argc = 1;
char g_name[] = "qor-q9-ui-test";
char* g_argv[] = {g_name, nullptr};

class DiodePageTest : public Q9ControllerTest {
public:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new ui::UiApp(g_argc, g_argv, "QorQ9UiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    DiodePageTest() { parent_ = std::make_unique<QWidget>(); }
    ~DiodePageTest() override {
        kernel_.reset();
        parent_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Opens page 5 and answers its edit control (null when no page is shown).
    QLineEdit* Open() {
        EXPECT_EQ(Controller()->Properties(parent_.get(), 0x502, nullptr), kOk);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget* w : parent_->findChildren<QWidget*>())
            if (auto* edit = qobject_cast<QLineEdit*>(ui::GetDlgItem(w, 4034));
                edit && ui::Dialog::FromWindow(w)) {
                page_ = w;
                return edit;
            }
        return nullptr;
    }
    void Press(int id) {
        ui::Dialog* d = ui::Dialog::FromWindow(page_);
        ASSERT_NE(d, nullptr);
        d->OnCommand(id, 0);
    }
    static inline ui::UiApp* app_ = nullptr;
    std::unique_ptr<QWidget> parent_;
    QWidget* page_ = nullptr;
};

// The layout audit of the page, in a parent window of its own at each font.
TEST_F(DiodePageTest, PageFitsItsTexts) {
    ui::audit::LayoutAudit audit("q9");
    audit.Window("4030", "Diode Address", [&](const ui::audit::LayoutAudit::Check& check) {
        parent_ = std::make_unique<QWidget>();
        ASSERT_NE(Open(), nullptr);
        check(page_);
        parent_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    parent_ = std::make_unique<QWidget>();
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(DiodePageTest, EditsElementNineteenOfAddress) {
    std::uint32_t* address = U("Address");
    const std::vector<std::uint32_t> before(address, address + 20);
    QLineEdit* edit = Open();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), "1");
    const std::string out = sim::TestOutputPath("gui_q9_diode_page.png");
    if (!out.empty()) page_->grab().save(QString::fromStdString(out));
    edit->setText("12");
    Press(1);
    std::vector<std::uint32_t> want = before;
    want[19] = 12;
    EXPECT_EQ(std::vector<std::uint32_t>(address, address + 20), want);

    edit = Open();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), "12");
    edit->setText("4x");
    ui::PromptService::clearLog();
    Press(1);
    EXPECT_EQ(address[19], 12u) << "refused";
    // The refusal names what the field takes, with the warning icon.
    const auto log = ui::PromptService::log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Diode Address: Please enter an integer.");
    EXPECT_EQ(log[0].type, static_cast<unsigned>(ui::MB_OK | ui::MB_ICONEXCLAMATION));
    edit->setText("30");
    Press(2);
    EXPECT_EQ(address[19], 12u) << "Cancel stores nothing";
}

} // namespace
} // namespace qor::test
