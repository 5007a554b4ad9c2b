// The control's windows, offscreen: the control window embedded in a window of the test is
// white until the own kernel's data window fills it; a spectrum shown there is drawn, and the
// data window follows the control's size. The set-up dialog (103) with its groups and buttons.
// Pictures go to the test output folder.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cmath>

#include "control_fixture.h"
#include "qor/automation/qoractivex.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"

namespace qor::automation::test {
namespace {

class WindowTest : public ControlTest {
protected:
    WindowTest() { tree.AddModules(std::getenv("QOR_BIN"), "Basic", {"QorVisualization", "QorPainter"}); }
    QWidget* ControlWindow() {
        IQorControlWindow* cw = nullptr;
        EXPECT_EQ(S_OK, control->QueryInterface(IQorControlWindow::uuid, reinterpret_cast<void**>(&cw)));
        if (!cw) return nullptr;
        void* w = nullptr;
        EXPECT_EQ(S_OK, cw->GetWindow(&w));
        cw->Release();
        return static_cast<QWidget*>(w);
    }
    // Pixels of the curve and the axes: dark ones.
    static int Dark(const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) ++n;
        return n;
    }
    static int NonWhite(const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) ++n;
        return n;
    }
};

TEST_F(WindowTest, ControlWindowShowsTheDataWindowAndFollowsItsSize) {
    QWidget top;
    top.resize(640, 400);
    QWidget* w = ControlWindow();
    ASSERT_NE(nullptr, w);
    w->setParent(&top);
    w->setGeometry(0, 0, 640, 400);
    top.show();
    QApplication::processEvents();
    EXPECT_EQ(0, NonWhite(w->grab().toImage())); // no data window yet: white

    const std::int32_t id = CallLong("CreateDataObject", {Str("Spectrum"), Long(512), Long(0), Long(0)});
    ASSERT_GT(id, 0);
    Var values;
    {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 512);
        VARIANT* d = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
        for (int i = 0; i < 512; ++i)
            d[i] = Dbl(1000 + 800 * std::sin(i / 20.0) + 3 * i);
        SafeArrayUnaccessData(sa);
        values->vt = VT_ARRAY | VT_VARIANT, values->parray = sa;
    }
    EXPECT_EQ(0, CallLong("PutValue", {Long(id), Str("Data"), Ref(&values.v)}));
    Var none;
    EXPECT_EQ(0, CallLong("Exec", {Long(id), Long(0), Ref(&none.v)}));
    for (int i = 0; i < 5; ++i) {
        IdlePasses(1);
        QApplication::processEvents();
    }
    QWidget* data = w->findChild<QWidget*>("QorActiveXData");
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(QRect(0, 0, 640, 400), data->geometry());
    const QImage picture = top.grab().toImage();
    EXPECT_GT(Dark(picture), 600); // the spectrum and its axes are drawn
    const std::string path = sim::TestOutputPath("activex_data_window.png");
    if (!path.empty()) picture.save(QString::fromStdString(path));
    // Resizing the control resizes the data window.
    w->resize(500, 300);
    QApplication::processEvents();
    EXPECT_EQ(QRect(0, 0, 500, 300), data->geometry());
    w->setParent(nullptr);
}

TEST_F(WindowTest, SetupDialogHasItsGroupsAndButtons) {
    Host();
    std::vector<std::string> texts;
    std::string caption;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        caption = p.caption;
        QWidget* window = p.dialog->window();
        for (int id : {202, 203, 1, 2, 3})
            if (QWidget* c = p.dialog->GetDlgItem(id))
                texts.push_back(c->property("text").toString().toStdString() +
                                c->property("title").toString().toStdString());
        const std::string path = sim::TestOutputPath("activex_setup_dialog.png");
        if (!path.empty() && window) window->grab().save(QString::fromStdString(path));
        return ui::IDCANCEL;
    });
    EXPECT_EQ(0, CallLong("loadConfig", {Str(""), Long(2)})); // only the dialog
    ui::PromptService::setResponder(nullptr);
    EXPECT_EQ("Config", caption);
    EXPECT_EQ((std::vector<std::string>{"Options", "Instrument", "OK", "Cancel", "Apply"}), texts);
}

} // namespace
} // namespace qor::automation::test
