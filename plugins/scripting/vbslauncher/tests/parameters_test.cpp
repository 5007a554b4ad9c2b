// "ScriptParam.ini" and the parameters dialog 9006: the slot of the current script shown and
// written back, read by an outside reader (python3 configparser).
#include <QAbstractButton>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "launcher_fixture.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::vbs::test {
namespace {

// Drives the parameters dialog through the fixture's answer callback, which runs while the dialog
// is open and can read and change its controls before returning the button that closes it. The
// tests first prepare a script and, where needed, a slot in the ini file, then open the dialog by
// command 100 or by the LaunchConfig parameter. Afterwards they look at the file or at the script
// process. Checks inside a callback count only if it ran, so the tests also record that the dialog
// was seen.
constexpr const char* kNoSlot =
    "No Configuration parameters available.\nEither this script has no parameters to "
    "set or this it has never been launched.";

std::string Item(ui::Prompt& p, int id) {
    QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr;
    return w ? ui::GetWindowText(w) : "<none>";
}
// Asks isHidden and not isVisible, so a control counts as visible unless it was hidden itself,
// even if its window isn't on screen. A control that doesn't exist counts as not visible.
bool Visible(ui::Prompt& p, int id) {
    QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr;
    return w && !w->isHidden();
}
// Does nothing when the control is missing; only the checks on the result can then reveal it.
void SetItem(ui::Prompt& p, int id, const std::string& text) {
    if (QWidget* w = p.dialog ? p.dialog->GetDlgItem(id) : nullptr) ui::SetWindowText(w, text);
}
// A control that is missing or is no button reads as unchecked, because qobject_cast yields null
// for both.
bool Checked(ui::Prompt& p, int id) {
    auto* b = qobject_cast<QAbstractButton*>(p.dialog ? p.dialog->GetDlgItem(id) : nullptr);
    return b && b->isChecked();
}
void SetChecked(ui::Prompt& p, int id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(p.dialog ? p.dialog->GetDlgItem(id) : nullptr))
        b->setChecked(on);
}

class ParametersTest : public LauncherTest {
protected:
    std::string IniPath() { return Tree().Path("PlugIns/ScriptParam.ini"); }
    // Reads the raw bytes, so comparing two results shows any change to the file. A file that
    // can't be opened gives an empty string.
    std::string ReadIni() {
        std::ifstream in(IniPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A script that has run (so it is the current script of the dialog).
    std::string RanScript(const std::string& relative) {
        const std::string path = WriteScript(relative, "x = 1\n");
        Start(path);
        EXPECT_TRUE(RunToEnd());
        return path;
    }
    // The values of keys in the commander's section, as python3's configparser reads the file
    // (one line per key).
    std::vector<std::string> Python(const std::vector<std::string>& keys) {
        const std::string out = Tree().Path("py.txt");
        // The options keep configparser from altering what it reads: optionxform=str preserves the
        // case of the keys, interpolation=None leaves percent signs alone and strict=False accepts
        // repeated keys.
        std::string cmd = "/usr/bin/python3 -c \"import configparser,sys; c=configparser.ConfigParser("
                          "strict=False, interpolation=None); c.optionxform=str; c.read(sys.argv[1]); "
                          "s=c['Commander.VBSLauncher(0)']; print('\\n'.join(s.get(k, '<missing>') for k in "
                          "sys.argv[2:]))\" '" +
                          IniPath() + "'";
        // The quotes keep the shell from taking the brackets in a key such as ConfigValue_5[0] as
        // a file name pattern.
        for (const std::string& k : keys)
            cmd += " '" + k + "'";
        cmd += " > '" + out + "'";
        // The failure comes back as a value, so the caller's comparison fails and prints it.
        if (std::system(cmd.c_str()) != 0) return {"<python failed>"};
        std::ifstream in(out);
        std::vector<std::string> values;
        std::string v;
        // An empty value arrives as an empty line and is kept, so the results stay in step with
        // the keys.
        while (std::getline(in, v))
            values.push_back(v);
        return values;
    }
    // Fills one slot with a script path, a description and five named or blank rows. The arrays
    // over all 20 slots are read, changed at one index and written back whole, so slots written by
    // earlier calls survive.
    void WriteSlot(int slot, const std::string& path, const std::string& description) {
        auto& k = K();
        IQorObject* c = Commander();
        std::string paths[20], descriptions[20];
        std::uint32_t show[20] = {};
        k.ReadIni(c, "ConfigPath", paths, PARAM_STRING, 20, IniPath().c_str(), nullptr);
        k.ReadIni(c, "Description", descriptions, PARAM_STRING, 20, IniPath().c_str(), nullptr);
        k.ReadIni(c, "ShowConfig", show, PARAM_UINT32, 20, IniPath().c_str(), nullptr);
        paths[slot] = path;
        descriptions[slot] = description;
        show[slot] = 1;
        k.WriteIni(c, "ConfigPath", paths, PARAM_STRING, 20, IniPath().c_str(), nullptr);
        k.WriteIni(c, "Description", descriptions, PARAM_STRING, 20, IniPath().c_str(), nullptr);
        k.WriteIni(c, "ShowConfig", show, PARAM_UINT32, 20, IniPath().c_str(), nullptr);
        // Row 3 has a value but no name, which makes it a hidden row whose value must still
        // outlast a save. The units of rows 2 and 4 ask for a browse button.
        std::string names[10] = {"Count", "Gain", "Data file", "", "Folder"};
        std::string units[10] = {"", "dB", "BrowseOpenFile;txt;txt", "", "BrowseForFolder;Where"};
        std::string types[10] = {"int", "float", "string", "int", "string"};
        std::string values[10] = {"5", "1.5", "a.txt", "9", "/tmp"};
        // Row data carries the slot in the key and the row as index, while slot data has the slot
        // as index: row 0 of slot 5 is ConfigValue_5[0], its path ConfigPath[5].
        const std::string s = std::to_string(slot);
        k.WriteIni(c, ("ConfigParam_" + s).c_str(), names, PARAM_STRING, 10, IniPath().c_str(), nullptr);
        k.WriteIni(c, ("ConfigUnit_" + s).c_str(), units, PARAM_STRING, 10, IniPath().c_str(), nullptr);
        k.WriteIni(c, ("ConfigType_" + s).c_str(), types, PARAM_STRING, 10, IniPath().c_str(), nullptr);
        k.WriteIni(c, ("ConfigValue_" + s).c_str(), values, PARAM_STRING, 10, IniPath().c_str(), nullptr);
    }
};

TEST_F(ParametersTest, LaterSlotShownAndWrittenBack) {
    // A path of more than 159 characters keeps its slot.
    const std::string script = RanScript(std::string(60, 'a') + "/" + std::string(60, 'b') + "/" +
                                         std::string(50, 'c') + "/measure.vbs");
    ASSERT_GT(script.size(), 159u);
    WriteSlot(3, script, "first");
    // Both slots hold the same path; the dialog has to show this later one, which the description
    // tells apart.
    WriteSlot(5, script, "Measure settings");
    int shown = 0;
    std::vector<std::string> files;
    // Serves two nested prompts: the dialog itself and the file prompt that its Browse button
    // raises while the dialog is still open.
    answer = [&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::FileOpen) {
            files.push_back(p.text);
            p.path = "/data/b.txt";
            return ui::IDOK;
        }
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9006) return -1;
        ++shown;
        EXPECT_EQ(Item(p, 9021), "Measure settings");
        EXPECT_EQ(Item(p, 9019), "Count");
        EXPECT_EQ(Item(p, 9018), "5");
        EXPECT_EQ(Item(p, 9024), "dB");
        EXPECT_TRUE(Visible(p, 9024));
        EXPECT_FALSE(Visible(p, 9067));
        // The open-file row: a Browse button instead of the unit.
        EXPECT_FALSE(Visible(p, 9030));
        EXPECT_TRUE(Visible(p, 9068));
        // The row without a name is hidden.
        EXPECT_FALSE(Visible(p, 9031) || Visible(p, 9032) || Visible(p, 9033) || Visible(p, 9069));
        EXPECT_TRUE(Visible(p, 9070));
        EXPECT_TRUE(Checked(p, 9026));
        SetItem(p, 9018, "7");
        SetItem(p, 9023, "2.25");
        // Pressing Browse runs the FileOpen branch above before it returns, so the chosen path is
        // already in the row's value field on the next line.
        p.dialog->OnCommand(9068, 0);
        EXPECT_EQ(Item(p, 9029), "/data/b.txt");
        SetChecked(p, 9026, false);
        return ui::IDOK;
    };
    Commander()->OnCommand(100, nullptr);
    EXPECT_EQ(shown, 1);
    // The filter comes from the row's unit, "BrowseOpenFile;txt;txt".
    EXPECT_EQ(files, (std::vector<std::string>{"txt (*.txt)|*.txt||"}));
    // A hidden row is written with its text; a cleared box stores 2, not 0.
    EXPECT_EQ(
        Python({"ConfigValue_5[0]", "ConfigValue_5[1]", "ConfigValue_5[2]", "ConfigValue_5[3]",
                "ConfigValue_5[9]", "ShowConfig[5]", "ConfigValue_3[0]", "ShowConfig[3]", "ConfigPath[5]",
                "ConfigType_5[1]"}),
        (std::vector<std::string>{"7", "2.25", "/data/b.txt", "9", "", "2", "5", "1", script, "float"}));
    // Checks the literal text too, since configparser would also accept spaces around the equals
    // sign.
    EXPECT_NE(ReadIni().find("[Commander.VBSLauncher(0)]"), std::string::npos);
    EXPECT_NE(ReadIni().find("\nConfigValue_5[0]=7\n"), std::string::npos);
}

// The layout audit of the dialog as the commander opens it for a script's slot: each row shows its
// unit or its browse button as the row's kind says, a row without a name none of its controls.
TEST_F(ParametersTest, DialogFitsItsTexts) {
    const std::string script = RanScript("measure.vbs");
    WriteSlot(2, script, "Measure settings");
    ui::audit::LayoutAudit audit("scripting");
    audit.Window("9006", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        answer = [&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9006) return -1;
            check(p.dialog->window());
            return ui::IDCANCEL;
        };
        Commander()->OnCommand(100, nullptr);
        // The callback refers to check, which is valid only during this call, so it must not stay
        // installed.
        answer = nullptr;
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    // An exception that no longer matches a finding would fail the test as well.
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(ParametersTest, PathOfOtherCaseOwnsNoSlot) {
    const std::string script = RanScript("Measure.vbs");
    std::string upper = script;
    // The last 11 characters are the file name "Measure.vbs"; the folders stay as they are, so the
    // two paths differ in case alone.
    upper.replace(upper.size() - 11, 11, "MEASURE.vbs");
    WriteSlot(0, upper, "not mine");
    const std::string before = ReadIni();
    bool seen = false;
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9006) return -1;
        seen = true;
        EXPECT_EQ(Item(p, 9021), kNoSlot);
        // The controls left out are the message text 9021 and the two that may stay visible, 9025
        // and 9026.
        for (int id = 9018; id <= 9051; ++id)
            if (id != 9021 && id != 9025 && id != 9026) {
                EXPECT_FALSE(Visible(p, id)) << id;
            }
        return ui::IDOK;
    };
    Commander()->OnCommand(100, nullptr);
    EXPECT_TRUE(seen);
    // Even though the dialog was closed with OK, nothing may be written when the script owns no
    // slot.
    EXPECT_EQ(ReadIni(), before);
}

TEST_F(ParametersTest, BadNumberKeepsTheDialogOpen) {
    const std::string script = RanScript("measure.vbs");
    WriteSlot(2, script, "numbers");
    const std::string before = ReadIni();
    bool stayed = false;
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9006) return -1;
        // 9023 is the value of the "Gain" row, whose type is float.
        SetItem(p, 9023, "abc");
        // Sends OK as a command instead of returning it, so the test can see whether the dialog
        // refused to end; the Cancel returned below then closes it.
        p.dialog->OnCommand(ui::IDOK, 0);
        stayed = !p.dialog->ended();
        return ui::IDCANCEL;
    };
    Prompts();
    Commander()->OnCommand(100, nullptr);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(Boxes().size(), 1u); // the number message
    EXPECT_EQ(ReadIni(), before);
}

TEST_F(ParametersTest, CancelStopsTheStartingScript) {
    const std::string script = WriteScript("endless.vbs", "Do\nLoop\n");
    Start(script);
    // Waits for the endless script to reach this state before the dialog is requested, so that
    // Cancel has a script to stop.
    ASSERT_TRUE(
        PassUntil([&] { return *Param<std::uint32_t>(Commander(), "AutoScript", PARAM_UINT32) == 2; }));
    int shown = 0;
    answer = [&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9006) return -1;
        ++shown;
        return ui::IDCANCEL;
    };
    *Param<std::uint32_t>(Commander(), "LaunchConfig", PARAM_UINT32) = 1;
    Pass();
    EXPECT_EQ(shown, 1);
    // The request is used up by the one pass, so the dialog doesn't open again by itself.
    EXPECT_EQ(*Param<std::uint32_t>(Commander(), "LaunchConfig", PARAM_UINT32), 0u);
    // The script loops forever, so reaching its end shows that Cancel stopped it.
    ASSERT_TRUE(RunToEnd());
    // Cancel without a script only closes.
    Commander()->OnCommand(100, nullptr);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(Process(), nullptr);
}

} // namespace
} // namespace qor::vbs::test
