/*
 * Converts the user list between records and the flat list of texts that is stored, and checks
 * names and passwords against it. DecodeUsers cuts the texts into groups of ten and unscrambles
 * them by their index in the whole list; EncodeUsers scrambles by the new index, so a list is
 * written back as a whole. No state is kept between calls: the index that FindLogin or FindByName
 * returns holds only for the vector it was given.
 */
#include "users.h"

#include "qor/os/text.h"
#include "qor/users/users_common.h"

namespace qor::cfr {

namespace {
constexpr int kStep = 7;
// With 1000 added, codes run from 1000 to 1255, so each takes exactly four digits and needs no
// separator.
constexpr int kOffset = 1000;
// Seven texts are in use and three are spare. Another number would shift the start of each stored
// record after the first.
constexpr std::size_t kFields = 10;

bool LetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
// An empty text passes; CheckNewUser tests the length first.
bool LettersAndDigits(const std::string& s) {
    for (char c : s)
        if (!LetterOrDigit(c)) return false;
    return true;
}
} // namespace

const char* LevelName(int level) {
    static const char* const names[] = {"Operator", "Engineer", "Administrator", "Root"};
    // The mask keeps the index within the four names by wrapping, so 5 gives Engineer.
    return names[level & 3];
}

std::string Scramble(const std::string& text, std::size_t position) {
    std::string out;
    out.reserve(text.size() * 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Example: "Ab" at position 10 gives 65 + 10 = 75 and 98 + 10 + 7 = 115, stored as
        // "10751115".
        const std::size_t v = (static_cast<unsigned char>(text[i]) + position + kStep * i) % 256 +
                              static_cast<std::size_t>(kOffset);
        out += std::to_string(v);
    }
    return out;
}

std::optional<std::string> Unscramble(const std::string& text, std::size_t position) {
    if (text.size() % 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size() / 4; ++i) {
        long v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char d = text[i * 4 + k];
            if (d < '0' || d > '9') return std::nullopt;
            v = v * 10 + (d - '0');
        }
        // The mask brings a negative difference back into a byte: "1005" at position 10 gives 5 -
        // 10 = -5, which becomes 251.
        const long code =
            (v - kOffset - static_cast<long>(position % 256) - static_cast<long>(kStep * i % 256)) & 0xFF;
        out += static_cast<char>(code);
    }
    return out;
}

std::vector<User> DecodeUsers(const std::vector<std::string>& stored) {
    std::vector<User> users;
    const std::size_t count = stored.size() / kFields; // a partial tail is no user
    users.reserve(count);
    for (std::size_t u = 0; u < count; ++u) {
        // The third user (u = 2) starts at text 20, so the group is text 23 and is unscrambled
        // with position 23.
        const std::size_t k = u * kFields;
        User user;
        // A field that does not decode stays empty and marks the record, but the remaining fields
        // are still read.
        auto field = [&](std::size_t offset, std::string* out) {
            auto text = Unscramble(stored[k + offset], k + offset);
            if (!text)
                user.damaged = true;
            else
                *out = *text;
        };
        field(0, &user.name);
        const std::string& pw = stored[k + 1];
        // A hash is stored as it is, without scrambling; its form alone tells it from a legacy
        // text.
        if (users::IsPasswordHash(pw)) {
            user.password = pw;
        } else {
            field(1, &user.password);
            user.legacyPassword = true;
        }
        field(2, &user.fullName);
        field(3, &user.group);
        std::string level;
        field(4, &level);
        // Only the four known levels count; anything else is the lowest.
        auto n = os::ParseInt(level);
        user.level = (n && *n >= kOperator && *n <= kRoot) ? static_cast<int>(*n) : kOperator;
        field(5, &user.imagePath);
        field(6, &user.copyPath);
        // An empty stored text decodes without error, so a missing name has to be caught here.
        if (user.name.empty()) user.damaged = true;
        users.push_back(std::move(user));
    }
    return users;
}

std::vector<std::string> EncodeUsers(const std::vector<User>& users) {
    std::vector<std::string> out;
    out.reserve(users.size() * kFields);
    for (const User& user : users) {
        // Taken from the output, not from the old list: when the first user is deleted, the one at
        // 10 is scrambled anew for 0.
        const std::size_t k = out.size();
        out.push_back(Scramble(user.name, k));
        out.push_back(user.legacyPassword ? Scramble(user.password, k + 1) : user.password);
        out.push_back(Scramble(user.fullName, k + 2));
        out.push_back(Scramble(user.group, k + 3));
        out.push_back(Scramble(std::to_string(user.level), k + 4));
        out.push_back(Scramble(user.imagePath, k + 5));
        out.push_back(Scramble(user.copyPath, k + 6));
        // Fills the three spare texts with empty strings and keeps the size a multiple of ten, on
        // which the next k depends.
        out.resize(k + kFields);
    }
    return out;
}

int CheckNewUser(const std::vector<User>& users, const std::string& name, const std::string& password,
                 const std::string& confirm) {
    if (name.size() < 3 || name.size() > 32) return 105;
    if (!LettersAndDigits(name)) return 107;
    if (password.size() < 3 || password.size() > 32) return 101;
    if (!LettersAndDigits(password)) return 102;
    if (confirm != password) return 103;
    // Case is ignored here though FindLogin respects it: with "Ann" in the list, "ann" can be
    // neither added nor used to log in as her.
    for (const User& u : users)
        if (os::IEquals(u.name, name)) return 100;
    return 0;
}

int FindLogin(const std::vector<User>& users, const std::string& name, const std::string& password,
              bool* rehash) {
    for (std::size_t i = 0; i < users.size(); ++i) {
        const User& u = users[i];
        // A wrong password does not end the search, so a later record of the same name is tried
        // too.
        if (u.damaged || u.name != name) continue;
        const bool ok = u.legacyPassword ? (!u.password.empty() && u.password == password)
                                         : users::VerifyPassword(password, u.password);
        if (ok) {
            // Written only on success, so the caller has to set it to false beforehand.
            if (rehash) *rehash = u.legacyPassword;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Returns the first match and, unlike FindLogin, does not skip damaged records.
int FindByName(const std::vector<User>& users, const std::string& name) {
    for (std::size_t i = 0; i < users.size(); ++i)
        if (users[i].name == name) return static_cast<int>(i);
    return -1;
}

} // namespace qor::cfr
