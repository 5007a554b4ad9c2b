// The script engine interface: an engine runs the text of a script on the calling thread,
// sees the objects the host names (IDispatch), reports errors to its site and can be stopped
// from any thread. "VBScript" is our own interpreter of the language; no other language
// creates an engine.
#pragma once

#include <qor/com/dispatch.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#define QOR_SCRIPT_API __attribute__((visibility("default")))

namespace qor::script {

// One script error: where it happened (0-based line, 0-based column), what it was.
struct ScriptError {
    std::string source;      // "VBScript runtime error", "VBScript compilation error", or the object's
    std::string description; // "Type mismatch"
    int line = -1;           // 0-based
    int column = 0;          // 0-based
    int code = 0;            // the 16-bit error number (13)
    std::string sourceLine;  // the text of the line
};

// The message the host shows for an error:
// "<source>\nError: <description>\nIn line <line+1> At column <column> Error Code:<code>\n
//  Source line: <text>".
QOR_SCRIPT_API std::string FormatErrorMessage(const ScriptError& error);

class ScriptSite {
public:
    virtual ~ScriptSite() = default;
    // Called on the script thread, once per error that ends the run.
    virtual void OnScriptError(const ScriptError& error) = 0;
};

// The host's dialogs for MsgBox and InputBox, called on the script thread. A host that has
// none leaves the engine without one: the two functions then fail with "Permission denied" (70).
class ScriptPrompter {
public:
    virtual ~ScriptPrompter() = default;
    // buttons: the MsgBox value (vbYesNo + vbQuestion ...); returns the button (vbOK 1 ... vbNo 7).
    virtual int MessageBox(const std::string& text, int buttons, const std::string& title) = 0;
    // The text typed, or nothing when the user cancelled.
    virtual std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                                const std::string& initial) = 0;
};

enum class RunResult {
    Completed, // the global code ran to its end
    Failed,    // a compilation or run-time error ended it (reported to the site)
    Stopped,   // Interrupt() ended it
};

// Bounds of a run; the defaults suit the system's scripts.
struct EngineLimits {
    int maxCallDepth = 1000;                   // deeper: "Out of stack space" (28)
    size_t maxArrayElements = size_t(1) << 26; // larger: "Out of memory" (7)
    size_t maxStringLength = size_t(1) << 28;  // longer: "Out of memory" (7)
};

class QOR_SCRIPT_API Engine {
public:
    // A new engine for the language; null for anything but the exact text "VBScript".
    static std::unique_ptr<Engine> Create(std::string_view language);
    virtual ~Engine() = default;

    virtual void SetSite(ScriptSite* site) = 0;
    virtual void SetPrompter(ScriptPrompter* prompter) = 0;
    virtual void SetLimits(const EngineLimits& limits) = 0;
    // The script sees the object under this name (case-insensitive). The engine holds a
    // reference until it is destroyed or reset. False for an empty name or a null object.
    virtual bool AddNamedObject(std::string_view name, IDispatch* object) = 0;
    // Parses and runs the global code of the text on the calling thread; returns when it ends.
    // No C++ exception leaves it.
    virtual RunResult Run(std::string_view text) = 0;
    // Asks the running script (or the next run) to stop; any thread, at any time. The script
    // ends at its next statement, loop turn or host wait (StopRequested()).
    virtual void Interrupt() = 0;
    virtual bool Interrupted() const = 0;
    // Forgets the named objects, the script's variables and procedures and a pending stop.
    virtual void Reset() = 0;
};

// For host objects called by a script: true when the engine running on this thread was asked
// to stop. A host method that waits checks it on every turn and gives up when it is set.
QOR_SCRIPT_API bool StopRequested();
// For host objects called by a script: asks the engine running on this thread to stop, as
// Interrupt() would (the script ends before its next statement); nothing without one. A host
// object whose wait was ended by the program's end uses it.
QOR_SCRIPT_API void RequestStop();

} // namespace qor::script

// StopRequested() and RequestStop() under C names, for modules that look them up at run time
// instead of linking this library (dlopen of "libQorScript.so" with RTLD_NOLOAD, then dlsym).
extern "C" QOR_SCRIPT_API bool qor_script_stop_requested();
extern "C" QOR_SCRIPT_API void qor_script_request_stop();

namespace qor::script {

// Compiled scripts (".vbc"): each byte of the stored text is the image of the plain byte
// under a fixed substitution. Encode and decode are inverse; both map every byte value.
QOR_SCRIPT_API std::string EncodeCompiled(std::string_view plain);
QOR_SCRIPT_API std::string DecodeCompiled(std::string_view stored);

} // namespace qor::script
