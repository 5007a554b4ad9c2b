#pragma once
// QorProfiler: named copies of the program's settings file per user ("profiles"), the log-in
// that picks one at start-up, and the motor positions that travel with a profile.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor/sdk/object_base.h"

namespace qor::profiler {

enum : std::uint32_t {
    PROFILE_LOAD_AT_STARTUP = 0x01,
    PROFILE_INCLUDE_SETUP = 0x02,
    PROFILE_SAVE_ON_EXIT = 0x04,
    PROFILE_ALLOW_RESTART = 0x08,
    PROFILE_NOT_LOGGED_IN = 0x10,
    PROFILE_LOAD_ON_RESTART = 0x20,
};

// The module's mode word and the log-in of this run.
std::uint32_t& Mode();
std::string& RunProfile();
std::string& RunUser();

inline constexpr const char* kSection = "Profiler.Commander";

// The program's root folder (ending without a separator) and application name.
std::string Root();
std::string ApplicationName();

// "<root>/Profiles/<escaped user>/<escaped profile>.in<letter>"; nullopt when a name cannot
// name a file ("", ".", "..").
std::optional<std::string> ProfilePath(const std::string& user, const std::string& profile,
                                       char letter = 'i');
std::optional<std::string> UserFolder(const std::string& user);
// Profile names of a user with that extension letter, unescaped and cut at their first '.'.
std::vector<std::string> ListProfiles(const std::string& user, char letter);
// Load copies the profile over the settings file, save the other way round (no-op while
// nobody is logged in, for an empty name, or when saving is off).
void CopyProfile(const std::string& profile, bool save, const std::string& user);
// Moves a profile to the bin (".inb") or back; the file is copied over and the source removed.
void MoveProfile(const std::string& user, const std::string& profile, bool toBin);

// Stored passwords and levels ("QorSimple.ini", section "Profiler.Commander").
bool PasswordMatches(const std::string& user, const std::string& typed);
void SetPassword(const std::string& user, const std::string& password);
// The level index (0 Administrator, 1 Operator, 2 Guest); a user without a level key is a
// Guest. The kernel's level number of an index: 10, 8, 0.
int ReadLevel(const std::string& user);
void WriteLevel(const std::string& user, int index);
std::int32_t LevelNumber(int index);

void ReadState(std::string* name, std::string* user);
void WriteState(const std::string& name, const std::string& user);

// The start-up log-in (QorInit).
HResult StartUp(IHostKernel* kernel);

class ProfilerCommander final : public sdk::CommanderBase {
public:
    ProfilerCommander();
    HResult Init() override;
    HResult Terminate() override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    std::string name_, user_;
    std::vector<std::string> axes_;
    std::vector<double> values_;

private:
    void Track();
    IQorObject* spectrometer_ = nullptr;
    bool findSpectrometer_ = true;
    bool restorePending_ = true;
    std::int32_t lastChange_ = -1;
    std::uint32_t nextCheck_ = 0;
};

// The dialogs (dialogs.cpp): the log-in answers true with the typed user and profile.
bool RunLoginDialog(std::string* user, std::string* profile);
void RunSetupDialog(ProfilerCommander* commander);

} // namespace qor::profiler
