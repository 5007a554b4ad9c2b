// The Q9 controller fixture with an offscreen application and a parent window for the pages.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include "q9_fixture.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/window.h"

namespace qor::test {

class Q9UiTest : public Q9ControllerTest {
public:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "qor-q9-ui-test";
        static char* argv[] = {name, nullptr};
        app_ = new ui::UiApp(argc, argv, "QorQ9UiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    Q9UiTest() { parent_ = std::make_unique<QWidget>(); }
    ~Q9UiTest() override {
        kernel_.reset();
        parent_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Asks the controller for a page (`mode` as the host passes it) and answers the page built
    // from template `id` (null when none is shown).
    QWidget* Open(std::int32_t mode, std::uint32_t id) {
        EXPECT_EQ(Controller()->Properties(parent_.get(), mode, nullptr), kOk);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        page_ = nullptr;
        for (QWidget* w : parent_->findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == id) page_ = w;
        return page_;
    }
    void Press(int id, int code = 0) {
        ui::Dialog* d = ui::Dialog::FromWindow(page_);
        ASSERT_NE(d, nullptr);
        d->OnCommand(id, code);
    }
    // Chooses an entry of a combo box by its text, as the user does.
    void Choose(int id, const std::string& text) {
        QWidget* list = ui::GetDlgItem(page_, id);
        ASSERT_GE(ui::FindStringExact(list, text), 0) << text;
        ui::testing::ChooseItem(list, ui::FindStringExact(list, text));
    }
    std::vector<std::string> Items(int id) const {
        std::vector<std::string> out;
        const QWidget* list = ui::GetDlgItem(page_, id);
        for (int i = 0; i < ui::GetItemCount(list); ++i)
            out.push_back(ui::GetItemText(list, i));
        return out;
    }
    // Clicks a check box: sets its state, then tells the page.
    void Click(int id, bool on) {
        ui::CheckDlgButton(page_, id, on ? 1 : 0);
        Press(id);
    }
    std::string Text(int id) const { return ui::GetDlgItemText(page_, id); }
    void SetText(int id, const std::string& t) { ui::SetDlgItemText(page_, id, t); }
    bool Enabled(int id) const { return ui::IsWindowEnabled(ui::GetDlgItem(page_, id)); }
    bool Checked(int id) const { return ui::IsDlgButtonChecked(page_, id) == 1; }
    bool Shown() const { return page_ && ui::Dialog::FromWindow(page_) != nullptr; }
    void Shot(const char* file) {
        const std::string out = sim::TestOutputPath(file);
        if (!out.empty() && page_) page_->grab().save(QString::fromStdString(out));
    }
    IQorObject* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Q9", nullptr, &o, nullptr, nullptr), kOk);
        return o;
    }
    double* Dbl(const char* name) { return Param<double>(Controller(), name, PARAM_DOUBLE); }
    std::string* Str(const char* name) { return Param<std::string>(Controller(), name, PARAM_STRING); }

    static inline ui::UiApp* app_ = nullptr;
    std::unique_ptr<QWidget> parent_;
    QWidget* page_ = nullptr;
};

} // namespace qor::test
