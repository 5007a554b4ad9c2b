#pragma once
// The user list of the electronic-records plug-in: ten texts per user, stored scrambled in
// "QorSimple.ini", except the password, which is kept only as a salted hash.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::cfr {

enum CfrUserLevel : int { kOperator = 0, kEngineer = 1, kAdministrator = 2, kRoot = 3 };
const char* LevelName(int level);

struct User {
    std::string name, password, fullName, group;
    int level = kOperator;
    std::string imagePath, copyPath;
    bool damaged = false;        // a field did not decode: the record cannot log in
    bool legacyPassword = false; // the password field holds an old scrambled text (rehashed at log-in)
};

// Each character becomes four digits: (code + list position + 7 * character position) mod 256
// plus 1000; reading takes the digits four at a time and undoes it. nullopt for a text that is
// not such digits.
std::string Scramble(const std::string& text, std::size_t position);
std::optional<std::string> Unscramble(const std::string& text, std::size_t position);

// The stored list and the users in it. A trailing part shorter than ten texts is no user and
// is dropped when the list is next written.
std::vector<User> DecodeUsers(const std::vector<std::string>& stored);
std::vector<std::string> EncodeUsers(const std::vector<User>& users);

// The checks of the add-user dialog, in their order: the message id of the first failure
// (105, 107, 101, 102, 103, 100), 0 when all pass. The image is checked by the caller.
int CheckNewUser(const std::vector<User>& users, const std::string& name, const std::string& password,
                 const std::string& confirm);

// The user whose name and password equal the typed ones (case counts); -1 when none. A legacy
// password is accepted and `*rehash` set.
int FindLogin(const std::vector<User>& users, const std::string& name, const std::string& password,
              bool* rehash);
int FindByName(const std::vector<User>& users, const std::string& name); // exact; -1

} // namespace qor::cfr
