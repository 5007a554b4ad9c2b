/*
 * Links resource entries to the files embedded in the program and answers load calls for strings,
 * menus, images, dialogs and raw data. FinishBundle runs first: it attaches the file bytes and
 * collects mistakes as text in the bundle instead of failing. ResourceIndex then maps ids and
 * lower-cased names to pointers into that bundle, so the bundle must outlive the index and its
 * lists must not grow or move their items. The free functions at the end pick a module's index,
 * with a null module standing for the program itself, and mostly hand out those pointers, or null
 * when nothing matches.
 */
#include "qor/os/resources.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "qor/os/text.h"

namespace qor::os {

namespace {

// Brings the spellings of a path to one form, so ".\res\a.bmp" and "res/a.bmp" compare equal. A
// "./" further inside the path stays.
std::string NormalisedFile(std::string_view f) {
    std::string r(f);
    std::replace(r.begin(), r.end(), '\\', '/');
    // rfind with position 0 tests just the start of the string; the loop also strips a repeated
    // "././".
    while (r.rfind("./", 0) == 0)
        r.erase(0, 2);
    return r;
}

// Normalises both sides and ignores ASCII case. The first match wins, and null means the file is
// not embedded.
const EmbeddedFile* FindFile(EmbeddedFiles files, std::string_view name) {
    const std::string want = NormalisedFile(name);
    for (const auto& f : files)
        if (IEquals(NormalisedFile(f.name), want)) return &f;
    return nullptr;
}

// Builds the label for problem messages and leaves out a zero id or an empty name: ("menu", 5,
// "Main") gives "menu 5 'Main'".
std::string Describe(std::string_view kind, uint32_t id, const std::string& name) {
    std::string s(kind);
    if (id) s += " " + std::to_string(id);
    if (!name.empty()) s += " '" + name + "'";
    return s;
}

// Ids and names (in any case) are each used once in a list.
struct UniqueKeys {
    std::set<uint32_t> ids;
    std::set<std::string> names;

    // Reports the second and later uses of a key, not the first. Id 0 and an empty name mean "not
    // given", so many items may share them.
    template <class T> void Check(const T& item, std::string_view kind, std::vector<std::string>& problems) {
        if (item.id && !ids.insert(item.id).second)
            problems.push_back(Describe(kind, item.id, {}) + ": id used twice");
        if (!item.name.empty() && !names.insert(AsciiToLower(item.name)).second)
            problems.push_back(Describe(kind, 0, item.name) + ": name used twice");
    }
};

// Checks the keys of a list and points each item at the bytes of its file. A problem does not stop
// the loop, so one run reports the mistakes of the whole list.
template <class T>
void Resolve(std::vector<T>& list, std::string_view kind, EmbeddedFiles files,
             std::vector<std::string>& problems) {
    UniqueKeys keys;
    for (auto& item : list) {
        keys.Check(item, kind, problems);
        if (item.id == 0 && item.name.empty()) problems.push_back(std::string(kind) + " without id and name");
        // An item that names no file keeps the bytes it already has.
        if (item.file.empty()) continue;
        if (const EmbeddedFile* f = FindFile(files, item.file))
            item.bytes = std::span<const unsigned char>(f->data, f->size);
        else
            problems.push_back(Describe(kind, item.id, item.name) + ": file '" + item.file +
                               "' is not embedded");
    }
}

// The key check alone, for menus and dialogs, which are not linked to a file. Unlike Resolve it
// does not report an item that has neither id nor name.
template <class T>
void CheckIds(const std::vector<T>& list, std::string_view kind, std::vector<std::string>& problems) {
    UniqueKeys keys;
    for (const auto& item : list)
        keys.Check(item, kind, problems);
}

template <class T, class Table> void Fill(const std::vector<T>& list, Table& table) {
    for (const auto& item : list) {
        // emplace leaves an existing key alone, so of two items with the same id the first in the
        // list is found. The stored address points at the list element itself.
        if (item.id) table.byId.emplace(item.id, &item);
        if (!item.name.empty()) table.byName.emplace(AsciiToLower(item.name), &item);
    }
}

// The return type is the pointer type held in the table, which lets one template serve all the
// resource kinds.
template <class Table> auto ById(const Table& t, uint32_t id) -> decltype(t.byId.begin()->second) {
    auto it = t.byId.find(id);
    return it == t.byId.end() ? nullptr : it->second;
}

template <class Table>
auto ByName(const Table& t, std::string_view name) -> decltype(t.byName.begin()->second) {
    // The key must be folded just as Fill folded it, or names with capitals would not be found.
    auto it = t.byName.find(AsciiToLower(name));
    return it == t.byName.end() ? nullptr : it->second;
}

const ResourceIndex& IndexOf(HMODULE module) {
    return (module ? module : ProgramModule())->Index();
}

// Searches depth first, in menu order. The id of a popup is not compared, as it opens a submenu
// and is no command; separators are passed over too.
const res::MenuItem* FindIn(const std::vector<res::MenuItem>& items, uint32_t id) {
    for (const auto& item : items) {
        if (item.IsPopup()) {
            // Returns only on a hit; otherwise the search goes on with the items after this popup.
            if (const auto* found = FindIn(item.items, id)) return found;
        } else if (!item.IsSeparator() && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

// ---- resource types -------------------------------------------------------------------------------

namespace res {

const MenuItem* Menu::FindCommand(uint32_t commandId) const {
    return FindIn(items, commandId);
}

// Check boxes, radio buttons and group boxes are all the Windows class "Button" and differ there
// by style, so the kind cannot be recovered from this name.
std::string DialogControl::ClassName() const {
    switch (kind) {
    case ControlKind::Button:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox:
        return "Button";
    case ControlKind::Edit:
        return "Edit";
    case ControlKind::Static:
        return "Static";
    case ControlKind::ListBox:
        return "ListBox";
    case ControlKind::ComboBox:
        return "ComboBox";
    case ControlKind::Custom:
        return className;
    }
    // Reached when kind holds a value outside the listed ones. Leaving out a default case lets the
    // compiler warn when a new kind is not handled.
    return className;
}

// Takes the first match. IDC_STATIC may occur many times in one dialog, so looking it up gives
// just the first such control.
const DialogControl* DialogTemplate::FindControl(uint32_t controlId) const {
    for (const auto& c : controls)
        if (c.id == controlId) return &c;
    return nullptr;
}

// Ignores the case of the key. A missing key gives an empty string, which the caller can't tell
// from an empty value.
std::string VersionInfo::String(std::string_view name) const {
    for (const auto& [k, v] : strings)
        if (IEquals(k, name)) return v;
    return {};
}

} // namespace res

namespace detail {

// Works on its own bundle object and returns it, so the index has to be built on the result; the
// caller's argument does not receive the linked bytes or the problems.
ResourceBundle FinishBundle(ResourceBundle bundle, EmbeddedFiles files) {
    bundle.files = files;
    auto& problems = bundle.problems;
    {
        // Strings have no names, so a plain set will do. Here id 0 counts as a real id, and using
        // it twice is reported.
        std::set<uint32_t> ids;
        for (const auto& s : bundle.strings)
            if (!ids.insert(s.id).second)
                problems.push_back("string " + std::to_string(s.id) + ": id used twice");
    }
    CheckIds(bundle.menus, "menu", problems);
    CheckIds(bundle.dialogs, "dialog", problems);
    Resolve(bundle.bitmaps, "bitmap", files, problems);
    Resolve(bundle.icons, "icon", files, problems);
    Resolve(bundle.cursors, "cursor", files, problems);
    Resolve(bundle.data, "data", files, problems);
    for (const auto& d : bundle.dialogs) {
        // A new set for each dialog: two dialogs may both use control id 100, one dialog may not.
        // IDC_STATIC is exempt because labels commonly share it.
        std::set<uint32_t> ids;
        for (const auto& c : d.controls)
            if (c.id != res::IDC_STATIC && !ids.insert(c.id).second)
                problems.push_back(Describe("dialog", d.id, d.name) + ": control id " + std::to_string(c.id) +
                                   " used twice");
    }
    return bundle;
}

} // namespace detail

// ---- index ----------------------------------------------------------------------------------------

ResourceIndex::ResourceIndex(const ResourceBundle* bundle) : bundle_(bundle) {
    // Without a bundle the tables stay empty and the lookups return null.
    if (!bundle) return;
    // As in Fill, the first of two strings with the same id is kept.
    for (const auto& s : bundle->strings)
        strings_.emplace(s.id, &s);
    Fill(bundle->menus, menus_);
    Fill(bundle->bitmaps, bitmaps_);
    Fill(bundle->icons, icons_);
    Fill(bundle->cursors, cursors_);
    Fill(bundle->dialogs, dialogs_);
    Fill(bundle->data, data_);
}

const res::StringEntry* ResourceIndex::String(uint32_t id) const {
    auto it = strings_.find(id);
    return it == strings_.end() ? nullptr : it->second;
}
// Fill leaves out id 0 and empty names, so asking for either gives null, here and in the lookups
// below.
const res::Menu* ResourceIndex::Menu(uint32_t id) const {
    return ById(menus_, id);
}
const res::Menu* ResourceIndex::Menu(std::string_view name) const {
    return ByName(menus_, name);
}
const res::Image* ResourceIndex::Bitmap(uint32_t id) const {
    return ById(bitmaps_, id);
}
const res::Image* ResourceIndex::Bitmap(std::string_view name) const {
    return ByName(bitmaps_, name);
}
const res::Image* ResourceIndex::Icon(uint32_t id) const {
    return ById(icons_, id);
}
const res::Image* ResourceIndex::Icon(std::string_view name) const {
    return ByName(icons_, name);
}
const res::Cursor* ResourceIndex::Cursor(uint32_t id) const {
    return ById(cursors_, id);
}
const res::Cursor* ResourceIndex::Cursor(std::string_view name) const {
    return ByName(cursors_, name);
}
const res::DialogTemplate* ResourceIndex::Dialog(uint32_t id) const {
    return ById(dialogs_, id);
}
const res::DialogTemplate* ResourceIndex::Dialog(std::string_view name) const {
    return ByName(dialogs_, name);
}
const res::RawData* ResourceIndex::Data(uint32_t id) const {
    return ById(data_, id);
}
const res::RawData* ResourceIndex::Data(std::string_view name) const {
    return ByName(data_, name);
}

// ---- lookups --------------------------------------------------------------------------------------

int LoadString(HMODULE module, uint32_t id, char* buffer, int bufferLength) {
    // Returns the bytes copied, without the terminator. With a usable buffer the result is always
    // terminated, and an unknown id gives an empty string and 0.
    if (!buffer || bufferLength <= 0) return 0;
    const res::StringEntry* s = IndexOf(module).String(id);
    if (!s) {
        buffer[0] = '\0';
        return 0;
    }
    const std::string& text = s->text;
    // One byte is kept for the terminator. With "abc€" (6 bytes) and a buffer of 6, n starts at 5,
    // inside the three bytes of the euro sign; it steps back to 3 and "abc" is copied.
    size_t n = std::min(text.size(), size_t(bufferLength - 1));
    // Never cut inside a UTF-8 sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return int(n);
}

// Limits the text by code points, not bytes, and tells a missing string (nullopt) from an empty
// one.
std::optional<std::string> FindString(HMODULE module, uint32_t id, size_t maxChars) {
    const res::StringEntry* s = IndexOf(module).String(id);
    if (!s) return std::nullopt;
    const std::string& text = s->text;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are not counted, so the cut falls just before a new character. With
        // "é€x" and maxChars 2, the 'x' at byte 5 is one too many and the first 5 bytes are
        // returned.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

// Gives the text a caller with a char buffer of this size would get, including the cut at a whole
// character, because it goes through LoadString.
std::string LoadStringLimited(HMODULE module, uint32_t id, int bufferLength) {
    if (bufferLength <= 0) return {};
    std::string buf(size_t(bufferLength), '\0');
    const int n = LoadString(module, id, buf.data(), bufferLength);
    buf.resize(size_t(n));
    return buf;
}

// Both ends of the range are included. The result is ascending and free of duplicates, and is
// empty without a bundle or when firstId is above lastId.
std::vector<uint32_t> StringIds(HMODULE module, uint32_t firstId, uint32_t lastId) {
    std::vector<uint32_t> ids;
    const ResourceBundle* b = IndexOf(module).Bundle();
    if (!b) return ids;
    for (const auto& s : b->strings)
        if (s.id >= firstId && s.id <= lastId) ids.push_back(s.id);
    // unique drops equal neighbours only, so the sort has to come first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

const res::Menu* LoadMenu(HMODULE module, uint32_t id) {
    return IndexOf(module).Menu(id);
}
const res::Menu* LoadMenu(HMODULE module, std::string_view name) {
    return IndexOf(module).Menu(name);
}
const res::Image* LoadBitmap(HMODULE module, uint32_t id) {
    return IndexOf(module).Bitmap(id);
}
const res::Image* LoadBitmap(HMODULE module, std::string_view name) {
    return IndexOf(module).Bitmap(name);
}
const res::Image* LoadIcon(HMODULE module, uint32_t id) {
    return IndexOf(module).Icon(id);
}
const res::Image* LoadIcon(HMODULE module, std::string_view name) {
    return IndexOf(module).Icon(name);
}
const res::Cursor* LoadCursor(HMODULE module, uint32_t id) {
    return IndexOf(module).Cursor(id);
}
const res::Cursor* LoadCursor(HMODULE module, std::string_view name) {
    return IndexOf(module).Cursor(name);
}
const res::DialogTemplate* FindDialogTemplate(HMODULE module, uint32_t id) {
    return IndexOf(module).Dialog(id);
}
const res::DialogTemplate* FindDialogTemplate(HMODULE module, std::string_view name) {
    return IndexOf(module).Dialog(name);
}
const res::RawData* FindData(HMODULE module, uint32_t id) {
    return IndexOf(module).Data(id);
}
const res::RawData* FindData(HMODULE module, std::string_view name) {
    return IndexOf(module).Data(name);
}

// A non-null result says that the module has resources, not that its version fields were filled
// in.
const res::VersionInfo* GetVersionInfo(HMODULE module) {
    const ResourceBundle* b = (module ? module : ProgramModule())->Resources();
    return b ? &b->version : nullptr;
}

} // namespace qor::os
