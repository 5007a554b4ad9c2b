// The test reporter's operator-input step and the "Operator Input" dialog it drives. The dialog's
// window comes from the UI layer through a factory hook (zqhw/dialog_hooks.h; zqhw/operator_input_ui.h
// installs one), so the framework itself needs no window system.
#pragma once

#include <qor/com/com.h>
#include <qor/os/resources.h>

#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zqhw/dialog_hooks.h"

class CZQControllerBase;

namespace zqhw {

// Control ids of the "Operator Input" template (dialog resource 201).
enum : uint32_t {
    kOperatorInputDialogId = 201,
    kOperatorPromptId = 201,
    kOperatorFailedId = 202,
    kOperatorPassedId = 203,
    kOperatorRedoId = 204,
    kOperatorHistoryId = 205,
};

// The template of the "Operator Input" dialog (dialog units).
const qor::os::res::DialogTemplate& OperatorInputTemplate();

// The history list's lines of an instruction: split at each line break that follows some text,
// the next line's leading white space dropped; a text that begins with a line break stays whole.
std::vector<std::string> SplitInstructionLines(const std::string& text);

} // namespace zqhw

class CZQUSBFirmwareLoader;

// The voice of a board test suite: formats measurement lines in the grammar the diagnostic client
// parses, fires TestStatus/TestComplete through its controller, asks the operator for a verdict
// (dialog 201) and offers two-byte bus operations on the controller's firmware link.
//
// Line grammar: a measurement line is the display text, a blank, a tab and "label={key:value;...}"
// (a failing measurement adds "++:FAILED" as its last item); a completion line is "Passed" or
// "Failed" (or a caller's prefix) followed by "DURATION={TIME(Sec):n}".
class CZQTestReporter {
public:
    explicit CZQTestReporter(CZQControllerBase* controller = nullptr);
    virtual ~CZQTestReporter();
    CZQTestReporter(const CZQTestReporter&) = delete;
    CZQTestReporter& operator=(const CZQTestReporter&) = delete;

    virtual void Attach(CZQControllerBase* controller, CZQUSBFirmwareLoader* link);

    // Bus operations: 0 without a link, else the link's result.
    virtual HRESULT WriteRegisterPair(uint16_t address, uint8_t byte0, uint8_t byte1);
    virtual HRESULT ReadRegisterPair(uint16_t address, uint8_t* byte0, uint8_t* byte1);
    // ADS7828 single-ended conversion of channel 0-7 (command 0x81 | channel << 4), after delayMs.
    virtual HRESULT ReadAdcChannel(uint16_t address, int channel, uint16_t* value, uint32_t delayMs);
    // A 12-bit DAC code, high nibble first.
    virtual HRESULT WriteDac12(uint16_t address, const uint16_t* value);

    // Forwarding to the controller: E_POINTER without one.
    virtual HRESULT GetVariable(long token, VARIANT* value, BSTR* description, LONG* type);
    virtual HRESULT ReportTestStatus(const char* text, long statusToken);
    virtual HRESULT ReportCompletion(long statusToken, const char* prefix, long seconds);
    virtual HRESULT ReportCompletionText(long statusToken, const char* text);
    virtual HRESULT ReportTestResult(long passed, long statusToken, long seconds);
    // A tab and "OPERATOR INPUT={VAL:...}" with the verdict's text.
    virtual HRESULT ReportOperatorInput(long verdict);
    virtual HRESULT ReportPair(const char* display, const char* result);
    virtual HRESULT ReportText(const char* text);
    virtual HRESULT ReportTagged(const char* text);

    // Measurement lines; `passed` other than 1 marks the line failed.
    virtual HRESULT ReportLimits(const char* token, const char* label, float value, float low, float high,
                                 long passed);
    virtual HRESULT ReportLowLimit(const char* token, const char* label, float value, float low, long passed);
    virtual HRESULT ReportHighLimit(const char* token, const char* label, float value, float high,
                                    long passed);
    virtual HRESULT ReportTargetLimits(const char* token, const char* label, float target, float value,
                                       float low, float high, long passed);
    virtual HRESULT ReportExpected(const char* token, const char* label, long read, long expected,
                                   long passed);
    virtual HRESULT ReportMasked(const char* token, const char* label, long read, long mask, long expected,
                                 long passed);
    virtual HRESULT ReportSetReal(const char* token, const char* label, float value, long passed);
    virtual HRESULT ReportSetValue(const char* token, const char* label, long value, long passed);
    virtual HRESULT ReportReadReal(const char* token, const char* label, float value, long passed);
    virtual HRESULT ReportReadValue(const char* token, const char* label, long read, long passed);

    virtual void BeginTest(long boardToken, long testToken);
    virtual void SetDescriptions(const std::string& board, const std::string& test);

    // Returns 1 with a verdict in OperatorAnswer(), or the modal dialog's result (2: run the step again).
    virtual long AskOperator();

    // The texts the operator dialog shows: test name, step name, instruction.
    void SetOperatorTexts(std::string board, std::string test, std::string prompt);
    // 0 failed, 1 passed, 2 skipped (bypassed, continuous operation, or no operator dialog here).
    long OperatorAnswer() const { return m_answer; }
    // 0 idle, 2 the dialog shown without being modal.
    int InputState() const { return m_inputState; }
    zqhw::OperatorInputDialog* Dialog() const { return m_dialog.get(); }

    long BoardToken() const { return m_boardToken; }
    long TestToken() const { return m_testToken; }
    const std::string& BoardDescription() const { return m_boardDescription; }
    const std::string& TestDescription() const { return m_testDescription; }
    // Wall-clock seconds at construction or the last BeginTest.
    int64_t StartTime() const { return m_startTime; }
    const std::string& DisplayText() const { return m_display; }
    const std::string& ResultText() const { return m_result; }

private:
    HRESULT SendMeasurement(std::string display, std::string result);

    CZQControllerBase* m_controller;
    CZQUSBFirmwareLoader* m_link = nullptr;
    std::unique_ptr<zqhw::OperatorInputDialog> m_dialog;
    std::string m_board, m_test, m_prompt;
    int m_inputState = 0;
    long m_answer = 0;
    long m_boardToken = 0, m_testToken = 0;
    std::string m_boardDescription, m_testDescription;
    int64_t m_startTime = 0;
    std::string m_display, m_result;
};
