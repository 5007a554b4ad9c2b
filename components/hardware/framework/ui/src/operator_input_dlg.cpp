#include "zqhw/operator_input_ui.h"

#include <qor/ui/window.h>

using namespace qor::ui;

COperatorInputDlg::COperatorInputDlg(QWidget* parent) : Dialog(&zqhw::OperatorInputTemplate(), parent) {}

COperatorInputDlg::~COperatorInputDlg() = default;

void COperatorInputDlg::SetTexts(std::string board, std::string test, std::string prompt) {
  m_board = std::move(board);
  m_test = std::move(test);
  m_prompt = std::move(prompt);
}

bool COperatorInputDlg::OnInitDialog() {
  Refresh();
  return true;
}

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
  return r == 1 ? 1 : 2;  // "Redo Test", Cancel and a close without a choice all ask for a new run
}

void COperatorInputDlg::EnableButtons(bool enable) {
  for (int id : {zqhw::kOperatorFailedId, zqhw::kOperatorPassedId, zqhw::kOperatorRedoId})
    if (QWidget* b = GetDlgItem(id)) EnableWindow(b, enable);
}

void COperatorInputDlg::ShowDialog(bool show) {
  if (!m_created) {
    if (!show) return;
    m_created = Create(true);
    return;
  }
  if (QWidget* w = window()) ShowWindow(w, show);
}

namespace zqhw {

namespace {

// The reporter's view of the dialog. The modal run and the modeless window use separate dialog
// objects, so a modal run never disturbs the modeless window's state.
class UiOperatorDialog : public OperatorInputDialog {
 public:
  void SetTexts(const std::string& board, const std::string& test, const std::string& prompt) override {
    m_modeless.SetTexts(board, test, prompt);
    m_board = board;
    m_test = test;
    m_prompt = prompt;
  }
  int RunModal() override {
    COperatorInputDlg dlg;
    dlg.SetTexts(m_board, m_test, m_prompt);
    const int r = dlg.RunModal();
    m_outcome = dlg.Outcome();
    return r;
  }
  long Outcome() const override { return m_outcome; }
  void EnableButtons(bool enable) override { m_enabled = enable; Apply(); }
  void Show(bool show) override {
    m_modeless.ShowDialog(show);
    Apply();
  }
  void Refresh() override { m_modeless.Refresh(); }

 private:
  void Apply() { m_modeless.EnableButtons(m_enabled); }
  COperatorInputDlg m_modeless;
  std::string m_board, m_test, m_prompt;
  long m_outcome = 0;
  bool m_enabled = true;
};

}  // namespace

void InstallOperatorInputUi() {
  SetOperatorDialogFactory([] { return std::make_unique<UiOperatorDialog>(); });
}

}  // namespace zqhw
