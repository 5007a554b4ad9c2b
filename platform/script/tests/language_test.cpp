// The language: each script sends its results to T.Out; the texts are compared.
#include "recording_object.h"

#include <qor/os/paths.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

using namespace qor::script;
using namespace qor::script::test;

namespace {

// Runs small scripts and compares what they send to T.Out with an expected text. Most of the
// language is covered by a table of such rows, which a parameterised test runs one by one in a new
// Harness, so variables of one script cannot reach the next. A separate test repeats a few number
// conversions under a locale with a decimal comma; it changes the environment and locale of the
// whole process and puts them back before it judges the result.
struct Case {
    const char* name;
    const char* script;
    const char* out;
};

// The expected text joins the values with '|', across several T.Out calls as well: the arrays row
// has three calls and one line of output. A '|' inside a value is not marked, so Trim("  x  ") &
// "|" followed by -1 reads x||-1. Some rows fix rules that differ from C++: CInt(2.5) is 2 but
// CInt(3.5) is 4, -2 ^ 2 is -4, and 2 ^ 3 ^ 2 groups from the left, (2 ^ 3) ^ 2 = 64.
const Case kCases[] = {
    {"banker's rounding", "T.Out CInt(2.5), CInt(3.5), CInt(-2.5), CLng(1.5), Round(2.5), Round(1.25, 1)",
     "2|4|-2|2|2|1.2"},
    {"text plus number adds", "T.Out \"10\" + 5, \"10\" + \"5\", \"3\" * \"4\", 5 & 5", "15|105|12|55"},
    {"integer arithmetic", "T.Out 7 \\ 2, 7 Mod 3, -7 \\ 2, 2 ^ 10, 1 / 4, &H10 + &O10, 32767 + 1",
     "3|1|-3|1024|0.25|24|32768"},
    {"types of results",
     "T.Out TypeName(1), TypeName(32768), TypeName(1.5), TypeName(1 + 1), TypeName(30000 * 2), "
     "TypeName(\"a\"), TypeName(Empty), TypeName(Null), VarType(Array())",
     "Integer|Long|Double|Integer|Long|String|Empty|Null|8204"},
    {"comparisons and logic",
     "T.Out 1 < 2, \"a\" < \"b\", \"10\" = 10, Not True, True And False, 6 And 3, 6 Or 3, 6 Xor 3, 1 = 1 Or "
     "1 = 2",
     "True|True|True|False|False|2|7|5|True"},
    {"precedence", "T.Out -2 ^ 2, 2 + 3 * 4, (2 + 3) * 4, 2 & 3 + 4, 10 - 2 - 3, 2 ^ 3 ^ 2",
     "-4|14|20|27|5|64"},
    {"strings",
     "s = \"Hello World\"\n"
     "T.Out Len(s), Left(s, 5), Right(s, 5), Mid(s, 7), Mid(s, 2, 3), InStr(s, \"o\"), InStr(6, s, \"o\"), "
     "InStrRev(s, \"o\"), UCase(s), LCase(s), Replace(s, \"o\", \"0\"), Trim(\"  x  \") & \"|\", "
     "StrComp(\"a\", \"B\", 1), "
     "InStr(1, s, \"WORLD\", 1), Chr(65) & ChrW(66), Asc(\"a\"), Space(2) & \"x\", String(3, \"ab\"), "
     "Hex(255), "
     "Hex(-1)",
     "11|Hello|World|World|ell|5|8|8|HELLO WORLD|hello world|Hell0 W0rld|x||-1|7|AB|97|  x|aaa|FF|FFFF"},
    {"split and join",
     "a = Split(\"x,y,,z\", \",\")\nT.Out UBound(a), a(3), Join(a, \"-\"), Join(Split(\"\"), \"-\") & \"!\"",
     "3|z|x-y--z|!"},
    {"arrays",
     "Dim a(2), m(1, 2)\na(0) = 1: a(2) = \"c\"\nm(1, 2) = 5\n"
     "ReDim b(1): b(1) = 7: ReDim Preserve b(3)\n"
     "T.Out UBound(a), a(2), m(1, 2), UBound(m, 2), b(1), UBound(b), IsEmpty(b(3)), IsArray(b), LBound(b)\n"
     "c = b: c(1) = 8: T.Out b(1), c(1)\n"
     "x = Array(1, \"two\", 3.5): T.Out x(1), UBound(x)",
     "2|c|5|2|7|3|True|True|0|7|8|two|2"},
    {"for loops",
     "For i = 1 To 3: s = s & i: Next\nFor i = 10 To 1 Step -4: s = s & \",\" & i: Next\n"
     "For i = 1 To 0: s = s & \"never\": Next\n"
     "For Each v In Array(\"a\", \"b\"): s = s & v: Next\n"
     "For i = 1 To 10\n If i = 3 Then Exit For\nNext\nT.Out s, i",
     "123,10,6,2ab|3"},
    {"do and while loops",
     "i = 0\nDo While i < 3: i = i + 1: Loop\nj = 0\nDo: j = j + 1: Loop Until j >= 5\n"
     "k = 0\nDo\n k = k + 1\n If k = 4 Then Exit Do\nLoop\nn = 0\nWhile n < 2\n n = n + 1\nWend\nT.Out i, j, "
     "k, n",
     "3|5|4|2"},
    {"if and select",
     "Function Kind(x)\n Select Case x\n Case 1, 2\n  Kind = \"small\"\n Case \"a\"\n  Kind = \"letter\"\n "
     "Case Else\n"
     "  Kind = \"other\"\n End Select\nEnd Function\n"
     "If 1 > 2 Then\n r = \"a\"\nElseIf 2 > 1 Then\n r = \"b\"\nElse\n r = \"c\"\nEnd If\n"
     "If r = \"b\" Then q = 1 Else q = 2\nT.Out Kind(2), Kind(\"a\"), Kind(9), r, q",
     "small|letter|other|b|1"},
    {"procedures, by reference and by value",
     "Sub Inc(x): x = x + 1: End Sub\nSub IncV(ByVal x): x = x + 1: End Sub\n"
     "Function Fact(n)\n If n <= 1 Then\n  Fact = 1\n Else\n  Fact = n * Fact(n - 1)\n End If\nEnd Function\n"
     "Function Early()\n Early = 1\n Exit Function\n Early = 2\nEnd Function\n"
     "a = 1: Inc a: Inc (a): IncV a: Call Inc(a)\nT.Out a, Fact(10), Early()",
     "3|3628800|1"},
    {"globals and locals",
     "g = 1\nSub S()\n Dim g\n g = 5\n h = 7\nEnd Sub\nSub U()\n g = g + 1\nEnd Sub\nS: U\nT.Out g, "
     "IsEmpty(h)",
     "2|True"},
    {"on error resume next",
     "On Error Resume Next\nx = 1 / 0\nT.Out Err.Number, Err.Description\nErr.Clear\nT.Out Err.Number\n"
     "Err.Raise 1000, \"me\", \"mine\"\nT.Out Err.Number, Err.Source, Err.Description\nOn Error GoTo "
     "0\nT.Out Err.Number",
     "11|Division by zero|0|1000|me|mine|0"},
    {"errors in a called procedure resume in the caller",
     "Sub Bad()\n x = CInt(\"x\")\n T.Out \"not here\"\nEnd Sub\nOn Error Resume Next\nBad\nT.Out "
     "Err.Number, \"after\"",
     "13|after"},
    {"conversions",
     "T.Out CBool(\"true\"), CDbl(\"1.25e2\"), CStr(True), IsNumeric(\"1.5\"), IsNumeric(\"x\"), "
     "Int(-2.5), Fix(-2.5), Abs(-3), Sgn(-0.5), Sqr(16), CByte(200)",
     "True|125|True|True|False|-3|-2|3|-1|4|200"},
    {"constants and line continuation",
     "Const A = 5, B = \"x\"\ns = \"a\" & _\n  \"b\"\nT.Out A, B, s, Len(vbCrLf), vbYes, vbObjectError",
     "5|x|ab|2|6|-2147221504"},
    {"comments and case", "' a comment\nREM another\nDIM X: x = 3 ' trailing\nT.OUT X", "3"},
    {"nothing and objects",
     "Set o = T\nSet n = Nothing\nT.Out IsObject(o), o Is T, n Is Nothing, TypeName(n)",
     "True|True|True|Nothing"},
};

class Language : public ::testing::TestWithParam<Case> {};

TEST_P(Language, Output) {
    Harness h;
    EXPECT_EQ(h.Run(GetParam().script), RunResult::Completed);
    // Errors that a script catches with On Error Resume Next do not count here; one that does
    // reach the site is printed in full, which says more than a wrong output text.
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(h.object.Out(), GetParam().out);
}

// Turns the row's name into a valid test name: "banker's rounding" becomes banker_s_rounding. The
// cast matters because isalnum is undefined for negative char values.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Script, Language, ::testing::ValuesIn(kCases), CaseName);

// Numbers become text with a '.' whatever the process locale.
TEST(LanguageLocale, DecimalPointUnderACommaLocale) {
    const std::string dir = qor::os::TempFolder() + "/script_locales";
    std::filesystem::create_directories(dir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    // False when localedef is missing or fails; the test then still runs to its cleanup and is
    // skipped at the end.
    bool built = std::system(cmd.c_str()) == 0;
    const char* old = std::getenv("LOCPATH");
    // Copied because the setenv below may invalidate the pointer from getenv. After that, old
    // serves only to tell an unset variable from an empty one.
    std::string oldLocpath = old ? old : "";
    ::setenv("LOCPATH", dir.c_str(), 1);
    // Copied too, as the next setlocale call may overwrite the string returned here.
    std::string prev = std::setlocale(LC_ALL, nullptr);
    const char* set = built ? std::setlocale(LC_ALL, "de_DE.UTF-8") : nullptr;
    Harness h;
    h.Run("T.Out 1.5 & \"\", CStr(0.25), CDbl(\"2.5\") * 2, 1.5 + \"1.5\"");
    // The locale and LOCPATH belong to the process, so they are restored before the skip or the
    // comparison; otherwise an early return would leave later tests with a decimal comma.
    std::setlocale(LC_ALL, prev.c_str());
    if (old)
        ::setenv("LOCPATH", oldLocpath.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    // Without the comma locale the comparison would pass and prove nothing, so the test counts as
    // skipped.
    if (!set) GTEST_SKIP() << "no de_DE locale can be built here";
    // The first two values check writing, the last two reading. A conversion that followed the
    // locale would write 1,5, and would stop reading "2.5" at the point, giving 2 * 2 = 4 in place
    // of 5.
    EXPECT_EQ(h.object.Out(), "1.5|0.25|5|3");
}

} // namespace
