/*
 * Drives the text helpers mostly through tables that pair an input with the expected result, from
 * encoding conversion and case-insensitive comparison to formatting and number parsing. Two
 * parsing styles are kept apart: prefix parsers stop at the first character that does not fit,
 * while typed-number readers take the whole text or refuse it. The last test switches the locale
 * of the whole process to one with a decimal comma, checks that the helpers still use the point,
 * and then goes back to "C".
 */
#include "qor/os/text.h"
#include "qor/os/typed_number.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>

#include "qor/os/paths.h"

using namespace qor::os;

namespace {

TEST(Text, Utf8AndUtf16) {
    // The row with an embedded NUL passes an explicit length of 3, since construction from the
    // bare literal would stop after "a".
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"ASCII", u"ASCII"},
        {"\xC2\xB5m", u"\u00B5m"},           // micro sign
        {"\xC2\xA4", u"\u00A4"},             // the language-file line-feed stand-in
        {"\xE2\x82\xAC", u"\u20AC"},         // euro, three bytes
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // outside the BMP: a surrogate pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_TRUE(IsValidUtf8(c.utf8));
    }
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
    // The number of replacement characters matters: 0xC0 can never start a sequence, so the
    // over-long form gives two, while the encoded surrogate and the value above U+10FFFF give one
    // for the whole sequence.
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\xB5m", u"\uFFFDm"},           // a bare cp1252 byte
        {"a\xC2", u"a\uFFFD"},           // cut sequence at the end
        {"\xE2\x82m", u"\uFFFDm"},       // cut sequence in the middle
        {"\xC0\xAF", u"\uFFFD\uFFFD"},   // over-long form
        {"\xED\xA0\x80", u"\uFFFD"},     // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"}, // above U+10FFFF
    };
    // Only one direction is checked, because the original bytes are lost once they are replaced.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_FALSE(IsValidUtf8(c.utf8));
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx"); // lone surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD")); // a real U+FFFD is fine
}

TEST(Text, Latin1IsByteForByte) {
    std::string all;
    // An int counter, because an 8-bit one could never reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::u16string wide = Latin1ToWide(all);
    // Stops the test on a wrong size, as the loop below indexes up to 255.
    ASSERT_EQ(wide.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(wide[i], static_cast<char16_t>(i));
    EXPECT_EQ(WideToLatin1(wide), all);
    EXPECT_EQ(WideToLatin1(u"\u00F7\u20AC"), "\xF7?"); // 0xF7 stays 0xF7; no byte for the euro
    EXPECT_EQ(Utf8ToLatin1("\xC3\xB7x"), "\xF7x");
    EXPECT_EQ(Latin1ToUtf8("\xF7"), "\xC3\xB7");
}

TEST(Text, CaseInsensitiveIsAsciiOnly) {
    struct Case {
        const char* a;
        const char* b;
        // Expected sign of ICompare. The row with '_' (0x5F) fixes the folding direction: it sorts
        // before 'a' (0x61), but would sort after 'A' (0x41) if letters were folded to upper case.
        int sign;
    } cases[] = {
        {"QorConfig.ini", "qorconfig.INI", 0},
        {"abc", "ABD", -1},
        {"b", "A", 1},
        {"ab", "ABC", -1},
        {"", "", 0},
        {"\xC3\x84", "\xC3\xA4", -1}, // non-ASCII letters are not folded
        {"[", "a", -1},               // '[' (0x5B) sorts before 'a', as after folding 'A' to 'a'
        {"_", "a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = ICompare(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so that ICompare may return any magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(IEquals(c.a, c.b), c.sign == 0);
        // Equal keys must hash alike for the unordered map below to find them; unequal ones may
        // collide, so they are not compared.
        if (c.sign == 0) {
            EXPECT_EQ(IHashOf(c.a), IHashOf(c.b));
        }
    }
    EXPECT_TRUE(IStartsWith("QorAcquisition.so", "qor"));
    EXPECT_TRUE(IEndsWith("x.DLL", ".dll"));
    // "MainMenu." takes nine characters, so the match starts at index 9.
    EXPECT_EQ(IFind("MainMenu.ACQ.Menu0", "acq"), 9u);
    EXPECT_EQ(IFind("abc", "x"), std::string::npos);
    std::map<std::string, int, ILess> m{{"Detectors", 1}};
    EXPECT_EQ(m.count("DETECTORS"), 1u);
    std::unordered_map<std::string, int, IHash, IEqual> u{{"Monos", 2}};
    EXPECT_EQ(u.count("monos"), 1u);
    EXPECT_EQ(AsciiToUpper("mixed \xC3\xA4 Case"), "MIXED \xC3\xA4 CASE");
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
}

TEST(Text, FormatsLikePrintf) {
    // Halves depend on the stored double: 12.25 is exact and rounds to the even 12.2, while 2.345
    // is stored slightly above its decimal value and gives 2.35.
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {Format("%.*g", 15, 0.1), "0.1"},
        {Format("%.*g", 15, 1.0 / 3), "0.333333333333333"},
        {Format("%.*g", 6, 1e20), "1e+20"},
        {Format("%g", 1234567.0), "1.23457e+06"},
        {Format("%g", -0.0001), "-0.0001"},
        {Format("%.2f", 2.345), "2.35"},
        {Format("%.2f", -1.0), "-1.00"},
        {Format("%.4g", 506.004), "506"},
        {Format("%.1f %s", 12.25, "nm"), "12.2 nm"},
        {Format("%d", -42), "-42"},
        {Format("%i:%02i", 3, 7), "3:07"},
        {Format("x10^%i", 3), "x10^3"},
        {Format("%.0f \xC2\xB0", 45.6), "46 \xC2\xB0"},
        {FormatG(0.5), "0.5"},
        {FormatG(123456789.0, 15), "123456789"},
        {FormatFixed(1.005, 1), "1.0"},
        {Format("%s", std::string(1000, 'a').c_str()), nullptr},
    };
    for (const auto& c : cases) {
        // A null expectation marks the long row, where only the length is checked.
        if (c.expected)
            EXPECT_EQ(c.got, c.expected);
        else
            EXPECT_EQ(c.got.size(), 1000u); // longer than the small buffer
    }
}

TEST(Text, ParsesLikeTheCRunTime) {
    struct Case {
        const char* text;
        double value;
        // Counts from the start of the text, leading blanks included: in "  -2.25e2xyz" two blanks
        // and seven number characters make 9. An exponent without digits is not consumed, so "1e"
        // gives 1.
        std::size_t consumed;
    } cases[] = {
        {"1.5", 1.5, 3}, {"  -2.25e2xyz", -225.0, 9},
        {"+.5", 0.5, 3}, {"1,5", 1.0, 1},
        {"abc", 0.0, 0}, {"", 0.0, 0},
        {"7", 7.0, 1},   {"1e", 1.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no row expects, so a call that leaves it unwritten is noticed even
        // where 0 is due.
        std::size_t used = 99;
        EXPECT_DOUBLE_EQ(ParseDoublePrefix(c.text, &used), c.value);
        EXPECT_EQ(used, c.consumed);
    }
    // Blanks around the number are accepted, but other trailing text makes the result empty.
    EXPECT_EQ(ParseDouble(" 3.25 "), 3.25);
    EXPECT_FALSE(ParseDouble("3.25x"));
    EXPECT_FALSE(ParseDouble(""));
    EXPECT_EQ(ParseInt("-17"), -17);
    EXPECT_EQ(ParseInt("ff", 16), 255);
    EXPECT_FALSE(ParseInt("12abc"));
    // A value out of range gives an empty result, not the nearest limit.
    EXPECT_FALSE(ParseInt("99999999999999999999999"));
    EXPECT_EQ(AtoI(" 42abc"), 42);
    EXPECT_EQ(AtoI("x"), 0);
    EXPECT_DOUBLE_EQ(AtoF("2.5e-3"), 0.0025);
}

TEST(Text, TypedNumbersAreReadWholeOrRefused) {
    struct Case {
        const char* text;
        std::optional<double> number;
        // Empty means refused. A decimal point is enough for that: "5." reads as the number 5.0
        // but not as an integer.
        std::optional<long long> integer;
    } cases[] = {
        {"540.7", 540.7, std::nullopt},
        {" 12 ", 12.0, 12},
        {"+3", 3.0, 3},
        {"-0.5", -0.5, std::nullopt},
        {".5", 0.5, std::nullopt},
        {"5.", 5.0, std::nullopt},
        {"2.5e-3", 0.0025, std::nullopt},
        {"540,7", std::nullopt, std::nullopt}, // no silent 540
        {"0,75", std::nullopt, std::nullopt},  // no silent 0
        {"12abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
        {"-1e999", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"99999999999999999999", 1e20, std::nullopt}, // past long long
        {"1e-400", std::nullopt, std::nullopt},       // too small for a double: never a silent 0
        {"-2.5e-400", std::nullopt, std::nullopt},
        {"0.000e-400", 0.0, std::nullopt},
        {"0", 0.0, 0},
    };
    // Underflow is told apart from a true zero: "1e-400" has a nonzero digit and is refused, while
    // "0.000e-400" has none and reads as 0.0. The row with twenty nines fits a double as 1e20 but
    // exceeds long long.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ReadTypedNumber(c.text), c.number);
        EXPECT_EQ(ReadTypedInteger(c.text), c.integer);
    }
}

TEST(Text, TypedNumbersTakeTheUsersDecimalMarkOrThePoint) {
    struct Case {
        const char* text;
        // The point is accepted along with this mark, but not both in one text: with ',' both
        // "540,7" and "540.7" read as 540.7, and "1.234,5" is refused. With '.' a comma is
        // refused.
        char mark;
        std::optional<double> number;
    } cases[] = {
        {"540,7", ',', 540.7},          {"540.7", ',', 540.7},          {"0,75", ',', 0.75},
        {"1,5e3", ',', 1500.0},         {"1.234,5", ',', std::nullopt}, // a grouping, not a number
        {"1,234.5", ',', std::nullopt}, {"1,2,3", ',', std::nullopt},   {",", ',', std::nullopt},
        {"540,7", '.', std::nullopt},   {"1e-400", ',', std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" mark " + c.mark);
        EXPECT_EQ(ReadTypedNumber(c.text, c.mark), c.number);
    }
}

// Builds a German locale (decimal comma) in a private folder. Empty when the system cannot.
std::string MakeCommaLocale() {
    const std::string dir = TempFolder() + "/locales";
    ::mkdir(dir.c_str(), 0700);
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    // A shell that cannot find localedef also returns a nonzero status, so a missing tool gives an
    // empty path and the caller skips its test.
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

TEST(Text, NumbersIgnoreACommaLocale) {
    const std::string dir = MakeCommaLocale();
    if (dir.empty()) GTEST_SKIP() << "no de_DE locale can be built here";
    ::setenv("LOCPATH", dir.c_str(), 1);
    // LOCPATH has to be set before this call, since the C library looks there for the locale just
    // built.
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!set) GTEST_SKIP() << "de_DE locale not usable";
    char probe[32];
    // Without this proof the checks below would pass trivially under a locale that uses the point.
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    EXPECT_STREQ(probe, "1,50"); // the locale is really in force for the plain C run time

    EXPECT_EQ(Format("%.2f", 1.5), "1.50");
    EXPECT_EQ(Format("%.*g", 15, 1234.5678), "1234.5678");
    EXPECT_EQ(Format("%g", 0.25), "0.25");
    EXPECT_EQ(FormatG(2.5), "2.5");
    EXPECT_DOUBLE_EQ(AtoF("2.5"), 2.5);
    EXPECT_EQ(ParseDouble("1.25"), 1.25);
    // The comma stays refused even though the current locale uses it as its decimal mark.
    EXPECT_FALSE(ParseDouble("1,25"));
    // Another thread, same process locale.
    std::string fromThread;
    // Joined at once, so the string captured by reference is complete before it is read.
    std::thread([&] { fromThread = Format("%.3f", 0.125); }).join();
    EXPECT_EQ(fromThread, "0.125");
    // The caller's locale is untouched.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // Plain snprintf still prints a comma, so the helpers did not leave a changed locale behind.
    EXPECT_STREQ(probe, "0,5");
    // The locale belongs to the whole process and would otherwise carry over into tests that run
    // later.
    std::setlocale(LC_ALL, "C");
}

} // namespace
