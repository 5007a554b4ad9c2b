// The user list: scrambled texts, hashed passwords, damaged stored lists and the checks of a
// new user.

#include <gtest/gtest.h>

#include "qor/users/users_common.h"
#include "users.h"

using namespace qor::cfr;

namespace {

// Each call makes a new salt, so two users made with the same password still differ in their
// stored text.
User Make(const std::string& name, const std::string& password, int level) {
    User u;
    u.name = name;
    u.password = qor::users::HashPassword(password);
    u.fullName = "Full " + name;
    u.group = "Lab";
    u.level = level;
    return u;
}

// A user takes ten texts, so two users give 20, and the second starts at index 10. Text 1 of each
// group is the password: stored[1] is Admin1's and stored[11] is Tech1's.
TEST(CfrUsers, ListRoundTripsAndKeepsOnlyHashes) {
    std::vector<User> users = {Make("Admin1", "pw1", kAdministrator), Make("Tech1", "secret2", kOperator)};
    users[1].fullName = std::string(120, 'n') + " long full name past the old cut";
    const std::vector<std::string> stored = EncodeUsers(users);
    ASSERT_EQ(20u, stored.size());
    for (const std::string& s : stored) {
        EXPECT_EQ(std::string::npos, s.find("pw1"));
        EXPECT_EQ(std::string::npos, s.find("secret2"));
    }
    // The hash is stored as it is, not scrambled, since the "$y$" prefix must be readable in the
    // stored text itself.
    EXPECT_TRUE(qor::users::IsPasswordHash(stored[1]));
    EXPECT_NE(stored[1], stored[11]);
    const std::vector<User> back = DecodeUsers(stored);
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ("Tech1", back[1].name);
    EXPECT_EQ(users[1].fullName, back[1].fullName);
    EXPECT_EQ(kAdministrator, back[0].level);
    // Starts as true so that the check below proves FindLogin wrote false; the next test starts
    // from false for the same reason.
    bool rehash = true;
    EXPECT_EQ(1, FindLogin(back, "Tech1", "secret2", &rehash));
    EXPECT_FALSE(rehash);
    EXPECT_EQ(-1, FindLogin(back, "tech1", "secret2", nullptr)); // names with case
    EXPECT_EQ(-1, FindLogin(back, "Tech1", "Secret2", nullptr));
}

// The second argument of Scramble is the text's index in the whole list, so it must match the
// place where the text is put. Text 4 is the level: "1" is expected to come back as kEngineer.
TEST(CfrUsers, ScrambledOldPasswordIsAcceptedOnceForRehash) {
    // An old list: every field scrambled, the password too.
    std::vector<std::string> stored = {Scramble("Old1", 0),
                                       Scramble("plain9", 1),
                                       Scramble("", 2),
                                       "",
                                       Scramble("1", 4),
                                       "",
                                       "",
                                       "",
                                       "",
                                       ""};
    auto users = DecodeUsers(stored);
    ASSERT_EQ(1u, users.size());
    EXPECT_TRUE(users[0].legacyPassword);
    EXPECT_EQ(kEngineer, users[0].level);
    bool rehash = false;
    ASSERT_EQ(0, FindLogin(users, "Old1", "plain9", &rehash));
    EXPECT_TRUE(rehash);
    EXPECT_EQ(-1, FindLogin(users, "Old1", "plain8", nullptr));
}

// A bad name text marks the user as damaged but keeps the entry and its level, while a level out
// of range only falls back to kOperator. A damaged user can't log in even though the stored hash
// is still intact.
TEST(CfrUsers, DamagedListsAreRefusedBeforeAnythingIsIndexed) {
    std::vector<std::string> good = EncodeUsers({Make("Admin1", "pw1", kAdministrator)});
    struct Case {
        const char* what;
        std::vector<std::string> stored;
        std::size_t users;
        bool damaged;
        int level;
    };
    std::vector<std::string> partial = good;
    partial.insert(partial.end(), {Scramble("Half", 10), "x"}); // 12 texts: the tail is no user
    std::vector<std::string> nonDigits = good;
    // One letter among the digits, in a text of even length, so that only the digit check can
    // refuse it.
    nonDigits[0] = "10a41099";
    std::vector<std::string> oddLength = good;
    oddLength[0] = "10411";
    std::vector<std::string> level99 = good;
    level99[4] = Scramble("99", 4);
    std::vector<std::string> levelMinus = good;
    levelMinus[4] = Scramble("-1", 4);
    const Case cases[] = {
        {"not a multiple of ten", partial, 1, false, kAdministrator},
        {"five texts", {"1", "2", "3", "4", "5"}, 0, false, 0},
        {"non-digits", nonDigits, 1, true, kAdministrator},
        {"odd length", oddLength, 1, true, kAdministrator},
        {"level 99", level99, 1, false, kOperator},
        {"level -1", levelMinus, 1, false, kOperator},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto users = DecodeUsers(c.stored);
        ASSERT_EQ(c.users, users.size());
        // The five-text case decodes to no user at all, so its damaged and level values are never
        // compared.
        if (!users.empty()) {
            EXPECT_EQ(c.damaged, users[0].damaged);
            EXPECT_EQ(c.level, users[0].level);
            if (c.damaged) {
                EXPECT_EQ(-1, FindLogin(users, "Admin1", "pw1", nullptr));
            }
        }
    }
    // Encoding again drops the loose tail: 12 texts decode to one user, which encodes to 10.
    EXPECT_EQ(10u, EncodeUsers(DecodeUsers(partial)).size());
}

// Several cases break more than one rule to pin the order. "ab" with "p_w1" and "x" is wrong in
// name length, password characters and confirmation, yet 105 for the name is expected; "a-b" with
// "pw" gives 107 for the name before 101 for the short password. "tech1" collides with "Tech1",
// since new names are compared without case although log-in heeds it. Zero means accepted.
TEST(CfrUsers, NewUserChecksInOrder) {
    const std::vector<User> users = {Make("Tech1", "pw1", kOperator)};
    struct Case {
        const char *name, *password, *confirm;
        int message;
    };
    const Case cases[] = {
        {"ab", "p_w1", "x", 105},         {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "pw", "pw", 105},
        {"a-b", "pw", "pw", 107},         {"abc", "pw", "pw", 101},
        {"abc", "p_w1", "p_w1", 102},     {"abc", "pass1", "pass2", 103},
        {"tech1", "pass1", "pass1", 100}, {"TECH1", "pass1", "pass1", 100},
        {"tech2", "pass1", "pass1", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, CheckNewUser(users, c.name, c.password, c.confirm))
            << c.name << " " << c.password;
}

// The '%' is escaped too ("100%" to "100%037"), or names that contain it could not be told from
// codes. "../etc" is accepted because without its slash it is one plain file name.
TEST(CfrUsers, NamesAreEscapedForFileNames) {
    struct Case {
        const char* name;
        const char* escaped; // null: refused
    };
    const Case cases[] = {{"a-b", "a%045b"}, {"x.y", "x.y"},         {"a/b", "a%047b"}, {"a\\b", "a%092b"},
                          {"c:", "c%058"},   {"100%", "100%037"},    {"..", nullptr},   {".", nullptr},
                          {"", nullptr},     {"../etc", "..%047etc"}};
    for (const Case& c : cases) {
        auto e = qor::users::EscapeName(c.name);
        if (!c.escaped) {
            EXPECT_FALSE(e) << c.name;
            continue;
        }
        // ASSERT and not EXPECT, since reading an empty optional below would be undefined.
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(c.escaped, *e);
        EXPECT_EQ(c.name, qor::users::UnescapeName(*e));
    }
    // Incomplete codes stay as they are: nothing follows the '%' here, and just two digits follow
    // it in the next line.
    EXPECT_EQ("ab%", qor::users::UnescapeName("ab%"));
    EXPECT_EQ("a%04", qor::users::UnescapeName("a%04"));
}

} // namespace
