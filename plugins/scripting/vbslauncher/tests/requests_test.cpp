// Requests of a running script, served by the commander: each case is a script whose answers
// come back through message boxes ("got ...").
#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "launcher_fixture.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/paths.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::vbs::test {
namespace {

using Requests = LauncherTest;

std::string Item(ui::Prompt& p, int id) {
    QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr;
    return w ? ui::GetWindowText(w) : "<none>";
}
// isHidden() reports whether the control itself was hidden. Unlike isVisible(), it does not depend
// on the dialog around it being on the screen.
bool Visible(ui::Prompt& p, int id) {
    QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr;
    return w && !w->isHidden();
}
// Without the dialog or the control nothing is typed, and the test shows it later through the
// answer the script reports.
void SetItem(ui::Prompt& p, int id, const std::string& text) {
    if (QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr) ui::SetWindowText(w, text);
}
// Pictures are kept when QOR_TEST_OUTPUT names a folder, which must already exist because save()
// makes none. The result of save() is ignored, so a picture never decides a test.
void Picture(ui::Prompt& p, const std::string& name) {
    if (const char* out = std::getenv("QOR_TEST_OUTPUT"))
        if (p.dialog && p.dialog->window())
            p.dialog->window()->grab().save(QString::fromStdString(std::string(out) + "/" + name));
}

// The message boxes the script shows ("got ..."), the other prompts left to `answer`.
std::vector<std::string> Got(std::vector<ui::Prompt> prompts) {
    std::vector<std::string> out;
    // rfind with position 0 tests for a leading "got ", and substr(4) drops it: "got 1#9" gives
    // "1#9", while a bare "got " gives "", which is how an empty answer stays in the list.
    for (auto& p : prompts)
        if (p.kind == ui::Prompt::MessageBox && p.text.rfind("got ", 0) == 0) out.push_back(p.text.substr(4));
    return out;
}

TEST_F(Requests, InputBoxes) {
    std::vector<std::string> seen;
    answer = [&](ui::Prompt& p) {
        // Message boxes carry the script's results back; -1 leaves them to their own answer and
        // keeps them out of `seen`.
        if (p.kind != ui::Prompt::ModalDialog) return -1;
        // One entry per dialog: its id, the question, then the fields as first shown. The input
        // box has one field (9065), the range box two (9088 and 9066), giving "9064:Value ?|5" and
        // "9089:Range|1|9". The number 9064 is both the input box's id and the id of the question
        // text in both boxes.
        seen.push_back(std::to_string(p.dialogId) + ":" + Item(p, 9064) + "|" +
                       (p.dialogId == 9064 ? Item(p, 9065) : Item(p, 9088) + "|" + Item(p, 9066)));
        const std::string msg = Item(p, 9064);
        // The typed 7 replaces the suggested 5, so the "7" expected below proves that the field is
        // read at OK and the default is not just handed back.
        if (msg == "Value ?") {
            SetItem(p, 9065, "7");
            return ui::IDOK;
        }
        // The field still holds "old" here, yet the script must get an empty string: a cancelled
        // input does not return its default.
        if (msg == "Cancelled") return ui::IDCANCEL;
        if (msg == "Range") {
            Picture(p, "gui_script_9089.png");
            return ui::IDOK;
        }
        // One limit is emptied and the other keeps its 9. The script then gets "" and not half a
        // range such as "1#".
        if (msg == "Half") {
            SetItem(p, 9066, "");
            return ui::IDOK;
        }
        return ui::IDOK;
    };
    // The parts of a request are separated by '#'. With 0 as the second argument they are
    // question, default and title; with 4 they are question, the two limits and title. Parts at
    // the end may be left out, as "Just a text" and "Half#1#9" do.
    Start(WriteScript("in.vbs", "Veltrix.Message \"got \" & Veltrix.MessageEx(\"Value ?#5#Input\", 0), 0\n"
                                "Veltrix.Message \"got \" & Veltrix.MessageEx(\"Just a text\", 0), 0\n"
                                "Veltrix.Message \"got \" & Veltrix.MessageEx(\"Cancelled#old\", 0), 0\n"
                                "Veltrix.Message \"got \" & Veltrix.MessageEx(\"Range#1#9#Title\", 4), 0\n"
                                "Veltrix.Message \"got \" & Veltrix.MessageEx(\"Half#1#9\", 4), 0\n"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Got(Prompts()), (std::vector<std::string>{"7", "", "", "1#9", ""}));
    EXPECT_EQ(seen, (std::vector<std::string>{"9064:Value ?|5", "9064:Just a text|", "9064:Cancelled|old",
                                              "9089:Range|1|9", "9089:Half|1|9"}));
}

// The layout audit of the input and range boxes as a script opens them: a plain box (OK and
// Cancel), one of a guided script (OK and Exit), and one of a guided script whose question has a
// help page (its picture button, the other OK and Exit).
TEST_F(Requests, InputBoxesFitTheirTexts) {
    // The page's name comes from the question: the line feed is dropped, and spaces and the
    // question mark become underscores. "Is the", line feed, "sample ok ?" thus gives
    // "Is_thesample_ok__". If the question in the cases below changes, this name must change with
    // it.
    const std::string page = Tree().Path("PlugIns/SampleAssistant/button_Is_thesample_ok__.htm");
    // An ofstream creates no folders, so without this the page would silently not be written and
    // the "-page" cases would open the boxes without it.
    std::filesystem::create_directories(std::filesystem::path(page).parent_path());
    std::ofstream(page) << "<html></html>";
    const struct {
        const char* id;
        // The template id the request must open. A dialog with another id is cancelled without
        // being checked.
        int dialog;
        const char* call; // the script's request
        bool guided;
    } cases[] = {
        {"9064", 9064, "MessageEx(\"Value ?#5#Input\", 0)", false},
        {"9064-guided", 9064, "MessageEx(\"Value ?#5#Input\", 0)", true},
        {"9064-page", 9064, "MessageEx(\"Is the\" & vbLf & \"sample ok ?#5#Input\", 0)", true},
        {"9089", 9089, "MessageEx(\"Range#1#9#Title\", 4)", false},
        {"9089-guided", 9089, "MessageEx(\"Range#1#9#Title\", 4)", true},
        {"9089-page", 9089, "MessageEx(\"Is the\" & vbLf & \"sample ok ?#1#9#Title\", 4)", true},
    };
    // One audit collects the findings of all six cases, and they are judged together after the
    // loop.
    ui::audit::LayoutAudit audit("scripting");
    for (const auto& c : cases)
        audit.Window(c.id, {}, [&](const ui::audit::LayoutAudit::Check& check) {
            // This handler holds a reference to `check`, which belongs to the current call of the
            // outer lambda. That is why `answer` is reset before the lambda ends.
            answer = [&](ui::Prompt& p) {
                if (p.kind != ui::Prompt::ModalDialog) return -1;
                // The check has to run here, while the modal dialog is open; returning IDCANCEL
                // closes it. What the script receives does not matter to this test.
                if (p.dialogId == c.dialog && p.dialog) check(p.dialog->window());
                return ui::IDCANCEL;
            };
            Start(WriteScript("box.vbs",
                              std::string("Veltrix.Message \"got \" & Veltrix.") + c.call + ", 0\n"));
            if (c.guided) {
                // The script's kind is set while it runs (as the control does for guided scripts).
                auto* autoScript = Param<std::uint32_t>(Commander(), "AutoScript", PARAM_UINT32);
                // The start of a run clears SpecialScriptType and sets AutoScript to 2. A "GO"
                // written before that point would be lost, and the box would open as in a plain
                // script.
                ASSERT_TRUE(PassUntil([&] { return *autoScript == 2; }));
                *Param<std::string>(Commander(), "SpecialScriptType", PARAM_STRING) = "GO";
            }
            // A failed ASSERT returns from this lambda, not from the test body around it.
            ASSERT_TRUE(RunToEnd());
            answer = nullptr;
        });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    // An exception that went unused fails the test as well, not just a finding.
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// The layout audit of the choice a script asks for (ten answers, one of them the default) and of
// the notice a script waits on (closed, and its window destroyed, after its check: the next notice
// makes it anew).
TEST_F(Requests, ChoiceAndWaitFitTheirTexts) {
    ui::audit::LayoutAudit audit("scripting");
    audit.Window("9066", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        answer = [&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog) return -1;
            if (p.dialogId == 9066 && p.dialog) check(p.dialog->window());
            return ui::IDOK;
        };
        // The text before '$' is the question and the text after it the title; each '#' then
        // starts an answer, and a '*' at its end marks the default, here Quartz.
        std::string choice = "Which sample is under the objective?$Sample";
        // Ten answers fill every button the dialog has (9066 to 9075), the fullest layout it can
        // show.
        for (const char* label : {"Silicon", "Quartz*", "Sapphire", "Polystyrene", "Empty", "Dark",
                                  "Neon lamp", "Paracetamol", "Sulfur", "Calcite"})
            choice += std::string("#") + label;
        Start(WriteScript("choice.vbs",
                          "Veltrix.Message \"got \" & Veltrix.Message(\"" + choice + "\", 9), 0\n"));
        ASSERT_TRUE(RunToEnd());
        answer = nullptr;
    });
    audit.Window("9060", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        // A notice the script waits on (mode 7) until it is closed.
        Start(WriteScript("wait.vbs", "Veltrix.Message \"Moving the stage to the next well#Wait\", 7\n"
                                      "Veltrix.Message \"got closed\", 0\n"));
        // The notice does not come through `answer` as the modal dialogs do, so the test has to
        // look for its window itself.
        ui::Dialog* notice = nullptr;
        ASSERT_TRUE(PassUntil([&] {
            // FromWindow gives null for windows that are not such dialogs. The visibility test
            // passes over a notice that exists but is hidden.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 9060 && w->isVisible())
                    notice = d;
            return notice != nullptr;
        }));
        check(notice->window());
        // This releases the script, so it must follow the check and precede RunToEnd: a script
        // held in mode 7 does not end while its notice is open.
        notice->OnCommand(ui::IDOK, ui::BN_CLICKED); // the script goes on
        notice->DestroyWindow();                     // the next notice is made anew
        ASSERT_TRUE(RunToEnd());
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// The boxes of a guided script, as the script opens them, pinned to the top right corner of a
// main window that fills the screen: they fit their texts and lie on the screen.
TEST_F(Requests, GuidedBoxesFitTheScreenAtTheirCorner) {
    // The question is on one line here, so the space after "the" also becomes an underscore: "Is
    // the sample ok ?" gives "Is_the_sample_ok__", unlike the name used for the two-line question.
    const std::string page = Tree().Path("PlugIns/SampleAssistant/button_Is_the_sample_ok__.htm");
    std::filesystem::create_directories(std::filesystem::path(page).parent_path());
    std::ofstream(page) << "<html></html>";
    // The window lives on the stack of the test body, so it stays up through all the audits below.
    QMainWindow main;
    // The main window takes ownership of this widget and deletes it.
    main.setCentralWidget(new QWidget);
    // The available geometry leaves out panels and task bars, so a box at the window's corner is
    // held against the usable part of the screen.
    main.setGeometry(QApplication::primaryScreen()->availableGeometry());
    main.show();
    const struct {
        const char* id;
        int dialog;
        const char* call; // the script's request
    } cases[] = {
        {"9066-pinned", 9066, "Message(\"Is the sample ok ?$Step#Yes, the sample is in place#No\", 9)"},
        {"9064-pinned", 9064, "MessageEx(\"Is the sample ok ?#5#Input\", 0)"},
        {"9089-pinned", 9089, "MessageEx(\"Is the sample ok ?#1#9#Title\", 4)"},
    };
    ui::audit::LayoutAudit audit("scripting");
    for (const auto& c : cases)
        audit.Window(c.id, {}, [&](const ui::audit::LayoutAudit::Check& check) {
            answer = [&](ui::Prompt& p) {
                if (p.kind != ui::Prompt::ModalDialog) return -1;
                // Checked while the box is open, at the place where the guided script put it.
                if (p.dialogId == c.dialog && p.dialog) check(p.dialog->window());
                return ui::IDCANCEL;
            };
            Start(WriteScript("box.vbs",
                              std::string("Veltrix.Message \"got \" & Veltrix.") + c.call + ", 0\n"));
            auto* autoScript = Param<std::uint32_t>(Commander(), "AutoScript", PARAM_UINT32);
            // Each case here is guided, so the wait for the start of the run has no condition.
            // "GO" may be set only after it, since the start clears the kind.
            ASSERT_TRUE(PassUntil([&] { return *autoScript == 2; }));
            *Param<std::string>(Commander(), "SpecialScriptType", PARAM_STRING) = "GO";
            ASSERT_TRUE(RunToEnd());
            answer = nullptr;
        });
    audit.Window("9060-pinned", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        Start(WriteScript("wait.vbs", "Veltrix.Message \"Is the sample ok ?#Step#Done\", 7\n"
                                      "Veltrix.Message \"got closed\", 0\n"));
        auto* autoScript = Param<std::uint32_t>(Commander(), "AutoScript", PARAM_UINT32);
        // The script is soon held by its mode 7 notice, but the kind must still be set after the
        // run's start and before the check of the notice.
        ASSERT_TRUE(PassUntil([&] { return *autoScript == 2; }));
        *Param<std::string>(Commander(), "SpecialScriptType", PARAM_STRING) = "GO";
        ui::Dialog* notice = nullptr;
        ASSERT_TRUE(PassUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 9060 && w->isVisible())
                    notice = d;
            return notice != nullptr;
        }));
        // The window is measured before OK is sent, while the notice still stands at its corner.
        check(notice->window());
        notice->OnCommand(ui::IDOK, ui::BN_CLICKED);
        // Destroyed so that a later notice is built anew and does not reuse this one's size and
        // place.
        notice->DestroyWindow();
        ASSERT_TRUE(RunToEnd());
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// Checks how a choice request maps to buttons and results: the script gets the number of the
// chosen answer counted from 1, and 0 for Exit.
TEST_F(Requests, ChoiceDialog) {
    std::vector<std::string> labels;
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog) return -1;
        std::string l = Item(p, 9021) + ":";
        // The ten answer buttons have consecutive ids. Unused ones are hidden and skipped, so
        // three answers read "Pick:A,B,C,", which also shows that the '*' of "B*" is not
        // displayed.
        for (int id = 9066; id <= 9075; ++id)
            if (Visible(p, id)) l += Item(p, id) + ",";
        labels.push_back(l);
        // IDOK is no answer button's id; it stands for the marked default. B is the second label,
        // so the script reports 2.
        if (Item(p, 9021) == "Pick") {
            Picture(p, "gui_script_9066.png");
            return ui::IDOK; // Enter: the default answer
        }
        // 9075 is the last button, and its number is the id less 9065: the script reports 10.
        if (Item(p, 9021) == "Ten") return 9075;
        return 9089; // Exit
    };
    std::string ten = "Ten", eleven = "Eleven";
    // Builds "Ten#L1#L2...#L10". There is no '$' part, so these requests also cover a choice
    // without a title.
    for (int i = 1; i <= 10; ++i)
        ten += "#L" + std::to_string(i);
    // One label more than there are buttons.
    for (int i = 1; i <= 11; ++i)
        eleven += "#L" + std::to_string(i);
    Start(
        WriteScript("choice.vbs", "Veltrix.Message \"got \" & Veltrix.Message(\"Pick$Title#A#B*#C\", 9), 0\n"
                                  "Veltrix.Message \"got \" & Veltrix.Message(\"" +
                                      ten +
                                      "\", 9), 0\n"
                                      "Veltrix.Message \"got \" & Veltrix.Message(\"" +
                                      eleven +
                                      "\", 9), 0\n"
                                      "Veltrix.Message \"got \" & Veltrix.Message(\"No labels\", 9), 0\n"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Got(Prompts()), (std::vector<std::string>{"2", "10", "0", "0"}));
    // An ASSERT, because the lines below index four entries.
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "Pick:A,B,C,");
    EXPECT_EQ(labels[1], "Ten:L1,L2,L3,L4,L5,L6,L7,L8,L9,L10,");
    EXPECT_EQ(labels[2], "Eleven:L1,L2,L3,L4,L5,L6,L7,L8,L9,L10,"); // the eleventh is dropped
    // A request without any '#' still opens the dialog, but with an empty question and no answer
    // buttons; Exit then gives the last 0 above.
    EXPECT_EQ(labels[3], ":");
}

TEST_F(Requests, SampleAssistantPageOfAGuidedStep) {
    // In "GO" mode a question with a help page shows the picture button carrying the question.
    const std::string page = Tree().Path("PlugIns/SampleAssistant/button_Is_thesample_ok__.htm");
    std::filesystem::create_directories(std::filesystem::path(page).parent_path());
    std::ofstream(page) << "<html></html>";
    std::vector<std::string> seen;
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog) return -1;
        // In this dialog 9091 is the picture button and 9089 the Exit button, although 9089 is
        // also the id of the range dialog. The button's text is recorded even when it is hidden.
        seen.push_back(std::string(Visible(p, 9091) ? "page:" : "no page:") + Item(p, 9091) + "|" +
                       (Visible(p, 9089) ? "exit" : "no exit"));
        // The first answer button, so both requests report 1.
        return 9066;
    };
    Start(WriteScript("go.vbs",
                      "Veltrix.Message \"got \" & Veltrix.Message(\"Is the\" & vbLf & \"sample ok ?$Exit "
                      "GO#Yes#No\", 9), 0\n"
                      "Veltrix.Message \"got \" & Veltrix.Message(\"Other ?$Step#Yes\", 9), 0\n"));
    // The script's kind is set while it runs (as the control does for guided scripts).
    auto* autoScript = Param<std::uint32_t>(Commander(), "AutoScript", PARAM_UINT32);
    ASSERT_TRUE(PassUntil([&] { return *autoScript == 2; })); // the run has begun (and cleared the kind)
    *Param<std::string>(Commander(), "SpecialScriptType", PARAM_STRING) = "GO";
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Got(Prompts()), (std::vector<std::string>{"1", "1"}));
    // The button keeps the line feed of the question, although the name of the page drops it. The
    // second question has no page and shows the ordinary Exit.
    EXPECT_EQ(seen, (std::vector<std::string>{"page:Is the\nsample ok ?|no exit", "no page:Other ?|exit"}));
}

TEST_F(Requests, FilesAndFolders) {
    answer = [&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::Folder) return ui::IDCANCEL;
        if (p.kind == ui::Prompt::FileSave) {
            // The path is just text handed back to the script; no statement of this script writes
            // to it.
            p.path = "/tmp/out.txt";
            return ui::IDOK;
        }
        if (p.kind == ui::Prompt::FileOpen) {
            // The request "txt" is turned into a filter with its description, its pattern and the
            // closing bars.
            EXPECT_EQ(p.text, "txt (*.txt)|*.txt||");
            p.path = Tree().Path("PlugIns/Scripts/files.vbs");
            return ui::IDOK;
        }
        return -1;
    };
    // The second argument picks the prompt: 1 opens a file, 2 saves one, 5 chooses a folder. The
    // folder comes last so that there is an earlier answer for the cancelled choice to keep.
    Start(WriteScript("files.vbs", "Veltrix.Message \"got \" & Veltrix.MessageEx(\"txt\", 1), 0\n"
                                   "Veltrix.Message \"got \" & Veltrix.MessageEx(\"txt\", 2), 0\n"
                                   "Veltrix.Message \"got \" & Veltrix.MessageEx(\"Where ?\", 5), 0\n"));
    ASSERT_TRUE(RunToEnd());
    // A cancelled folder choice keeps the previous answer.
    EXPECT_EQ(Got(Prompts()), (std::vector<std::string>{Tree().Path("PlugIns/Scripts/files.vbs"),
                                                        "/tmp/out.txt", "/tmp/out.txt"}));
}

TEST_F(Requests, NonBlockingWaitOpensAndCloses) {
    // Mode 8 shows the notice without holding the script, so "got open" arrives though nobody
    // closes anything. The later request with an empty text, "#", takes the notice down.
    Start(WriteScript("nb.vbs", "Veltrix.Message \"Busy#Cap#Go\", 8\nVeltrix.Message \"got open\", 0\n"
                                "Veltrix.Message \"#\", 8\nVeltrix.Message \"got closed\", 0\n"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Got(Prompts()), (std::vector<std::string>{"open", "closed"}));
    // An empty parameter shows that the closing request was served too.
    EXPECT_EQ(*Param<std::string>(Commander(), "MessageBoxScriptNB", PARAM_STRING), "");
}

// Runs the command through the shell and returns what it prints. The exit status is not looked at,
// so a program that is not installed gives an empty string, just like one that prints nothing.
std::string Output(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        // The buffer is not null-terminated, so exactly the n bytes read are appended; 0 means the
        // end of the output or an error.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

TEST_F(Requests, ExportOfAnAreaAsAMetafile) {
    auto* c = Commander();
    // These pointers lead to the commander's own parameters: writing 1 places the request, and the
    // same cell later holds its result.
    auto* exportWMF = Param<std::uint32_t>(c, "ExportWMF", PARAM_UINT32);
    auto* path = Param<std::string>(c, "WMFPath", PARAM_STRING);
    IQorObject* area = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Area", nullptr, &area, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A spectrum that rises: the area draws its curve and axes into the metafile.
    IQorObject* o = nullptr;
    std::int32_t id = 0;
    ASSERT_EQ(kOk, K().CreateObject("DataMatrix", nullptr, &o, nullptr, &id, nullptr, nullptr, nullptr));
    auto* m = static_cast<IQorDataMatrix*>(o);
    std::int32_t size = 100;
    // One dimension of 100 floats; the vector and the count given to SetBlock must agree with this
    // size.
    m->SetDimensions(1, &size, ELEM_FLOAT, -1);
    std::vector<float> v(100);
    // Values from 0 to 9801, a curve that has to be drawn and not a flat line.
    for (int i = 0; i < 100; ++i)
        v[std::size_t(i)] = float(i * i);
    m->SetBlock(0, v.data(), 100, 0, ELEM_FLOAT);
    static_cast<IQorArea*>(area)->AddData(o, nullptr);
    *path = Tree().Path("out/deeper/picture.wmf"); // its folder is made
    // Hands the area to the commander. An export requested without one ends with 2, as the last
    // test of these requests shows.
    c->Notify(nullptr, 0, reinterpret_cast<Word>(area));
    *exportWMF = 1;
    // The request is served within a pass, so the parameter may be read only after it: 0 means the
    // file was written.
    Pass();
    EXPECT_EQ(*exportWMF, 0u);
    ASSERT_TRUE(std::filesystem::exists(*path));
    // The placeable header: a picture of 1000 x 600 units.
    std::ifstream wmf(*path, std::ios::binary);
    unsigned char head[22] = {};
    wmf.read(reinterpret_cast<char*>(head), 22);
    // The numbers are stored low byte first, so the key is put together from four bytes, and the
    // right and bottom edges from two bytes each: 1000 is 232 + 3 * 256, and 600 is 88 + 2 * 256.
    EXPECT_EQ(head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24, 0x9AC6CDD7);
    EXPECT_EQ(head[10] | head[11] << 8, 1000);
    EXPECT_EQ(head[12] | head[13] << 8, 600);
    // A reader we did not write: libwmf's converter draws it with the same proportions, with lines.
    const std::string svg = Output("wmf2svg '" + *path + "' 2>/dev/null");
    // (libwmf reads nothing without its own font map; the header checks above stand then.)
    if (svg.find("<svg ") != std::string::npos) {
        double w = 0, h = 0;
        // Both numbers must have been read before they are divided below.
        ASSERT_EQ(std::sscanf(svg.c_str() + svg.find("<svg "), "<svg width=\"%lf\" height=\"%lf\"", &w, &h),
                  2)
            << svg.substr(0, 400);
        // The converter may choose its own scale, so the ratio of about 1.667 is compared and not
        // the size itself.
        EXPECT_NEAR(w / h, 1000.0 / 600.0, 0.01);
        EXPECT_NE(svg.find("polyline"), std::string::npos) << svg.substr(0, 400);
    }
    // A path that cannot be written: 3, and no temporary file is left.
    *path = "/proc/none/picture.wmf";
    *exportWMF = 1;
    Pass();
    EXPECT_EQ(*exportWMF, 3u);
    // The failed export must also clean up after itself: no name in the temporary folder may
    // contain "qortmpmf".
    for (const auto& e : std::filesystem::directory_iterator(os::TempFolder()))
        EXPECT_EQ(e.path().filename().string().find("qortmpmf"), std::string::npos) << e.path();
    K().DestroyObject(area);
}

// A script's Paint 2 through the control: the launcher draws the active area into the file
// asked for and the script gets 0; a path that cannot be written (a file where its folder would
// be) gives 3, no area 2; a name outside the data root is refused (-1).
TEST_F(Requests, ScriptExportsTheActiveAreaThroughTheControl) {
    const std::string picture = Tree().Path("data/shots/area.wmf");
    // The folder data/c serves as the script's drive c:, so "c:\\blocker\\area.wmf" leads to
    // data/c/blocker, where the next line puts a file in the way of the folder.
    std::filesystem::create_directories(Tree().Path("data/c"));
    std::ofstream(Tree().Path("data/c/blocker")) << "a file";
    const std::string script =
        WriteScript("export.vbs", "r = Veltrix.Paint(2, 0, 0, 0, 0, 0, 0, \"" + picture +
                                      "\")\n"
                                      "Veltrix.Message \"export \" & r, 0\n"
                                      "r = Veltrix.Paint(2, 0, 0, 0, 0, 0, 0, "
                                      "\"c:\\blocker\\area.wmf\")\n"
                                      "Veltrix.Message \"export \" & r, 0\n"
                                      "r = Veltrix.Paint(2, 0, 0, 0, 0, 0, 0, "
                                      "\"/proc/none/area.wmf\")\n"
                                      "Veltrix.Message \"export \" & r, 0\n");
    Start(script);
    ASSERT_TRUE(RunToEnd());
    // The first two requests give 2 whether or not their path could be written, so the missing
    // area is reported first. The refused name gives -1 even without an area, and so does not
    // depend on one.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"export 2", "export 2", "export -1"})); // no area yet
    EXPECT_FALSE(std::filesystem::exists(picture));

    IQorObject* area = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Area", nullptr, &area, nullptr, nullptr, nullptr, nullptr, nullptr));
    IQorObject* o = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
    std::int32_t size = 50;
    static_cast<IQorDataMatrix*>(o)->SetDimensions(1, &size, ELEM_FLOAT, -1);
    std::vector<float> v(50);
    // A saw-tooth running from 0 to 6.
    for (int i = 0; i < 50; ++i)
        v[std::size_t(i)] = float(i % 7);
    static_cast<IQorDataMatrix*>(o)->SetBlock(0, v.data(), 50, 0, ELEM_FLOAT);
    static_cast<IQorArea*>(area)->AddData(o, nullptr);
    // Here the area is found through the kernel's active area; the commander is not notified of it
    // as in the test before.
    ASSERT_EQ(kOk, K().SetActiveArea(area));
    // The same script again, so the changed results come from the active area alone. The boxes
    // checked below are those of this run, without the three from the first.
    Start(script);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"export 0", "export 3", "export -1"}));
    ASSERT_TRUE(std::filesystem::exists(picture));
    std::ifstream wmf(picture, std::ios::binary);
    // 14 bytes reach just past the bottom edge, the last field checked here.
    unsigned char head[14] = {};
    wmf.read(reinterpret_cast<char*>(head), 14);
    EXPECT_EQ(head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24, 0x9AC6CDD7);
    EXPECT_EQ(head[10] | head[11] << 8, 1000);
    EXPECT_EQ(head[12] | head[13] << 8, 600);
    K().DestroyObject(area);
}

TEST_F(Requests, VideoSizeOfTheEmulatedSource) {
    // The instrument names the emulated camera as its video source; its field spans these limits.
    WriteFile("PlugIns/QorConfig.ini", "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=Video\n"
                                       "Devices[1]=Video.Emul\nVideoLimitsArraySize=4\nVideoLimits[0]=100\n"
                                       "VideoLimits[1]=200\nVideoLimits[2]=866\nVideoLimits[3]=776\n");
    auto* c = Commander();
    auto* ask = Param<std::uint32_t>(c, "GetVideoSize", PARAM_UINT32);
    std::int32_t count = 0;
    void* p = nullptr;
    // GetParam gives a pointer to the array and its length. The count is asserted before the
    // elements are used.
    ASSERT_EQ(kOk, K().GetParam(c, "VideoSize", &p, PARAM_UINT32, nullptr, &count, 0));
    ASSERT_EQ(count, 2);
    // Saved now, because `p` is reused for the limits.
    auto* size = static_cast<std::uint32_t*>(p);
    ASSERT_EQ(kOk, K().GetParam(c, "LimitsXY", &p, PARAM_DOUBLE, nullptr, &count, 0));
    ASSERT_EQ(count, 4);
    auto* limits = static_cast<double*>(p);
    *ask = 1;
    Pass();
    // Back to 0 once the request has been served; the size and limits are read after that.
    EXPECT_EQ(*ask, 0u);
    EXPECT_EQ(size[0], 768u);
    EXPECT_EQ(size[1], 576u);
    // The limits come from the configuration written above; the first and the last of the four are
    // compared.
    EXPECT_EQ(limits[0], 100);
    EXPECT_EQ(limits[3], 776);
}

TEST_F(Requests, StatusTextAndExportWithoutArea) {
    auto* exportWMF = Param<std::uint32_t>(Commander(), "ExportWMF", PARAM_UINT32);
    *exportWMF = 1;
    Pass();
    // No area was ever given to this commander, so the result is 2, which differs from the 3 of a
    // path that cannot be written.
    EXPECT_EQ(*exportWMF, 2u);
    auto* text = Param<std::string>(Commander(), "MessageBoxScript", PARAM_STRING);
    auto* mode = Param<std::uint32_t>(Commander(), "MessageBoxMode", PARAM_UINT32);
    *mode = 123456789;
    *text = "Working";
    // With this mode the text is taken and cleared in one pass, and no script needs to run for it.
    Pass();
    EXPECT_EQ(*text, ""); // served, no box
    EXPECT_TRUE(Prompts().empty());
}

} // namespace
} // namespace qor::vbs::test
