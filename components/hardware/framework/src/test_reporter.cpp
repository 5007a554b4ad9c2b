/*
 * Formats fixture test results and passes them to the controller, moves register values over the
 * firmware loader's I2C link, and asks the operator for a verdict. The measurement methods build a
 * display text and a "token={key:value}" record, mark failures, and hand both to SendMeasurement.
 * Verdicts come from the caller; nothing here compares a value with its limits. Calls that need
 * the controller return E_POINTER without one, while register calls without a link do nothing and
 * return 0. AskOperator keeps state between calls, so its texts must be set before each step.
 */
#include "zqhw/test_reporter.h"

#include <mutex>

#include <qor/os/clock.h>
#include <qor/os/dialog_builder.h>
#include <qor/os/text.h>

#include "zqhw/controller_base.h"
#include "zqhw/trace.h"
#include "zqhw/usb_firmware_loader.h"

namespace zqhw {

const qor::os::res::DialogTemplate& OperatorInputTemplate() {
    using namespace qor::os::res;
    // Built once, on the first call, and shared by all callers.
    static const DialogTemplate tmpl = [] {
        DialogTemplate t;
        t.id = kOperatorInputDialogId;
        t.caption = "Operator Input";
        t.width = 360; // within a 1024 x 768 screen at a font half as large again too
        t.height = 166;
        t.font = {"MS Sans Serif", 8};
        auto add = [&t](uint32_t id, ControlKind kind, const char* caption, DialogRect rect, uint32_t style) {
            AddControl(t, id, kind, caption, rect, style);
        };
        add(kOperatorPromptId, ControlKind::Static, "", {7, 7, 346, 17}, SS_CENTER);
        // As the default button, Failed is what Enter presses unless another button has the focus.
        add(kOperatorFailedId, ControlKind::Button, "Failed", {15, 52, 42, 19},
            BS_DEFPUSHBUTTON | WS_TABSTOP);
        add(kOperatorPassedId, ControlKind::Button, "Passed", {159, 52, 42, 19}, BS_PUSHBUTTON | WS_TABSTOP);
        add(kOperatorRedoId, ControlKind::Button, "Redo Test", {303, 52, 42, 19}, BS_PUSHBUTTON | WS_TABSTOP);
        add(IDC_STATIC, ControlKind::Static, "Operator Input Required", {7, 25, 346, 17}, SS_CENTER);
        add(kOperatorHistoryId, ControlKind::ListBox, "", {7, 90, 346, 69}, WS_VSCROLL | WS_TABSTOP);
        return t;
    }();
    return tmpl;
}

// Cuts the text at line breaks and drops all white space after each cut, so blank lines and
// indents vanish: "A\n\n  B" gives "A" and "B". A break at the very end adds an empty last line.
std::vector<std::string> SplitInstructionLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string rest = text;
    size_t at;
    // A text that begins with a line break stops the loop at once (at is 0) and is returned whole,
    // as one entry.
    while ((at = rest.find('\n')) != std::string::npos && at > 0) {
        lines.push_back(rest.substr(0, at));
        size_t next = at;
        while (next < rest.size() && (rest[next] == ' ' || (rest[next] >= '\t' && rest[next] <= '\r')))
            ++next;
        rest.erase(0, next);
    }
    lines.push_back(rest);
    return lines;
}

} // namespace zqhw

namespace {

// The result of GetVariable is not passed on. If the call sets nothing, the variant stays empty,
// and IsBool then finds it neither true nor false.
CComVariant ReadVariable(CZQControllerBase* c, long token) {
    CComVariant v;
    BSTR description = nullptr;
    LONG type = 0;
    c->GetVariable(token, &v, &description, &type);
    // The description is not needed, but the caller owns the BSTR and has to free it.
    SysFreeString(description);
    return v;
}

// Variable values compare by type and value.
bool IsBool(const VARIANT& v, bool value) {
    // Only a real VT_BOOL matches, so "not false" is wider than "true": an empty or numeric
    // variant fails both tests.
    return v.vt == VT_BOOL && v.boolVal == (value ? VARIANT_TRUE : VARIANT_FALSE);
}

int64_t WallSeconds() {
    return qor::os::UtcMillisecondsNow() / 1000;
}

// A failing measurement carries "++:FAILED" as the last item of its list.
std::string MarkFailed(std::string result, long passed) {
    // Only 1 counts as passed. The mark goes inside the closing brace, so "T={RO:5.000}" becomes
    // "T={RO:5.000;++:FAILED}"; text without a brace at the end is left as it is.
    if (passed != 1 && !result.empty() && result.back() == '}')
        result.insert(result.size() - 1, ";++:FAILED");
    return result;
}

} // namespace

CZQTestReporter::CZQTestReporter(CZQControllerBase* controller)
    : m_controller(controller), m_startTime(WallSeconds()) {}

CZQTestReporter::~CZQTestReporter() = default;

// AskOperator shows these three texts, so they are set before it is called.
void CZQTestReporter::SetOperatorTexts(std::string board, std::string test, std::string prompt) {
    m_board = std::move(board);
    m_test = std::move(test);
    m_prompt = std::move(prompt);
}

void CZQTestReporter::Attach(CZQControllerBase* controller, CZQUSBFirmwareLoader* link) {
    m_controller = controller;
    m_link = link;
}

HRESULT CZQTestReporter::WriteRegisterPair(uint16_t address, uint8_t byte0, uint8_t byte1) {
    if (!m_link) return 0;
    const uint8_t bytes[2] = {byte0, byte1};
    return m_link->I2CWrite(address, bytes, 2);
}

// Either pointer may be null when that byte is not wanted. Without a link the outputs keep their
// old values.
HRESULT CZQTestReporter::ReadRegisterPair(uint16_t address, uint8_t* byte0, uint8_t* byte1) {
    if (!m_link) return 0;
    // Zeroed first, so a read that delivers nothing yields 0 and not stack contents.
    uint8_t bytes[2] = {0, 0};
    const HRESULT hr = m_link->I2CRead(address, bytes, 2);
    if (byte0) *byte0 = bytes[0];
    if (byte1) *byte1 = bytes[1];
    return hr;
}

// Waits, writes a one-byte channel command, then reads two bytes back. The wait comes before the
// command, to let an earlier change at the input settle if the caller asks for it.
HRESULT CZQTestReporter::ReadAdcChannel(uint16_t address, int channel, uint16_t* value, uint32_t delayMs) {
    if (!m_link) return 0;
    qor::os::Sleep(delayMs);
    // The channel goes into bits 4 to 6, so channel 3 gives 0xB1. The mask keeps the number within
    // 0 to 7, which makes 9 the same as 1.
    const uint8_t command = static_cast<uint8_t>(0x81 | ((channel & 7) << 4));
    m_link->I2CWrite(address, &command, 1);
    uint8_t bytes[2] = {0, 0};
    const HRESULT hr = m_link->I2CRead(address, bytes, 2);
    // The high byte arrives first: 0x12 and 0x34 make 0x1234.
    if (value) *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return hr;
}

HRESULT CZQTestReporter::WriteDac12(uint16_t address, const uint16_t* value) {
    if (!m_link) return 0;
    if (!value) return E_POINTER;
    // Twelve bits go out, high part first: 0x1ABC is sent as 0x0A and 0xBC, its top four bits
    // dropped.
    const uint8_t bytes[2] = {static_cast<uint8_t>((*value >> 8) & 0x0F),
                              static_cast<uint8_t>(*value & 0xFF)};
    return m_link->I2CWrite(address, bytes, 2);
}

HRESULT CZQTestReporter::GetVariable(long token, VARIANT* value, BSTR* description, LONG* type) {
    if (!m_controller) return E_POINTER;
    return m_controller->GetVariable(token, value, description, type);
}

HRESULT CZQTestReporter::ReportTestStatus(const char* text, long statusToken) {
    if (!m_controller) return E_POINTER;
    return m_controller->ReportTestStatus(text, statusToken);
}

// Builds a line such as "DURATION={TIME(Sec):12}" behind the optional prefix. The cast makes the
// argument match %d.
HRESULT CZQTestReporter::ReportCompletion(long statusToken, const char* prefix, long seconds) {
    const std::string line = qor::os::Format("%s%s={%s:%d}", prefix ? prefix : "", "DURATION", "TIME(Sec)",
                                             static_cast<int>(seconds));
    return ReportCompletionText(statusToken, line.c_str());
}

HRESULT CZQTestReporter::ReportCompletionText(long statusToken, const char* text) {
    if (!m_controller) return E_POINTER;
    return m_controller->ReportTestCompleteText(text, statusToken);
}

HRESULT CZQTestReporter::ReportTestResult(long passed, long statusToken, long seconds) {
    if (!m_controller) return E_POINTER;
    return m_controller->ReportTestResult(passed, statusToken, seconds);
}

HRESULT CZQTestReporter::ReportOperatorInput(long verdict) {
    // Uses the codes AskOperator leaves in m_answer: 1 passed, 2 skipped, all others failed.
    const char* text = verdict == 1   ? "OPERATOR PASSED"
                       : verdict == 2 ? "OP Input Skipped"
                                      : "OPERATOR FAILED";
    const std::string line = qor::os::Format("\t%s=%s%s%s}", "OPERATOR INPUT", "{", "VAL:", text);
    return ReportText(line.c_str());
}

HRESULT CZQTestReporter::ReportPair(const char* display, const char* result) {
    if (!m_controller) return E_POINTER;
    return m_controller->ReportTestStatusPair(display, result);
}

HRESULT CZQTestReporter::ReportText(const char* text) {
    if (!m_controller) return E_POINTER;
    return m_controller->ReportTestStatusText(text);
}

HRESULT CZQTestReporter::ReportTagged(const char* text) {
    if (!m_controller) return E_POINTER;
    return m_controller->ReportTestStatusTagged(text);
}

// The strings move into members before the report, so the pointers given to the controller stay
// valid until the next measurement replaces them.
HRESULT CZQTestReporter::SendMeasurement(std::string display, std::string result) {
    m_display = std::move(display);
    m_result = std::move(result);
    return ReportPair(m_display.c_str(), m_result.c_str());
}

// For token "V5", label "5V", value 4.5, limits 4.75 and 5.25 and passed 0, the display is " 5V
// 4.500" and the record "V5={RO:4.500;LO:4.750;HI:5.250;++:FAILED}".
HRESULT CZQTestReporter::ReportLimits(const char* token, const char* label, float value, float low,
                                      float high, long passed) {
    using qor::os::Format;
    return SendMeasurement(Format(" %s %.3f", label, double(value)),
                           MarkFailed(Format("%s={RO:%.3f;%s:%.3f;%s:%.3f}", token, double(value), "LO",
                                             double(low), "HI", double(high)),
                                      passed));
}

// One-sided form: the record has no HI item, and ReportHighLimit in turn leaves out LO.
HRESULT CZQTestReporter::ReportLowLimit(const char* token, const char* label, float value, float low,
                                        long passed) {
    using qor::os::Format;
    return SendMeasurement(
        Format(" %s %.3f", label, double(value)),
        MarkFailed(Format("%s={RO:%.3f;%s:%.3f}", token, double(value), "LO", double(low)), passed));
}

HRESULT CZQTestReporter::ReportHighLimit(const char* token, const char* label, float value, float high,
                                         long passed) {
    using qor::os::Format;
    return SendMeasurement(
        Format(" %s %.3f", label, double(value)),
        MarkFailed(Format("%s={RO:%.3f;%s:%.3f}", token, double(value), "HI", double(high)), passed));
}

HRESULT CZQTestReporter::ReportTargetLimits(const char* token, const char* label, float target, float value,
                                            float low, float high, long passed) {
    using qor::os::Format;
    return SendMeasurement(
        Format(" %s@%.1f: %.3f", label, double(target), double(value)),
        MarkFailed(Format("%s={Target Temp:%.1f;RO:%.3f;%s:%.3f;%s:%.3f}", token, double(target),
                          double(value), "LO", double(low), "HI", double(high)),
                   passed));
}

HRESULT CZQTestReporter::ReportExpected(const char* token, const char* label, long read, long expected,
                                        long passed) {
    using qor::os::Format;
    // %x takes an unsigned int, so a negative value prints as its bit pattern: -1 becomes
    // 0xffffffff.
    const unsigned r = static_cast<unsigned>(read), e = static_cast<unsigned>(expected);
    return SendMeasurement(Format(" %s Read 0x%x Expecting 0x%x", label, r, e),
                           MarkFailed(Format("%s={ReadVal:0x%x;ExpectedVal:0x%x}", token, r, e), passed));
}

// The mask is only reported; the read value is printed unmasked. The record names its last item
// ExpVal, where ReportExpected writes ExpectedVal, so a reader of the records has to know both.
HRESULT CZQTestReporter::ReportMasked(const char* token, const char* label, long read, long mask,
                                      long expected, long passed) {
    using qor::os::Format;
    const unsigned r = static_cast<unsigned>(read), m = static_cast<unsigned>(mask),
                   e = static_cast<unsigned>(expected);
    return SendMeasurement(
        Format(" %s Read 0x%x Mask 0x%x Expecting 0x%x", label, r, m, e),
        MarkFailed(Format("%s={ReadVal:0x%x;Mask:0x%x;ExpVal:0x%x}", token, r, m, e), passed));
}

HRESULT CZQTestReporter::ReportSetReal(const char* token, const char* label, float value, long passed) {
    using qor::os::Format;
    return SendMeasurement(Format("%s: %.3f", label, double(value)),
                           MarkFailed(Format("%s={SET_VAL:%.3f}", token, double(value)), passed));
}

// The display shows the value in decimal and the record in hexadecimal: 255 gives "255" and
// "SET_VAL:0xff".
HRESULT CZQTestReporter::ReportSetValue(const char* token, const char* label, long value, long passed) {
    using qor::os::Format;
    return SendMeasurement(
        Format("%s: %d", label, static_cast<int>(value)),
        MarkFailed(Format("%s={SET_VAL:0x%x}", token, static_cast<unsigned>(value)), passed));
}

HRESULT CZQTestReporter::ReportReadReal(const char* token, const char* label, float value, long passed) {
    using qor::os::Format;
    return SendMeasurement(Format(" %s Read %.3f ", label, double(value)),
                           MarkFailed(Format("%s={ReadVal:%.3f}", token, double(value)), passed));
}

HRESULT CZQTestReporter::ReportReadValue(const char* token, const char* label, long read, long passed) {
    using qor::os::Format;
    const unsigned r = static_cast<unsigned>(read);
    return SendMeasurement(Format(" %s Read 0x%x ", label, r),
                           MarkFailed(Format("%s={ReadVal:0x%x}", token, r), passed));
}

// Restarts the clock that the constructor first set, so time is counted from the start of this
// test.
void CZQTestReporter::BeginTest(long boardToken, long testToken) {
    m_boardToken = boardToken;
    m_testToken = testToken;
    m_startTime = WallSeconds();
}

void CZQTestReporter::SetDescriptions(const std::string& board, const std::string& test) {
    m_boardDescription = board;
    m_testDescription = test;
}

// The verdict goes to m_answer, with 2 for skipped; the return value is 1 except after a modal
// run, which supplies its own. m_inputState is 0 when no prompt is pending and 2 while continuous
// operation keeps the dialog on screen across calls.
long CZQTestReporter::AskOperator() {
    long result = 1;
    if (!m_controller) return result;
    const long bypassToken = m_controller->GetBypassOperatorInputToken();
    CComVariant bypass = ReadVariable(m_controller, bypassToken);
    CComVariant continuous = ReadVariable(m_controller, kContinuousOperationToken);
    if (!m_dialog) m_dialog = zqhw::MakeOperatorDialog();
    if (m_inputState == 0) {
        // The operator is asked only when bypass is explicitly false; a variable that could not be
        // read also skips the step.
        if (!IsBool(bypass, false)) {
            m_answer = 2;
        } else if (!m_dialog) {
            // No window system in this process: nobody can answer, so the step counts as skipped.
            ZQTrace("[CZQTestReporter::AskOperator] no operator dialog; input skipped\n");
            m_answer = 2;
        } else if (IsBool(continuous, true)) {
            // Continuous operation must not wait for a person. The dialog serves as a display with
            // its buttons off, the step counts as skipped, and state 2 makes the next call update
            // it.
            m_answer = 2;
            m_dialog->SetTexts(m_board, m_test, m_prompt);
            m_dialog->EnableButtons(false);
            m_dialog->Show(true);
            m_dialog->Refresh();
            m_inputState = 2;
        } else {
            m_dialog->SetTexts(m_board, m_test, m_prompt);
            // Blocks until the dialog is done, and only then is the outcome read.
            result = m_dialog->RunModal();
            m_answer = m_dialog->Outcome();
        }
    } else if (m_inputState == 2) {
        CComVariant cleanup = ReadVariable(m_controller, kTestCleanupToken);
        // State 2 is entered only with a dialog in hand, so m_dialog needs no test here. m_answer
        // is not touched in this branch and keeps the 2 set on entry.
        m_dialog->SetTexts(m_board, m_test, m_prompt);
        m_dialog->Refresh();
        // Hides the dialog when continuous operation is switched off or cleanup begins. This call
        // still asks nothing; the next one starts afresh from state 0.
        if (IsBool(continuous, false) || IsBool(cleanup, true)) {
            m_dialog->Show(false);
            m_inputState = 0;
        }
    }
    return result;
}
