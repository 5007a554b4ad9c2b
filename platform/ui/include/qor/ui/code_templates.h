// Dialog templates a module makes in code rather than carrying them in its resources: each joins
// the list of the program's code-made templates where it is defined (QOR_CODE_TEMPLATE), so that
// every window the program builds from a template can be listed without opening it (the layout
// audit of the test programs opens each in its owner).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qor/os/resources.h"

class QWidget;

namespace qor::ui {

struct CodeTemplate {
    std::string module; // the file's name without its extension ("QorAcquisition"), "program" for the program
    std::string path;   // the file that defines it
    std::string key;    // "code:<id>:<name, else caption>", blanks as '_' (whatever file holds it)
    qor::os::res::DialogTemplate dialog; // as its function makes it
};

// Every listed template of the modules loaded now, in the order they were listed.
std::vector<CodeTemplate> CodeTemplates();

// The keys of the listed templates a window's template is (the same id and name, and for one
// without a name the same caption); empty when none is.
std::vector<std::string> CodeTemplateKeys(const qor::os::res::DialogTemplate& t);

// Windows a module builds in code without any template (a page browser, a table window): each joins
// the list where it is defined (QOR_CODE_WINDOW) and marks its window when it makes it
// (MarkCodeWindow), so that an audit that opens it names it by its key ("window:<name>").
struct CodeWindow {
    std::string module;
    std::string path;
    std::string key; // "window:<name>"
    std::string title;
};
std::vector<CodeWindow> CodeWindows();
void MarkCodeWindow(QWidget* window, const char* name);
// The key a window was marked with, or empty.
std::string CodeWindowKey(const QWidget* window);

namespace detail {
class CodeWindowEntry {
public:
    CodeWindowEntry(const void* where, const char* name, const char* title);
    ~CodeWindowEntry();
    CodeWindowEntry(const CodeWindowEntry&) = delete;
    CodeWindowEntry& operator=(const CodeWindowEntry&) = delete;
};
} // namespace detail

namespace detail {
// One entry of the list, for the life of the file that defines it (a module unloaded takes its
// entries with it). `make` is called when the list is read, never while the file loads.
class CodeTemplateEntry {
public:
    template <class F>
    explicit CodeTemplateEntry(F* make)
        : CodeTemplateEntry(reinterpret_cast<const void*>(make),
                            [make] { return qor::os::res::DialogTemplate(make()); }) {}
    CodeTemplateEntry(const void* where, std::function<qor::os::res::DialogTemplate()> make);
    ~CodeTemplateEntry();
    CodeTemplateEntry(const CodeTemplateEntry&) = delete;
    CodeTemplateEntry& operator=(const CodeTemplateEntry&) = delete;
};
} // namespace detail

} // namespace qor::ui

#define QOR_CODE_TEMPLATE_JOIN2(a, b) a##b
#define QOR_CODE_TEMPLATE_JOIN(a, b) QOR_CODE_TEMPLATE_JOIN2(a, b)
// (The entries are named by __COUNTER__: a target compiled in units joins several files, so two
// entries may stand on the same line number of one unit.)
#define QOR_CODE_WINDOW_AT(id, name, title)                                                                  \
    [[maybe_unused]] static const ::qor::ui::detail::CodeWindowEntry QOR_CODE_TEMPLATE_JOIN(                 \
        qorCodeWindow_, id)(&QOR_CODE_TEMPLATE_JOIN(qorCodeWindow_, id), name, title)
// Lists the template that `function` (no arguments; a template or a reference to one) makes. Put
// it in the file that defines the function, at namespace scope.
#define QOR_CODE_TEMPLATE(function)                                                                          \
    [[maybe_unused]] static const ::qor::ui::detail::CodeTemplateEntry QOR_CODE_TEMPLATE_JOIN(               \
        qorCodeTemplate_, __COUNTER__)(&function)
// Lists a window built in code, by its name and title. Put it in the file that builds it, at
// namespace scope.
#define QOR_CODE_WINDOW(name, title) QOR_CODE_WINDOW_AT(__COUNTER__, name, title)
