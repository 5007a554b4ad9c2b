// "Commander.Template" through the kernel: ".tpl" files, the slot commands, the transfer bit
// table, apply and its move order, and the template dialog by control id.
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "acq_fixture.h"
#include "offscreen_app.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::acqtest {
namespace {

// Static initialisation registers the environment before the tests run, and Google Test takes
// ownership of it. The pointer is never read, hence the attribute.
[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new OffscreenAppEnvironment("qor-template-test", "QorTemplateTest"));

class Template : public AcqTest {
protected:
    void SetUp() override {
        // The modules go into the plug-in tree before Start(), so that the Find() calls below can
        // reach the objects they provide.
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorTemplate"});
        Tree().Copy(std::string(QOR_CAL_TEST_PLUGINS) + "/QorCalFixture.so",
                    "PlugIns/Basic/QorCalFixture.so");
        Start();
        // ACentreThatCannotBeSetSaysSo depends on this: with the fixture spectrograph off,
        // disabling Controller.CalInstrument as well leaves nothing to take a centre.
        K().SetStatus(STATUS_DISABLE_OBJECT, 1, reinterpret_cast<Word>(Find("Controller.FixtureSpectro")), 0);
        instrument = Find("Controller.CalInstrument");
        commander = static_cast<IQorCommander*>(Find("Commander.Template"));
        // These three pointers lead into the commander's own slot arrays. A test that writes
        // ti[13] changes what the next "Apply" or "Save" uses, and reads results back without
        // GetParam.
        ti = Param<std::int32_t>(commander, "ParamTI", PARAM_INT32);
        td = Param<double>(commander, "ParamTD", PARAM_DOUBLE);
        ts = Param<std::string>(commander, "ParamTS", PARAM_STRING);
        // Dialog 1007 goes to onDialog when a test has set it. Everything else, including that
        // dialog without a handler, is recorded as "caption|text" and answered with OK, so no
        // prompt can block a test.
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            if (p.kind == ui::Prompt::ModalDialog && p.dialogId == 1007 && onDialog)
                return onDialog(p.dialog);
            prompts.push_back(p.caption + "|" + p.text);
            return ui::IDOK;
        });
    }
    void TearDown() override {
        // The responder captures this fixture, so it is removed before the kernel stops and the
        // fixture goes away.
        ui::PromptService::setResponder(nullptr);
        StopKernel();
    }
    std::vector<std::string>& Calls() {
        // This is a reference to the instrument's live list, so Calls().clear() starts a new
        // recording.
        return *Param<std::vector<std::string>>(instrument, "Calls", PARAM_STRING | PARAM_ARRAY);
    }
    // Keeps the calls that begin with "Go " and drops those three characters: "Go Grating 0"
    // becomes "Grating 0". Order is preserved, which the move-order test relies on.
    std::vector<std::string> Moves() {
        std::vector<std::string> out;
        for (const auto& c : Calls())
            if (c.rfind("Go ", 0) == 0) out.push_back(c.substr(3));
        return out;
    }
    // The pointers travel as plain words, and the first word is always 0. An argument left out
    // arrives as 0, which is how the missing-argument checks are made.
    HResult Exec(const char* command, const void* a2 = nullptr, const void* a3 = nullptr) {
        return commander->Exec(command, 0, reinterpret_cast<Word>(a2), reinterpret_cast<Word>(a3));
    }
    std::uint32_t* AcqMode() {
        return Param<std::uint32_t>(Find("Commander.Acquisition"), "AcqMode", PARAM_UINT32);
    }
    // Without QOR_TEST_PYTHON the check counts as passed and nothing runs. The temporary stream is
    // closed at the end of its statement, so the script is complete on disk before the interpreter
    // starts.
    bool Python(const std::string& code, const std::string& arg) {
        const char* python = std::getenv("QOR_TEST_PYTHON");
        if (!python) return true;
        const std::string script = Path("check.py");
        std::ofstream(script) << code;
        const std::string cmd = std::string(python) + " " + script + " '" + arg + "'";
        return std::system(cmd.c_str()) == 0;
    }

    IQorObject* instrument = nullptr;
    IQorCommander* commander = nullptr;
    std::int32_t* ti = nullptr;
    double* td = nullptr;
    std::string* ts = nullptr;
    std::vector<std::string> prompts;
    // The return value becomes the answer of the dialog, for example ui::IDCANCEL. Handlers run
    // while the dialog is open, so its controls can be used only there.
    std::function<int(ui::Dialog*)> onDialog;
};

TEST_F(Template, SavesSectionsAndKeysPythonReads) {
    ti[13] = 2;
    td[7] = 521.5;
    ts[17] = "a remark";
    const std::string path = Path("data/Si520.tpl");
    ASSERT_EQ(kOk, Exec("Save", path.c_str()));
    EXPECT_EQ("Si520", ts[18]);
    const std::string text = ReadFile(path);
    ASSERT_NE(std::string::npos, text.find("[Commander.Template(0)]")) << text;
    EXPECT_TRUE(Python(R"py(import configparser, sys
c = configparser.RawConfigParser(strict=False)
c.optionxform = str
c.read(sys.argv[1])
t = c["Commander.Template(0)"]
keys = list(t.keys())
assert keys[0] == "ParamTI[0]", keys[:3]
assert "ParamTI[22]" in t and "ParamTD[22]" in t and "ParamTS[22]" in t
assert t["ParamTI[13]"] == "2" and t["ParamTD[7]"] == "521.5" and t["ParamTS[17]"] == "a remark"
assert t["ParamTI[7]"] == "8193"
for k in ("ParamExtraNameArraySize", "ParamExtraTypeArraySize", "ParamExtraValueArraySize"):
    assert k in t, k
assert "Source.Multi.Main(0)" in c.sections(), c.sections()
)py",
                       path));
    // Reading it back: the values return; a key missing from a file leaves its value.
    ti[13] = 0, td[7] = 1, ts[17] = "x";
    ASSERT_EQ(kOk, Exec("Load", path.c_str()));
    EXPECT_EQ(2, ti[13]);
    EXPECT_EQ(521.5, td[7]);
    EXPECT_EQ("a remark", ts[17]);
    const std::string partial = Path("data/partial.tpl");
    // ts[18] has no key in this file and still becomes "partial", so the name comes from the path
    // and not from the contents.
    std::ofstream(partial) << "[Commander.Template(0)]\r\nParamTD[7]=600\r\n";
    ASSERT_EQ(kOk, Exec("Load", partial.c_str()));
    EXPECT_EQ(600, td[7]);
    EXPECT_EQ(2, ti[13]);
    EXPECT_EQ("partial", ts[18]);
}

TEST_F(Template, PutAndGetParamTable) {
    struct Case {
        std::int32_t index;
        double put; // as the slot's type
        double get;
        HResult answer;
    } cases[] = {
        {0, 1, 1, kOk},
        {13, 3, 3, kOk},
        {10, 2.5, 2.5, kOk},
        {22, 7, 7, kOk},
        {24, 0, 1, kOk}, // bit 0 always set
        {24, 0x1000, 0x1001, kOk},
        {5, 300, 300, kOk},     // indexed hole: the stored index's value
        {6, 123.4, 123.4, kOk}, // continuous slit: the double
    };
    for (const Case& c : cases) {
        // Slots 5 to 10, 21 and 22 are exchanged as double, the other indexes in this table as a
        // 32-bit integer. The variable passed must match, because the command sees only an untyped
        // pointer.
        const bool isDouble = (c.index >= 5 && c.index <= 10) || c.index == 21 || c.index == 22;
        // The outputs start at -5, a value no case expects, so a GetParam that writes nothing
        // fails the comparison.
        std::int32_t i = c.put, io = -5;
        double d = c.put, dout = -5;
        EXPECT_EQ(c.answer, Exec("PutParam", &c.index, isDouble ? static_cast<void*>(&d) : &i)) << c.index;
        EXPECT_EQ(c.answer, Exec("GetParam", &c.index, isDouble ? static_cast<void*>(&dout) : &io))
            << c.index;
        EXPECT_EQ(c.get, isDouble ? dout : io) << c.index;
    }
    EXPECT_EQ(2, ti[5]); // 300 um is position 2 of the hole
    // The hole moved to another position: GetParam answers that position's value.
    ti[5] = 3;
    const std::int32_t five = 5;
    double hole = 0;
    Exec("GetParam", &five, &hole);
    EXPECT_EQ(500, hole);
    // Index 23 and out-of-range indexes: 0, nothing changes.
    std::int32_t before[23];
    std::copy(ti, ti + 23, before);
    // 23 is one past the last slot, 26 lies beyond the special indexes 24 and 25, and -1 is below
    // the range. A stray write into the integer slots would show up as 99.
    for (std::int32_t index : {23, 26, -1}) {
        std::int32_t v = 99;
        EXPECT_EQ(kOk, Exec("PutParam", &index, &v));
    }
    EXPECT_TRUE(std::equal(before, before + 23, ti));
    // Missing arguments.
    EXPECT_EQ(kFail, Exec("PutParam", &five));
    EXPECT_EQ(kFail, Exec("Load"));
    // An unknown command also answers kOk, so that result alone does not prove a command exists.
    EXPECT_EQ(kOk, Exec("Unknown"));
    // Texts: 16-18 and the template folder (25).
    std::string name = "Si520", out;
    // For text indexes the value pointer is a std::string, both for writing and for reading.
    const std::int32_t eighteen = 18, folder = 25;
    Exec("PutParam", &eighteen, &name);
    Exec("GetParam", &eighteen, &out);
    EXPECT_EQ("Si520", out);
    std::string f = "c:\\t\\", fo;
    Exec("PutParam", &folder, &f);
    Exec("GetParam", &folder, &fo);
    EXPECT_EQ(f, fo);
}

TEST_F(Template, AcqModeBitsBothWays) {
    // Spike uses bits 1 and 23: 1 keeps only bit 1, 2 keeps both, 3 and 7 keep only bit 23, and 0
    // clears both. Automatic exposure is bit 8, focus bits 9 and 10. With spike 3 and focus 2,
    // bits 1, 8 and 10 are cleared, which gives 0xFFFFFAFD.
    struct Case {
        std::int32_t spike, autoExpo, focus;
        std::uint32_t word; // from all bits set
    } apply[] = {{2, 0, 0, 0xFFFFF8FFu},
                 {7, 0, 0, 0xFFFFF8FDu},
                 {1, 1, 3, 0xFF7FFFFFu},
                 {0, 0, 0, 0xFF7FF8FDu},
                 {3, 0, 2, 0xFFFFFAFDu}};
    std::uint32_t* mode = AcqMode();
    for (const Case& c : apply) {
        // Starting from all ones shows both halves of the rule: the controlled bits are cleared
        // where needed, and the other bits of the word survive.
        mode[1] = 0xFFFFFFFFu;
        ti[13] = c.spike, ti[14] = c.autoExpo, ti[15] = c.focus;
        std::string path = Path("data/a.tpl");
        // An empty file has no keys to load, so "Apply" works with the slot values set just above.
        std::ofstream(path) << "";
        Exec("Apply", path.c_str());
        EXPECT_EQ(c.word, mode[1]) << c.spike;
    }
    // The opposite direction, from word to slots. 0x800002 has both spike bits and reads as 2,
    // while 0x10 belongs to none of the three slots and leaves them all 0.
    struct Collect {
        std::uint32_t word;
        std::int32_t spike, autoExpo, focus;
    } collect[] = {
        {0x2, 1, 0, 0}, {0x800002, 2, 0, 0}, {0x800000, 3, 0, 0}, {0x700, 0, 1, 3}, {0x10, 0, 0, 0}};
    for (const Collect& c : collect) {
        mode[1] = c.word;
        std::string path = Path("data/c.tpl");
        Exec("Current", path.c_str());
        EXPECT_EQ(c.spike, ti[13]) << c.word;
        EXPECT_EQ(c.autoExpo, ti[14]) << c.word;
        EXPECT_EQ(c.focus, ti[15]) << c.word;
    }
}

TEST_F(Template, ApplyMovesInTheFixedOrder) {
    // Current: grating 1800 (2), laser 632.8 (0), filter 0, polarizer 0, hole 200 (1), objective 0.
    ti[2] = 0, ti[0] = 0, ti[1] = 1, ti[3] = 1, ti[5] = 3, ti[19] = 2;
    // With ti[12] at 0 the centre in td[7] is a shift in 1/cm from the laser line; the test below
    // sets it to 1 to give nanometres. The laser slot already matches the set-up, so no laser move
    // is expected.
    ti[12] = 0, td[7] = 520, ti[7] = 0x2001;
    std::string path = Path("data/order.tpl");
    std::ofstream(path) << "";
    const std::string log = Path("run.log");
    K().SetRunLog(log);
    // Drops the calls made earlier, so that the count of seven covers this "Apply" alone.
    Calls().clear();
    ASSERT_EQ(kOk, Exec("Apply", path.c_str()));
    Idle(3);
    const std::vector<std::string> moves = Moves();
    ASSERT_EQ(7u, moves.size()) << ::testing::PrintToString(moves);
    EXPECT_EQ("Grating 0", moves[0]);
    EXPECT_EQ("Filter 1", moves[1]);
    EXPECT_EQ("Polarizer1 1", moves[2]);
    // The centre, 520 1/cm from 632.8 nm, queued: it starts with the hole.
    ASSERT_EQ(0u, moves[3].rfind("Spectro ", 0));
    // The number follows the eight characters of "Spectro ". 1e7 / 632.8 is about 15802.8 1/cm;
    // less 520 that is 15282.8, or 654.33 nm. At 100 steps per nanometre the target is about
    // 65433.
    const double steps = std::stod(moves[3].substr(8));
    EXPECT_NEAR(1e7 / (1e7 / 632.8 - 520) * 100, steps, 1);
    EXPECT_NEAR(654.33, steps / 100, 0.01);
    EXPECT_EQ("Hole 3", moves[4]);
    EXPECT_EQ("Slit 20000", moves[5]); // the continuous slit at its 200 um default
    EXPECT_EQ("Objective 2", moves[6]);
    EXPECT_TRUE(prompts.empty()) << ::testing::PrintToString(prompts);
    // Each move is in the run's log, in the order it was made.
    std::ifstream in(log);
    std::string line, logged;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("\tHistory\tMove:");
        // The marker is 14 characters long, tabs included, so the name starts at at + 14 and ends
        // at the next space.
        if (at != std::string::npos) logged += line.substr(at + 14, line.find(' ', at + 14) - at - 14) + ",";
    }
    EXPECT_EQ("Grating,Filter,Polarizer1,Spectro,Hole,Slit,Objective,", logged);

    // Spectral-range mode moves no spectrograph; a hole in place stays.
    ti[7] = 0x3001;
    // The first "Apply" left the hole at position 3, which is still the wanted one, so a second
    // run has no reason to move it.
    Calls().clear();
    ASSERT_EQ(kOk, Exec("Apply", path.c_str()));
    Idle(3);
    for (const std::string& m : Moves()) {
        EXPECT_NE(0u, m.rfind("Spectro", 0)) << m;
        EXPECT_NE(0u, m.rfind("Hole", 0)) << m;
    }
}

// A centre that no spectrograph takes says so, once, and names the value.
TEST_F(Template, ACentreThatCannotBeSetSaysSo) {
    const std::string path = Path("data/centre.tpl");
    std::ofstream(path) << "";
    struct Case {
        bool spectrograph;
        double centre;
        std::vector<std::string> boxes;
    };
    const std::string box = "Template|The central position 700 nm cannot be set: the spectrograph does not "
                            "take it.\nThe spectrum stays where the spectrograph stands.";
    // Both cases ask for the same 700 nm; only the availability of the instrument differs.
    // Comparing the whole list of prompts also catches a message shown twice.
    const Case cases[] = {{true, 700, {}}, {false, 700, {box}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spectrograph);
        K().SetStatus(STATUS_DISABLE_OBJECT, c.spectrograph ? 0 : 1, reinterpret_cast<Word>(instrument), 0);
        ti[12] = 1, td[7] = c.centre, ti[7] = 0x2001;
        prompts.clear();
        ASSERT_EQ(kOk, Exec("Apply", path.c_str()));
        Idle(3);
        EXPECT_EQ(c.boxes, prompts);
    }
    // The last case leaves the instrument disabled, so it is switched on again.
    K().SetStatus(STATUS_DISABLE_OBJECT, 0, reinterpret_cast<Word>(instrument), 0);
}

// "Current" to a file, change the set-up, "Apply" the file: the set-up comes back.
TEST_F(Template, CurrentThenApplyRestoresTheSetUp) {
    double* expo = Param<double>(Find("Commander.Acquisition"), "AccExpo", PARAM_DOUBLE);
    expo[1] = 3.5;
    const std::string path = Path("data/Si520.tpl");
    ASSERT_EQ(kOk, Exec("Current", path.c_str()));
    EXPECT_EQ(2, ti[2]);
    expo[1] = 9;
    K().MoveMotor("Grating", 0, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0);
    Idle(3);
    // The slots are spoiled too: grating 1 is neither the saved 2 nor the present 0. A correct
    // result can therefore come only from the file.
    ti[2] = 1, td[10] = 8;
    Calls().clear();
    ASSERT_EQ(kOk, Exec("Apply", path.c_str()));
    Idle(3);
    EXPECT_EQ(3.5, expo[1]);
    EXPECT_EQ(2, ti[2]);
    ASSERT_FALSE(Moves().empty());
    EXPECT_EQ("Grating 2", Moves()[0]);
}

// Cancelling the dialog restores every slot from the snapshot.
TEST_F(Template, CancelRestoresTheSnapshot) {
    td[10] = 2;
    ti[13] = 1;
    onDialog = [&](ui::Dialog* d) {
        ui::SetDlgItemText(d->window(), 64 + 10, "7.5");
        // UpdateData(true) carries the typed text into the slot. The next values are written
        // straight into the slots, so cancelling has to undo both kinds of change.
        d->UpdateData(true);
        EXPECT_EQ(7.5, td[10]);
        td[10] = 99, ti[13] = 3;
        return ui::IDCANCEL;
    };
    EXPECT_EQ(kFail, Exec("Show"));
    EXPECT_EQ(2, td[10]);
    EXPECT_EQ(1, ti[13]);
    EXPECT_EQ("GoTemplate", ts[18]);
}

// "Save" with a template folder and an empty name: the message, no file.
TEST_F(Template, SaveWithoutNameWritesNothing) {
    const std::string folder = Path("data/Templates/Guest") + "/";
    const std::int32_t index = 25;
    std::string text = folder;
    Exec("PutParam", &index, &text);
    std::string title;
    onDialog = [&](ui::Dialog* d) {
        d->OnCommand(1001, ui::BN_CLICKED);
        title = ui::GetWindowText(d->window());
        return ui::IDCANCEL;
    };
    Exec("New");
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ("Template name is empty.", ui.boxes.back().text);
    EXPECT_EQ("Template", title);
    for (const auto& e : std::filesystem::recursive_directory_iterator(Path("data")))
        EXPECT_NE(".tpl", e.path().extension().string()) << e.path();
    // With a name it lands in the folder.
    onDialog = [&](ui::Dialog* d) {
        // The text is only typed, without UpdateData, so the button's own handling must pick it
        // up. The dialog is then cancelled, which shows that the file comes from the button and
        // that cancelling does not remove it.
        ui::SetDlgItemText(d->window(), 64 + 18, "Si520");
        d->OnCommand(1001, ui::BN_CLICKED);
        title = ui::GetWindowText(d->window());
        return ui::IDCANCEL;
    };
    Exec("New");
    EXPECT_TRUE(std::filesystem::exists(folder + "Si520.tpl"));
    EXPECT_EQ("Template - Si520", title);
}

// The dialog's rows: ids, the first row at (10, 10), 28 pixels apart, the second column after
// half the rows; at most nine extra rows.
TEST_F(Template, DialogRows) {
    Find("Commander.Halcyon");
    std::vector<std::pair<int, QRect>> values;
    onDialog = [&](ui::Dialog* d) {
        // A row's controls share its number plus a base, with 64 for the value. Rows that are
        // hidden have no control and are skipped, so the row number is stored beside the geometry.
        for (int r = 0; r < 32; ++r)
            if (QWidget* w = d->GetDlgItem(r + 64)) values.emplace_back(r, w->geometry());
        EXPECT_TRUE(d->GetDlgItem(512 + 0));
        EXPECT_TRUE(d->GetDlgItem(128 + 7));
        EXPECT_TRUE(d->GetDlgItem(256 + 8));
        EXPECT_FALSE(d->GetDlgItem(64 + 4)); // no "Polarizer2": hidden
        // Rows 7 and 8 exclude each other: the click on 128 + 7 swaps which of the two values can
        // be edited.
        EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(64 + 8)));
        EXPECT_TRUE(ui::IsWindowEnabled(d->GetDlgItem(64 + 7)));
        d->OnCommand(128 + 7, ui::BN_CLICKED); // spectral-range mode
        EXPECT_TRUE(ui::IsWindowEnabled(d->GetDlgItem(64 + 8)));
        EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(64 + 7)));
        EXPECT_EQ(4, ui::GetItemCount(d->GetDlgItem(64 + 5))); // the hole's positions
        const std::string out = sim::TestOutputPath("template_1007.png");
        if (!out.empty()) d->window()->grab().save(QString::fromStdString(out));
        return ui::IDCANCEL;
    };
    Exec("Show");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(0, values.front().first);
    // The rows keep at least their designed pixels (value 95 x 20 at 115 right of the label, a row
    // every 28) and grow with the font where a label or a choice needs more.
    const QRect firstValue = values.front().second;
    EXPECT_GE(firstValue.x(), 125);
    EXPECT_EQ(10, firstValue.y());
    EXPECT_GE(firstValue.width(), 95);
    EXPECT_GE(firstValue.height(), 20);
    // Displayed: 20 fixed rows (no Polarizer2) and nine extra rows.
    int first = 0;
    for (const auto& [row, rect] : values)
        if (rect.x() < 250) ++first;
    EXPECT_EQ(29u, values.size());
    // An odd count puts the extra row in the first column: 29 / 2 + 1 is 15, which leaves 14 for
    // the second.
    EXPECT_EQ(29 / 2 + 1, first);
    // Row numbers keep their gaps: 0 to 29 without the hidden row 4 makes the 29 values counted
    // above.
    EXPECT_EQ(29, values.back().first);
    EXPECT_EQ(10 + firstValue.height() + 8, values[1].second.y());
    EXPECT_GE(values[1].second.y(), 38);
}

} // namespace
} // namespace qor::acqtest
