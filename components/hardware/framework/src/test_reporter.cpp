#include "zqhw/test_reporter.h"

#include <mutex>

#include "zqhw/controller_base.h"
#include "zqhw/trace.h"

namespace zqhw {

namespace {

std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}

OperatorDialogFactory& Factory() {
    static OperatorDialogFactory f;
    return f;
}

} // namespace

const qor::os::res::DialogTemplate& OperatorInputTemplate() {
    using namespace qor::os::res;
    static const DialogTemplate tmpl = [] {
        DialogTemplate t;
        t.id = kOperatorInputDialogId;
        t.caption = "Operator Input";
        t.width = 459;
        t.height = 166;
        t.font = {"MS Sans Serif", 8};
        auto add = [&t](uint32_t id, ControlKind kind, const char* caption, DialogRect rect, uint32_t style) {
            DialogControl c;
            c.id = id;
            c.kind = kind;
            c.caption = caption;
            c.rect = rect;
            c.style = style;
            t.controls.push_back(std::move(c));
        };
        add(kOperatorPromptId, ControlKind::Static, "", {7, 7, 445, 17}, SS_CENTER);
        add(kOperatorFailedId, ControlKind::Button, "Failed", {15, 52, 42, 19},
            BS_DEFPUSHBUTTON | WS_TABSTOP);
        add(kOperatorPassedId, ControlKind::Button, "Passed", {208, 52, 42, 19}, BS_PUSHBUTTON | WS_TABSTOP);
        add(kOperatorRedoId, ControlKind::Button, "Redo Test", {401, 52, 42, 19}, BS_PUSHBUTTON | WS_TABSTOP);
        add(IDC_STATIC, ControlKind::Static, "Operator Input Required", {7, 25, 445, 17}, SS_CENTER);
        add(kOperatorHistoryId, ControlKind::ListBox, "", {7, 90, 445, 69}, WS_VSCROLL | WS_TABSTOP);
        return t;
    }();
    return tmpl;
}

OperatorDialogFactory SetOperatorDialogFactory(OperatorDialogFactory factory) {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    OperatorDialogFactory old = std::move(Factory());
    Factory() = std::move(factory);
    return old;
}

static std::unique_ptr<OperatorInputDialog> MakeOperatorDialog() {
    OperatorDialogFactory f;
    {
        std::lock_guard<std::mutex> lock(FactoryMutex());
        f = Factory();
    }
    return f ? f() : nullptr;
}

} // namespace zqhw

namespace {

CComVariant ReadVariable(CZQControllerBase* c, long token) {
    CComVariant v;
    BSTR description = nullptr;
    LONG type = 0;
    c->GetVariable(token, &v, &description, &type);
    SysFreeString(description);
    return v;
}

// Variable values compare by type and value.
bool IsBool(const VARIANT& v, bool value) {
    return v.vt == VT_BOOL && v.boolVal == (value ? VARIANT_TRUE : VARIANT_FALSE);
}

} // namespace

CZQTestReporter::CZQTestReporter(CZQControllerBase* controller) : m_controller(controller) {}

CZQTestReporter::~CZQTestReporter() = default;

void CZQTestReporter::SetOperatorTexts(std::string board, std::string test, std::string prompt) {
    m_board = std::move(board);
    m_test = std::move(test);
    m_prompt = std::move(prompt);
}

long CZQTestReporter::GetOperatorInput() {
    long result = 1;
    if (!m_controller) return result;
    const long bypassToken = m_controller->GetBypassOperatorInputToken();
    CComVariant bypass = ReadVariable(m_controller, bypassToken);
    CComVariant continuous = ReadVariable(m_controller, kContinuousOperationToken);
    if (!m_dialog) m_dialog = zqhw::MakeOperatorDialog();
    if (m_inputState == 0) {
        if (!IsBool(bypass, false)) {
            m_answer = 2;
        } else if (!m_dialog) {
            // No window system in this process: nobody can answer, so the step counts as skipped.
            ZQTrace("[CZQTestReporter::GetOperatorInput] no operator dialog; input skipped\n");
            m_answer = 2;
        } else if (IsBool(continuous, true)) {
            m_answer = 2;
            m_dialog->SetTexts(m_board, m_test, m_prompt);
            m_dialog->EnableButtons(false);
            m_dialog->Show(true);
            m_dialog->Refresh();
            m_inputState = 2;
        } else {
            m_dialog->SetTexts(m_board, m_test, m_prompt);
            result = m_dialog->RunModal();
            m_answer = m_dialog->Outcome();
        }
    } else if (m_inputState == 2) {
        CComVariant cleanup = ReadVariable(m_controller, kTestCleanupToken);
        m_dialog->SetTexts(m_board, m_test, m_prompt);
        m_dialog->Refresh();
        if (IsBool(continuous, false) || IsBool(cleanup, true)) {
            m_dialog->Show(false);
            m_inputState = 0;
        }
    }
    return result;
}
