/*
 * Translates texts, menus and dialogs through ini files, and in reduced mode hides the menu
 * entries and dialog controls that another ini file names. The language code selects the file,
 * which OpenLanguageFile resolves on first need; the translating methods then go through lookup,
 * where a text is its own key and also the result when no entry exists. A code that starts with S
 * or s turns on export as well, which writes each looked-up text to a second file. Hiding runs
 * before translation, because the hide file is keyed by the untranslated menu texts.
 */
#include "localizer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "qor/os/number_parser.h"
#include "qor/os/profile.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/command.h"
#include "qor/ui/window.h"

namespace qor::app {

namespace ui = qor::ui;
namespace profile = qor::os::profile;

namespace {
const char kCurrency[] = "\xC2\xA4"; // "¤", byte 164 of the old code page
constexpr size_t kReadLimit = 159;   // texts read from ini files keep 159 characters

std::string cutUtf8(std::string s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t n = maxBytes;
    // Steps back while the first byte cut off is a continuation byte, so a character is dropped
    // whole: with its two bytes at 158 and 159 and a limit of 159, 158 bytes remain.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

} // namespace

// An ini entry takes one line, so a line feed is stored as the two UTF-8 bytes of the currency
// sign.
std::string ToLanguageFileText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += kCurrency;
        else
            out += c;
    }
    return out;
}

std::string FromLanguageFileText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The two bytes make one line feed, so the second is skipped.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA4) {
            out += '\n';
            ++i;
        } else if (c == 0xA4 && (i == 0 || static_cast<unsigned char>(text[i - 1]) != 0xC2)) {
            out += '\n'; // a lone byte 164 from a file in the old code page
        } else {
            out += char(c);
        }
    }
    return out;
}

UiLocalizer::UiLocalizer(std::string pluginRoot) : root_(std::move(pluginRoot)) {}

void UiLocalizer::setPluginRoot(const std::string& root) {
    root_ = root;
}

void UiLocalizer::setLanguageCode(const std::string& code) {
    code_ = code;
    // An empty languageFile_ makes the next OpenLanguageFile resolve the paths for the new code.
    languageFile_.clear();
    exportFile_.clear();
    export_ = false;
}

std::string UiLocalizer::hideFile() const {
    return root_ + ((root_.empty() || root_.back() == '/') ? "" : "/") + "QorHide.ini";
}
std::string UiLocalizer::hideTemplateFile() const {
    return root_ + ((root_.empty() || root_.back() == '/') ? "" : "/") + "QorHideS.ini";
}

void UiLocalizer::OpenLanguageFile() {
    // A path already set marks the work as done, so this may be called before every lookup at
    // little cost.
    if (code_.empty() || !languageFile_.empty()) return;
    const std::string base = root_ + ((root_.empty() || root_.back() == '/') ? "" : "/");
    std::string file = base + "QorLang" + code_ + ".ini";
    if (code_[0] == 'S' || code_[0] == 's') {
        // For the code Sde, translations are read from QorLangde.ini and written to
        // QorLangSde.ini. All three members must be set before the module strings go through
        // lookup.
        export_ = true;
        exportFile_ = file;
        languageFile_ = base + "QorLang" + code_.substr(1) + ".ini";
        ExportModuleStrings();
    } else {
        languageFile_ = file;
    }
}

bool UiLocalizer::NeedsTranslation(const std::string& text) {
    // Only ASCII letters count, so numbers, signs and texts wholly in another alphabet stay as
    // they are.
    bool letter = false;
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letter = true;
    if (!letter) return false;
    // A leading digit followed by nothing but digits and capitals is taken for a code: 12V stays,
    // while 12 V is translated because of its blank.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        bool code = true;
        for (char c : text)
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) code = false;
        if (code) return false;
    }
    return true;
}

std::string UiLocalizer::lookup(const std::string& text, const std::string& section, bool convert) {
    const std::string key = convert ? ToLanguageFileText(text) : text;
    std::string value = key;
    if (auto v = profile::Read(languageFile_, section, key)) value = cutUtf8(*v, kReadLimit);
    // value is still the key when no translation was read, so the exported file gets an entry for
    // untranslated texts too.
    if (export_) profile::Write(exportFile_, section, key, value);
    return convert ? FromLanguageFileText(value) : value;
}

// Returns text itself when there is nothing to translate, and buffer is then left untouched.
// Otherwise the result lives in working_ and holds only until the next translation through this
// method, so a caller who keeps it must copy it. buffer gets at most size - 1 bytes and a closing
// zero, while the returned pointer has the full text.
const char* UiLocalizer::TranslateStringEx(const char* text, const char* section, char* buffer, size_t size) {
    if (!text) return text;
    if (code_.empty() || !NeedsTranslation(text)) return text;
    OpenLanguageFile();
    working_ = lookup(text, section ? section : "", true);
    if (buffer && size > 0) {
        const size_t n = std::min(size - 1, working_.size());
        std::memcpy(buffer, working_.data(), n);
        buffer[n] = 0;
    }
    return working_.c_str();
}

void UiLocalizer::SetModule(qor::os::HMODULE module) {
    // moduleSet_ tells a null handle that was set from no module set yet.
    if (moduleSet_ && module == module_) return;
    module_ = module;
    moduleSet_ = true;
    const std::string path = qor::os::GetModuleFileName(module);
    // The file name without its folder and last extension is the section: /opt/Pump.so gives Pump.
    moduleSection_ = std::filesystem::path(path).stem().string();
}

const char* UiLocalizer::TranslateString(const char* text, qor::os::HMODULE module, char* buffer,
                                         size_t size) {
    if (!text || code_.empty() || !NeedsTranslation(text)) return text;
    // Opened before SetModule: the first opening may export the strings of the modules, which
    // leaves moduleSection_ on the last of them.
    OpenLanguageFile();
    SetModule(module);
    return TranslateStringEx(text, moduleSection_.c_str(), buffer, size);
}

std::string UiLocalizer::Translate(const std::string& text, const std::string& section) {
    // The result is copied into a string at once, so it does not change with working_.
    return TranslateStringEx(text.c_str(), section.c_str());
}

std::string UiLocalizer::TranslateApplication(const std::string& text) {
    return Translate(text, "Application");
}

void UiLocalizer::TranslateStringList(const std::vector<std::string>& list, const std::string& section) {
    // Opened first, because that is what sets export_. The lookups are made only for the entries
    // they write; their results are dropped.
    OpenLanguageFile();
    if (!export_) return;
    for (const auto& t : list)
        lookup(t, section, true);
}

int UiLocalizer::TranslateMainMenu(QWidget* menuBar) {
    if (reduced_) ApplyHideMenu(menuBar, "MainMenu");
    if (!code_.empty()) TranslateMenu(menuBar, "MainMenu");
    return 0;
}

int UiLocalizer::TranslateMenu(QWidget* menu, const std::string& name, int depth) {
    if (!menu || code_.empty()) return -1;
    OpenLanguageFile();
    if (depth == 0) {
        // A top-level menu is translated once: on a second run its translated texts would be
        // looked up as keys. Submenus reached from it are not recorded.
        if (std::find(translatedMenus_.begin(), translatedMenus_.end(), menu) != translatedMenus_.end())
            return 0;
        translatedMenus_.push_back(menu);
    }
    const int n = ui::GetMenuItemCount(menu);
    for (int pos = 0; pos < n; ++pos) {
        const std::string text = ui::GetMenuString(menu, pos);
        if (!NeedsTranslation(text)) continue;
        // The lookup comes before the id test, so in export the text of an entry with id 0 is
        // written too, although the entry itself is left alone.
        const std::string t = lookup(text, name, false);
        const int id = ui::GetMenuItemID(menu, pos);
        if (id != 0) {
            ui::SetMenuString(menu, pos, t);
            if (QMenu* sub = ui::GetSubMenu(menu, pos)) TranslateMenu(sub, name, depth + 1);
        }
    }
    return 0;
}

void UiLocalizer::ApplyHideMenu(QWidget* menu, const std::string& name, int depth) {
    if (!reduced_ || !menu) return;
    // Without a hide file there is nothing to leave out; reduced_ goes off, so later calls return
    // at once.
    if (!std::filesystem::exists(hideFile())) {
        reduced_ = false;
        return;
    }
    // pos moves on only past an entry that stays, since a deletion brings the next entry to the
    // same place.
    for (int pos = 0; pos < ui::GetMenuItemCount(menu);) {
        if (ui::IsSeparator(menu, pos)) {
            ++pos;
            continue;
        }
        const std::string text = ui::GetMenuString(menu, pos);
        // A missing entry counts as 1, which shows the item; only 0 hides it. With hideTemplate_
        // the value in force goes to the template file, so items the hide file does not list turn
        // up there as well.
        const int value = profile::ReadInt(hideFile(), name, text, 1);
        if (hideTemplate_) profile::Write(hideTemplateFile(), name, text, std::to_string(unsigned(value)));
        if (value == 0) {
            ui::DeleteMenu(menu, pos);
            continue;
        }
        if (QMenu* sub = ui::GetSubMenu(menu, pos)) ApplyHideMenu(sub, name, depth + 1);
        ++pos;
    }
    // Tidy the separators.
    for (int pos = 0; pos < ui::GetMenuItemCount(menu);) {
        // A separator goes when it stands first, follows another or is last at its turn:
        // separator, Open, separator, separator, Exit ends as Open, separator, Exit.
        if (ui::IsSeparator(menu, pos) &&
            (pos == 0 || ui::IsSeparator(menu, pos - 1) || pos == ui::GetMenuItemCount(menu) - 1)) {
            ui::DeleteMenu(menu, pos);
            continue;
        }
        ++pos;
    }
}

bool UiLocalizer::IsHidden(const std::string& section, const std::string& key) {
    if (!reduced_) return false;
    const int value = profile::ReadInt(hideFile(), section, key, 1);
    if (hideTemplate_) profile::Write(hideTemplateFile(), section, key, std::to_string(unsigned(value)));
    return value == 0;
}

QOR_NUMBER_PARSER_BEGIN
std::vector<int> UiLocalizer::ParseIntList(const std::string& text) {
    // An item counts once its comma is read: "12,34," gives 12 and 34, while "12,34" gives just
    // 12. An item that does not start with a number becomes 0.
    std::vector<int> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ',') continue;
        const std::string item = text.substr(start, i - start);
        out.push_back(std::atoi(item.c_str()));
        start = i + 1;
    }
    return out;
}
QOR_NUMBER_PARSER_END

void UiLocalizer::ApplyHideDialog(QWidget* dialog, const std::string& name) {
    if (!reduced_ || !dialog) return;
    const std::string hide = profile::ReadString(hideFile(), name, "Hide", "");
    if (hideTemplate_) profile::Write(hideTemplateFile(), name, "Hide", hide);
    const std::string noMove = profile::ReadString(hideFile(), name, "NoMove", "");
    const std::vector<int> hideList = ParseIntList(hide);
    const std::vector<int> noMoveList = ParseIntList(noMove);
    for (QWidget* child : ui::GetChildren(dialog)) {
        const int id = ui::GetDlgCtrlID(child);
        const auto it = std::find(hideList.begin(), hideList.end(), id);
        if (it == hideList.end()) continue;
        const auto position = it - hideList.begin();
        ui::ShowWindow(child, false);
        // The place in the list decides: controls at even places (counted from 0) have their space
        // closed up, those at odd places are only hidden. With "101,102," the controls below 101
        // move up, and 102 leaves its space empty.
        if (position % 2 == 1) continue;
        const QRect r = child->geometry();
        int gap = -1;
        for (QWidget* other : ui::GetChildren(dialog)) {
            if (other == child) continue;
            const QRect o = other->geometry();
            // QRect::bottom() is top + height - 1, hence the + 1. A control of height 20 at top 40
            // with the next one at 66 has a gap of 6, so the shift is 26. Only controls whose left
            // edges lie within 5 pixels of this one's are measured for the gap.
            if (o.top() >= r.bottom() + 1 && std::abs(o.left() - r.left()) <= 5) {
                const int g = o.top() - (r.bottom() + 1);
                if (gap < 0 || g < gap) gap = g;
            }
        }
        if (gap < 0) gap = 0;
        const int shift = r.height() + gap;
        for (QWidget* other : ui::GetChildren(dialog)) {
            if (other == child) continue;
            if (std::find(noMoveList.begin(), noMoveList.end(), ui::GetDlgCtrlID(other)) != noMoveList.end())
                continue;
            // Unlike the gap search, this moves controls in any column, apart from those in the
            // NoMove list. Geometry is read afresh for each hidden control, so several shifts add
            // up.
            if (other->geometry().top() > r.bottom()) other->move(other->x(), other->y() - shift);
        }
        const QSize s = dialog->size();
        // With equal minimum and maximum sizes a plain resize would have no effect, so such a
        // dialog gets a new fixed size.
        if (dialog->minimumSize() == dialog->maximumSize())
            dialog->setFixedSize(s.width(), std::max(1, s.height() - shift));
        else
            dialog->resize(s.width(), std::max(1, s.height() - shift));
    }
}

void UiLocalizer::TranslateDialog(QWidget* dialog, const std::string& name, std::uint32_t flags) {
    if (reduced_) ApplyHideDialog(dialog, name);
    // One margin serves the whole dialog: a widened control close to the right edge sets it, and
    // the controls after it keep it.
    int margin = 0;
    TranslateDialogControls(dialog, name, flags, margin);
}

void UiLocalizer::widen(QWidget* control, const std::string& text, std::uint32_t flags, int& margin) {
    if (flags & 0x20) return;
    if (qor::os::IEquals(ui::GetClassName(control), "Button") && ui::IsBitmapButton(control)) return;
    if (QString::fromStdString(text).size() > 30) return;
    QWidget* parent = control->parentWidget();
    if (!parent) return;
    const std::string cls = ui::GetClassName(control);
    if (qor::os::IEquals(cls, "msctls_trackbar32")) return;
    const QFontMetrics fm = parent->fontMetrics();
    const int tw = fm.horizontalAdvance(QString::fromStdString(text));
    // Controls other than static texts need 1.5 font heights more than their text: 60 pixels of
    // text in a font 16 high need 84.
    const int need = qor::os::IEquals(cls, "Static") ? tw : tw + int(1.5 * fm.height());
    const QRect old = control->geometry();
    if (need < old.width()) return;
    control->resize(need, old.height());
    // The space right of the control before it was widened. In a parent 200 wide, a control at 110
    // with width 80 leaves 10, which becomes the margin; when it needs 100, the parent grows to
    // 110 + 100 + 10 = 220.
    const int distance = parent->width() - old.right() - 1;
    if (margin == 0 && distance < 20) margin = std::max(0, distance);
    if (parent->width() < old.left() + need + margin) {
        const int w = old.left() + need + margin;
        if (parent->minimumWidth() == parent->maximumWidth() && parent->isWindow())
            parent->setFixedWidth(w);
        else
            parent->resize(w, parent->height());
    }
    bool okCancel = false;
    std::vector<QWidget*> row;
    int rowWidth = 0;
    for (QWidget* b : ui::GetChildren(parent)) {
        if (!qor::os::IEquals(ui::GetClassName(b), "Button")) continue;
        const int id = ui::GetDlgCtrlID(b);
        if (id == 1 || id == 2) okCancel = true;
        // Buttons stacked with the same left edge and width grow together, so the column stays
        // even.
        if (b != control && b->x() == old.left() && b->width() == old.width()) b->resize(need, b->height());
        // Compared with the old geometry, while the control already has its new width, which is
        // what rowWidth has to count.
        if (b->y() == old.top() && b->height() == old.height()) {
            row.push_back(b);
            rowWidth += b->width();
        }
    }
    // Spread the buttons of the bottom row (OK, Cancel and their neighbours) evenly.
    const bool bottomRow = old.bottom() + 1 >= parent->height() - 20 - old.height();
    if (okCancel && row.size() > 1 && bottomRow) {
        std::sort(row.begin(), row.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        // Equal gaps before, between and after: three buttons of 80 in a width of 300 get (300 -
        // 240) / 4 = 15 and start at 15, 110 and 205.
        const int gap = (parent->width() - rowWidth) / int(row.size() + 1);
        int x = 0;
        for (QWidget* b : row) {
            if (!qobject_cast<QPushButton*>(b)) continue;
            x += gap;
            b->move(x, b->y());
            x += b->width();
        }
    }
}

void UiLocalizer::TranslateDialogControls(QWidget* window, const std::string& name, std::uint32_t flags,
                                          int& margin) {
    if (!window || code_.empty()) return;
    OpenLanguageFile();
    const std::string cls = ui::GetClassName(window).substr(0, 40);
    // The text of a combo box or an edit field is its content and not a label, so it is left
    // alone.
    if (!qor::os::IEquals(cls, "ComboBox") && !qor::os::IEquals(cls, "Edit")) {
        const std::string text = ui::GetWindowText(window);
        if (!text.empty() && NeedsTranslation(text)) {
            const std::string t = lookup(text, name, true);
            if (t != text) {
                ui::SetWindowText(window, t);
                if (!(flags & 0x4)) widen(window, t, flags, margin);
            }
        }
    }
    if (!(flags & 0x8)) {
        // In the Win32 combo box styles the low two bits are 2 for a drop-down list with an edit
        // field; the items of such a box stay untranslated.
        const bool editableCombo = qor::os::IEquals(cls, "ComboBox") && (ui::GetStyle(window) & 3) == 2;
        if ((qor::os::IEquals(cls, "ComboBox") && !editableCombo) || qor::os::IEquals(cls, "ListBox")) {
            const int sel = ui::GetCurSel(window);
            const int n = std::min(64, ui::GetItemCount(window));
            std::vector<std::string> translated;
            for (int i = 0; i < n; ++i) {
                const std::string item = ui::GetItemText(window, i);
                translated.push_back(NeedsTranslation(item) ? lookup(item, name, true) : item);
            }
            // The items are replaced, the selection stays: the dialog is told of no change (a
            // change there moves a motor, or asks the operator to).
            const QSignalBlocker quiet(window);
            // New items go in behind the first n, and the old ones are then deleted from the
            // front: A, B becomes A, B, a, b and then a, b. Items past the 64th follow in their
            // old order, so the index in sel still fits.
            for (int i = 0; i < n; ++i)
                ui::InsertItem(window, n + i, translated[i]);
            for (int i = 0; i < n; ++i)
                ui::DeleteItem(window, 0);
            if (sel >= 0) ui::SetCurSel(window, sel);
        }
    }
    for (QWidget* child : ui::GetChildren(window))
        TranslateDialogControls(child, name, flags, margin);
}

void UiLocalizer::ExportModuleStrings() {
    // Without a module list exported_ stays false, so a later opening can still do the export.
    if (!export_ || exported_ || !modules_) return;
    exported_ = true;
    for (qor::os::HMODULE m : modules_()) {
        SetModule(m);
        bool skipping = false;
        uint32_t expect = 0;
        // The blocks that start at 2000 and 6000 are skipped up to the first gap in the ids: of
        // 2000, 2001, 2002 and 2010 the first three are left out, while 2010 differs from the
        // expected 2003 and is exported. This relies on ids in ascending order.
        for (uint32_t id : qor::os::StringIds(m, 1, 19999)) {
            if (skipping && id != expect) skipping = false; // a missing id ends the skipped block
            if (id == 2000 || id == 6000) skipping = true;
            expect = id + 1;
            if (skipping) continue;
            const std::string s = qor::os::LoadStringLimited(m, id, 1024);
            if (qor::os::IStartsWith(s, "Config.") || qor::os::IStartsWith(s, "Pool.")) continue;
            lookup(s, moduleSection_, true);
        }
    }
}

} // namespace qor::app
