/*
 * Shows the operator's question in a dialog window and carries the answer back to the test
 * reporter. InstallOperatorInputUi registers a factory, and each UiOperatorDialog it makes passes
 * the reporter's calls on to COperatorInputDlg objects. SetTexts comes first, then one of two
 * paths follows. RunModal fills a temporary dialog, runs it and copies its outcome out before the
 * dialog dies. For a modeless question ResetOutcome puts -1 into the window's outcome, and the
 * caller polls Outcome until a button press replaces it.
 */
#include "zqhw/operator_input_ui.h"

#include <qor/ui/app.h>
#include <qor/ui/window.h>

#include <QFont>
#include <QFontInfo>
#include <QWidget>

#include <functional>
#include <memory>

using namespace qor::ui;

COperatorInputDlg::COperatorInputDlg(QWidget* parent) : Dialog(&zqhw::OperatorInputTemplate(), parent) {}

COperatorInputDlg::~COperatorInputDlg() = default;

// Stores the texts only. Controls that already exist keep their old contents until Refresh; a
// dialog not yet created picks the texts up in OnInitDialog.
void COperatorInputDlg::SetTexts(std::string board, std::string test, std::string prompt) {
    m_board = std::move(board);
    m_test = std::move(test);
    m_prompt = std::move(prompt);
}

bool COperatorInputDlg::OnInitDialog() {
    QWidget* history = GetDlgItem(zqhw::kOperatorHistoryId);
    if (history) {
        // A larger, regular-weight font for the instructions.
        QFont font = history->font();
        // pixelSize() is -1 for a font sized in points, so the resolved size is taken from
        // QFontInfo then; adding 8 to the -1 would give a tiny 7-pixel font. A resolved size of 13
        // becomes 21.
        const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
        font.setPixelSize(pixels + 8);
        font.setWeight(QFont::Normal);
        history->setFont(font);
    }
    if (QWidget* text = GetDlgItem(zqhw::kOperatorPromptId)) SetWindowText(text, m_board + "::" + m_test);
    if (history) {
        ResetContent(history);
        for (const auto& line : zqhw::SplitInstructionLines(m_prompt))
            AddItem(history, line);
    }
    return true;
}

// Rewrites the controls from the stored texts. The prompt goes in as a single item here, while
// OnInitDialog adds one item per split line.
void COperatorInputDlg::Refresh() {
    if (QWidget* text = GetDlgItem(zqhw::kOperatorPromptId)) SetWindowText(text, m_board + "::" + m_test);
    if (QWidget* history = GetDlgItem(zqhw::kOperatorHistoryId)) {
        ResetContent(history);
        AddItem(history, m_prompt);
    }
}

bool COperatorInputDlg::OnCommand(int id, int notifyCode) {
    switch (id) {
    case zqhw::kOperatorFailedId:
    case zqhw::kOperatorPassedId:
        // The outcome is 1 for "Passed" and 0 for "Failed", while both end with result 1. "Redo
        // Test" ends with 2 and leaves the outcome alone, so the outcome tells something only when
        // the result is 1.
        m_outcome = id == zqhw::kOperatorPassedId ? 1 : 0;
        EndDialog(1);
        return true;
    case zqhw::kOperatorRedoId:
        EndDialog(2);
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

int COperatorInputDlg::RunModal() {
    const int r = DoModal();
    return r == 1 ? 1 : 2; // "Redo Test", Cancel and a close without a choice all ask for a new run
}

void COperatorInputDlg::EnableButtons(bool enable) {
    for (int id : {zqhw::kOperatorFailedId, zqhw::kOperatorPassedId, zqhw::kOperatorRedoId})
        if (QWidget* b = GetDlgItem(id)) EnableWindow(b, enable);
}

void COperatorInputDlg::EnableRedo(bool enable) {
    if (QWidget* b = GetDlgItem(zqhw::kOperatorRedoId)) EnableWindow(b, enable);
}

void COperatorInputDlg::ShowDialog(bool show) {
    // The window is created on the first request to show it; hiding before that does nothing. If
    // Create fails, m_created stays false and the next request tries again.
    if (!m_created) {
        if (!show) return;
        m_created = Create(true);
        return;
    }
    if (QWidget* w = window()) ShowWindow(w, show);
}

namespace zqhw {

namespace {

// The reporter's view of the dialog. Board tests run on a controller's diagnostic worker thread,
// while widgets belong to the GUI thread: every call is carried out there (the worker waits).
// The modal run and the modeless window use separate dialog objects, so a modal run never
// disturbs the modeless window.
class UiOperatorDialog : public OperatorInputDialog {
public:
    ~UiOperatorDialog() override {
        // The window must be destroyed on the GUI thread. When that thread can no longer run the
        // call, the pointer is released without deleting the dialog, because destroying it here
        // would touch widgets from the wrong thread.
        if (!m_modeless) return;
        if (!UiApp::runOnGuiThread([this] { m_modeless.reset(); })) (void)m_modeless.release(); // no GUI left
    }
    void SetTexts(const std::string& board, const std::string& test, const std::string& prompt) override {
        m_board = board;
        m_test = test;
        m_prompt = prompt;
        OnGui([&] { Modeless().SetTexts(board, test, prompt); });
    }
    int RunModal() override {
        // Makes Outcome answer from m_outcome again instead of from the modeless window.
        m_asking = false;
        int result = 1;
        m_outcome = 2; // stays "skipped" when no GUI can run the dialog
        OnGui([&] {
            COperatorInputDlg dlg;
            dlg.SetTexts(m_board, m_test, m_prompt);
            result = dlg.RunModal();
            m_outcome = dlg.Outcome();
        });
        return result;
    }
    // The modal run's answer; during a modeless question the window's (-1 until answered).
    long Outcome() const override {
        if (!m_asking) return m_outcome;
        long answer = -1;
        OnGui([&] { answer = m_modeless ? m_modeless->Outcome() : -1; });
        return answer;
    }
    void ResetOutcome() override {
        m_asking = true;
        OnGui([&] { Modeless().SetOutcome(-1); });
    }
    void EnableRedo(bool enable) override {
        OnGui([&] { Modeless().EnableRedo(enable); });
    }
    bool IsShown() override {
        bool shown = false;
        OnGui([&] { shown = m_modeless && m_modeless->window() && IsWindowVisible(m_modeless->window()); });
        return shown;
    }
    void BringToTop() override {
        OnGui([&] {
            if (m_modeless && m_modeless->window()) m_modeless->window()->raise();
        });
    }
    void EnableButtons(bool enable) override {
        m_enabled = enable;
        OnGui([&] { Modeless().EnableButtons(enable); });
    }
    void Show(bool show) override {
        OnGui([&] {
            Modeless().ShowDialog(show);
            // Buttons cannot be set before the window exists, so the remembered state is applied
            // after each show. This covers "Redo Test" too: an EnableRedo(false) has to come after
            // Show, or it is undone here.
            Modeless().EnableButtons(m_enabled);
        });
    }
    void Refresh() override {
        OnGui([&] { Modeless().Refresh(); });
    }

private:
    // The result is ignored on purpose: if the call cannot run, callers keep the defaults they set
    // beforehand, such as "not shown" or the answer -1. The lambdas capture locals by reference,
    // which works only because the caller waits.
    static void OnGui(const std::function<void()>& fn) { UiApp::runOnGuiThread(fn); }
    COperatorInputDlg& Modeless() {
        if (!m_modeless) m_modeless = std::make_unique<COperatorInputDlg>();
        return *m_modeless;
    }
    std::unique_ptr<COperatorInputDlg> m_modeless;
    std::string m_board, m_test, m_prompt;
    long m_outcome = 0;
    bool m_enabled = true;
    bool m_asking = false;
};

} // namespace

void InstallOperatorInputUi() {
    SetOperatorDialogFactory([] { return std::make_unique<UiOperatorDialog>(); });
}

} // namespace zqhw
