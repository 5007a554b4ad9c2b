// The log-in and setup dialogs of QorProfiler.

#include <QLineEdit>
#include <utility>
#include <vector>

#include "profiler.h"
#include "profiler_ids.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/picture.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::profiler {

namespace {

IHostKernel* DialogsK() {
    return sdk::Kernel();
}

void Mask(ui::Dialog& d, int id) {
    if (auto* e = qobject_cast<QLineEdit*>(d.GetDlgItem(id))) e->setEchoMode(QLineEdit::Password);
}

void Fill(QWidget* combo, const std::vector<std::string>& names) {
    ui::ResetContent(combo);
    for (const std::string& n : names)
        ui::AddItem(combo, n);
}

// Asks about the user of the running session, not the one typed into the dialog. LevelNumber turns
// index 0 of the level list into the kernel's own number.
bool SessionIsAdministrator() {
    std::int32_t level = 0;
    DialogsK()->GetUserInfo(nullptr, nullptr, &level, 0);
    return level == LevelNumber(0);
}

// A dialog checks the typed password at every change of its fields; a salted hash costs tens
// of milliseconds, so the answer for the same user and text is kept while the dialog is open.
class PasswordCheck {
public:
    // Remembers just the last pair. Without valid_, an empty user with an empty password would
    // equal the initial strings and get false without being checked.
    bool Matches(const std::string& user, const std::string& typed) {
        if (valid_ && user == user_ && typed == typed_) return result_;
        result_ = PasswordMatches(user, typed);
        user_ = user;
        typed_ = typed;
        valid_ = true;
        return result_;
    }

private:
    bool valid_ = false, result_ = false;
    std::string user_, typed_;
};

// The caller sets user and profile before DoModal and reads them after IDOK, which OnOK gives only
// for a matching password.
class LoginDialog final : public ui::Dialog {
public:
    LoginDialog() : Dialog(sdk::ThisModule(), kLoginDialog) {}
    std::string user, password, profile;

protected:
    bool OnInitDialog() override {
        Mask(*this, kIdPassword);
        DialogsK()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "ProfilerLogin");
        const bool r = Dialog::OnInitDialog();
        // Reads the log-in control, so it has to follow the base call that sets up the controls.
        Refill();
        return r;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(kIdLogin, user);
        dx.Text(kIdPassword, password);
        dx.CBString(kIdName, profile);
    }
    bool OnCommand(int id, int code) override {
        if (code == ui::EN_CHANGE && id == kIdLogin) Refill();
        // A new user name needs a new check too, as the same typed password may not fit that user.
        if (code == ui::EN_CHANGE && (id == kIdLogin || id == kIdPassword)) Enable();
        return Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        if (!UpdateData(true)) return;
        // The fields have just been read from the controls. If Enable checked this same pair last,
        // the answer comes from the cache without another hash.
        if (!checked_.Matches(user, password)) return; // "Load" stays off for a wrong password
        DialogsK()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "ProfilerLogin");
        EndDialog(ui::IDOK);
    }

private:
    void Refill() { Fill(GetDlgItem(kIdName), ListProfiles(ui::GetDlgItemText(window(), kIdLogin), 'i')); }
    PasswordCheck checked_;
    void Enable() {
        // Works on the controls' texts, because the fields are stale until UpdateData runs.
        const bool ok = checked_.Matches(ui::GetDlgItemText(window(), kIdLogin),
                                         ui::GetDlgItemText(window(), kIdPassword));
        for (int id : std::initializer_list<int>{kIdNameLabel, kIdName, ui::IDOK})
            ui::EnableWindow(GetDlgItem(id), ok);
    }
};

// Edits a user's profiles, level and start-up options. Moves to and from the bin change only the
// lists and are noted in moves; Close carries them out, so Cancel leaves the stored profiles
// untouched. Password, level and mode are handed to RunSetupDialog, which stores them.
class SetupDialog final : public ui::Dialog {
public:
    SetupDialog() : Dialog(sdk::ThisModule(), kSetupDialog) {}
    std::string user, password, newPassword, profile;
    bool changePassword = false;
    int level = 0;
    std::uint32_t mode = 0;
    std::vector<std::pair<std::string, bool>> moves; // (profile, to the bin), in order

protected:
    bool OnInitDialog() override {
        Mask(*this, kIdPassword);
        Mask(*this, kIdNewPassword);
        DialogsK()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "ProfilerSetup");
        // Read ahead of the base call so that the level is there when the controls are first
        // filled.
        level = ReadLevel(user);
        const bool r = Dialog::OnInitDialog();
        ui::LoadDialogPictures(*this, sdk::ThisModule());
        Refill();
        // Comes after Refill, since the bin buttons depend on what the lists hold and have
        // selected.
        Enable();
        return r;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(kIdLogin, user);
        dx.Text(kIdPassword, password);
        dx.Text(kIdNewPassword, newPassword);
        dx.Check(kIdChangePassword, changePassword);
        dx.CBIndex(kIdLevel, level);
        dx.CBString(kIdName, profile);
        static const int boxes[] = {kIdLoadAtStartup, kIdIncludeSetup, kIdSaveOnExit, kIdAllowRestart};
        // Box i stands for bit i of mode. A mode of 5 (binary 101) ticks boxes 0 and 2; unticking
        // box 2 gives 5 & ~4 = 1. Bits above the fourth pass through unchanged.
        for (int i = 0; i < 4; ++i) {
            bool on = (mode >> i) & 1u;
            dx.Check(boxes[i], on);
            if (dx.saving()) mode = on ? (mode | (1u << i)) : (mode & ~(1u << i));
        }
    }
    bool OnCommand(int id, int code) override {
        if (code == ui::EN_CHANGE && id == kIdLogin) {
            const std::string typed = ui::GetDlgItemText(window(), kIdLogin);
            // The level list follows the typed user, so that a later OK doesn't carry the previous
            // user's level over.
            ui::SetCurSel(GetDlgItem(kIdLevel), ReadLevel(typed));
            Refill();
        }
        if (code == ui::BN_CLICKED && id == kIdToBin) {
            Move(true);
            return true;
        }
        if (code == ui::BN_CLICKED && id == kIdFromBin) {
            Move(false);
            return true;
        }
        if (code == ui::BN_CLICKED && id == kIdLoad) {
            Close(true);
            return true;
        }
        if (code == ui::BN_CLICKED && id == kIdHelp) {
            DialogsK()->ShowHelp(0, "Profiles", 0, 0);
            return true;
        }
        const bool handled = Dialog::OnCommand(id, code);
        // Runs after the base class has handled the change. OK and Cancel are left out because the
        // dialog may have ended by then.
        if (id != ui::IDOK && id != ui::IDCANCEL) Enable();
        return handled;
    }
    void OnOK() override { Close(false); }

private:
    bool Matches() {
        return checked_.Matches(ui::GetDlgItemText(window(), kIdLogin),
                                ui::GetDlgItemText(window(), kIdPassword));
    }
    PasswordCheck checked_;
    void Refill() {
        const std::string typed = ui::GetDlgItemText(window(), kIdLogin);
        Fill(GetDlgItem(kIdName), ListProfiles(typed, 'i'));
        Fill(GetDlgItem(kIdBin), ListProfiles(typed, 'b'));
        DialogsK()->SetButtonImage(ui::toHandle(window()), kIdToBin, sdk::ThisModule(), 0, "Down");
        DialogsK()->SetButtonImage(ui::toHandle(window()), kIdFromBin, sdk::ThisModule(), 0, "Up");
        // Noted moves refer to the lists just replaced. Close applies them under the user typed
        // last, so keeping them would move another user's profiles.
        moves.clear();
    }
    void Enable() {
        // First everything gets the password's answer, then single controls are narrowed down;
        // with a wrong password they all stay off.
        const bool ok = Matches();
        for (int id : std::initializer_list<int>{kIdNewPassword, kIdChangePassword, kIdLevel, kIdName, kIdBin,
                                                 kIdToBin, kIdFromBin, kIdLoadAtStartup, kIdIncludeSetup,
                                                 kIdSaveOnExit, kIdAllowRestart, kIdLoad, ui::IDOK})
            ui::EnableWindow(GetDlgItem(id), ok);
        if (!ok) return;
        ui::EnableWindow(GetDlgItem(kIdNewPassword),
                         ui::IsDlgButtonChecked(window(), kIdChangePassword) != 0);
        // Levels are given by an administrator's session only.
        ui::EnableWindow(GetDlgItem(kIdLevel), SessionIsAdministrator());
        QWidget* name = GetDlgItem(kIdName);
        // A name typed by hand is enough here, while the way back needs a selected entry in the
        // bin.
        ui::EnableWindow(GetDlgItem(kIdToBin), !ui::GetWindowText(name).empty() || ui::GetCurSel(name) >= 0);
        ui::EnableWindow(GetDlgItem(kIdFromBin), ui::GetCurSel(GetDlgItem(kIdBin)) >= 0);
    }
    // Shifts one profile between the two lists and notes the step. A profile binned and then taken
    // back leaves two entries, (p, true) and (p, false), which end in the right place only when
    // replayed in order.
    void Move(bool toBin) {
        if (!Matches()) return;
        QWidget* names = GetDlgItem(kIdName);
        QWidget* bin = GetDlgItem(kIdBin);
        if (toBin) {
            std::string p = ui::GetWindowText(names);
            if (p.empty()) return;
            const int at = ui::FindStringExact(names, p);
            if (at >= 0) {
                // Takes the list's own spelling, which is the one the noted move should carry.
                p = ui::GetItemText(names, at);
                ui::DeleteItem(names, at);
            }
            // An entry already in the bin is selected again and not added twice.
            int in = ui::FindStringExact(bin, p);
            if (in < 0) in = ui::AddItem(bin, p);
            moves.emplace_back(p, true);
            ui::SetCurSel(bin, in);
            // Otherwise the binned profile would still stand in the name box and be read as the
            // chosen one on OK.
            ui::SetWindowText(names, "");
        } else {
            const int sel = ui::GetCurSel(bin);
            if (sel < 0) return;
            const std::string p = ui::GetItemText(bin, sel);
            ui::DeleteItem(bin, sel);
            if (ui::FindStringExact(names, p) < 0) ui::AddItem(names, p);
            moves.emplace_back(p, false);
            ui::SetWindowText(names, p);
        }
        Enable();
    }
    void Close(bool load) {
        if (!Matches()) return; // nothing is taken over without the user's password
        if (!UpdateData(true)) return;
        // Follows UpdateData, because user must hold the name now in the control.
        for (const auto& [p, toBin] : moves)
            MoveProfile(user, p, toBin);
        // Set after the exchange, which rewrites the low four bits of mode.
        if (load) mode |= PROFILE_LOAD_ON_RESTART;
        DialogsK()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "ProfilerSetup");
        EndDialog(ui::IDOK);
    }
};

} // namespace

// Both pointers must be valid: they give the starting values and receive the answer. On Cancel
// they keep what they held.
bool RunLoginDialog(std::string* user, std::string* profile) {
    LoginDialog d;
    d.user = *user;
    d.profile = *profile;
    if (d.DoModal() != ui::IDOK) return false;
    *user = d.user;
    *profile = d.profile;
    return true;
}

// Takes over the dialog's result step by step: commander, password, level, session user, mode and
// stored state. Cancel changes none of them.
void RunSetupDialog(ProfilerCommander* c) {
    SetupDialog d;
    d.user = c->user_;
    d.profile = c->name_;
    d.mode = Mode();
    if (d.DoModal() != ui::IDOK) return;
    c->name_ = d.profile;
    c->user_ = d.user;
    if (d.changePassword) SetPassword(d.user, d.newPassword);
    int level = ReadLevel(d.user);
    // The level box is read even when it is disabled, so the right to set a level is tested again
    // here. This has to come before SetUserInfo, after which the session would be that of the user
    // just chosen. The range check also drops -1, a list without a selection.
    if (SessionIsAdministrator() && d.level >= 0 && d.level <= 2) {
        level = d.level;
        WriteLevel(d.user, level);
    }
    const std::int32_t number = LevelNumber(level);
    DialogsK()->SetUserInfo(d.user.c_str(), nullptr, &number, 0);
    Mode() = d.mode;
    WriteState(d.profile, d.user);
    // A restart needs both the permission and the load request. Mode is written to the status file
    // first, so that it is on record before the restart is asked for.
    if ((Mode() & PROFILE_ALLOW_RESTART) && (Mode() & PROFILE_LOAD_ON_RESTART)) {
        DialogsK()->WriteIni(nullptr, "Mode", &Mode(), PARAM_UINT32 | PARAM_STATUS_INI, 1, nullptr, kSection);
        DialogsK()->SetStatus(STATUS_RESTART, 1, 0, 0);
    }
}

} // namespace qor::profiler
