// "Commander.CFR" loaded by the kernel: the first start, the checks of a new user, log-in,
// deleting users, the enabling of the commands, signatures and their mark.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTableWidget>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "qor/os/paths.h"
#include "qor/ui/dc.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/users/users_common.h"
#include "support/cfr_fixture.h"
#include "users.h"

namespace qor::cfrtest {
namespace {

// Records what OnUpdateCommand asks of a menu item. enabled starts at -1, so a handler that makes
// no Enable call can be told from one that disables the item (0). The other overrides are stubs,
// with null handles for the menu and the control.
class EnableUi : public ICmdUi {
public:
    int enabled = -1;
    void Enable(bool on) override { enabled = on ? 1 : 0; }
    void SetCheck(int) override {}
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return 0; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return nullptr; }
    WindowHandle GetControl() const override { return nullptr; }
};

// The tests queue their dialog answers first, through AddUser, Login or steps, and then run Start
// or OnCommand, which opens the dialogs that use them up. Queuing after the call would be too
// late.
class CfrCommands : public CfrTest {
protected:
    // A first start that adds the administrator "Admin1" and logs in.
    void StartAsAdmin() {
        // With no user stored, Start opens the new-user dialog and then the log-in, so the answers
        // are queued in that order.
        AddUser("Admin1", "pw1");
        Login("Admin1", "pw1");
        Start();
        // UserName() joins the name and the numeric level, here 10 for an administrator. A failed
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ("Admin1/10", UserName());
    }
    // Compare the result with 1 or 0 rather than using it as a bool: -1, for no Enable call, would
    // count as true.
    int Enabled(int command) {
        EnableUi e;
        std::int32_t state = 0;
        Commander()->OnUpdateCommand(command, &e, &state);
        EXPECT_EQ(4, state);
        return e.enabled;
    }
    // Reads the raw text of the settings, not the decoded list, so that a search finds a password
    // in the form in which it is stored. A file that cannot be opened gives an empty string.
    std::string SimpleIni() const {
        std::ifstream in(Tree().Path("data/windows/QorSimple.ini"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Reads the stored list through the kernel on each call, so a test sees what a command has
    // saved, not what the commander holds in memory.
    std::vector<cfr::User> Users() {
        std::vector<std::string> stored;
        K().ReadIni(Commander(), "Users", &stored, PARAM_STRING | PARAM_ARRAY | PARAM_SIMPLE_INI, 1, nullptr,
                    nullptr);
        return cfr::DecodeUsers(stored);
    }
    // Fills the picture with one colour in COLORREF order (0x00BBGGRR), so 0x00FF0000 is blue; the
    // signature test relies on that colour. Returns the full path, ready for the image field.
    std::string WriteBitmap(const std::string& name, int w, int h) {
        ui::Bitmap b(w, h, 0x00FF0000);
        const std::string path = Tree().Path(name);
        EXPECT_TRUE(b.save(path));
        return path;
    }
};

TEST_F(CfrCommands, FirstStartAddsTheAdministratorAndLogsIn) {
    int level = -1;
    bool levelEnabled = true;
    // The controls can be read only while the dialog is open, so the hook copies their state out
    // for the checks after the start. It also runs for the log-in dialog, hence the test of the
    // template.
    onDialog = [&](ui::Dialog& d) {
        if (d.templateId() != kAddUser) return;
        level = ui::GetCurSel(d.GetDlgItem(kLevel));
        levelEnabled = ui::IsWindowEnabled(d.GetDlgItem(kLevel));
        const std::string shot = sim::TestOutputPath("cfr_add_user.png");
        if (!shot.empty()) d.window()->grab().save(QString::fromStdString(shot));
    };
    StartAsAdmin();
    EXPECT_EQ((std::vector<int>{kAddUser, kLogin}), seen);
    // Index 2 is the administrator level, and the disabled list keeps the first user from being
    // given a lower one.
    EXPECT_EQ(2, level);
    EXPECT_FALSE(levelEnabled);
    auto users = Users();
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ(cfr::kAdministrator, users[0].level);
    // The password is kept only as a salted hash: nowhere in the settings, the prompts or the audit.
    EXPECT_TRUE(users::IsPasswordHash(users[0].password));
    EXPECT_EQ(std::string::npos, SimpleIni().find("pw1"));
    for (const ui::Prompt& p : ui::PromptService::log())
        EXPECT_EQ(std::string::npos, (p.text + p.caption + p.path).find("pw1"));
    // The kernel is stopped before the trail is read, so no further row can arrive during the
    // comparison. The row already carries the new user as its session user.
    StopKernel();
    EXPECT_EQ("Admin1|Login|Admin1|OK\n", AuditRows());
}

// The layout audit of the user windows as an administrator opens them from the menu, filled with
// a long user name, full name and group: log-in, a new user and removing one; and the audit trail.
TEST_F(CfrCommands, UserWindowsFitTheirTexts) {
    StartAsAdmin();
    AddUser("Technician2", "pass2", 1);
    Commander()->OnCommand(2, nullptr);
    ui::audit::LayoutAudit audit("users", {});
    // Pairs each dialog template with the menu command that opens it.
    const struct {
        int id;
        std::int32_t command;
    } windows[] = {{kLogin, 1}, {kAddUser, 2}, {kDelUser, 4}};
    for (const auto& w : windows) {
        audit.Window(std::to_string(w.id), {}, [&](const ui::audit::LayoutAudit::Check& check) {
            // Queued inside the callback, so that each run of it brings its own answer. The fields
            // are filled for the layout only: Cancel leaves the user list and the session as they
            // were.
            steps.push_back({w.id,
                             Fields({{kUser, "Technician2"},
                                     {kFullName, "Second shift technician"},
                                     {kGroup, "Spectroscopy"}}),
                             ui::IDCANCEL});
            // The hook refers to check, which belongs to this callback, so it is cleared again
            // before the callback returns.
            onDialog = [&](ui::Dialog& d) { check(d.window()); };
            Commander()->OnCommand(w.command, nullptr);
            onDialog = nullptr;
        });
    }
    // The audit trail (an administrator's command 6) over the log-ins so far: closed and
    // destroyed after its check, so that the next command builds it at the font in force.
    audit.Window("audit-trail", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        Commander()->OnCommand(6, nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "AuditTrailWindow" && w->isVisible()) check(w);
        StopKernel(); // the commander takes its window with it; the next opening starts anew
        // The administrator is stored by now, so this start asks only for the log-in and needs no
        // AddUser.
        Login("Admin1", "pw1");
        Start();
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(CfrCommands, CancelledFirstStartEndsTheProgram) {
    // EXPECT_EXIT runs its block in a child process, because the program really exits. The steps
    // queued there and the users added there stay in the child, so the second block begins as a
    // first start too.
    EXPECT_EXIT(
        {
            steps.push_back({kAddUser, nullptr, ui::IDCANCEL});
            Start();
        },
        ::testing::ExitedWithCode(1), "");
    // Three wrong log-ins end the program here because no earlier session exists to fall back on;
    // with one, the previous user stays.
    EXPECT_EXIT(
        {
            AddUser("Admin1", "pw1");
            Login("Admin1", "wrong");
            Login("Admin1", "wrong");
            Login("Admin1", "wrong");
            Start();
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(CfrCommands, NewUserChecksStopAtTheFirstFailureWithItsText) {
    StartAsAdmin();
    const std::string bad = Tree().Path("huge.bmp");
    {
        // A header that claims 100000 x 100000 pixels over a few bytes.
        std::string bytes(54, '\0');
        // A bitmap starts with a 14-byte file header and a 40-byte info header, 54 bytes together.
        // The info header's size is at offset 14, the width at 18 and the height at 22.
        bytes[0] = 'B';
        bytes[1] = 'M';
        const std::int32_t header = 40, side = 100000;
        std::memcpy(&bytes[14], &header, 4);
        std::memcpy(&bytes[18], &side, 4);
        std::memcpy(&bytes[22], &side, 4);
        std::ofstream(bad, std::ios::binary) << bytes;
    }
    struct Case {
        std::string user, password, confirm, image, text;
    };
    // The rows follow the order of the checks, and some break a later rule as well: "a-b" comes
    // with the password "pw", which is too short, yet only the name is reported. "admin1" collides
    // with "Admin1", so the test for duplicates ignores case.
    const Case cases[] = {
        {"ab", "p_w1", "p_w1", "", "User name length must be between 3 and 32 characters."},
        {"a-b", "pw", "pw", "", "User name must include only letters and numbers."},
        {"abc", "pw", "pw", "", "Password length must be between 3 and 32 characters."},
        {"abc", "p_w1", "p_w1", "", "Password must include only letters and numbers."},
        {"abc", "pass1", "pass2", "", "Password not confirmed."},
        {"admin1", "pass1", "pass1", "", "The user <admin1> already exist."},
        {"abc", "pass1", "pass1", bad, "Can not load <" + bad + "> image."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that exactly one box proves that the checks stopped at the
        // first failure.
        ui_.boxes.clear();
        AddUser(c.user, c.password, 0, c.image, c.confirm);
        Commander()->OnCommand(2, nullptr);
        ASSERT_EQ(1u, ui_.boxes.size()) << c.text;
        EXPECT_EQ(c.text, ui_.boxes[0]);
        // A refused entry must leave the stored list untouched: still the administrator alone.
        EXPECT_EQ(1u, Users().size());
    }
    ui_.boxes.clear();
    const std::string good = WriteBitmap("sig.bmp", 40, 20);
    // The leading spaces must be gone from the stored path. imagePath keeps the place the picture
    // came from, while copyPath names a copy under the data root, called after the user.
    AddUser("Tech1", "pass1", 0, "  " + good);
    Commander()->OnCommand(2, nullptr);
    EXPECT_TRUE(ui_.boxes.empty());
    auto users = Users();
    ASSERT_EQ(2u, users.size());
    EXPECT_EQ("Tech1", users[1].name);
    EXPECT_EQ(good, users[1].imagePath);
    EXPECT_EQ(os::JoinPath(os::DataRoot(), "Signatures/Tech1.bmp"), users[1].copyPath);
    EXPECT_TRUE(std::filesystem::exists(users[1].copyPath));
}

TEST_F(CfrCommands, LogInComparesWithCaseAndThreeFailuresKeepThePreviousUser) {
    StartAsAdmin();
    AddUser("Tech1", "pass1", 0);
    Commander()->OnCommand(2, nullptr);
    ui_.boxes.clear();
    // Three ways to fail: the case of the name, the case of the password, and another password.
    // Unlike the check for duplicates, the log-in tells "tech1" from "Tech1".
    Login("tech1", "pass1");
    Login("Tech1", "PASS1");
    Login("Tech1", "nope");
    // A single command uses up the three queued answers, as the log-in is asked again after a
    // failure.
    Commander()->OnCommand(1, nullptr);
    EXPECT_EQ((std::vector<std::string>(3, "The user name or the password is wrong.")), ui_.boxes);
    EXPECT_EQ("Admin1/10", UserName());
    Login("Tech1", "pass1");
    Commander()->OnCommand(1, nullptr);
    EXPECT_EQ("Tech1/8", UserName());
    StopKernel();
    // A failed row has the session's user first and the name that was tried third, so "tech1"
    // appears beside Admin1. After the successful log-in the first column changes to Tech1.
    EXPECT_EQ(
        "Admin1|Login|Admin1|OK\nAdmin1|Login|tech1|Fail\nAdmin1|Login|Tech1|Fail\nAdmin1|Login|Tech1|Fail\n"
        "Tech1|Login|Tech1|OK\n",
        AuditRows());
}

TEST_F(CfrCommands, UserCommandsNeedAnAdministratorAndNobodyDeletesThemselves) {
    StartAsAdmin();
    AddUser("Eng1", "pass1", 1);
    Commander()->OnCommand(2, nullptr);
    AddUser("Admin2", "pass2", 2);
    Commander()->OnCommand(2, nullptr);
    for (int command : {2, 4, 5})
        EXPECT_EQ(1, Enabled(command)) << command;
    // Log in as the second administrator, then remove the first: the list moves up, and the
    // session stays that of Admin2.
    Login("Admin2", "pass2");
    Commander()->OnCommand(1, nullptr);
    ui_.boxes.clear();
    // Removing oneself is refused with a message, and no answer is queued for a confirmation.
    steps.push_back({kDelUser, Fields({{kUser, "Admin2"}})});
    Commander()->OnCommand(4, nullptr);
    EXPECT_EQ((std::vector<std::string>{"Could not remove user <Admin2>"}), ui_.boxes);
    // Deleting another user asks for confirmation, so the Yes is queued before the command.
    boxAnswers.push_back(ui::IDYES);
    steps.push_back({kDelUser, Fields({{kUser, "Admin1"}})});
    Commander()->OnCommand(4, nullptr);
    auto users = Users();
    // Admin1 was at index 0, so Eng1 moves from 1 to 0 and Admin2 from 2 to 1. A session that held
    // on to its old index would now point past the end of the list.
    ASSERT_EQ(2u, users.size());
    EXPECT_EQ("Eng1", users[0].name);
    EXPECT_EQ(1, Enabled(4)); // still an administrator's session
    // An engineer manages no users, whatever the menu shows.
    Login("Eng1", "pass1");
    Commander()->OnCommand(1, nullptr);
    for (int command : {2, 4, 5})
        EXPECT_EQ(0, Enabled(command)) << command;
    // OnCommand is called directly, past the disabled menu items. No dialog may open, which shows
    // that the commands check the level themselves.
    seen.clear();
    Commander()->OnCommand(2, nullptr);
    Commander()->OnCommand(4, nullptr);
    EXPECT_TRUE(seen.empty());
}

TEST_F(CfrCommands, ListOfUsersShowsNamesLevelsAndPicturesButNoPasswords) {
    StartAsAdmin();
    const std::string image = WriteBitmap("sig.bmp", 12, 6);
    AddUser("Op1", "secret7", 0, image);
    Commander()->OnCommand(2, nullptr);
    std::vector<std::string> columns, cells;
    onDialog = [&](ui::Dialog& d) {
        // The grid of the table's dialog: a table widget among its children.
        for (QTableWidget* grid : d.window()->findChildren<QTableWidget*>()) {
            // Headers and cells are gathered row by row into flat lists, six cells for each user.
            // A cell without an item adds an empty string, so that the later ones keep their
            // positions.
            for (int c = 0; c < grid->columnCount(); ++c)
                columns.push_back(grid->horizontalHeaderItem(c)->text().toStdString());
            for (int r = 0; r < grid->rowCount(); ++r)
                for (int c = 0; c < grid->columnCount(); ++c)
                    cells.push_back(grid->item(r, c) ? grid->item(r, c)->text().toStdString()
                                                     : std::string());
        }
    };
    steps.push_back({0, nullptr, ui::IDCANCEL});
    onAnyDialog = true;
    Commander()->OnCommand(5, nullptr);
    EXPECT_EQ((std::vector<std::string>{"User", "Name", "Group", "Level", "Sign File", "Sign Image"}),
              columns);
    // Admin1 has no picture, so its last two cells are empty. Op1 shows the original path and the
    // size of the picture, 12 x 6.
    EXPECT_EQ((std::vector<std::string>{"Admin1", "Full Admin1", "Lab", "Administrator", "", "", "Op1",
                                        "Full Op1", "Lab", "Operator", image, "(12 x 6)"}),
              cells);
    // Neither the typed password nor a hash, recognised by its "$y$" prefix, may reach the grid.
    for (const std::string& c : cells) {
        EXPECT_EQ(std::string::npos, c.find("secret7"));
        EXPECT_EQ(std::string::npos, c.find("$y$"));
    }
}

TEST_F(CfrCommands, OldScrambledPasswordIsAcceptedOnceAndRehashed) {
    // A list as an older version stored it: every text scrambled, the password too.
    std::vector<std::string> old = {cfr::Scramble("Old1", 0),
                                    cfr::Scramble("plain9", 1),
                                    "",
                                    "",
                                    cfr::Scramble("2", 4),
                                    "",
                                    "",
                                    "",
                                    "",
                                    ""};
    // One user takes ten strings, so the array size is 10. The second argument of Scramble is the
    // string's position in that array: 0 for the name, 1 for the password, 4 for the level. The
    // list must be in place before Start reads it.
    os::profile::Write(Tree().Path("data/windows/QorSimple.ini"), "Commander.CFR(0)", "UsersArraySize", "10");
    for (int i = 0; i < 10; ++i)
        os::profile::Write(Tree().Path("data/windows/QorSimple.ini"), "Commander.CFR(0)",
                           "Users[" + std::to_string(i) + "]", old[static_cast<std::size_t>(i)]);
    // The stored list already has a user, so the start goes straight to the log-in. That log-in
    // also replaces the old password by a hash, as the checks below show.
    Login("Old1", "plain9");
    Start();
    ASSERT_EQ("Old1/10", UserName());
    auto users = Users();
    ASSERT_EQ(1u, users.size());
    EXPECT_FALSE(users[0].legacyPassword);
    EXPECT_TRUE(users::VerifyPassword("plain9", users[0].password));
    EXPECT_EQ(std::string::npos, SimpleIni().find(cfr::Scramble("plain9", 1)));
}

TEST_F(CfrCommands, SignaturesFollowTheLevelAndTheMarkShowsTheirCount) {
    StartAsAdmin();
    const std::string image = WriteBitmap("sig.bmp", 12, 6);
    AddUser("Op1", "pass1", 0, image);
    Commander()->OnCommand(2, nullptr);
    AddUser("Eng1", "pass1", 1);
    Commander()->OnCommand(2, nullptr);
    // The new object is made the active one because the sign command takes no object: it works on
    // the active one.
    auto make = [&]() {
        IQorObject* data = nullptr;
        EXPECT_EQ(
            kOk, K().CreateObject("DataMatrix", nullptr, &data, nullptr, nullptr, nullptr, nullptr, nullptr));
        K().SetActiveObject(data, 0);
        return data;
    };
    // Gives -1 when the object has no "Sign" table, which is not the same as a table with no rows.
    auto rows = [&](IQorObject* data) {
        IQorObject* sign = nullptr;
        if (Failed(K().LookupObject("Table", "Sign", nullptr, &sign, data, nullptr))) return -1;
        std::int32_t n = 0;
        static_cast<IQorTable*>(sign)->GetSize(&n, nullptr);
        return static_cast<int>(n);
    };
    // Call it only for a row known to exist: the result of the look-up is not tested before the
    // table is used.
    auto reason = [&](IQorObject* data, std::int32_t row) {
        IQorObject* sign = nullptr;
        K().LookupObject("Table", "Sign", nullptr, &sign, data, nullptr);
        const char* text = nullptr;
        static_cast<IQorTable*>(sign)->GetCell(nullptr, &row, "Reason", nullptr, &text, CELL_TEXT);
        return std::string(text ? text : "");
    };
    auto loginAs = [&](const char* user) {
        Login(user, std::string(user) == "Admin1" ? "pw1" : "pass1");
        Commander()->OnCommand(1, nullptr);
    };

    IQorObject* a = make();
    loginAs("Op1");
    EXPECT_EQ(1, Enabled(3));
    Commander()->OnCommand(3, nullptr);
    EXPECT_EQ(1, rows(a));
    EXPECT_EQ("Prepared", reason(a, 0));
    {
        IQorObject* sign = nullptr;
        K().LookupObject("Table", "Sign", nullptr, &sign, a, nullptr);
        CellBitmap picture;
        std::int32_t row = 0;
        ASSERT_EQ(kOk, static_cast<IQorTable*>(sign)->GetCell(nullptr, &row, "Signature", nullptr, &picture,
                                                              CELL_BITMAP));
        EXPECT_EQ(12, picture.width);
        EXPECT_EQ(6, picture.height);
        // The cell keeps opaque alpha in the top byte and blue in the lowest, the reverse of
        // COLORREF, so 0x00FF0000 comes back as 0xFF0000FF.
        EXPECT_EQ(0xFF0000FFu, picture.pixels[0]); // COLORREF 0x00FF0000 is blue
    }
    EXPECT_EQ(0, Enabled(3)); // an operator signs only an unsigned object
    Commander()->OnCommand(3, nullptr);
    EXPECT_EQ(1, rows(a));

    IQorObject* b = make();
    loginAs("Eng1");
    Commander()->OnCommand(3, nullptr);
    // One command by an engineer on an unsigned object adds two rows, the second being "Viewed";
    // an administrator's adds three in the same way.
    EXPECT_EQ(2, rows(b));
    EXPECT_EQ("Viewed", reason(b, 1));

    IQorObject* c = make();
    loginAs("Admin1");
    Commander()->OnCommand(3, nullptr);
    EXPECT_EQ(3, rows(c));
    EXPECT_EQ("Approved", reason(c, 2));
    EXPECT_EQ(0, Enabled(3));
    Commander()->OnCommand(3, nullptr); // a fourth is refused
    EXPECT_EQ(3, rows(c));

    // The mark: "Sign1" .. "Sign3" in their own size, inset from the top right by height / 6.
    IQorObject* painterObject = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Painter.Signature", nullptr, &painterObject, nullptr, nullptr));
    auto* painter = static_cast<IQorPainter*>(painterObject);
    std::uint32_t info = 0;
    painter->GetPaintInfo(&info, 1, a, nullptr);
    EXPECT_EQ(0x411Cu, info);
    IQorObject* unsigned_ = make();
    struct Case {
        IQorObject* data;
        int marks; // ticks in the mark
        int width; // of the bitmap
    };
    // The mark is 12 pixels wider for each tick: 30, 42, 54. The unsigned object checks that
    // nothing is drawn.
    for (const Case& k : {Case{a, 1, 30}, Case{b, 2, 42}, Case{c, 3, 54}, Case{unsigned_, 0, 0}}) {
        ui::Bitmap area(200, 100, 0x00808080);
        auto dc = ui::DC::fromBitmap(area);
        Rect rect{0, 0, 200, 100};
        const HResult r = painter->Draw(0, dc.get(), &rect, k.data, nullptr, nullptr, nullptr);
        // The DC is released before the pixels are read, so that its drawing on the bitmap is
        // finished.
        dc.reset();
        if (!k.marks) {
            EXPECT_NE(kOk, r); // no "Sign" table: nothing drawn, the look-up's failure
            // Pixel (195, 4) is where the top-right corner of a mark would be; it must still have
            // the background grey.
            EXPECT_EQ(0x00808080u, area.pixel(199 - 4, 4));
            continue;
        }
        // The mark is 24 high, so the inset is 4. With one tick, width 30, the frame runs from x =
        // 166 to 195 in row 4, and the pixels at x = 165 and 196 and in row 3 stay grey.
        const int inset = 24 / 6;
        // The frame of the mark: its top-right pixel, just inside the inset; grey outside.
        EXPECT_EQ(0x00A00000u, area.pixel(200 - inset - 1, inset)) << k.marks;
        EXPECT_EQ(0x00A00000u, area.pixel(200 - inset - k.width, inset)) << k.marks;
        EXPECT_EQ(0x00808080u, area.pixel(200 - inset - k.width - 1, inset)) << k.marks;
        EXPECT_EQ(0x00808080u, area.pixel(200 - inset, inset)) << k.marks;
        EXPECT_EQ(0x00808080u, area.pixel(200 - inset - 1, inset - 1)) << k.marks;
        const std::string shot = sim::TestOutputPath("cfr_sign" + std::to_string(k.marks) + ".png");
        if (!shot.empty()) area.save(shot);
    }
}

TEST_F(CfrCommands, LogInDialogScreenshot) {
    // Set before the start, whose first dialog is the one for a new user; the template test lets
    // only the log-in through.
    onDialog = [&](ui::Dialog& d) {
        if (d.templateId() != kLogin) return;
        const std::string shot = sim::TestOutputPath("cfr_login.png");
        if (!shot.empty()) d.window()->grab().save(QString::fromStdString(shot));
        EXPECT_EQ("Login", ui::GetWindowText(d.window()));
    };
    StartAsAdmin();
}

} // namespace
} // namespace qor::cfrtest
