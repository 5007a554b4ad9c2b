// Record lines of the fixture tests: one line framed by blank lines, a measured value checked
// against inclusive limits (two lines), and a firmware file the operator is asked to locate when
// it is missing. The CCD fixture controllers and the line-scan reporter share this writer.
#pragma once

#include <qor/com/com.h>

#include <functional>
#include <memory>
#include <string>

#include "zqhw/dialog_hooks.h"

class CZQControllerBase;

namespace zqhw {

class OperatorInputDialog;

class CZQTestRecordWriter {
public:
    // Lines go to the controller's ReportTestStatusPair; without a controller nothing is reported.
    explicit CZQTestRecordWriter(CZQControllerBase* controller = nullptr) : m_controller(controller) {}
    void Attach(CZQControllerBase* controller) { m_controller = controller; }

    // `before` blank lines, the line, `after` blank lines, all under `name` (the new current test name).
    void LogTestLine(const std::string& name, const std::string& line, int after, int before);

    // The value against inclusive limits (NaN fails): S_OK or E_FAIL. Precision 0-5 decimals,
    // 88/120 hexadecimal (low 16 bits), anything else %f. "NULL" label/units take the defaults.
    HRESULT CheckLimits(double value, double expected, double low, double high, const std::string& label,
                        const std::string& units, int blankLinesAfter, int valuePrecision,
                        int limitPrecision);

    // S_OK when `path` exists; otherwise the operator locates the file ("Firmware Download"), which is
    // copied to `path`. E_FAIL on cancel or when the copy fails.
    HRESULT DownloadFirmwareFile(const std::string& path);

    // Asks the operator on the modeless "Operator Input" window ("Redo Test" disabled) and waits,
    // polling every 50 ms, for the answer: S_OK for "Passed", E_FAIL for "Failed". Also E_FAIL when
    // no window can be shown or the operator closes it without an answer.
    HRESULT PromptOperator(const std::string& test, const std::string& step, const std::string& instruction);

    const std::string& CurrentTestName() const { return m_currentTest; }
    void SetCurrentTestName(std::string name) { m_currentTest = std::move(name); }

private:
    void Report(const std::string& line);

    CZQControllerBase* m_controller;
    std::string m_currentTest;
    std::shared_ptr<OperatorInputDialog> m_dialog; // kept open between questions
};

} // namespace zqhw
