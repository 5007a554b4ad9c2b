#pragma once
// The acquisition window tests: an offscreen application, and a kernel over a plug-in tree of
// its own holding the acquisition and data-object modules and the window-test instrument
// (QorAcqUiFixture), with a scripted message box and a manual clock. Modal dialogs are
// answered through the prompt service's responder, which may set controls first.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acq_fixture.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/ui/message.h"

class QWidget;

namespace qor::acquitest {

class BoxUi : public IKernelUi {
public:
    std::deque<int> answers; // 1 OK, 2 Cancel; OK when empty
    std::vector<std::string> texts;
    int MessageBox(const char* text, const char*, int, bool) override;
    // Dialog layouts asked for: the records of each call.
    std::vector<std::vector<DialogLayoutItem>> layouts;
    HResult LayoutDialog(WindowHandle, DialogLayoutItem* items, std::int32_t count, std::uint32_t,
                         const char*) override {
        layouts.emplace_back(items, items + (items && count > 0 ? count : 0));
        return kOk;
    }
};

class AcqUiTest : public acqtest::KernelTest {
protected:
    AcqUiTest();
    ~AcqUiTest() override;
    // Answers the next modal dialog: `fill` sees the dialog window and may set its controls,
    // then the button `answer` is pressed. Returns the number of dialogs answered so far.
    void Answer(std::function<void(QWidget*)> fill, int answer = 1);
    int answered() const { return answered_; }
    // The names of the controls and texts.
    static void SetText(QWidget* dialog, int id, const std::string& text);
    static std::string Text(QWidget* dialog, int id);
    // The operator's choice of an item (the dialog hears it).
    static void Select(QWidget* dialog, int id, int index);
    static int Selection(QWidget* dialog, int id);
    static bool Enabled(QWidget* dialog, int id);
    static bool Visible(QWidget* dialog, int id);

    BoxUi ui;

private:
    std::deque<std::pair<std::function<void(QWidget*)>, int>> pending_;
    int answered_ = 0;
};

} // namespace qor::acquitest
