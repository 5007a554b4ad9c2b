// The typed-number trial judges the one message of a refusal: it names the field as its window
// shows it (the label before it or on its row, a check box that switches it, its group box's
// title), or the trial finds it. A field that its window gives no name is not judged by name.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>

#include "qor/os/typed_number.h"
#include "qor/ui/field_label.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "support/test_app.h"

using namespace qor::ui;

namespace {

// A window of one row: `label` (a static text, a check box or a group box's title; none when
// empty) and a number field that refuses a text that is no number with `message`.
enum class Label { kStatic, kCheck, kGroup, kNone };
std::unique_ptr<QWidget> Window(Label kind, const char* label, const std::string& message) {
    auto top = std::make_unique<QWidget>();
    auto* outer = new QVBoxLayout(top.get());
    QWidget* row = top.get();
    if (kind == Label::kGroup) {
        row = new QGroupBox(label, top.get());
        outer->addWidget(row);
    } else {
        row = new QWidget(top.get());
        outer->addWidget(row);
    }
    auto* line = new QHBoxLayout(row);
    if (kind == Label::kStatic) line->addWidget(new QLabel(label, row));
    if (kind == Label::kCheck) line->addWidget(new QCheckBox(label, row));
    auto* edit = new QLineEdit("5", row);
    line->addWidget(edit);
    line->addWidget(new QLabel("s", row)); // a unit after the field names nothing
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, message] {
        if (!qor::os::ReadTypedNumber(edit->text().toStdString(), '.')) {
            PromptService::messageBox(edit->window(), message, "Sample", 0);
            edit->setText("5");
        }
    });
    top->resize(400, 80);
    top->show();
    return top;
}

TEST(TypedNumberTrial, TheMessageOfARefusalNamesItsField) {
    test::App();
    const struct {
        Label kind;
        const char* label;
        std::string message;
        bool named;
    } cases[] = {
        {Label::kStatic, "Exposure &time:", "Exposure time: Please enter a number.", true},
        {Label::kStatic, "Exposure time:", "Please enter a number.", false},
        {Label::kStatic, "Exposure time:", "Accumulation: Please enter a number.", false},
        {Label::kStatic, "Power (mW)", "The laser power must be a number.", true}, // its words, no unit
        {Label::kStatic, "X", "Please enter an integer for X.", true},
        {Label::kStatic, "X", "Please enter an eXact number.", false}, // whole words only
        {Label::kCheck, "If intensity <", "If intensity <: Please enter a number.", true},
        {Label::kGroup, "Offset", "Offset: Please enter a number.", true},
        {Label::kGroup, "Offset", "Please enter a number.", false},
        {Label::kNone, "", "Please enter a number.", true}, // no name to judge by
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + (" / " + c.message));
        auto top = Window(c.kind, c.label, c.message);
        const auto found = audit::TryTypedNumbers(top.get(), "sample");
        bool unnamed = false;
        for (const auto& f : found)
            unnamed = unnamed || f.detail.find("does not name the field") != std::string::npos;
        EXPECT_EQ(unnamed, !c.named) << audit::Describe(found);
        // Nothing else is found: one message for each commit.
        for (const auto& f : found)
            EXPECT_NE(f.detail.find("does not name the field"), std::string::npos) << f.detail;
    }
}

// The data exchange's own refusals carry the field's label: a template's static text before it.
TEST(TypedNumberTrial, FieldLabelIsTheLabelBeforeTheField) {
    test::App();
    QWidget top;
    auto* label = new QLabel("Real Position : ", &top);
    auto* edit = new QLineEdit(&top);
    auto* unit = new QLabel("nm", &top);
    auto* next = new QLineEdit(&top);
    (void)label;
    (void)unit;
    EXPECT_EQ(FieldLabel(edit), "Real Position");
    EXPECT_EQ(NamingField(edit, "Please enter a number."), "Real Position: Please enter a number.");
    EXPECT_EQ(NamingField(edit, "real position: too far"), "real position: too far");
    EXPECT_EQ(FieldLabel(next), "nm"); // the text before it, whatever it is
    auto* second = new QLineEdit(&top);
    EXPECT_EQ(FieldLabel(second), ""); // another field before it
    EXPECT_EQ(NamingField(second, "Please enter a number."), "Please enter a number.");
}

} // namespace
