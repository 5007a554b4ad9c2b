/*
 * Keeps process-wide lists of dialog templates and windows that are defined in code, and hands
 * them out with a module name and a stable key. Registration objects add themselves to a list when
 * constructed and take themselves out when destroyed, so a listing shows what is registered at
 * that moment. Listings copy the list under the shared mutex and work on the copy. A live window
 * carries its name as a Qt property, from which the same key can be built again.
 */
#include "qor/ui/code_templates.h"

#include <QVariant>
#include <QWidget>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace qor::ui {
namespace {

namespace fs = std::filesystem;

struct Entry {
    const detail::CodeTemplateEntry* owner;
    const void* where;
    std::function<qor::os::res::DialogTemplate()> make;
};

// The mutex and the lists are built at first use, so a static registration in another translation
// unit can reach them whatever the order of initialization.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::vector<Entry>& Entries() {
    static std::vector<Entry> e;
    return e;
}

// The address must lie inside the registering module, because dladdr answers with the file of the
// loaded object that contains it. An address it can't place gives an empty path.
std::string Path(const void* where) {
    Dl_info info{};
    if (!dladdr(where, &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string ModuleName(const std::string& path) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // An unknown path and the running executable both count as the program. For a library the stem
    // is used, so /usr/lib/libabc.so becomes libabc.
    if (path.empty() || (!ec && fs::equivalent(path, self, ec))) return "program";
    return fs::path(path).stem().string();
}

// The key leaves the file out: a test program may link the code of a module's windows itself.
std::string Key(const qor::os::res::DialogTemplate& t) {
    // An unnamed template falls back to its caption. Id 100 with no name and the caption "Save As"
    // gives code:100:Save_As.
    std::string label = t.name.empty() ? t.caption : t.name;
    for (char& c : label)
        if (c == ' ' || c == '\t' || c == '\n') c = '_';
    return "code:" + std::to_string(t.id) + ":" + label;
}

struct WindowEntry {
    const detail::CodeWindowEntry* owner;
    const void* where;
    std::string name, title;
};
std::vector<WindowEntry>& WindowEntries() {
    static std::vector<WindowEntry> e;
    return e;
}
constexpr const char* kWindowProperty = "qorCodeWindow";

} // namespace

namespace detail {

CodeWindowEntry::CodeWindowEntry(const void* where, const char* name, const char* title) {
    std::lock_guard<std::mutex> lock(Lock());
    WindowEntries().push_back({this, where, name ? name : "", title ? title : ""});
}

CodeWindowEntry::~CodeWindowEntry() {
    std::lock_guard<std::mutex> lock(Lock());
    auto& e = WindowEntries();
    // The object's own address identifies its entry, so two registrations with equal names don't
    // remove each other.
    for (auto i = e.begin(); i != e.end(); ++i)
        if (i->owner == this) {
            e.erase(i);
            break;
        }
}

CodeTemplateEntry::CodeTemplateEntry(const void* where, std::function<qor::os::res::DialogTemplate()> make) {
    std::lock_guard<std::mutex> lock(Lock());
    Entries().push_back({this, where, std::move(make)});
}

CodeTemplateEntry::~CodeTemplateEntry() {
    std::lock_guard<std::mutex> lock(Lock());
    auto& e = Entries();
    for (auto i = e.begin(); i != e.end(); ++i)
        if (i->owner == this) {
            e.erase(i);
            break;
        }
}

} // namespace detail

namespace {
// A copy of a list taken under the lock: what is done with its entries runs outside it (a
// template's function may load what lists more).
template <class E> std::vector<E> Snapshot(std::vector<E>& (*list)()) {
    std::lock_guard<std::mutex> lock(Lock());
    return list();
}
} // namespace

std::vector<CodeTemplate> CodeTemplates() {
    std::vector<CodeTemplate> out;
    for (const auto& e : Snapshot(&Entries)) {
        CodeTemplate c;
        c.path = Path(e.where);
        c.module = ModuleName(c.path);
        c.dialog = e.make();
        c.key = Key(c.dialog);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<CodeWindow> CodeWindows() {
    std::vector<CodeWindow> out;
    for (const auto& e : Snapshot(&WindowEntries)) {
        CodeWindow w;
        w.path = Path(e.where);
        w.module = ModuleName(w.path);
        w.key = "window:" + e.name;
        w.title = e.title;
        out.push_back(std::move(w));
    }
    return out;
}

void MarkCodeWindow(QWidget* window, const char* name) {
    if (window && name) window->setProperty(kWindowProperty, QString::fromUtf8(name));
}

std::string CodeWindowKey(const QWidget* window) {
    const QVariant v = window ? window->property(kWindowProperty) : QVariant();
    // The prefix must stay the same as in CodeWindows, or a marked window no longer matches its
    // listed entry.
    return v.isValid() ? "window:" + v.toString().toStdString() : std::string();
}

std::vector<std::string> CodeTemplateKeys(const qor::os::res::DialogTemplate& t) {
    std::vector<std::string> keys;
    // This runs the function of each registered template, so it costs as much as a full listing.
    for (const auto& c : CodeTemplates())
        // A named template is known by its name (its caption may follow what it shows), another by its
        // caption.
        if (c.dialog.id == t.id && c.dialog.name == t.name &&
            (!t.name.empty() || c.dialog.caption == t.caption))
            keys.push_back(c.key);
    return keys;
}

} // namespace qor::ui
