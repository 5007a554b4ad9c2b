// Record lines, limit checks (exact texts) and the firmware file prompt.
#include "support.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <qor/os/clock.h>

#include "zqhw/test_records.h"
#include "zqhw/test_reporter.h"

using namespace zqhw;

namespace {

// Stands in for the controller a record writer sends its text to. Each report is kept as a line
// and a token at the same index of the two vectors and answered with S_OK, so a test can compare
// whole sequences.
class Recorder : public CZQControllerBase {
public:
    Recorder() : CZQControllerBase(nullptr) {}
    HRESULT ReportTestStatus(const char* text, long token) override {
        lines.push_back(text);
        tokens.push_back(token);
        return S_OK;
    }
    std::vector<std::string> lines;
    std::vector<long> tokens;
};

// With the counts 2 and 1 the expected output has one blank line, the text, then two blank lines,
// so the third argument counts the lines after the text and the fourth the lines before it.
TEST(Records, LogTestLineFramesWithBlankLinesBeforeThenAfter) {
    zqtest::SetUpCom();
    Recorder c;
    CZQTestRecordWriter w(&c);
    w.LogTestLine("Lock Test", "text", 2, 1);
    // A blank line still carries the test name: name, space, tab and a single space in place of
    // the text.
    EXPECT_EQ(c.lines, (std::vector<std::string>{"Lock Test \t ", "Lock Test \ttext", "Lock Test \t ",
                                                 "Lock Test \t "}));
    EXPECT_EQ(c.tokens, (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(w.CurrentTestName(), "Lock Test");
    c.lines.clear();
    // A count of -1 gives no blank lines, just as 0 does, and the prefix follows the name passed
    // in this call.
    w.LogTestLine("Other", "x", -1, 0);
    EXPECT_EQ(c.lines, (std::vector<std::string>{"Other \tx"}));
}

TEST(Records, CheckLimitsTable) {
    zqtest::SetUpCom();
    // NaN compares false with every number. The table expects a failure both when the value is NaN
    // and when a limit is, so the check may not be written as "fail if below low or above high".
    const double nan = std::nan("");
    struct Case {
        double value, expected, low, high;
        const char* label;
        const char* units;
        int valuePrecision, limitPrecision;
        HRESULT result;
        const char* first;
        const char* second;
    };
    // Both limits are inclusive (2.49 and 2.51 pass), and the raw value is judged, not the printed
    // one: 2.51 prints as 3 at precision 0 and passes, while 2.4899 fails against 2.49. The text
    // "NULL" stands for an absent label or unit. Precision 9 falls back to six decimals.
    // Precisions 120 and 88 print hex of a whole number: 4660.7 becomes 0x1234, and 65536 shows as
    // 0, its low 16 bits, though the comparison still uses 65536.
    const Case cases[] = {
        {2.49876, 2.5, 2.49, 2.51, "Voltage RO: ", "NULL", 5, 5, S_OK, "Voltage RO:  2.49876    - PASSED",
         "Expected Voltage: 2.50000   Lower Limit: 2.49000  Upper Limit: 2.51000"},
        {2.49, 2.5, 2.49, 2.51, "V", "V", 2, 2, S_OK, "V 2.49    - PASSED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {2.51, 2.5, 2.49, 2.51, "V", "V", 0, 1, S_OK, "V 3    - PASSED",
         "Expected V: 2.5   Lower Limit: 2.5  Upper Limit: 2.5"},
        {2.4899, 2.5, 2.49, 2.51, "V", "V", 4, 2, E_FAIL, "V 2.4899   +++ FAILED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {2.52, 2.5, 2.49, 2.51, "V", "V", 2, 2, E_FAIL, "V 2.52   +++ FAILED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {nan, 2.5, 2.49, 2.51, "V", "V", 7, 2, E_FAIL, "V nan   +++ FAILED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {2.5, 2.5, nan, 2.51, "V", "V", 1, 1, E_FAIL, "V 2.5   +++ FAILED",
         "Expected V: 2.5   Lower Limit: nan  Upper Limit: 2.5"},
        {4660.7, 4660, 0, 65536, "NULL", "NULL", 120, 88, S_OK,
         "Counts Convert to a Voltage of 0x1234    - PASSED",
         "Expected Voltage: 0x1234   Lower Limit: 0  Upper Limit: 0"},
        {1.5, 1, 2, 3, "T", "C", 9, 9, E_FAIL, "T 1.500000   +++ FAILED",
         "Expected C: 1.000000   Lower Limit: 2.000000  Upper Limit: 3.000000"},
    };
    // A fresh recorder and writer per row keep the lines of one case out of the next comparison.
    for (const auto& k : cases) {
        Recorder c;
        CZQTestRecordWriter w(&c);
        // CheckLimits takes no test name, so the prefix "DAC" has to be set beforehand.
        w.SetCurrentTestName("DAC");
        EXPECT_EQ(w.CheckLimits(k.value, k.expected, k.low, k.high, k.label, k.units, 1, k.valuePrecision,
                                k.limitPrecision),
                  k.result)
            << k.first;
        // The measured value comes first, the expected value with its limits second, and a blank
        // line closes the record whether the check passed or failed.
        EXPECT_EQ(c.lines, (std::vector<std::string>{std::string("DAC \t") + k.first,
                                                     std::string("DAC \t") + k.second, "DAC \t "}));
    }
}

// Gives each test its own directory, named from the process id and the test name, so parallel runs
// don't meet. The target file is only named here; a test that needs it to exist creates it.
class FirmwarePrompt : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zqhw_records_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        target = (dir / "te.hex").string();
    }
    // The chooser outlives a single call and the tests install lambdas that capture their locals
    // by reference, so it must be cleared before another test can reach it.
    void TearDown() override {
        SetFileChooser(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::string target;
};

TEST_F(FirmwarePrompt, ExistingFileAsksNothing) {
    std::ofstream(target) << ":00000001FF\n";
    int asked = 0;
    // The comma expression counts the question and then answers as a cancel, so an unwanted prompt
    // would show up in both the result and the counter.
    SetFileChooser([&](const FileChooserRequest&, std::string*) { return ++asked, false; });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), S_OK);
    EXPECT_EQ(asked, 0);
}

TEST_F(FirmwarePrompt, ChosenFileIsCopied) {
    const auto source = (dir / "picked.hex").string();
    std::ofstream(source) << ":0400000001020304F2\n";
    // Holds a copy of the request, because the checks on it run after the chooser has returned.
    FileChooserRequest seen;
    SetFileChooser([&](const FileChooserRequest& r, std::string* chosen) {
        seen = r;
        *chosen = source;
        return true;
    });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), S_OK);
    EXPECT_EQ(seen.title, "Firmware Download");
    EXPECT_EQ(seen.filter, "Hex Files (*.hex)|*.hex|AllFiles (*.*)|*.*||");
    EXPECT_EQ(seen.initialFolder, ".");
    // The dialog proposes the full path of the missing target as its file name.
    EXPECT_EQ(seen.fileName, target);
    // Reading the target back shows that the content arrived under the target name, which S_OK
    // alone would not prove.
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, ":0400000001020304F2");
}

TEST_F(FirmwarePrompt, CancelOrFailedCopyFails) {
    SetFileChooser([](const FileChooserRequest&, std::string*) { return false; });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), E_FAIL);
    // The chooser reports success but names a file that doesn't exist, so the failure has to come
    // from the copy step.
    SetFileChooser([&](const FileChooserRequest&, std::string* chosen) {
        *chosen = (dir / "missing.hex").string();
        return true;
    });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), E_FAIL);
    // A failed copy must not leave a target behind: an existing target is accepted without asking,
    // so the next download would then succeed.
    EXPECT_FALSE(std::filesystem::exists(target));
    // With no chooser installed there is nobody to ask, and a missing target counts as a failure.
    SetFileChooser(nullptr);
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), E_FAIL);
}

} // namespace

namespace {

// A modeless operator window that answers after a number of polls (or is closed), recording the
// calls it receives.
class PolledDialog : public zqhw::OperatorInputDialog {
public:
    PolledDialog(std::vector<std::string>* calls, int pollsBeforeAnswer, long answer)
        : m_calls(calls), m_polls(pollsBeforeAnswer), m_answer(answer) {}
    void SetTexts(const std::string& board, const std::string& test, const std::string& prompt) override {
        m_calls->push_back("texts " + board + "|" + test + "|" + prompt);
    }
    int RunModal() override { return 1; }
    // While an answer is pending, each call uses up one poll and returns -1: with 3 polls the
    // fourth call gives the answer. Without a preceding ResetOutcome it returns 1 at once, so a
    // caller that skips the reset would see the "Failed" case pass.
    long Outcome() const override {
        if (m_pending && m_polls-- > 0) return -1;
        if (m_answer == -3) return 1; // answered "Passed" just before the window went
        return m_pending ? m_answer : 1;
    }
    void EnableButtons(bool enable) override { m_calls->push_back(enable ? "buttons on" : "buttons off"); }
    void Show(bool show) override { m_calls->push_back(show ? "show" : "hide"); }
    void Refresh() override { m_calls->push_back("refresh"); }
    void ResetOutcome() override {
        m_pending = true;
        m_calls->push_back("pending");
    }
    void EnableRedo(bool enable) override { m_calls->push_back(enable ? "redo on" : "redo off"); }
    // -2: the operator closed the window; -3: pressed "Passed" between two looks (the window
    // hides with the answer)
    bool IsShown() override { return m_answer != -2 && m_answer != -3; }
    // Counted apart from the recorded calls, since the number differs between cases and the call
    // list is compared as a whole. The counter is static because the factory hands the dialog's
    // ownership away.
    void BringToTop() override { ++tops; }
    static inline int tops = 0;

private:
    // Borrowed from the test, which must keep the vector alive as long as the dialog.
    std::vector<std::string>* m_calls;
    // Mutable because the const Outcome counts it down.
    mutable int m_polls;
    long m_answer;
    bool m_pending = false;
};

TEST(Records, PromptOperatorWaitsForTheOperatorsAnswer) {
    struct Case {
        long answer; // 1 Passed, 0 Failed, -2 closed without an answer, -3 Passed as the window went
        HRESULT result;
    } cases[] = {{1, S_OK}, {0, E_FAIL}, {-2, E_FAIL}, {-3, S_OK}};
    for (const auto& c : cases) {
        // Waiting is measured on a manual clock, so the test takes no real time and the total can
        // be checked exactly.
        qor::os::ManualClock clock;
        qor::os::ScopedClock scoped(clock);
        std::vector<std::string> calls;
        PolledDialog::tops = 0;
        // For -3 the first look must find no answer and the second must find "Passed" although the
        // window is already hidden. With 3 polls the second look would still return -1.
        const int polls = c.answer == -3 ? 1 : 3;
        zqhw::SetOperatorDialogFactory(
            [&] { return std::make_unique<PolledDialog>(&calls, polls, c.answer); });
        CZQTestRecordWriter w;
        EXPECT_EQ(w.PromptOperator("Velloran", "LED Test", "Is LED 1 green?"), c.result) << c.answer;
        // The factory captures locals of this loop pass by reference, so it is removed before they
        // go out of scope.
        zqhw::SetOperatorDialogFactory(nullptr);
        // The outcome is set to pending before the window is shown. The sequence is the same for
        // all four answers.
        EXPECT_EQ(calls, (std::vector<std::string>{"pending", "buttons on", "show", "refresh",
                                                   "texts Velloran|LED Test|Is LED 1 green?", "refresh",
                                                   "redo off"}));
        if (c.answer < -1) {
            EXPECT_EQ(clock.Milliseconds(), 0u); // the window went: no wait
        } else {
            // Three polls found no answer: each brought the window to the top and waited 50 ms.
            EXPECT_EQ(PolledDialog::tops, 3);
            EXPECT_EQ(clock.Milliseconds(), 150u);
        }
    }
}

// Without a factory there is no window to ask in, and the prompt must fail rather than count as
// passed.
TEST(Records, PromptOperatorWithoutAWindowFails) {
    zqhw::SetOperatorDialogFactory(nullptr);
    EXPECT_EQ(CZQTestRecordWriter().PromptOperator("T", "S", "I"), E_FAIL);
}

} // namespace
