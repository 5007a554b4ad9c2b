// "Commander.CFR": users, log-in and signatures.

#include "commander.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "audit_store.h"
#include "audit_table.h"
#include "audit_window.h"
#include "cfr_ids.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"
#include "qor/table.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "qor/users/users_common.h"
#include "signature.h"

namespace qor::cfr {

namespace {

// Manages the user accounts, the log-in that lets the program start, and the signatures put on the
// active data object. Init runs Login and ends the process if nobody gets in; afterwards OnCommand
// dispatches the menu commands and OnUpdateCommand decides which of them are enabled. Operations
// on accounts read the stored list anew and write it back whole, while user_ and level_ hold the
// current session. Log-ins and signatures are also reported to the kernel's history. The idle call
// of OnUpdateCommand passes on warnings from the audit table.
IHostKernel* K() {
    return sdk::Kernel();
}

// A control that is missing or is not a QLineEdit makes the cast null and is left as it is.
void MaskEdit(ui::Dialog& d, int id) {
    if (auto* e = qobject_cast<QLineEdit*>(d.GetDlgItem(id))) e->setEchoMode(QLineEdit::Password);
}

// Collects a name and a password without judging them; Login does the checking and shows a new
// dialog for each attempt.
class LoginDialog final : public ui::Dialog {
public:
    LoginDialog() : Dialog(sdk::ThisModule(), kLoginDialog) {}
    std::string user, password;

protected:
    bool OnInitDialog() override {
        MaskEdit(*this, kIdPassword);
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "CFRLogIn");
        return Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(kIdUser, user);
        dx.Text(kIdPassword, password);
    }
    void OnOK() override {
        // Enter in the user field goes on to the password.
        QWidget* focus = QApplication::focusWidget();
        // The first Enter therefore does not close the dialog: it returns before Dialog::OnOK, and
        // OK has to be given again with the focus elsewhere.
        if (focus && focus == GetDlgItem(kIdUser)) {
            ui::SetFocus(GetDlgItem(kIdPassword));
            return;
        }
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "CFRLogIn");
        Dialog::OnOK();
    }
};

// Checks a new account before it closes with IDOK, so AddUser can rely on the name, password and
// picture having passed. It holds the caller's user list by reference, and that list must outlive
// the dialog.
class AddUserDialog final : public ui::Dialog {
public:
    AddUserDialog(CfrCommander* owner, const std::vector<User>& users)
        : Dialog(sdk::ThisModule(), kAddUserDialog), owner_(owner), users_(users) {}
    std::string user, password, confirm, group, fullName, image;
    int level = kOperator;

protected:
    bool OnInitDialog() override {
        MaskEdit(*this, kIdPassword);
        MaskEdit(*this, kIdConfirm);
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "CFRAddUser");
        if (users_.empty()) level = kAdministrator; // the first user administers the others
        const bool r = Dialog::OnInitDialog();
        // Disabled after the base class has set the dialog up; the level itself is forced again in
        // OnOK and in AddUser.
        if (users_.empty()) ui::EnableWindow(GetDlgItem(kIdLevel), false);
        return r;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(kIdUser, user);
        dx.Text(kIdPassword, password);
        dx.Text(kIdConfirm, confirm);
        dx.Text(kIdGroup, group);
        dx.CBIndex(kIdLevel, level);
        dx.Text(kIdFullName, fullName);
        dx.Text(kIdImage, image);
    }
    bool OnCommand(int id, int code) override {
        if (id == kIdBrowse && code == ui::BN_CLICKED) {
            ui::Prompt p;
            p.kind = ui::Prompt::FileOpen;
            p.text = "Bitmaps(*.bmp)|*.bmp|All Files (*.*)|*.*||";
            p.path = ui::GetDlgItemText(window(), kIdImage);
            // Cancelling or an empty path leaves the text in the image field as it was.
            if (ui::PathPrompt(window(), p) == ui::IDOK && !p.path.empty())
                ui::SetDlgItemText(window(), kIdImage, p.path);
            return true;
        }
        return Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        if (!UpdateData(true)) return;
        // UpdateData has just read the level back from the control, so the first user's level is
        // set once more.
        if (users_.empty()) level = kAdministrator;
        const int failure = CheckNewUser(users_, user, password, confirm);
        if (failure) {
            owner_->Report(failure, user);
            // Puts the focus where the mistake is: 101 and 102 lead to the password, 103 to its
            // confirmation, and other codes to the user name.
            const int field = failure == 101 || failure == 102 ? kIdPassword
                              : failure == 103                 ? kIdConfirm
                                                               : kIdUser;
            ui::SetFocus(GetDlgItem(field));
            return;
        }
        // Leading spaces are cut, so "  sig.bmp" becomes "sig.bmp". A field of nothing but spaces
        // becomes empty, which means no picture and skips the load test below.
        const std::size_t first = image.find_first_not_of(' ');
        image = first == std::string::npos ? std::string() : image.substr(first);
        if (!image.empty() && !LoadSignatureImage(image)) {
            owner_->Report(108, image);
            ui::SetFocus(GetDlgItem(kIdImage));
            return;
        }
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "CFRAddUser");
        EndDialog(ui::IDOK);
    }

private:
    CfrCommander* owner_;
    const std::vector<User>& users_;
};

// Asks only for the name; whether it exists and may be removed is decided in DeleteUser.
class DelUserDialog final : public ui::Dialog {
public:
    DelUserDialog() : Dialog(sdk::ThisModule(), kDelUserDialog) {}
    std::string user;

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "CFRDelUser");
        return Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override { dx.Text(kIdUser, user); }
    void OnOK() override {
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "CFRDelUser");
        Dialog::OnOK();
    }
};

// The local calendar fields are turned back into seconds since 1970 by mktime, which reads them as
// local time. Sign uses this one number both for the date cell and for the UTC text in the trail.
std::int32_t Now() {
    std::tm local = os::LocalTimeNow();
    return static_cast<std::int32_t>(std::mktime(&local));
}

} // namespace

// Returns an empty path when the name cannot be escaped into a file name. The name alone
// determines the path, so adding a user of the same name again leads to the same file.
std::string SignatureCopyPath(const std::string& userName) {
    auto escaped = users::EscapeName(userName);
    if (!escaped) return {};
    const std::string folder = os::JoinPath(os::DataRoot(), "Signatures");
    os::ReserveForProgram(folder); // the users' signatures are no script's to change
    return os::JoinPath(folder, *escaped + ".bmp");
}

CfrCommander::CfrCommander() = default;
CfrCommander::~CfrCommander() = default;

void CfrCommander::Report(int id, const std::string& arg) {
    K()->ReportError(this, id, nullptr, arg.c_str(), nullptr, 1);
}

// Each call decodes a fresh list, so an index found in one list must not be used with another that
// was read after a change. An empty result is what Login and AddUser take to mean that no user
// exists yet.
std::vector<User> CfrCommander::ReadUsers() {
    std::vector<std::string> stored;
    K()->ReadIni(this, "Users", &stored, PARAM_STRING | PARAM_ARRAY | PARAM_SIMPLE_INI, 1, nullptr, nullptr);
    return DecodeUsers(stored);
}

// Replaces the stored list as a whole, so callers pass every user and not just the changed one.
// Key and flags must stay the same as in ReadUsers, or the list would not be found again.
bool CfrCommander::WriteUsers(const std::vector<User>& users) {
    std::vector<std::string> stored = EncodeUsers(users);
    return Succeeded(K()->WriteIni(this, "Users", &stored, PARAM_STRING | PARAM_ARRAY | PARAM_SIMPLE_INI, 1,
                                   nullptr, nullptr));
}

// Gives -1 while nobody is logged in. Callers test for a negative index before using it, because
// the session's user may no longer be in the list.
int CfrCommander::Current(const std::vector<User>& users) const {
    if (user_.empty()) return -1;
    return FindByName(users, user_);
}

// Records one log-in attempt under the name as typed, which for a failed attempt need not belong
// to a user. names and values run in parallel, and the last argument is their length.
void CfrCommander::Audit(const std::string& typedUser, const char* result) {
    const char* names[] = {"Result"};
    const char* values[] = {result};
    K()->AddHistory(nullptr, nullptr, "Login", typedUser.c_str(), HIST_NO_TABLE | HIST_NO_UNDO, nullptr,
                    names, values, 1);
}

// Returns only after a successful log-in. An exception is swallowed and then counts as a failed
// log-in, so it takes the same way out.
HResult CfrCommander::Init() {
    try {
        if (Login()) return kOk;
    } catch (const std::exception&) {
    }
    // Nobody logged in: the program ends here, its settings untouched.
    os::profile::Flush();
    // std::exit does not unwind the stack, so whatever has to be saved must be done before this
    // line, as the profile flush is.
    std::exit(1);
}

// Used at start and again from the menu. user_ and level_ change only on success, so a cancelled
// or failed log-in from the menu leaves the earlier session in place.
bool CfrCommander::Login() {
    std::vector<User> users = ReadUsers();
    // With no users, the first account is created and the list read again; that new user then logs
    // in below like anyone else.
    if (users.empty()) {
        if (!AddUser()) return false;
        users = ReadUsers();
    }
    // Three wrong entries end the log-in, each reported and recorded as "Fail". Cancelling ends it
    // at once and records nothing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        LoginDialog dialog;
        if (dialog.DoModal() != ui::IDOK) return false;
        bool rehash = false;
        const int found = FindLogin(users, dialog.user, dialog.password, &rehash);
        if (found >= 0) {
            if (rehash) {
                // An old stored password: kept from now on as a salted hash.
                const std::string hash = users::HashPassword(dialog.password);
                if (!hash.empty()) {
                    // The hash and the cleared legacy flag belong together, since the flag tells
                    // how the stored password is to be read. An empty hash leaves the old entry
                    // alone, and a failed write does not stop the log-in.
                    users[static_cast<std::size_t>(found)].password = hash;
                    users[static_cast<std::size_t>(found)].legacyPassword = false;
                    WriteUsers(users);
                }
            }
            user_ = dialog.user;
            level_ = users[static_cast<std::size_t>(found)].level;
            const std::int32_t number = 8 + level_;
            K()->SetUserInfo(user_.c_str(), nullptr, &number, 0);
            Audit(dialog.user, "OK");
            return true;
        }
        Report(104);
        Audit(dialog.user, "Fail");
    }
    return false;
}

// Returns true only once the enlarged list has been written. Login depends on this to know that
// there is an account to log in with.
bool CfrCommander::AddUser() {
    std::vector<User> users = ReadUsers();
    // Users are added by an administrator's session, or as the very first user.
    if (!users.empty() && level_ < kAdministrator) return false;
    AddUserDialog dialog(this, users);
    if (dialog.DoModal() != ui::IDOK) return false;
    User u;
    u.name = dialog.user;
    u.password = users::HashPassword(dialog.password);
    // An empty hash means hashing failed; the user is not added, so no account is stored without a
    // password.
    if (u.password.empty()) return false;
    u.fullName = dialog.fullName;
    u.group = dialog.group;
    // The level comes from a list index and is kept within range: a negative index, for instance,
    // becomes 0. The first user is made administrator whatever the dialog holds.
    u.level = users.empty() ? kAdministrator : std::clamp(dialog.level, 0, static_cast<int>(kAdministrator));
    u.imagePath = dialog.image;
    if (!u.imagePath.empty()) {
        // The copy is named by the user and replaced each time, so no other user's picture
        // ever stands for this one.
        u.copyPath = SignatureCopyPath(u.name);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(u.copyPath).parent_path(), ec);
        // The result is not checked, so a failed copy does not prevent adding the user. Sign and
        // ListUsers try the original picture first and turn to the copy only when that does not
        // load.
        os::CopyFile(os::FindPath(u.imagePath), u.copyPath);
    }
    users.push_back(std::move(u));
    return WriteUsers(users);
}

// Removes one account after a confirmation. The session's own account cannot be chosen, so the
// logged-in administrator always stays in the list.
void CfrCommander::DeleteUser() {
    if (level_ < kAdministrator) return;
    DelUserDialog dialog;
    if (dialog.DoModal() != ui::IDOK) return;
    std::vector<User> users = ReadUsers();
    bool removed = false;
    for (std::size_t i = 0; i < users.size(); ++i) {
        // The user's own name is skipped like one that does not match, and so ends in report 106
        // below.
        if (users[i].name != dialog.user || users[i].name == user_) continue;
        const std::string question = "Are you sure to remove user <" + dialog.user + ">?";
        if (ui::PromptService::messageBox(nullptr, question, "CFR", ui::MB_YESNO | ui::MB_ICONQUESTION) ==
            ui::IDYES) {
            // Kept aside because erase destroys the entry. The picture file goes only after the
            // shorter list has been written, so a failed write leaves the stored user with the
            // picture.
            const std::string copy = users[i].copyPath;
            users.erase(users.begin() + static_cast<std::ptrdiff_t>(i));
            if (WriteUsers(users)) {
                removed = true;
                if (!copy.empty()) os::RemoveFile(copy);
            }
        }
        // Stops at the first match; this also keeps the loop from going on with an index that the
        // erase has shifted.
        break;
    }
    if (!removed) {
        Report(106, dialog.user);
        return;
    }
    // The logged-in user is found again by name: the list moved.
    const int me = Current(users);
    // If the session's user is not in the list any more, the level drops to -1, which disables
    // signing and the administrator commands.
    level_ = me >= 0 ? users[static_cast<std::size_t>(me)].level : -1;
}

// Builds a temporary "Users" table with one row per account, shows it through Properties and
// destroys it. Changes made in that table do not reach the stored list.
void CfrCommander::ListUsers() {
    if (level_ < kAdministrator) return;
    std::vector<User> users = ReadUsers();
    IQorObject* object = nullptr;
    if (Failed(K()->CreateObject("Table", "Users", &object, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
        !object)
        return;
    auto* table = static_cast<IQorTable*>(object);
    for (std::size_t i = 0; i < users.size(); ++i) {
        const User& u = users[i];
        std::int32_t row = static_cast<std::int32_t>(i);
        auto text = [&](const char* column, const std::string& value) {
            // SetCell takes the address of the value, and for text the value is itself a pointer,
            // hence the extra variable v. value has to live until the call returns.
            const char* v = value.c_str();
            table->SetCell(nullptr, &row, column, nullptr, &v, CELL_TEXT);
        };
        text("User", u.name);
        text("Name", u.fullName);
        text("Group", u.group);
        text("Level", LevelName(u.level));
        text("Sign File", u.imagePath);
        auto picture = LoadSignatureImage(u.imagePath);
        if (!picture && !u.copyPath.empty()) picture = LoadSignatureImage(u.copyPath);
        if (picture) {
            std::vector<std::uint32_t> pixels;
            const QImage& img = picture->image();
            CellBitmap cell{picture->width(), picture->height(), nullptr};
            pixels.resize(static_cast<std::size_t>(cell.width) * static_cast<std::size_t>(cell.height));
            // Rows are packed without padding: in a picture 100 wide, the point x = 5, y = 2 goes
            // to index 205. QImage::pixel gives 0xAARRGGBB whatever the image's own format.
            for (int y = 0; y < cell.height; ++y)
                for (int x = 0; x < cell.width; ++x)
                    pixels[static_cast<std::size_t>(y) * cell.width + x] = img.pixel(x, y);
            // Taken after the resize, which may move the buffer. pixels belongs to this block, so
            // it is valid for the SetCell call below but not beyond the block.
            cell.pixels = pixels.data();
            table->SetCell(nullptr, &row, "Sign Image", nullptr, &cell, CELL_BITMAP);
        }
    }
    object->Properties(nullptr, 0, nullptr);
    K()->DestroyObject(object);
}

// Signs the active data object for the logged-in user. The row count of its "Sign" table tells how
// many steps are signed already, and the user signs every open step up to their own level. Each
// new row is also sent to the history. Returns kFail before anything is signed when the user, the
// data or the table is missing, or when the user's level is too low.
HResult CfrCommander::Sign() {
    std::vector<User> users = ReadUsers();
    const int me = Current(users);
    // An entry marked damaged cannot sign, even though its name is found in the list.
    if (me < 0 || users[static_cast<std::size_t>(me)].damaged) return kFail;
    const User& u = users[static_cast<std::size_t>(me)];
    IQorObject* data = nullptr;
    if (Failed(K()->GetActiveObject(&data, nullptr, nullptr)) || !data) return kFail;
    IQorObject* signObject = nullptr;
    if (Failed(K()->FindObject("Table", "Sign", &signObject, data, nullptr)) || !signObject) return kFail;
    auto* sign = static_cast<IQorTable*>(signObject);
    std::int32_t rows = 0;
    sign->GetSize(&rows, nullptr);
    // The next open step has the index rows, so the level must be at least that. With one
    // signature present, level 0 is refused and level 1 may go on.
    if (rows < 0 || u.level < rows) return kFail;
    static const char* const reasons[] = {"Prepared", "Viewed", "Approved"};
    auto picture = LoadSignatureImage(u.imagePath);
    if (!picture && !u.copyPath.empty()) picture = LoadSignatureImage(u.copyPath);
    std::vector<std::uint32_t> pixels;
    CellBitmap cell;
    if (picture) {
        cell.width = picture->width();
        cell.height = picture->height();
        pixels.resize(static_cast<std::size_t>(cell.width) * static_cast<std::size_t>(cell.height));
        const QImage& img = picture->image();
        for (int y = 0; y < cell.height; ++y)
            for (int x = 0; x < cell.width; ++x)
                pixels[static_cast<std::size_t>(y) * cell.width + x] = img.pixel(x, y);
        cell.pixels = pixels.data();
    }
    // Read once before the loop, so all rows signed in this call carry the same time, in the table
    // and in the history.
    const std::int32_t now = Now();
    const std::string signedAt = FormatUtcTime(now);
    // Level 2 on an unsigned object adds rows 0, 1 and 2: Prepared, Viewed and Approved. Level 1
    // with one row present adds only Viewed. The limit of 3 is the length of reasons, so a higher
    // level cannot index past it.
    for (std::int32_t b = rows; b < 3 && b <= u.level; ++b) {
        std::int32_t row = b;
        auto text = [&](const char* column, const std::string& value) {
            const char* v = value.c_str();
            sign->SetCell(nullptr, &row, column, nullptr, &v, CELL_TEXT);
        };
        text("User", u.name);
        text("Name", u.fullName);
        std::uint32_t date = static_cast<std::uint32_t>(now);
        sign->SetCell(nullptr, &row, "Date", nullptr, &date, CELL_TIME);
        text("Reason", reasons[b]);
        if (picture) sign->SetCell(nullptr, &row, "Signature", nullptr, &cell, CELL_BITMAP);
        // The signature in the audit trail: who signed, what it means and when, in the chain.
        const char* names[] = {"Signer", "Signer Name", "Meaning", "Signed"};
        const char* values[] = {u.name.c_str(), u.fullName.c_str(), reasons[b], signedAt.c_str()};
        K()->AddHistory(data, nullptr, "Sign", reasons[b],
                        HIST_NO_TABLE | HIST_NO_UNDO | HIST_DB_DATA_NAME | HIST_DB_DATA_FILE, nullptr, names,
                        values, 4);
    }
    InfoBlock* info = nullptr;
    // If QueryInfo fails, only this increment is skipped; the signatures written above stand, and
    // the object is still updated.
    if (Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) ++info->words[0];
    K()->UpdateObject(data, 0, nullptr);
    return kOk;
}

// The window is created once and reused after being closed. Its constructor reads the trail
// itself, so only the later calls need Refresh. The commander keeps ownership, and the returned
// pointer is null when the level is too low.
AuditWindow* CfrCommander::ShowAuditTrail() {
    if (level_ <= kEngineer) return nullptr;
    if (!auditWindow_)
        auditWindow_ = std::make_unique<AuditWindow>(AuditTable::DatabasePath());
    else
        auditWindow_->Refresh();
    auditWindow_->show();
    auditWindow_->raise();
    return auditWindow_.get();
}

// Exceptions stop here instead of passing into the caller. The answer is kOk even if a command was
// refused, cancelled or failed, so the result of Sign or Login is not visible through this path.
HResult CfrCommander::OnCommand(std::int32_t command, const char**) {
    try {
        switch (command) {
        case kCmdLogin:
            Login();
            break;
        case kCmdAddUser:
            AddUser();
            break;
        case kCmdSign:
            Sign();
            break;
        case kCmdDelUser:
            DeleteUser();
            break;
        case kCmdListUsers:
            ListUsers();
            break;
        case kCmdAuditTrail:
            ShowAuditTrail();
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
    }
    return kOk;
}

// Serves two kinds of call: a negative command without cmdUi is the idle cycle, and a command with
// cmdUi asks whether that menu item is enabled. Log-in is left untouched, so it stays available to
// everyone.
HResult CfrCommander::OnUpdateCommand(std::int32_t command, ICmdUi* cmdUi, std::int32_t* state) {
    if (command < 0 && !cmdUi) {
        // The idle cycle: a degraded audit trail is told here, on the main thread.
        IQorObject* table = nullptr;
        if (Succeeded(K()->LookupObject("Table.DataBase", nullptr, nullptr, &table, nullptr, nullptr)) &&
            table)
            if (auto* audit = dynamic_cast<AuditTable*>(static_cast<IQorTable*>(table))) {
                // A notice, not a question: OK only (a Cancel would stop whatever runs).
                const std::string text = audit->DegradedNotice();
                if (!text.empty())
                    ui::PromptService::messageBox(nullptr, text, "Audit trail",
                                                  ui::MB_OK | ui::MB_ICONWARNING);
                // Set again in each idle cycle, each time replacing the previous handler with an
                // equal one. The lambda captures nothing, so it does not depend on the commander
                // still being alive when it is called.
                audit->OnLost([](const std::string& lost) {
                    ui::PromptService::messageBox(nullptr, lost, "Audit trail", ui::MB_OK | ui::MB_ICONERROR);
                });
            }
        return kOk;
    }
    if (command < 0 || !cmdUi || command == kCmdLogin) return kOk;
    // Stays false for command numbers not named below, which are therefore disabled.
    bool enable = false;
    if (command == kCmdSign) {
        IQorObject* data = nullptr;
        if (level_ >= 0 && Succeeded(K()->GetActiveObject(&data, nullptr, nullptr)) && data) {
            IQorObject* sign = nullptr;
            // No "Sign" table means nothing has been signed yet, so any logged-in user may begin.
            if (Failed(K()->LookupObject("Table", "Sign", nullptr, &sign, data, nullptr)) || !sign) {
                enable = true;
            } else {
                std::int32_t rows = 0;
                static_cast<IQorTable*>(sign)->GetSize(&rows, nullptr);
                // The same rule as in Sign: with two signatures present, level 1 finds the item
                // disabled and level 2 finds it enabled.
                enable = level_ >= rows;
            }
        }
    } else if (command == kCmdAddUser || command == kCmdDelUser || command == kCmdListUsers ||
               command == kCmdAuditTrail) {
        enable = level_ > kEngineer;
    }
    cmdUi->Enable(enable);
    if (state) *state = 4;
    return kOk;
}

} // namespace qor::cfr
