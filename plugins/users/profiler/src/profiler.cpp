// QorProfiler: profiles, the start-up log-in and the motor tracking.

#include "profiler.h"

#include <algorithm>
#include <filesystem>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/users/users_common.h"

namespace qor::profiler {

namespace fs = std::filesystem;

namespace {

IHostKernel* K() {
    return sdk::Kernel();
}

// Tells an absent key from an empty entry by a start value: if the read leaves it in place, the
// key counts as missing. The result is then empty with *present false, while a stored empty text
// gives true.
std::string ReadText(const std::string& key, std::uint32_t flags, bool* present = nullptr) {
    static const std::string kMissing = "\x01missing";
    std::string value = kMissing;
    K()->ReadIni(nullptr, key.c_str(), &value, PARAM_STRING | flags, 1, nullptr, kSection);
    if (present) *present = value != kMissing;
    return value == kMissing ? std::string() : value;
}

void WriteText(const std::string& key, std::string value, std::uint32_t flags) {
    K()->WriteIni(nullptr, key.c_str(), &value, PARAM_STRING | flags, 1, nullptr, kSection);
}

// A user's key in "QorSimple.ini": the name escaped, so no text of it changes the key.
std::optional<std::string> UserKey(const char* what, const std::string& user) {
    // For user "ann" and what "Level" the key reads "Level[ann]". A name that cannot be escaped
    // gives no key: no password matches, nothing is written and the level reads as 2.
    auto escaped = users::EscapeName(user);
    if (!escaped) return std::nullopt;
    return std::string(what) + "[" + *escaped + "]";
}

bool CopyFileOver(const std::string& from, const std::string& to) {
    // The source is read whole before the target is touched. Both os calls test true on failure,
    // so true from here means the target holds the copy.
    std::string bytes;
    if (os::ReadWholeFile(from, bytes)) return false; // a missing source leaves the target
    return !os::WriteFileAtomic(to, bytes);
}

} // namespace

// Made at first use and shared by StartUp, the commander and CopyProfile; the reference lets the
// ini calls read and write the word in place.
std::uint32_t& Mode() {
    static std::uint32_t mode = 0;
    return mode;
}
std::string& RunProfile() {
    static std::string name;
    return name;
}
std::string& RunUser() {
    static std::string name;
    return name;
}

std::string Root() {
    const char* text = nullptr;
    std::string root;
    if (K() && Succeeded(K()->GetStatus(STATUS_MODE, nullptr, nullptr, &text)) && text) root = text;
    root = os::NativePath(root);
    // Stops at one character, so a root that is a lone separator stays; "/opt/app//" ends as
    // "/opt/app".
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    return root;
}

// StartUp compares this name with the main program's and CopyProfile builds the settings file name
// from it. It is empty without a kernel or when the status query fails.
std::string ApplicationName() {
    const char* text = nullptr;
    if (K() && Succeeded(K()->GetStatus(STATUS_USER_LEVEL, nullptr, nullptr, &text)) && text) return text;
    return {};
}

std::optional<std::string> UserFolder(const std::string& user) {
    auto escaped = users::EscapeName(user);
    if (!escaped) return std::nullopt;
    return os::JoinPath(os::JoinPath(Root(), "Profiles"), *escaped);
}

std::optional<std::string> ProfilePath(const std::string& user, const std::string& profile, char letter) {
    auto folder = UserFolder(user);
    // User and profile are escaped separately, so a separator typed into a name opens no other
    // folder: "a-b" of "ann" lies in "Profiles/ann/a%045b.ini".
    auto name = users::EscapeName(profile);
    if (!folder || !name) return std::nullopt;
    return os::JoinPath(*folder, *name + ".in" + letter);
}

std::vector<std::string> ListProfiles(const std::string& user, char letter) {
    std::vector<std::string> names;
    auto folder = UserFolder(user);
    if (!folder) return names;
    const std::string ext = std::string(".in") + letter;
    // With the error code a user without a folder gets an empty list instead of an exception, and
    // an error on the way ends the loop with the names found so far.
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // A file called just ".ini" has no name before its extension and is passed over.
        if (file.size() <= ext.size() || !os::IEndsWith(file, ext)) continue;
        std::string name = users::UnescapeName(file.substr(0, file.size() - ext.size()));
        // "x.y.ini" is listed as "x"; since "x.z.ini" would give the same name, the check below
        // keeps duplicates out.
        name = name.substr(0, name.find('.'));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), os::ILess());
    return names;
}

void CopyProfile(const std::string& profile, bool save, const std::string& user) {
    if ((Mode() & PROFILE_NOT_LOGGED_IN) || profile.empty()) return;
    if (save && !(Mode() & PROFILE_SAVE_ON_EXIT)) return;
    auto path = ProfilePath(user, profile, 'i');
    if (!path) return;
    const std::string settings = os::JoinPath(Root(), ApplicationName() + ".ini");
    os::profile::Flush(); // what the program wrote is on disk before the file is copied
    if (save) {
        // A failure to make the folder is not reported; the copy that follows then has nowhere to
        // write.
        std::error_code ec;
        fs::create_directories(fs::path(*path).parent_path(), ec);
        CopyFileOver(settings, *path);
    } else if (CopyFileOver(*path, settings)) {
        os::profile::DropCache(); // every reader sees the profile from now on
    }
}

void MoveProfile(const std::string& user, const std::string& profile, bool toBin) {
    auto from = ProfilePath(user, profile, toBin ? 'i' : 'b');
    auto to = ProfilePath(user, profile, toBin ? 'b' : 'i');
    if (!from || !to) return;
    // The source goes away after a successful copy, so a failed write leaves the profile where it
    // was. A file of the same name at the target is replaced.
    if (CopyFileOver(*from, *to)) os::RemoveFile(*from);
}

bool PasswordMatches(const std::string& user, const std::string& typed) {
    auto key = UserKey("Password", user);
    if (!key) return false;
    bool present = false;
    const std::string stored = ReadText(*key, PARAM_SIMPLE_INI, &present);
    // A user without a stored password gets in with an empty one, and without a level key ends up
    // as a guest.
    if (!present) return typed.empty();
    if (users::IsPasswordHash(stored)) return users::VerifyPassword(typed, stored);
    // A password an older version stored as it was typed: accepted once, then kept as a hash.
    if (stored != typed) return false;
    SetPassword(user, typed);
    return true;
}

void SetPassword(const std::string& user, const std::string& password) {
    auto key = UserKey("Password", user);
    if (!key) return;
    const std::string hash = users::HashPassword(password);
    // An empty hash is not stored, which leaves the previous password in force.
    if (!hash.empty()) WriteText(*key, hash, PARAM_SIMPLE_INI);
}

int ReadLevel(const std::string& user) {
    auto key = UserKey("Level", user);
    std::int32_t level = 2; // no key: a guest
    if (key)
        K()->ReadIni(nullptr, key->c_str(), &level, PARAM_INT32 | PARAM_SIMPLE_INI, 1, nullptr, kSection);
    // A number outside the list, such as 99, counts as 2 and not as the nearest level.
    return level >= 0 && level <= 2 ? level : 2;
}

void WriteLevel(const std::string& user, int index) {
    auto key = UserKey("Level", user);
    if (!key) return;
    std::int32_t level = index;
    K()->WriteIni(nullptr, key->c_str(), &level, PARAM_INT32 | PARAM_SIMPLE_INI, 1, nullptr, kSection);
}

std::int32_t LevelNumber(int index) {
    return index == 0 ? 10 : index == 1 ? 8 : 0;
}

// Name and user keep the caller's values when their keys are absent. The mode word goes into the
// shared variable, so a call here also replaces the mode of the running module.
void ReadState(std::string* name, std::string* user) {
    bool present = false;
    std::string n = ReadText("Name", PARAM_STATUS_INI, &present);
    if (present) *name = n;
    std::string u = ReadText("User", PARAM_STATUS_INI, &present);
    if (present) *user = u;
    K()->ReadIni(nullptr, "Mode", &Mode(), PARAM_UINT32 | PARAM_STATUS_INI, 1, nullptr, kSection);
}

void WriteState(const std::string& name, const std::string& user) {
    WriteText("Name", name, PARAM_STATUS_INI);
    WriteText("User", user, PARAM_STATUS_INI);
}

static void WriteMode() {
    K()->WriteIni(nullptr, "Mode", &Mode(), PARAM_UINT32 | PARAM_STATUS_INI, 1, nullptr, kSection);
}

HResult StartUp(IHostKernel* kernel) {
    sdk::SetKernel(kernel);
    // In another program the module fails before it reads or writes the status file, so the stored
    // mode stays as it was for the main program's next start.
    if (!os::IEquals(ApplicationName(), "QorVeltrix")) {
        Mode() = PROFILE_NOT_LOGGED_IN;
        return kFail;
    }
    std::string name, user;
    ReadState(&name, &user);
    // The flag may have been stored by a run whose log-in was skipped. It has to go before
    // CopyProfile, which does nothing while it is set.
    Mode() &= ~PROFILE_NOT_LOGGED_IN;
    // A pending restart goes before the log-in: the stored profile is loaded without asking. Its
    // flag is cleared here and written back below, so the following start asks again if the log-in
    // is on.
    if (Mode() & PROFILE_LOAD_ON_RESTART) {
        CopyProfile(name, false, user);
        Mode() &= ~PROFILE_LOAD_ON_RESTART;
        RunProfile() = name;
        RunUser() = user;
    } else if (Mode() & PROFILE_LOAD_AT_STARTUP) {
        std::string typedUser = user, profile = name;
        if (RunLoginDialog(&typedUser, &profile)) {
            WriteState(profile, typedUser);
            CopyProfile(profile, false, typedUser);
            RunProfile() = profile;
            RunUser() = typedUser;
            const std::int32_t number = LevelNumber(ReadLevel(typedUser));
            kernel->SetUserInfo(typedUser.c_str(), nullptr, &number, 0);
        } else {
            // Without a log-in the run goes on as "Guest" with number 8, not the 0 of a guest
            // user. The flag then keeps CopyProfile and Track from doing anything.
            const std::int32_t number = 8;
            kernel->SetUserInfo("Guest", nullptr, &number, 0);
            Mode() |= PROFILE_NOT_LOGGED_IN;
        }
    }
    WriteMode();
    return kOk;
}

ProfilerCommander::ProfilerCommander() {
    // Of the present mode the log-in result alone is kept, 0x10, and 0x0F is set beside it. Init
    // then reads the stored mode into the same word.
    Mode() = (Mode() & PROFILE_NOT_LOGGED_IN) | PROFILE_LOAD_AT_STARTUP | PROFILE_INCLUDE_SETUP |
             PROFILE_SAVE_ON_EXIT | PROFILE_ALLOW_RESTART;
}

HResult ProfilerCommander::Init() {
    ReadState(&name_, &user_);
    // These come from the settings file, over which StartUp has already copied the profile; that
    // is how the motor positions of a profile arrive here.
    K()->ReadIni(this, "Axes", &axes_, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
    K()->ReadIni(this, "Values", &values_, PARAM_DOUBLE | PARAM_ARRAY, 1, nullptr, nullptr);
    return kOk;
}

HResult ProfilerCommander::Terminate() {
    try {
        WriteState(name_, user_);
        WriteMode();
        K()->WriteIni(this, "Axes", &axes_, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
        K()->WriteIni(this, "Values", &values_, PARAM_DOUBLE | PARAM_ARRAY, 1, nullptr, nullptr);
        // Comes last because the motor lists must be in the settings before these are copied. The
        // target is the profile this run logged in with, not name_ and user_, which may already
        // name the one for the next start.
        CopyProfile(RunProfile(), true, RunUser());
    } catch (const std::exception&) {
    }
    return kOk;
}

HResult ProfilerCommander::OnCommand(std::int32_t, const char**) {
    try {
        RunSetupDialog(this);
    } catch (const std::exception&) {
    }
    return kOk;
}

HResult ProfilerCommander::OnUpdateCommand(std::int32_t, ICmdUi* ui, std::int32_t*) {
    // Calls with a ui ask about a command's state and need nothing; the idle calls without one
    // drive the tracking.
    if (ui) return kOk;
    try {
        Track();
    } catch (const std::exception&) {
    }
    return kOk;
}

// Runs in phases over many idle calls. While restorePending_ is set, stored positions are
// restored; the first accepted check builds the motor list anew and ends that phase; later
// accepted checks store the current positions in values_, which Terminate writes.
void ProfilerCommander::Track() {
    if (!(Mode() & PROFILE_INCLUDE_SETUP) || (Mode() & PROFILE_NOT_LOGGED_IN)) return;
    // The lookup is made once. If it fails, the pointer stays null and tracking is off for the
    // rest of the run.
    if (findSpectrometer_) {
        findSpectrometer_ = false;
        if (Failed(K()->FindObject("Spectrometer", nullptr, &spectrometer_, nullptr, nullptr)))
            spectrometer_ = nullptr;
    }
    if (!spectrometer_) return;
    // The position of a motor as it is compared and stored: its index for a motor positioned
    // by index, else its raw position.
    auto position = [](const std::string& motor, double* value, bool* indexed) {
        IQorObject* controller = nullptr;
        std::int32_t motorIndex = -1, index = 0;
        double raw = 0;
        if (Failed(K()->GetMotorPosition(motor.c_str(), &raw, nullptr, &index, 0, nullptr, &controller,
                                         &motorIndex, nullptr, 0, nullptr)))
            return false;
        // Stays 0 without a controller, so such a motor is handled by its raw position.
        std::int32_t byIndex = 0;
        if (controller)
            static_cast<IQorController*>(controller)
                ->GetInfo(motorIndex, nullptr, nullptr, nullptr, nullptr, 0,
                          reinterpret_cast<Word>(&byIndex));
        *indexed = byIndex != 0;
        *value = *indexed ? index : raw;
        return true;
    };
    if (restorePending_) {
        // The two lists are read from separate keys and may differ in length; the surplus of the
        // longer one is ignored.
        const std::size_t n = std::min(axes_.size(), values_.size());
        for (std::size_t i = 0; i < n; ++i) {
            double now = 0;
            bool indexed = false;
            if (!position(axes_[i], &now, &indexed)) continue;
            // A motor already in place gets no move. With 510 stored and 480 read it is sent to
            // 510; an indexed motor is compared and sent by index. One that could not be read is
            // tried again on the next call while restoring lasts.
            if (now != values_[i])
                Unheeded(K(),
                         K()->MoveMotor(axes_[i].c_str(), values_[i], nullptr,
                                        indexed ? MOVE_KIND_INDEX : MOVE_KIND_STEP, 0),
                         "a restored position, told by the kernel");
        }
    }
    std::int32_t changes = 0;
    K()->GetStatus(STATUS_CHANGE_COUNT, &changes, nullptr, nullptr);
    const std::uint32_t now = os::GetTickCount();
    // A check needs both a new change count and ten seconds since the last accepted one. After a
    // check at 20000 ms, a change seen at 29000 waits and is taken up at 30000, because
    // lastChange_ is not updated on the early return.
    if (os::TickBefore(now, nextCheck_) || changes == lastChange_) return;
    lastChange_ = changes;
    nextCheck_ = now + 10000;
    if (restorePending_) {
        axes_.clear();
        auto* spectrometer = static_cast<IQorSpectrometer*>(spectrometer_);
        for (std::int32_t i = 0; i < 256; ++i) {
            const char* name = nullptr;
            if (Failed(spectrometer->GetMotorName(i, &name, nullptr)) || !name) break;
            // Compared without regard to case, so "y" is left out as well. These motors are
            // neither stored nor moved by a profile.
            static const char* const kSkipped[] = {"Z", "Piezo", "X", "Y"};
            if (std::any_of(std::begin(kSkipped), std::end(kSkipped),
                            [&](const char* s) { return os::IEquals(name, s); }))
                continue;
            axes_.push_back(name);
        }
        // Keeps both lists the same length; added entries hold 0 until a later check stores a
        // position.
        values_.resize(axes_.size(), 0.0);
        restorePending_ = false;
        return;
    }
    for (std::size_t i = 0; i < axes_.size() && i < values_.size(); ++i) {
        double value = 0;
        bool indexed = false;
        // A motor that cannot be read keeps its last stored position.
        if (position(axes_[i], &value, &indexed)) values_[i] = value;
    }
}

} // namespace qor::profiler
