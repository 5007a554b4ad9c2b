// CScripter: the script host over our script engine, and the module helpers it shares.
#include <QInputDialog>
#include <fstream>
#include <functional>

#include "launcher.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/app.h"
#include "qor/ui/message.h"

namespace qor::vbs {

std::string RootFolder() {
    const char* text = nullptr;
    if (K()) K()->GetStatus(STATUS_MODE, nullptr, nullptr, &text);
    std::string root = text ? text : "";
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    return root;
}

std::string JoinRoot(const std::string& relative) {
    return os::JoinPath(RootFolder(), os::NativePath(relative));
}

bool ExitChosen() {
    return ui::UiApp::instance() && ui::UiApp::quitting();
}

void StopForExit() {
    // Nothing of a script runs once the program's end was chosen: it ends at its next statement.
    Run().scripter.StopScript();
}

namespace {
// Shows a prompt: on the window thread (from another thread), else at once unless the
// program's end is already chosen. True when the program's end is chosen (the scripts are then
// stopped): the prompt's answer no longer counts.
bool ShowUnlessExit(const std::function<void()>& show) {
    if (ui::UiApp::instance() && !ui::UiApp::isGuiThread())
        ui::UiApp::runOnGuiThread(show);
    else if (!ExitChosen())
        show();
    if (!ExitChosen()) return false;
    StopForExit();
    return true;
}
} // namespace

int Box(const std::string& text, const std::string& caption, unsigned style) {
    int answer = ui::IDCANCEL;
    auto show = [&] { answer = ui::PromptService::messageBox(nullptr, text, caption, style); };
    // A box open when the program's end is chosen (a termination request closes the loops it
    // runs in) answers Cancel, whatever button its loop reported.
    if (ShowUnlessExit(show)) return ui::IDCANCEL;
    return answer;
}

int ScriptPrompts::MessageBox(const std::string& text, int buttons, const std::string& title) {
    // The language's button and icon values are the message box types; its answers the IDs.
    return Box(text, title, unsigned(buttons) & 0xFFFFu);
}

std::optional<std::string> ScriptPrompts::InputBox(const std::string& prompt, const std::string& title,
                                                   const std::string& initial) {
    ui::Prompt p;
    p.kind = ui::Prompt::ModalDialog;
    p.text = prompt;
    p.caption = title;
    p.path = initial; // the text in and out
    int answer = ui::IDCANCEL;
    auto show = [&] {
        answer = ui::PromptService::run(p, [&] {
            bool ok = false;
            QString t =
                QInputDialog::getText(nullptr, QString::fromStdString(title), QString::fromStdString(prompt),
                                      QLineEdit::Normal, QString::fromStdString(initial), &ok);
            if (ok) p.path = t.toStdString();
            return ok ? ui::IDOK : ui::IDCANCEL;
        });
    };
    if (ShowUnlessExit(show)) return std::nullopt;
    if (answer != ui::IDOK) return std::nullopt;
    return p.path;
}

os::CriticalSection* KernelSection() {
    Word cell = 0;
    if (K()) K()->GetStatus(STATUS_CRITICAL_SECTION, nullptr, &cell, nullptr);
    return reinterpret_cast<os::CriticalSection*>(cell);
}

KernelLock::KernelLock() : cs_(KernelSection()) {
    if (cs_) cs_->Enter();
}

KernelLock::~KernelLock() {
    if (cs_) cs_->Leave();
}

int CScripter::CreateEngine(const std::string& language) {
    language_ = language;
    auto engine = script::Engine::Create(language);
    if (!engine) return 0;
    engine->SetSite(this);
    engine->SetPrompter(&prompts_);
    std::lock_guard<std::mutex> lock(m_);
    engine_ = std::move(engine);
    if (stopPending_) engine_->Interrupt();
    ready_ = true;
    return 1;
}

void CScripter::AddObject(const std::string& name, IDispatch* object) {
    std::lock_guard<std::mutex> lock(m_);
    if (!ready_ || !engine_) return;
    engine_->AddNamedObject(name, object);
}

bool CScripter::LoadScriptDirect(const std::string& path) {
    std::ifstream in(os::NativePath(path), std::ios::binary);
    if (!in) return false;
    std::string joined, line;
    const bool compiled =
        path.size() >= 3 && os::IEquals(std::string_view(path).substr(path.size() - 3), "vbc");
    while (std::getline(in, line)) {
        // Text mode: a line ends with "\n" or "\r\n" (a compiled file keeps its bytes).
        if (!compiled && !line.empty() && line.back() == '\r') line.pop_back();
        joined += line;
        joined += '\n';
    }
    if (compiled) {
        std::string plain = script::DecodeCompiled(joined);
        if (!plain.empty()) plain.pop_back();
        text_ = std::move(plain);
    } else {
        text_ = std::move(joined);
    }
    return true;
}

void CScripter::RunScript() {
    script::Engine* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!ready_ || !engine_ || running_ || stopPending_) return;
        engine = engine_.get();
        running_ = true;
        errorLine_ = -1;
    }
    const script::RunResult r = engine->Run(text_);
    if (r != script::RunResult::Completed || errorLine_ >= 0) running_ = false;
}

void CScripter::StopScript() {
    std::lock_guard<std::mutex> lock(m_);
    stopPending_ = true;
    if (!ready_ || !engine_) return;
    engine_->Interrupt();
    running_ = false;
}

void CScripter::OnScriptError(const script::ScriptError& error) {
    if (running_) Box(script::FormatErrorMessage(error), "VBSLauncher", ui::MB_OK);
    errorLine_ = error.line;
}

} // namespace qor::vbs
