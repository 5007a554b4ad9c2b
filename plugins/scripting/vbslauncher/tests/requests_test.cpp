// Requests of a running script, served by the commander: each case is a script whose answers
// come back through message boxes ("got ...").
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "launcher_fixture.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::vbs::test {
namespace {

using Requests = LauncherTest;

std::string Item(ui::Prompt& p, int id) {
    QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr;
    return w ? ui::GetWindowText(w) : "<none>";
}
bool Visible(ui::Prompt& p, int id) {
    QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr;
    return w && !w->isHidden();
}
void SetItem(ui::Prompt& p, int id, const std::string& text) {
    if (QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr) ui::SetWindowText(w, text);
}
void Picture(ui::Prompt& p, const std::string& name) {
    if (const char* out = std::getenv("QOR_TEST_OUTPUT"))
        if (p.dialog && p.dialog->window())
            p.dialog->window()->grab().save(QString::fromStdString(std::string(out) + "/" + name));
}

// The message boxes the script shows ("got ..."), the other prompts left to `answer`.
std::vector<std::string> Got(std::vector<ui::Prompt> prompts) {
    std::vector<std::string> out;
    for (auto& p : prompts)
        if (p.kind == ui::Prompt::MessageBox && p.text.rfind("got ", 0) == 0) out.push_back(p.text.substr(4));
    return out;
}

TEST_F(Requests, InputBoxes) {
    std::vector<std::string> seen;
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog) return -1;
        seen.push_back(std::to_string(p.dialogId) + ":" + Item(p, 9064) + "|" +
                       (p.dialogId == 9064 ? Item(p, 9065) : Item(p, 9088) + "|" + Item(p, 9066)));
        const std::string msg = Item(p, 9064);
        if (msg == "Value ?") {
            SetItem(p, 9065, "7");
            return ui::IDOK;
        }
        if (msg == "Cancelled") return ui::IDCANCEL;
        if (msg == "Range") {
            Picture(p, "gui_script_9089.png");
            return ui::IDOK;
        }
        if (msg == "Half") {
            SetItem(p, 9066, "");
            return ui::IDOK;
        }
        return ui::IDOK;
    };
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

TEST_F(Requests, ChoiceDialog) {
    std::vector<std::string> labels;
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog) return -1;
        std::string l = Item(p, 9021) + ":";
        for (int id = 9066; id <= 9075; ++id)
            if (Visible(p, id)) l += Item(p, id) + ",";
        labels.push_back(l);
        if (Item(p, 9021) == "Pick") {
            Picture(p, "gui_script_9066.png");
            return ui::IDOK; // Enter: the default answer
        }
        if (Item(p, 9021) == "Ten") return 9075;
        return 9089; // Exit
    };
    std::string ten = "Ten", eleven = "Eleven";
    for (int i = 1; i <= 10; ++i)
        ten += "#L" + std::to_string(i);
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
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "Pick:A,B,C,");
    EXPECT_EQ(labels[1], "Ten:L1,L2,L3,L4,L5,L6,L7,L8,L9,L10,");
    EXPECT_EQ(labels[2], "Eleven:L1,L2,L3,L4,L5,L6,L7,L8,L9,L10,"); // the eleventh is dropped
    EXPECT_EQ(labels[3], ":");
}

TEST_F(Requests, FilesAndFolders) {
    answer = [&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::Folder) return ui::IDCANCEL;
        if (p.kind == ui::Prompt::FileSave) {
            p.path = "/tmp/out.txt";
            return ui::IDOK;
        }
        if (p.kind == ui::Prompt::FileOpen) {
            EXPECT_EQ(p.text, "txt (*.txt)|*.txt||");
            p.path = tree.Path("PlugIns/Scripts/files.vbs");
            return ui::IDOK;
        }
        return -1;
    };
    Start(WriteScript("files.vbs", "Veltrix.Message \"got \" & Veltrix.MessageEx(\"txt\", 1), 0\n"
                                   "Veltrix.Message \"got \" & Veltrix.MessageEx(\"txt\", 2), 0\n"
                                   "Veltrix.Message \"got \" & Veltrix.MessageEx(\"Where ?\", 5), 0\n"));
    ASSERT_TRUE(RunToEnd());
    // A cancelled folder choice keeps the previous answer.
    EXPECT_EQ(Got(Prompts()), (std::vector<std::string>{tree.Path("PlugIns/Scripts/files.vbs"),
                                                        "/tmp/out.txt", "/tmp/out.txt"}));
}

TEST_F(Requests, NonBlockingWaitOpensAndCloses) {
    Start(WriteScript("nb.vbs", "Veltrix.Message \"Busy#Cap#Go\", 8\nVeltrix.Message \"got open\", 0\n"
                                "Veltrix.Message \"#\", 8\nVeltrix.Message \"got closed\", 0\n"));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Got(Prompts()), (std::vector<std::string>{"open", "closed"}));
    EXPECT_EQ(*Param<std::string>(Commander(), "MessageBoxScriptNB", PARAM_STRING), "");
}

TEST_F(Requests, StatusTextAndExportWithoutArea) {
    auto* exportWMF = Param<std::uint32_t>(Commander(), "ExportWMF", PARAM_UINT32);
    *exportWMF = 1;
    Pass();
    EXPECT_EQ(*exportWMF, 2u);
    auto* text = Param<std::string>(Commander(), "MessageBoxScript", PARAM_STRING);
    auto* mode = Param<std::uint32_t>(Commander(), "MessageBoxMode", PARAM_UINT32);
    *mode = 123456789;
    *text = "Working";
    Pass();
    EXPECT_EQ(*text, ""); // served, no box
    EXPECT_TRUE(Prompts().empty());
}

} // namespace
} // namespace qor::vbs::test
