// The script editor: a script host over the VBScript engine (engine, named objects, the text of
// a script file) and a plain text editor window showing that text. Main (window) thread only.
#pragma once

#include <memory>
#include <string>

#include "qor/com/dispatch.h"
#include "qor/script/engine.h"

class QWidget;
class QPlainTextEdit;

namespace qor::editor {

class CScripter : public script::ScriptSite {
public:
    CScripter();
    ~CScripter() override;
    CScripter(const CScripter&) = delete;
    CScripter& operator=(const CScripter&) = delete;

    // 1 when an engine is ready (only for "VBScript"), else 0.
    int CreateEngine(const std::string& language);
    // The script sees the object under this name (the engine holds a reference until reset).
    void AddObject(const std::string& name, IDispatch* object);
    // Forgets the named objects and the script's state; the engine stays.
    void ResetScript();
    // Reads a script file (a ".vbc" file, any case, decoded) as the editor's text; false when
    // the file cannot be read (the text stays).
    bool LoadScriptDirect(const std::string& path);
    // Shows the editor window (made on first use) with the text.
    void LaunchEditor();
    void Cut();
    void Copy();
    void Paste();
    // The editor window; null while none exists.
    QWidget* EditorWindow() const;
    QPlainTextEdit* Editor() const;
    std::string Text() const;

    void OnScriptError(const script::ScriptError& error) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qor::editor
