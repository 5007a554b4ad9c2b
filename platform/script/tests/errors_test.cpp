// Errors end the run with one report to the site: code, line, column, texts; no C++ exception
// leaves the engine.
#include "recording_object.h"

#include <gtest/gtest.h>

using namespace qor::script;
using namespace qor::script::test;

namespace {

// Runs scripts that must fail and checks the single report that reaches the site. Most failures
// are rows of a table, which a parameterised test runs in a Harness of their own, comparing
// number, line and source. Separate tests cover the formatted message, the names that create an
// engine, texts with nothing to run, and the round trip of the compiled form. Reports count lines
// from zero, while the table and the formatted message count from one.
TEST(ScriptErrors, TypeMismatchMessageAndTheRunEnds) {
    Harness h;
    EXPECT_EQ(h.Run("a = 1\nT.Out a\n  b = \"x\" * 2\nT.Out \"never\""), RunResult::Failed);
    ASSERT_EQ(h.site.errors.size(), 1u);
    EXPECT_EQ(FormatErrorMessage(h.site.errors[0]),
              "VBScript runtime error\nError: Type mismatch\nIn line 3 At column 2 Error Code:13\n"
              "Source line:   b = \"x\" * 2");
    EXPECT_EQ(h.object.Out(), "1");
}

struct ErrorCase {
    const char* name;
    // Null in the deep nesting row, whose text the test builds itself.
    const char* script;
    int code;
    int line; // 1-based
    const char* source;
};

const ErrorCase kErrors[] = {
    {"syntax", "x = 1\ny = (1 +\n", 1002, 2, "VBScript compilation error"},
    {"unterminated string", "x = \"abc\n", 1033, 1, "VBScript compilation error"},
    {"missing end if", "If 1 Then\nx = 1\n", 1002, 3, "VBScript compilation error"},
    {"undefined variable", "Option Explicit\nDim a\na = 1\nb = 2", 500, 4, "VBScript runtime error"},
    {"unknown member", "T.Out 1\nT.NoSuchThing 2", 438, 2, "VBScript runtime error"},
    {"division by zero", "x = 1 / 0", 11, 1, "VBScript runtime error"},
    {"huge array", "ReDim a(2000000000)", 7, 1, "VBScript runtime error"},
    {"huge string", "s = Space(2000000000)", 7, 1, "VBScript runtime error"},
    {"deep recursion", "Function F(n)\n F = F(n + 1)\nEnd Function\nx = F(1)", 28, 2,
     "VBScript runtime error"},
    {"subscript", "Dim a(2)\na(3) = 1", 9, 2, "VBScript runtime error"},
    {"overflow", "x = CInt(40000)", 6, 1, "VBScript runtime error"},
    {"wrong argument count", "Sub S(a): End Sub\nS 1, 2", 450, 2, "VBScript runtime error"},
    {"object required", "x = 1\nx.Foo", 424, 2, "VBScript runtime error"},
    {"fixed array redim", "Dim a(2)\nReDim a(3)", 10, 2, "VBScript runtime error"},
    {"raised by the script", "Err.Raise 1234, \"Mine\", \"my text\"", 1234, 1, "Mine"},
    {"deep nesting", nullptr, 28, 1, "VBScript compilation error"},
};

class ScriptErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptErrorTable, Reported) {
    const ErrorCase& c = GetParam();
    std::string script = c.script ? c.script : "x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
    Harness h;
    // The recording object accepts names that have no handler, as the calls to Out show, so the
    // unknown member row gets its 438 only if this name is refused beforehand.
    h.object.Unknown("nosuchthing");
    EXPECT_EQ(h.Run(script), RunResult::Failed);
    ASSERT_EQ(h.site.errors.size(), 1u);
    EXPECT_EQ(h.site.errors[0].code, c.code) << h.site.errors[0].description;
    EXPECT_EQ(h.site.errors[0].line + 1, c.line);
    EXPECT_EQ(h.site.errors[0].source, c.source);
}

// Test names may hold only letters, digits and underscores, so "missing end if" becomes
// missing_end_if. Two rows must not become equal this way, since names have to be unique.
std::string Name(const ::testing::TestParamInfo<ErrorCase>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}
INSTANTIATE_TEST_SUITE_P(Script, ScriptErrorTable, ::testing::ValuesIn(kErrors), Name);

TEST(ScriptErrors, OnlyVBScriptCreatesAnEngine) {
    EXPECT_NE(Engine::Create("VBScript"), nullptr);
    EXPECT_EQ(Engine::Create("JScript"), nullptr);
    EXPECT_EQ(Engine::Create("vbscript"), nullptr);
    EXPECT_EQ(Engine::Create(""), nullptr);
}

TEST(ScriptErrors, EmptyTextRunsWithoutError) {
    Harness h;
    EXPECT_EQ(h.Run(""), RunResult::Completed);
    EXPECT_EQ(h.Run("\n\n' nothing\n"), RunResult::Completed);
    EXPECT_TRUE(h.site.errors.empty());
}

TEST(ScriptErrors, CompiledScriptsDecodeToTheirText) {
    std::string all;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    std::string enc = EncodeCompiled(all);
    std::vector<bool> seen(256);
    for (char c : enc)
        seen[static_cast<unsigned char>(c)] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256); // every byte has one image
    EXPECT_NE(enc, all);
    EXPECT_EQ(DecodeCompiled(enc), all);
}

} // namespace
