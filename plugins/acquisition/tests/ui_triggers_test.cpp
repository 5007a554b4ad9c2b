// The property dialogs of the module's triggers driven by control id: "Trigger" of
// "Trigger.Manual", "Auto save" of "Trigger.AutoSave" and "Custom Parameters" of
// "Trigger.CustomParam" (its property grid comes from "Tabler").

#include <QAbstractButton>
#include <QApplication>
#include <QResizeEvent>
#include <QTableWidget>
#include <QWidget>

#include "qor/kinds.h"
#include "qor/os/paths.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "ui_harness.h"
#include "ui_ids.h"

namespace qor::acquitest {
namespace {
// The dialog's control ids stay in this file (a folder's test sources may be compiled as one unit).
namespace ui_triggers_test {

using namespace acq::ids::trigger;
using namespace acq::ids::auto_save;
using namespace acq::ids::custom;

class TriggerDialogTest : public AcqUiTest {
protected:
    // Goes through the button's own click(), so a check box toggles and its signals fire as for an
    // operator; a test must know the state before the click to know the state after it.
    static void Click(QWidget* d, int id) { qobject_cast<QAbstractButton*>(ui::GetDlgItem(d, id))->click(); }
    static bool Checked(QWidget* d, int id) { return ui::GetCheck(ui::GetDlgItem(d, id)) == 1; }
    // Walks the whole prompt log and keeps the text of the last message box, or an empty string
    // when there was none. Tests that check a refusal clear the log first, so that an earlier
    // message cannot pass for the new one.
    static std::string LastMessage() {
        std::string text;
        for (const ui::Prompt& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) text = p.text;
        return text;
    }
};

// ---- "Trigger" ---------------------------------------------------------------------------------

TEST_F(TriggerDialogTest, ManualTriggerMessagesAndUseBits) {
    IQorObject* manual = Find("Trigger.Manual");
    std::string shownStart, shownSample;
    bool startUse = true;
    // Only queued here: the lambda runs inside OnCommand below, while the dialog is open, and
    // copies what it sees into locals because the controls are out of reach once the call has
    // returned.
    Answer([&](QWidget* d) {
        shownStart = Text(d, kStartText), shownSample = Text(d, kSampleText),
        startUse = Checked(d, kStartUse);
        SetText(d, kSampleText, "Insert the next sample");
        Click(d, kSampleUse);
    });
    ASSERT_EQ(kOk, Commander()->OnCommand(7, nullptr));
    ASSERT_EQ(1, answered());
    EXPECT_EQ("Click OK to start acquisition", shownStart);
    EXPECT_EQ("Click OK to acquire data", shownSample);
    EXPECT_FALSE(startUse);
    // Points at the parameter's own storage, so the same pointer shows the stored texts again
    // after the later dialogs.
    auto* message = Param<std::string>(manual, "Message", PARAM_STRING);
    EXPECT_EQ("Click OK to start acquisition", message[0]);
    EXPECT_EQ("Insert the next sample", message[1]);
    // The start box was found off and left alone, and the sample box was clicked once, so the
    // sample message is the bit worth 2.
    EXPECT_EQ(2u, *Param<std::uint32_t>(manual, "Mode", PARAM_UINT32));

    // A prompt that is asked needs a text; cancel keeps everything.
    ui::PromptService::clearLog();
    // Two spaces count as no text. Mode is still 2 after this refused OK and the cancel that
    // follows, so neither click on the start box was stored.
    Answer([&](QWidget* d) {
        SetText(d, kStartText, "  ");
        Click(d, kStartUse);
    });
    Commander()->OnCommand(7, nullptr);
    EXPECT_NE(std::string::npos, LastMessage().find("Enter the message")) << LastMessage();
    Answer([&](QWidget* d) { Click(d, kStartUse); }, 2);
    Commander()->OnCommand(7, nullptr);
    EXPECT_EQ(2u, *Param<std::uint32_t>(manual, "Mode", PARAM_UINT32));
    EXPECT_EQ("Click OK to start acquisition", message[0]);
}

// ---- "Auto save" -------------------------------------------------------------------------------

class AutoSaveDialogTest : public TriggerDialogTest {
protected:
    // The accessors below look the object up on each call and hand out its live parameter storage:
    // a test writes through them to prepare a dialog and reads through them to see what OK stored.
    IQorObject* AutoSave() { return Find("Trigger.AutoSave"); }
    std::string* File() { return Param<std::string>(AutoSave(), "File", PARAM_STRING); }
    std::uint32_t* Options() { return Param<std::uint32_t>(AutoSave(), "Param", PARAM_UINT32); }
};

TEST_F(AutoSaveDialogTest, OptionsFolderStemAndCounter) {
    std::vector<std::string> formats;
    int format = -1;
    bool year = false, save = true;
    std::string folder, browsed;
    Answer([&](QWidget* d) {
        QWidget* list = ui::GetDlgItem(d, kFormat);
        for (int i = 0; i < ui::GetItemCount(list); ++i)
            formats.push_back(ui::GetItemText(list, i));
        format = Selection(d, kFormat), year = Checked(d, kYear), save = Checked(d, kSave);
        folder = Text(d, kFolder);
        // The folder picker opens inside the click on Browse, so its answer has to be waiting
        // before that click. It is given without a trailing separator to show that the dialog adds
        // one.
        ui::PromptService::pushAnswer(ui::IDOK, "/data/runs");
        Click(d, kBrowse);
        browsed = Text(d, kFolder);
        // Save was off and goes on, year was on and goes off; the states read above are checked
        // after the command, which is what makes these toggles predictable.
        Click(d, kSave);
        Click(d, kRepeat);
        Click(d, kYear);
        SetText(d, kStem, "Run");
        SetText(d, kCounter, "7");
    });
    ASSERT_EQ(kOk, Commander()->OnCommand(10, nullptr));
    ASSERT_EQ(1, answered());
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ("Data (*.qor)", formats[0]); // up to the first '|'
    EXPECT_EQ(0, format);
    EXPECT_TRUE(year);
    EXPECT_FALSE(save);
    // The default folder as it is on this system, the one a chosen folder with its separator.
    EXPECT_EQ(os::JoinPath(os::DataRoot(), "c/temp/"), folder);
    EXPECT_EQ("/data/runs/", browsed);
    // Starting from 126, clearing the year's 2 gives 124, and the two boxes switched on add 1 and
    // 0x100, which makes 381. The other bits must come through untouched.
    EXPECT_EQ((126u & ~2u) | 1u | 0x100u, Options()[0]);
    // The second option is the index of the chosen format and the third is the counter.
    EXPECT_EQ(0u, Options()[1]);
    EXPECT_EQ(7u, Options()[2]);
    EXPECT_EQ("/data/runs/", File()[0]);
    EXPECT_EQ("Run", File()[1]);
}

// A folder kept in its drive-letter or network form is shown as the folder it is here; OK with the
// field as shown keeps the stored text, a folder typed in replaces it, and other text shows as it is.
TEST_F(AutoSaveDialogTest, StoredFoldersShowAsTheFoldersTheyAre) {
    // One round: the text in the parameter, what the folder field must show for it, what is typed
    // over it if anything, and what the parameter must hold after OK.
    struct Case {
        const char* stored;
        std::string shown;
        const char* typed; // nullptr: OK with the field as shown
        const char* kept;
    };
    // For example "D:\Runs" shows as d/Runs/ under the data root, with the drive letter in lower
    // case, the folder's case kept and a separator added, while the parameter still reads
    // "D:\Runs" after OK.
    const Case cases[] = {
        {"c:\\temp\\", os::JoinPath(os::DataRoot(), "c/temp/"), nullptr, "c:\\temp\\"},
        {"D:\\Runs", os::JoinPath(os::DataRoot(), "d/Runs/"), nullptr, "D:\\Runs"},
        {"\\\\lab\\share\\", os::JoinPath(os::DataRoot(), "unc/lab/share/"), nullptr, "\\\\lab\\share\\"},
        {"/srv/spectra/", "/srv/spectra/", nullptr, "/srv/spectra/"},
        {"c:\\temp\\", os::JoinPath(os::DataRoot(), "c/temp/"), "/srv/runs/", "/srv/runs/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Set afresh in each round, because the object lives through the whole loop and would
        // otherwise carry over the folder stored by the round before.
        File()[0] = c.stored;
        std::string folder;
        Answer([&](QWidget* d) {
            folder = Text(d, kFolder);
            if (c.typed) SetText(d, kFolder, c.typed);
        });
        ASSERT_EQ(kOk, Commander()->OnCommand(10, nullptr));
        EXPECT_EQ(c.shown, folder);
        EXPECT_EQ(c.kept, File()[0]);
    }
}

TEST_F(AutoSaveDialogTest, EmptyFolderShowsTheDriveAndUnknownFormatNoSelection) {
    File()[0] = "";
    // An index beyond the formats on offer must show as no selection, -1, and not fall back to the
    // first one; cancel then leaves the 5 in place.
    Options()[1] = 5;
    std::string folder;
    int format = 0;
    Answer([&](QWidget* d) { folder = Text(d, kFolder), format = Selection(d, kFormat); }, 2);
    Commander()->OnCommand(10, nullptr);
    EXPECT_EQ(os::JoinPath(os::DataRoot(), "c/"), folder);
    EXPECT_EQ(-1, format);
    EXPECT_EQ("", File()[0]);
    EXPECT_EQ(5u, Options()[1]);
}

TEST_F(AutoSaveDialogTest, BadInputIsRefusedAndCancelChangesNothing) {
    struct Case {
        int id;
        const char* text;
        const char* message;
    } cases[] = {{kStem, "a\\..\\b", "cannot contain"},
                 {kStem, "", "Enter the file name"},
                 {kFolder, " ", "Enter the folder"},
                 {kCounter, "-1", ""},
                 {kCounter, "x", ""}};
    for (const Case& c : cases) {
        ui::PromptService::clearLog();
        Answer([&](QWidget* d) {
            // Save is switched on in each round so that a store made in spite of the refused field
            // would show up as options other than 126.
            Click(d, kSave);
            SetText(d, c.id, c.text);
        });
        Commander()->OnCommand(10, nullptr);
        EXPECT_EQ(126u, Options()[0]) << c.text;
        EXPECT_EQ("Data", File()[1]) << c.text;
        EXPECT_EQ(0u, Options()[2]) << c.text;
        const std::string shown = LastMessage();
        EXPECT_FALSE(shown.empty()) << c.text;
        EXPECT_NE(std::string::npos, shown.find(c.message)) << shown;
    }
    // Saving needs a format when formats are offered.
    ui::PromptService::clearLog();
    // No format has index 9, so the list opens with nothing selected and OK with saving on has to
    // be refused.
    Options()[1] = 9;
    Answer([&](QWidget* d) { Click(d, kSave); });
    Commander()->OnCommand(10, nullptr);
    EXPECT_EQ(126u, Options()[0]);
    EXPECT_NE(std::string::npos, LastMessage().find("file format"));
    // Cancel.
    Answer(
        [&](QWidget* d) {
            Click(d, kSave);
            SetText(d, kStem, "Other");
        },
        2);
    Commander()->OnCommand(10, nullptr);
    EXPECT_EQ(126u, Options()[0]);
    EXPECT_EQ("Data", File()[1]);
}

// ---- "Custom Parameters" -----------------------------------------------------------------------

class CustomDialogTest : public TriggerDialogTest {
protected:
    IQorObject* Custom() { return Find("Trigger.CustomParam"); }
    // A reference to the live array: assigning to it prepares the dialog's values, and reading it
    // later shows what was stored.
    std::vector<std::string>& Values() {
        return *Param<std::vector<std::string>>(Custom(), "Value", PARAM_STRING | PARAM_ARRAY);
    }
    std::uint32_t& Mode() { return *Param<std::uint32_t>(Custom(), "CustomMode", PARAM_UINT32); }
    static QTableWidget* Grid(QWidget* d) {
        return qobject_cast<QTableWidget*>(ui::GetDlgItem(d, kCustomTable));
    }
};

TEST_F(CustomDialogTest, GridRowsAreTheNamesAndValuesAreStoredOnOk) {
    // Shorter than the grid's five rows on purpose. Row 2 has no stored value yet, so typing one
    // there makes OK grow the array to at least three entries.
    Values() = {"", "Bob"};
    int rows = 0, columns = 0;
    std::string name2, value1;
    bool nameEditable = true;
    Answer([&](QWidget* d) {
        QTableWidget* g = Grid(d);
        // A failed ASSERT leaves only this lambda, not the test; the row and column counts then
        // stay 0 and fail below.
        ASSERT_NE(nullptr, g);
        rows = g->rowCount(), columns = g->columnCount();
        name2 = g->item(2, 0)->text().toStdString();
        value1 = g->item(1, 1)->text().toStdString();
        // The first column holds the names and must stay read-only; the values typed below go into
        // the second column.
        nameEditable = g->item(2, 0)->flags() & Qt::ItemIsEditable;
        g->item(2, 1)->setText("Quartz");
        g->item(1, 1)->setText("Alice");
        Click(d, kCustomOpen);
    });
    EXPECT_EQ(kOk, Custom()->Properties(nullptr, 0, nullptr));
    ASSERT_EQ(1, answered());
    EXPECT_EQ(5, rows);
    EXPECT_EQ(2, columns);
    EXPECT_EQ("Sample", name2);
    EXPECT_EQ("Bob", value1);
    EXPECT_FALSE(nameEditable);
    ASSERT_GE(Values().size(), 3u);
    EXPECT_EQ("Alice", Values()[1]);
    EXPECT_EQ("Quartz", Values()[2]);
    EXPECT_EQ(1u, Mode());
}

TEST_F(CustomDialogTest, EverySizeChangeLaysTheDialogOutAgain) {
    std::size_t opened = 0, resized = 0;
    bool sizable = false;
    Answer(
        [&](QWidget* d) {
            // Layout calls are counted once the dialog is open and again after the resize, so the
            // test needs only the difference and not an exact number of calls.
            opened = ui.layouts.size();
            const QSize old = d->size();
            d->resize(d->width() + 200, d->height() + 150);
            sizable = d->size() != old;
            QResizeEvent event(d->size(), old); // a hidden window gets it only when shown
            QApplication::sendEvent(d, &event);
            resized = ui.layouts.size();
        },
        2);
    Custom()->Properties(nullptr, 0, nullptr);
    EXPECT_TRUE(sizable);
    EXPECT_GE(opened, 1u);
    EXPECT_GT(resized, opened);
    ASSERT_FALSE(ui.layouts.empty());
    // The last call is the one made for the new size. In its eight records, record 4 opens group
    // 10 and record 7 names 10 as its parent.
    const std::vector<DialogLayoutItem>& r = ui.layouts.back();
    ASSERT_EQ(8u, r.size());
    // The grid and the check box in the growing column, the buttons in a column of their own.
    EXPECT_EQ(kCustomTable, r[2].controlId);
    EXPECT_EQ(2, r[2].parent);
    EXPECT_EQ(kCustomOpen, r[3].controlId);
    EXPECT_EQ(10, r[4].group);
    EXPECT_EQ(1, r[5].controlId); // OK
    EXPECT_EQ(10, r[7].parent);
}

TEST_F(CustomDialogTest, CancelChangesNothingAndStopsTheRunThatAsked) {
    Values() = {"", "Bob"};
    // Mode 1 makes Start open the dialog. Had cancel stored the click on the check box, the mode
    // would read 0 afterwards.
    Mode() = 1;
    Answer(
        [&](QWidget* d) {
            Grid(d)->item(1, 1)->setText("Alice");
            Click(d, kCustomOpen);
        },
        2);
    auto* trigger = static_cast<IQorTrigger*>(Custom());
    // Start opens the dialog itself and returns a failure when it is cancelled, which is how the
    // run is stopped.
    EXPECT_TRUE(
        Failed(trigger->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, nullptr, nullptr)));
    EXPECT_EQ(1, answered());
    EXPECT_EQ("Bob", Values()[1]);
    EXPECT_EQ(1u, Mode());
    // OK lets the run start; a real-time display run never asks.
    Answer(nullptr);
    EXPECT_EQ(kOk, trigger->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(2, answered());
    // Nothing is queued now, so a dialog opened here would be cancelled by the harness and Start
    // would fail; kOk together with the unchanged count shows that none was asked for.
    EXPECT_EQ(kOk, trigger->Start(nullptr, 0x8, nullptr, nullptr, 0, nullptr, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(2, answered());
}

} // namespace ui_triggers_test
} // namespace
} // namespace qor::acquitest
