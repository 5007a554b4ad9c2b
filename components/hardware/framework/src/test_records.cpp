// Record lines, limit checks and the firmware file prompt of the fixture tests.
#include "zqhw/test_records.h"

#include <qor/os/text.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include <qor/os/clock.h>
#include <qor/os/file.h>

#include "zqhw/controller_base.h"
#include "zqhw/test_reporter.h"
#include "zqhw/trace.h"

namespace zqhw {

namespace {

// These two precision codes ask for hexadecimal output and are not numbers of decimals.
bool IsHex(int precision) {
    return precision == 88 || precision == 120;
}

// The value truncated toward zero, its low 16 bits (0 for what has no integer value).
unsigned Hex16(double v) {
    // Converting a double outside the range of long long is undefined, so the bounds stay just
    // inside 2^63, about 9.22e18. Within them 70000.7 becomes 70000 and then 0x1170, and -1
    // becomes 0xFFFF.
    if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return 0;
    return static_cast<unsigned>(static_cast<long long>(v)) & 0xFFFF;
}

std::string Number(const char* prefix, double v, int precision) {
    using qor::os::Format;
    // From 0 to 5 the precision is the number of decimals, so 2.5 with 2 prints "2.50". Any other
    // value that is not a hexadecimal code falls through to the six decimals of plain %f.
    if (precision >= 0 && precision <= 5) return Format("%s%0.*f", prefix, precision, v);
    if (IsHex(precision)) return Format("%s%#x", prefix, Hex16(v));
    return Format("%s%f", prefix, v);
}

} // namespace

void CZQTestRecordWriter::Report(const std::string& line) {
    if (m_controller) m_controller->ReportTestStatusPair(m_currentTest.c_str(), line.c_str());
}

void CZQTestRecordWriter::LogTestLine(const std::string& name, const std::string& line, int after,
                                      int before) {
    // Report pairs each line with m_currentTest, so the name is stored before the first blank line
    // goes out.
    m_currentTest = name;
    for (int i = 0; i < before; ++i)
        Report(" ");
    Report(line);
    for (int i = 0; i < after; ++i)
        Report(" ");
}

// Reports two lines, the value with its verdict and then the expected value with the limits. The
// expected value is only printed; the limits alone decide. Both lines go under the name left by
// the last LogTestLine, so the test has to be named before this call.
HRESULT CZQTestRecordWriter::CheckLimits(double value, double expected, double low, double high,
                                         const std::string& label, const std::string& units,
                                         int blankLinesAfter, int valuePrecision, int limitPrecision) {
    // The text "NULL" stands for a label or unit that was not given.
    const std::string l = label == "NULL" ? "Counts Convert to a Voltage of" : label;
    const std::string u = units == "NULL" ? "Voltage" : units;
    // Inclusive limits; a NaN value or limit compares false and fails.
    const bool passed = value >= low && value <= high;
    const char* status = passed ? "   - PASSED" : "  +++ FAILED";
    Report(Number((l + " ").c_str(), value, valuePrecision) + " " + status);
    const std::string second = Number(("Expected " + u + ": ").c_str(), expected, limitPrecision) +
                               Number("   Lower Limit: ", low, limitPrecision) +
                               Number("  Upper Limit: ", high, limitPrecision);
    LogTestLine(m_currentTest, second, blankLinesAfter, 0);
    return passed ? S_OK : E_FAIL;
}

HRESULT CZQTestRecordWriter::DownloadFirmwareFile(const std::string& path) {
    std::error_code ec;
    // A file already at the path is used as it is, without asking.
    if (std::filesystem::is_regular_file(path, ec)) return S_OK;
    const FileChooser chooser = GetFileChooser();
    FileChooserRequest request{"Firmware Download", "Hex Files (*.hex)|*.hex|AllFiles (*.*)|*.*||", ".",
                               path};
    std::string chosen;
    // No installed chooser and a cancelled choice both end as E_FAIL.
    if (!chooser || !chooser(request, &chosen)) return E_FAIL;
    // A copy that fails leaves no file behind and fails the download (the caller would load nothing).
    if (const std::error_code failed = qor::os::CopyFile(chosen, path)) {
        ZQTrace("[DownloadFirmwareFile] copy of %s to %s failed: %s\n", chosen.c_str(), path.c_str(),
                qor::os::WriteErrorText(failed).c_str());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CZQTestRecordWriter::PromptOperator(const std::string& test, const std::string& step,
                                            const std::string& instruction) {
    // The dialog is made on first use and kept for later prompts.
    if (!m_dialog) m_dialog = MakeOperatorDialog();
    if (!m_dialog) {
        ZQTrace("[CZQTestRecordWriter::PromptOperator] no operator dialog; %s::%s not asked\n", test.c_str(),
                step.c_str());
        return E_FAIL;
    }
    OperatorInputDialog& d = *m_dialog;
    // Clears the answer to the previous prompt, which the loop below would otherwise take as the
    // answer to this one.
    d.ResetOutcome();
    d.EnableButtons(true);
    d.Show(true);
    d.Refresh();
    d.SetTexts(test, step, instruction);
    d.Refresh();
    // The loop knows only 1 for passed and 0 for failed and waits on any other outcome, so redo is
    // not offered.
    d.EnableRedo(false);
    for (;;) {
        const long answer = d.Outcome();
        if (answer == 1) return S_OK;
        if (answer == 0) return E_FAIL;
        // Gone: an answer given just before counts; closed without one, nobody is left to answer.
        if (!d.IsShown()) return d.Outcome() == 1 ? S_OK : E_FAIL;
        d.BringToTop();
        // The outcome is polled about twenty times a second; the pause keeps the wait from using
        // up a processor.
        qor::os::Sleep(50);
    }
}

} // namespace zqhw
