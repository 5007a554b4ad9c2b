/*
 * Keeps a script's text in two places: the stored copy that loading a file fills, and the plain
 * text editor, which exists only once the window has been launched. Loading writes to both when
 * the editor is there, launching copies the stored text into the editor, and reading the text back
 * prefers the editor. The engine lives beside them and gets named objects and resets passed on to
 * it; while there is no engine these calls do nothing. The clipboard calls likewise do nothing
 * until an editor exists.
 */
#include "qor/editor/scripter.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <fstream>

#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/message.h"

namespace qor::editor {

struct CScripter::Impl {
    std::unique_ptr<script::Engine> engine;
    std::string text;
    std::string path;
    // Both pointers turn null by themselves when Qt destroys the widgets, so every use tests them
    // first.
    QPointer<QWidget> window;
    QPointer<QPlainTextEdit> edit;
};

CScripter::CScripter() : d(std::make_unique<Impl>()) {}

CScripter::~CScripter() {
    // Deleting the window also deletes the editor, its child; a null pointer is fine here.
    delete d->window.data();
}

// A failure returns before the member is touched, so an engine made earlier stays in use.
int CScripter::CreateEngine(const std::string& language) {
    auto engine = script::Engine::Create(language);
    if (!engine) return 0;
    engine->SetSite(this);
    d->engine = std::move(engine);
    return 1;
}

void CScripter::AddObject(const std::string& name, IDispatch* object) {
    if (d->engine) d->engine->AddNamedObject(name, object);
}

void CScripter::ResetScript() {
    if (d->engine) d->engine->Reset();
}

bool CScripter::LoadScriptDirect(const std::string& path) {
    std::ifstream in(os::NativePath(path), std::ios::binary);
    // Returning before any member is assigned is what keeps the old text and path.
    if (!in) return false;
    std::string joined, line;
    // The length test guards the subtraction: "a.VBC" has 5 characters, so the tail starts at 1
    // and compares equal to ".vbc".
    const bool compiled =
        path.size() >= 4 && os::IEquals(std::string_view(path).substr(path.size() - 4), ".vbc");
    while (std::getline(in, line)) {
        // Plain text loses the carriage return of each line end. Encoded bytes must reach the
        // decoder unchanged, so there it stays.
        if (!compiled && !line.empty() && line.back() == '\r') line.pop_back();
        joined += line;
        joined += '\n';
    }
    if (compiled) {
        joined = script::DecodeCompiled(joined);
        if (!joined.empty()) joined.pop_back();
    }
    d->text = std::move(joined);
    d->path = path;
    if (d->edit) d->edit->setPlainText(QString::fromStdString(d->text));
    return true;
}

QOR_CODE_WINDOW("script-editor", "Script Editor");

void CScripter::LaunchEditor() {
    if (!d->window) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName("QorScriptEditor");
        ui::MarkCodeWindow(window, "script-editor");
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QPlainTextEdit(window);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        layout->addWidget(edit);
        window->resize(640, 480);
        d->window = window;
        d->edit = edit;
    }
    d->edit->setPlainText(QString::fromStdString(d->text));
    d->window->setWindowTitle(QString::fromStdString(d->path.empty() ? "Script Editor" : d->path));
    d->window->show();
    d->window->raise();
    d->window->activateWindow();
    d->edit->setFocus();
}

void CScripter::Cut() {
    if (d->edit) d->edit->cut();
}
void CScripter::Copy() {
    if (d->edit) d->edit->copy();
}
void CScripter::Paste() {
    if (d->edit) d->edit->paste();
}

QWidget* CScripter::EditorWindow() const {
    return d->window.data();
}
QPlainTextEdit* CScripter::Editor() const {
    return d->edit.data();
}

std::string CScripter::Text() const {
    // Typing changes only the editor, never the stored copy, so the editor wins while it exists.
    return d->edit ? d->edit->toPlainText().toStdString() : d->text;
}

void CScripter::OnScriptError(const script::ScriptError& error) {
    ui::PromptService::messageBox(nullptr, script::FormatErrorMessage(error), "Script Editor", ui::MB_OK);
}

} // namespace qor::editor
