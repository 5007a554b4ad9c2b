// What the files of the application object (veltrix_*.cpp) share among themselves; not for the
// program's other parts.
#pragma once

#include <string>

#include "qor/kernel/host_kernel.h"
#include "qor/ui/command.h"
#include "qor/ui/message.h"

class QWidget;

namespace qor::app {

class UiLocalizer;

// Cmd-UI adapter: the plug-in interface over the UI layer's command-state object.
class CmdUiAdapter : public ICmdUi {
public:
    explicit CmdUiAdapter(qor::ui::CmdUI& ui) : ui_(ui) {}
    void Enable(bool on) override { ui_.Enable(on); }
    void SetCheck(int state) override { ui_.SetCheck(state); }
    void SetText(const char* text) override { ui_.SetText(text ? text : ""); }
    std::int32_t GetId() const override { return ui_.GetId(); }
    std::int32_t GetIndex() const override { return ui_.GetIndex(); }
    MenuHandle GetMenu() const override { return ui_.GetMenu(); }
    WindowHandle GetControl() const override { return ui_.GetControl(); }

private:
    qor::ui::CmdUI& ui_;
};

// The message for a document that cannot be opened; its "%1" is the path (a token, never a
// format). The reason follows on a line of its own; for a recent file, the line that tells that
// the file leaves the list comes last.
std::string CannotOpenText(UiLocalizer& loc, const std::string& path, bool fromRecentList,
                           const std::string& reason);

// A file prompt: answered by the prompt service (tests, headless runs) or, in an interactive
// run, by the file dialog. The chosen path lands in p.path; `text` lists the filters
// ("A (*.a);;B (*.b)"), and a save prompt's answer leaves the chosen one first.
int RunFilePrompt(qor::ui::Prompt& p, QWidget* owner);

} // namespace qor::app
