#include "qor/ui/testing/layout_audit.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "qor/os/module.h"
#include "qor/os/resources.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/picture.h"
#include "qor/ui/window.h"

namespace qor::ui::audit {
namespace {

namespace fs = std::filesystem;

const QSize kSmallScreen(1024, 768 - 40);

// The text a button shows: "&&" is an ampersand, a single '&' marks the mnemonic.
QString shown(const QString& s) {
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            out += s[++i];
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string oneLine(const QString& s) {
    QString t = s;
    t.replace('\n', ' ');
    return t.toStdString();
}

struct Walker {
    std::string id;
    std::vector<Finding> found;

    void add(const QWidget* w, const char* kind, const QString& text, const std::string& detail) {
        Finding f;
        f.window = id;
        f.kind = kind;
        f.control = GetDlgCtrlID(w);
        if (f.control == 0)
            f.control_class =
                w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
        f.text = oneLine(text);
        f.detail = detail;
        found.push_back(std::move(f));
    }

    // Text of width `need` x `needH` in a room of `room`; one pixel of slack either way.
    void fit(const QWidget* w, const QString& text, int need, int needH, const QRect& room) {
        if (need > room.width() + 1 || needH > room.height() + 1) {
            std::ostringstream o;
            o << "needs " << need << "x" << needH << " px, has " << room.width() << "x" << room.height();
            add(w, "clipped", text, o.str());
        }
    }

    void label(QLabel* l) {
        const QString text = l->text();
        if (text.isEmpty() || (l->pixmap().isNull() == false)) return;
        if (l->textFormat() != Qt::PlainText && Qt::mightBeRichText(text)) {
            // Rich text: the label's own measure of the height it needs at its width.
            const int need = l->hasHeightForWidth() ? l->heightForWidth(l->width()) : l->sizeHint().height();
            if (need > l->height() + 1) fit(l, text, l->width(), need, l->rect());
            return;
        }
        const QFontMetrics fm = l->fontMetrics();
        QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        if (l->indent() > 0) room.adjust(l->indent(), 0, 0, 0);
        int flags = Qt::AlignLeft | Qt::AlignTop;
        if (l->wordWrap()) flags |= Qt::TextWordWrap;
        const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 100000), flags, text);
        // A label's line is cut at its edge: no pixel of slack across.
        if (need.width() > room.width() && need.height() <= room.height() + 1) {
            std::ostringstream o;
            o << "needs " << need.width() << "x" << need.height() << " px, has " << room.width() << "x"
              << room.height();
            add(l, "clipped", text, o.str());
            return;
        }
        fit(l, text, need.width(), need.height(), room);
    }

    void button(QAbstractButton* b) {
        const QString text = shown(b->text());
        // An owner-drawn button (a picker's sample) shows its own drawing, not its text.
        if (text.isEmpty() || b->property("qorOwnerDrawn").toBool()) return;
        const QFontMetrics fm = b->fontMetrics();
        QRect room;
        int extra = 0;
        if (auto* p = qobject_cast<QPushButton*>(b)) {
            QStyleOptionButton opt;
            opt.initFrom(p);
            opt.text = p->text();
            opt.rect = p->rect();
            opt.features = p->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
            room = p->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, p);
            extra = 4; // the text is not to touch the frame
            if (!p->icon().isNull()) extra += p->iconSize().width() + 4;
        } else if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            opt.rect = b->rect();
            const bool radio = qobject_cast<QRadioButton*>(b);
            room = b->style()->subElementRect(
                radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
        } else if (auto* t = qobject_cast<QToolButton*>(b)) {
            if (t->toolButtonStyle() == Qt::ToolButtonIconOnly && !t->icon().isNull()) return;
            room = t->rect().adjusted(3, 3, -3, -3);
            if (t->toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !t->icon().isNull())
                extra = t->iconSize().width() + 4;
        } else {
            return;
        }
        QString longest;
        int width = 0;
        for (const QString& line : text.split('\n'))
            width = std::max(width, fm.horizontalAdvance(line));
        const int lines = int(text.count('\n')) + 1;
        fit(b, text, width + extra, fm.height() * lines, room);
    }

    void combo(QComboBox* c) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        opt.rect = c->rect();
        opt.subControls = QStyle::SC_All;
        const QRect room =
            c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        const QFontMetrics fm = c->fontMetrics();
        QStringList texts;
        for (int i = 0; i < c->count(); ++i)
            texts << c->itemText(i);
        if (c->isEditable()) texts << c->currentText();
        for (const QString& t : texts) {
            if (t.isEmpty()) continue;
            const int need = fm.horizontalAdvance(t) + 4;
            if (need > room.width() + 1) {
                fit(c, t, need, fm.height(), room);
            }
        }
        if (fm.height() > room.height() + 1) fit(c, c->currentText(), 0, fm.height(), room);
    }

    void edit(QLineEdit* e) {
        const QString text = e->displayText();
        if (text.isEmpty()) return;
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.rect = e->rect();
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
        const QMargins m = e->textMargins();
        room.adjust(m.left() + 2, m.top(), -m.right() - 2, -m.bottom()); // the edit's own 2 px each side
        const QFontMetrics fm = e->fontMetrics();
        fit(e, text, fm.horizontalAdvance(text), fm.height(), room);
    }

    void group(QGroupBox* g) {
        const QString text = shown(g->title());
        if (text.isEmpty()) return;
        const QFontMetrics fm = g->fontMetrics();
        fit(g, text, fm.horizontalAdvance(text) + 8, fm.height(), g->rect());
    }

    void header(QHeaderView* h) {
        if (!h || h->isHidden() || !h->model()) return;
        const QFontMetrics fm = h->fontMetrics();
        const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = h->model()->headerData(i, h->orientation(), Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            const int need = fm.horizontalAdvance(text) + 2 * margin;
            const int size = h->sectionSize(i);
            if (need > size + 1) {
                std::ostringstream o;
                o << "column " << i << " needs " << need << " px, has " << size;
                add(h, "clipped", text, o.str());
            }
        }
    }

    // The titles of a tab bar: each tab as wide as its title (not elided), and every tab within the
    // bar (a bar that scrolls hides some).
    void tabs(QTabBar* b) {
        const QFontMetrics fm = b->fontMetrics();
        const int space = b->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, b);
        for (int i = 0; i < b->count(); ++i) {
            if (!b->isTabVisible(i)) continue;
            const QString text = shown(b->tabText(i));
            if (text.isEmpty()) continue;
            const QRect tab = b->tabRect(i);
            int need = fm.horizontalAdvance(text) + space;
            if (!b->tabIcon(i).isNull()) need += b->iconSize().width() + 4;
            if (need > tab.width() + 1) {
                std::ostringstream o;
                o << "tab " << i << " needs " << need << " px, has " << tab.width();
                add(b, "clipped", text, o.str());
            } else if (!b->rect().contains(tab)) {
                std::ostringstream o;
                o << "tab " << i << " lies outside its bar (" << b->width() << " px wide)";
                add(b, "clipped", text, o.str());
            }
        }
    }

    // The items of a view with columns: each value as wide as its column (the first rows, bounded).
    void items(QAbstractItemView* v) {
        const QAbstractItemModel* m = v->model();
        if (!m) return;
        const QModelIndex root = v->rootIndex();
        auto* tree = qobject_cast<QTreeView*>(v);
        auto* table = qobject_cast<QTableView*>(v);
        const int rows = std::min(m->rowCount(root), 200), columns = std::min(m->columnCount(root), 50);
        for (int c = 0; c < columns; ++c) {
            if ((tree && tree->isColumnHidden(c)) || (table && table->isColumnHidden(c))) continue;
            for (int r = 0; r < rows; ++r) {
                const QModelIndex i = m->index(r, c, root);
                const QString text = m->data(i, Qt::DisplayRole).toString();
                if (text.isEmpty()) continue;
                // A list's item has the room from its start to the list's right edge.
                const QRect at = v->visualRect(i);
                const int need = v->sizeHintForIndex(i).width(),
                          has = qobject_cast<QListView*>(v) ? v->viewport()->width() - std::max(0, at.left())
                                                            : at.width();
                if (has > 0 && need > has + 1) {
                    std::ostringstream o;
                    o << "row " << r << " column " << c << " needs " << need << " px, has " << has;
                    add(v, "clipped", text, o.str());
                }
            }
        }
    }

    // Frames, group boxes and tab controls hold the controls drawn over them (template order puts
    // them as siblings: a tab control's pages lie below its tabs).
    static bool holder(const QWidget* w) {
        if (qobject_cast<const QGroupBox*>(w) || qobject_cast<const QTabBar*>(w)) return true;
        if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().isEmpty();
        return QString(w->metaObject()->className()) == QLatin1String("QFrame") ||
               QString(w->metaObject()->className()) == QLatin1String("QWidget");
    }

    static QString textOf(const QWidget* w) {
        if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) return shown(b->text());
        if (auto* g = qobject_cast<const QGroupBox*>(w)) return shown(g->title());
        if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
        if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
        return {};
    }

    std::string name(const QWidget* w) {
        const int cid = GetDlgCtrlID(w);
        std::string s = cid ? std::to_string(cid) : std::string(w->metaObject()->className());
        const QString t = textOf(w);
        if (!t.isEmpty()) s += " \"" + oneLine(t) + "\"";
        return s;
    }

    // `hiddenPage`: a tab page not shown, walked for its texts and overlaps (its size is laid out
    // only when it shows, so nothing is measured against it).
    void walk(QWidget* parent, QWidget* top, bool hiddenPage = false) {
        std::vector<QWidget*> kids;
        for (QObject* o : parent->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isWindow() || !w->isVisibleTo(top)) continue;
            if (qobject_cast<QSizeGrip*>(w)) continue; // drawn over the corner on purpose
            kids.push_back(w);
        }
        const bool scrolled = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) &&
                              static_cast<QAbstractScrollArea*>(parent->parentWidget())->viewport() == parent;
        for (size_t i = 0; i < kids.size(); ++i) {
            QWidget* a = kids[i];
            if (!scrolled && !hiddenPage && !parent->rect().adjusted(-1, -1, 1, 1).contains(a->geometry())) {
                std::ostringstream o;
                const QRect g = a->geometry();
                o << "at " << g.x() << "," << g.y() << " " << g.width() << "x" << g.height() << " in "
                  << parent->width() << "x" << parent->height() << " of " << name(parent);
                add(a, "outside", textOf(a), o.str());
            }
            for (size_t j = i + 1; j < kids.size(); ++j) {
                QWidget* b = kids[j];
                const QRect both = a->geometry() & b->geometry();
                if (both.width() <= 1 || both.height() <= 1) continue;
                // (a pixel of slack: dialog units round each edge on its own)
                if (holder(a) && a->geometry().adjusted(-1, -1, 1, 1).contains(b->geometry())) continue;
                if (holder(b) && b->geometry().adjusted(-1, -1, 1, 1).contains(a->geometry())) continue;
                std::ostringstream o;
                o << "overlaps " << name(b) << " by " << both.width() << "x" << both.height() << " px";
                add(a, "overlap", textOf(a), o.str());
            }
        }
        for (QWidget* w : kids) {
            if (auto* l = qobject_cast<QLabel*>(w)) {
                label(l);
            } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                button(b);
            } else if (auto* c = qobject_cast<QComboBox*>(w)) {
                combo(c);
            } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
                if (!qobject_cast<QAbstractSpinBox*>(parent)) edit(e);
            } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
                if (auto* t = qobject_cast<QTreeView*>(v)) header(t->header());
                if (auto* t = qobject_cast<QTableView*>(v)) header(t->horizontalHeader());
                if (qobject_cast<QTreeView*>(v) || qobject_cast<QTableView*>(v) ||
                    qobject_cast<QListView*>(v))
                    items(v);
            } else if (auto* sb = qobject_cast<QAbstractSpinBox*>(w)) {
                if (auto* e = sb->findChild<QLineEdit*>()) {
                    const QFontMetrics fm = sb->fontMetrics();
                    const QString t = e->displayText();
                    if (!t.isEmpty()) fit(sb, t, fm.horizontalAdvance(t) + 4, fm.height(), e->geometry());
                }
            } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
                tabs(bar);
            } else if (!qobject_cast<QAbstractScrollArea*>(w)) {
                if (auto* g = qobject_cast<QGroupBox*>(w)) group(g);
                walk(w, top, hiddenPage); // a container: its own children
                // The pages of a tab widget that are not shown: every page's controls count.
                if (auto* tw = qobject_cast<QTabWidget*>(w))
                    for (int p = 0; p < tw->count(); ++p)
                        if (QWidget* page = tw->widget(p); page && page != tw->currentWidget())
                            walk(page, page, true);
            }
            if (auto* s = qobject_cast<QScrollArea*>(w); s && s->widget()) walk(s->widget(), top);
        }
    }
};

void settle(QWidget* w) {
    w->ensurePolished();
    for (QLayout* l : w->findChildren<QLayout*>())
        l->activate();
    if (w->layout()) w->layout()->activate();
    QApplication::sendPostedEvents();
}

std::string htmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&':
            o += "&amp;";
            break;
        case '<':
            o += "&lt;";
            break;
        case '>':
            o += "&gt;";
            break;
        case '"':
            o += "&quot;";
            break;
        default:
            o += c;
        }
    }
    return o;
}

// The bundle's module name of a template ("QorHalcyon", "program"): the bundle that holds it, else
// one that holds a template of the same id, name and caption (a module that copies its resource's
// template to change it); empty for a template made in code.
std::string ModuleOfTemplate(const os::res::DialogTemplate* t) {
    using Holds = std::function<bool(const os::ResourceBundle*)>;
    const Holds holds = [t](const os::ResourceBundle* b) {
        return b && !b->dialogs.empty() && t >= b->dialogs.data() &&
               t < b->dialogs.data() + b->dialogs.size();
    };
    const Holds copies = [t](const os::ResourceBundle* b) {
        if (!b) return false;
        for (const auto& d : b->dialogs)
            if (d.id == t->id && d.name == t->name && d.caption == t->caption) return true;
        return false;
    };
    for (const Holds* test : {&holds, &copies}) {
        if ((*test)(os::ProgramModule()->Resources())) return "program";
        struct Search {
            const Holds* test;
            std::string found;
        } search{test, {}};
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) -> int {
                auto* s = static_cast<Search*>(data);
                if (!info->dlpi_name || !*info->dlpi_name) return 0;
                void* h = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
                if (!h) return 0;
                using Get = const os::ResourceBundle* (*)();
                auto get = reinterpret_cast<Get>(dlsym(h, "QorModuleResources"));
                if (get && (*s->test)(get())) s->found = fs::path(info->dlpi_name).stem().string();
                dlclose(h);
                return s->found.empty() ? 0 : 1;
            },
            &search);
        if (!search.found.empty()) return search.found;
    }
    return {};
}

// Whether an address lies in a module's file (a plug-in or component: a file with the entry points
// the kernel or the COM loader look up), not in the running program (a test's own dialogs and
// samples), a library, a stack or a heap.
bool InAModule(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return false;
    void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!h) return false;
    const bool module =
        dlsym(h, "QorObjectCreator") || dlsym(h, "QorModuleResources") || dlsym(h, "DllGetClassObject");
    dlclose(h);
    return module;
}

// The templates of every template-built dialog in a window (the window and the pages inside it):
// "module/id" of a resource's template, the list's key of one made in code. A template that a
// module makes in code and has not listed (QOR_CODE_TEMPLATE) goes to `unlisted`.
void CollectTemplates(QWidget* w, std::set<std::string>& keys, std::vector<std::string>* unlisted = nullptr) {
    QList<QWidget*> all = w->findChildren<QWidget*>();
    all.push_back(w);
    std::set<std::string> listedWindows;
    for (const CodeWindow& c : CodeWindows())
        listedWindows.insert(c.key);
    for (QWidget* x : all)
        if (const std::string key = CodeWindowKey(x); !key.empty()) {
            keys.insert(key);
            if (unlisted && !listedWindows.count(key)) unlisted->push_back(key);
        }
    for (QWidget* x : all)
        if (const Dialog* d = Dialog::FromWindow(x); d && d->dialogTemplate()) {
            const os::res::DialogTemplate* t = d->dialogTemplate();
            const std::string module = ModuleOfTemplate(t);
            if (!module.empty()) {
                keys.insert(module + "/" + std::to_string(t->id));
                continue;
            }
            if (t->id == 0 && t->controls.empty()) continue; // a dialog its code fills
            const std::vector<std::string> listed = CodeTemplateKeys(*t);
            keys.insert(listed.begin(), listed.end());
            // A module's template (its static) or a module's dialog class (its type information).
            if (listed.empty() && unlisted && (InAModule(t) || InAModule(&typeid(*d))))
                unlisted->push_back(std::to_string(t->id) + " \"" + t->caption + "\" " + t->name);
        }
}

// A module's list of windows is kept per test program ("windows-<program>.tsv"): programs that
// audit windows of the same module, in parallel or one after the other, keep each other's entries.
// A program that holds the test sources of a folder runs one source per process
// ($QOR_TEST_SOURCE, set by its main function), several at once: each source keeps a list of its
// own ("windows-<program>--<source>.tsv"; the program's name is what stands before the "--").
fs::path ListOf(const fs::path& moduleFolder) {
    std::error_code ec;
    std::string program = fs::read_symlink("/proc/self/exe", ec).filename().string();
    if (program.empty()) program = "program";
    if (const char* source = std::getenv("QOR_TEST_SOURCE"); source != nullptr && *source != '\0')
        program += "--" + fs::path(source).stem().string();
    return moduleFolder / ("windows-" + program + ".tsv");
}

// A list counts while its program is there and has not been built again since it wrote it: the
// list of a test program that was removed, or that changed and has not run since, says nothing of
// the windows audited now (a reused build folder keeps both). The test programs lie side by side.
bool Current(const fs::path& list) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    std::string name = list.stem().string().substr(std::string("windows-").size());
    name = name.substr(0, name.find("--"));
    const fs::path program = self.parent_path() / name;
    const auto built = fs::last_write_time(program, ec);
    if (ec || !fs::is_regular_file(program, ec)) return false;
    const auto written = fs::last_write_time(list, ec);
    return !ec && written >= built;
}

// The lines of every program's list of a module, each window once (the first program's by name).
std::vector<std::string> ListLines(const fs::path& moduleFolder) {
    std::vector<fs::path> lists;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(moduleFolder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("windows-", 0) == 0 && e.path().extension() == ".tsv" && Current(e.path()))
            lists.push_back(e.path());
    }
    std::sort(lists.begin(), lists.end());
    std::vector<std::string> out;
    std::set<std::string> ids;
    for (const auto& l : lists) {
        std::ifstream in(l);
        std::string line;
        for (int n = 0; n < 10000 && std::getline(in, line); ++n)
            if (line.find('\t') != std::string::npos && ids.insert(line.substr(0, line.find('\t'))).second)
                out.push_back(line);
    }
    return out;
}

bool matches(const Exception& e, const Finding& f) {
    if (!e.window.empty() && e.window != f.window) return false;
    if (e.control != 0 && e.control != f.control) return false;
    if (!e.kind.empty() && e.kind != f.kind) return false;
    if (!e.text.empty() && f.text.compare(0, e.text.size(), e.text) != 0) return false;
    return true;
}

} // namespace

std::vector<Finding> CheckWindow(QWidget* top, const std::string& id) {
    Walker w;
    w.id = id;
    if (!top) return {};
    settle(top);
    w.walk(top, top);
    for (auto& f : w.found)
        f.title = top->windowTitle().toStdString();
    return std::move(w.found);
}

std::vector<Finding> CheckItems(QAbstractItemView* view, const std::string& id) {
    Walker w;
    w.id = id;
    if (!view) return {};
    settle(view->window());
    w.items(view);
    for (auto& f : w.found)
        f.title = view->window()->windowTitle().toStdString();
    return std::move(w.found);
}

std::vector<Finding> CheckItemsOnceSettled(QAbstractItemView* view, const std::string& id, int boundMs) {
    QElapsedTimer timer;
    timer.start();
    std::vector<Finding> found = CheckItems(view, id);
    while (!found.empty() && timer.elapsed() < boundMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the reading thread's turn
        found = CheckItems(view, id);
    }
    return found;
}

std::string Describe(const std::vector<Finding>& findings) {
    std::ostringstream o;
    for (const auto& f : findings) {
        o << f.window << " \"" << f.title << "\" [" << f.font << "] " << f.kind << ": control "
          << (f.control ? std::to_string(f.control) : f.control_class) << " \"" << f.text << "\" " << f.detail
          << "\n";
    }
    return o.str();
}

std::string ScreensFolder() {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!out || !*out) return {};
    return (fs::path(out) / "screens").string();
}

void WriteIndex(const std::string& screens) {
    if (screens.empty()) return;
    std::error_code ec;
    fs::create_directories(screens, ec);
    const std::string lockPath = (fs::path(screens) / ".index.lock").string();
    const int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(screens, ec))
        if (e.is_directory() && !ListLines(e.path()).empty()) modules.push_back(e.path());
    std::sort(modules.begin(), modules.end());
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Windows</title>\n"
         << "<style>body{font-family:sans-serif}figure{display:inline-block;vertical-align:top;margin:8px;"
            "border:1px solid #ccc;padding:4px}figcaption{font-size:small}img{max-width:900px}</style>\n"
         << "</head><body>\n<h1>Windows</h1>\n<p>";
    for (const auto& m : modules)
        html << "<a href=\"#" << htmlEscape(m.filename().string()) << "\">"
             << htmlEscape(m.filename().string()) << "</a> ";
    html << "</p>\n";
    for (const auto& m : modules) {
        const std::string mod = m.filename().string();
        html << "<h2 id=\"" << htmlEscape(mod) << "\">" << htmlEscape(mod) << "</h2>\n";
        for (const std::string& line : ListLines(m)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const auto end = line.find('\t', tab + 1);
            const std::string id = line.substr(0, tab),
                              title = line.substr(tab + 1, end == std::string::npos ? std::string::npos
                                                                                    : end - tab - 1);
            const std::string pic = mod + "/" + id + ".png";
            html << "<figure><a href=\"" << htmlEscape(mod + "/" + id + "-large.png") << "\"><img src=\""
                 << htmlEscape(pic) << "\" alt=\"" << htmlEscape(id) << "\"></a><figcaption>"
                 << htmlEscape(title) << " <code>" << htmlEscape(id) << "</code></figcaption></figure>\n";
        }
    }
    html << "</body></html>\n";
    const fs::path target = fs::path(screens) / "index.html";
    const fs::path temp = fs::path(screens) / (".index.html." + std::to_string(::getpid()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << html.str();
    }
    fs::rename(temp, target, ec);
    if (ec) fs::remove(temp, ec);
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

std::set<std::string> AuditedTemplates(const std::string& screens) {
    std::set<std::string> out;
    if (screens.empty()) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(screens, ec)) {
        if (!e.is_directory()) continue;
        for (const std::string& line : ListLines(e.path())) {
            const auto first = line.find('\t');
            const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
            if (second == std::string::npos) continue;
            std::istringstream keys(line.substr(second + 1));
            for (std::string k; keys >> k;)
                out.insert(k);
        }
    }
    return out;
}

void ListProgramWindows(const std::string& screens) {
    if (screens.empty()) return;
    std::error_code ec;
    const fs::path folder = fs::path(screens) / "listed";
    fs::create_directories(folder, ec);
    fs::path list = ListOf(folder); // (".list": no list of audited windows, no section of the index)
    list.replace_extension(".list");
    std::ofstream out(list, std::ios::trunc);
    for (const CodeWindow& w : CodeWindows())
        if (w.module == "program") out << w.key << "\t" << w.title << "\n";
}

std::vector<std::pair<std::string, std::string>> ListedProgramWindows(const std::string& screens) {
    std::vector<std::pair<std::string, std::string>> out;
    if (screens.empty()) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(screens) / "listed", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("windows-", 0) != 0 || e.path().extension() != ".list" || !Current(e.path())) continue;
        std::ifstream in(e.path());
        std::string line;
        for (int n = 0; n < 1000 && std::getline(in, line); ++n)
            if (const auto tab = line.find('\t'); tab != std::string::npos)
                out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return out;
}

LayoutAudit::LayoutAudit(std::string module, std::vector<Exception> exceptions)
    : module_(std::move(module)), exceptions_(std::move(exceptions)), used_(exceptions_.size(), 0) {
    // A fresh list for this run of the module's audit: emptied by the module's first audit in this
    // process only, so that the windows of its later audits (other tests of the same module) join
    // the list instead of replacing it.
    static std::mutex startedLock;
    static std::set<std::string> started;
    bool first;
    {
        std::lock_guard<std::mutex> lock(startedLock);
        first = started.insert(module_).second;
    }
    const std::string screens = ScreensFolder();
    if (!screens.empty() && first) {
        std::error_code ec;
        fs::create_directories(fs::path(screens) / module_, ec);
        std::ofstream(ListOf(fs::path(screens) / module_), std::ios::trunc);
    }
}

LayoutAudit::~LayoutAudit() {
    WriteIndex(ScreensFolder());
}

void LayoutAudit::writeIndexEntry(const std::string& id, const std::string& title,
                                  const std::set<std::string>& templates) {
    const std::string screens = ScreensFolder();
    if (screens.empty()) return;
    const fs::path list = ListOf(fs::path(screens) / module_);
    std::vector<std::string> lines;
    {
        std::ifstream in(list);
        std::string line;
        while (std::getline(in, line))
            if (line.substr(0, line.find('\t')) != id) lines.push_back(line);
    }
    std::string clean = title;
    std::replace(clean.begin(), clean.end(), '\t', ' ');
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    std::string keys;
    for (const auto& k : templates)
        keys += (keys.empty() ? "" : " ") + k;
    lines.push_back(id + "\t" + clean + "\t" + keys);
    std::ofstream out(list, std::ios::trunc);
    for (const auto& l : lines)
        out << l << "\n";
}

void LayoutAudit::record(const std::string& id, const std::string& title, std::vector<Finding> found) {
    for (auto& f : found) {
        f.window = id;
        if (f.title.empty()) f.title = title;
        bool excused = false;
        for (size_t i = 0; i < exceptions_.size(); ++i)
            if (matches(exceptions_[i], f)) {
                ++used_[i];
                excused = true;
            }
        if (!excused) findings_.push_back(std::move(f));
    }
}

namespace {
// The application's font half as large again (a display scaled to 150 %): the second pass of
// every window.
QFont LargerFont(const QFont& normal) {
    QFont large = normal;
    if (normal.pointSizeF() > 0)
        large.setPointSizeF(normal.pointSizeF() * 1.5);
    else
        large.setPixelSize(std::max(1, int(normal.pixelSize() * 1.5 + 0.5)));
    return large;
}
} // namespace

void LayoutAudit::Window(const std::string& id, const std::string& title, const Opener& open) {
    ++windows_;
    const QFont normal = QApplication::font();
    const QFont large = LargerFont(normal);
    std::string shownTitle = title;
    std::set<std::string> templates;
    const std::string screens = ScreensFolder();
    for (int pass = 0; pass < 2; ++pass) {
        QApplication::setFont(pass == 0 ? normal : large);
        bool seen = false;
        std::vector<Finding> found;
        open([&](QWidget* w) {
            if (!w) return;
            seen = true;
            const bool wasShown = w->isVisible();
            if (!wasShown) w->show();
            found = CheckWindow(w, id);
            std::vector<std::string> unlisted;
            CollectTemplates(w, templates, &unlisted);
            if (w->isWindow() && !Dialog::FromWindow(w) && CodeWindowKey(w).empty() && InAModule(&typeid(*w)))
                unlisted.push_back(std::string(w->metaObject()->className()) + " \"" +
                                   w->windowTitle().toStdString() + "\"");
            for (const std::string& u : unlisted) {
                Finding f;
                f.window = id;
                f.kind = "unlisted";
                f.text = u;
                f.detail =
                    "a window or template made in code that its module does not list (QOR_CODE_WINDOW, "
                    "QOR_CODE_TEMPLATE)";
                found.push_back(f);
            }
            {
                // The smallest screen operators have: 1024 x 768, a task bar of 40 pixels.
                const QSize size = w->isWindow() ? w->frameGeometry().size() : w->size();
                if (size.width() > kSmallScreen.width() || size.height() > kSmallScreen.height()) {
                    Finding f;
                    f.window = id;
                    f.kind = "screen";
                    std::ostringstream o;
                    o << size.width() << "x" << size.height() << " px, larger than the "
                      << kSmallScreen.width() << "x" << kSmallScreen.height()
                      << " px work area of a 1024 x 768 screen";
                    f.detail = o.str();
                    found.push_back(f);
                }
            }
            // Where it opens: a window and its frame on its screen's work area, within reach (one
            // larger than the work area at least starts on it; its size is the check above). At the
            // default font: the larger font's pass reopens a window where its owner placed it before.
            if (pass == 0 && w->isWindow() && w->screen()) {
                const QRect room = w->screen()->availableGeometry();
                const QRect at = w->frameGeometry();
                const bool fits = at.width() <= room.width() && at.height() <= room.height();
                if (!room.contains(at.topLeft()) || (fits && !room.contains(at))) {
                    Finding f;
                    f.window = id;
                    f.kind = "placement";
                    std::ostringstream o;
                    o << "opens at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                      << ", beyond the work area " << room.x() << "," << room.y() << " " << room.width()
                      << "x" << room.height();
                    f.detail = o.str();
                    found.push_back(f);
                }
            }
            // The title the index shows: the audit's, else the window's, else its template's caption.
            if (shownTitle.empty()) shownTitle = w->windowTitle().toStdString();
            if (const Dialog* d = Dialog::FromWindow(w); shownTitle.empty() && d && d->dialogTemplate())
                shownTitle = d->dialogTemplate()->caption;
            if (!screens.empty()) {
                const fs::path dir = fs::path(screens) / module_;
                std::error_code ec;
                fs::create_directories(dir, ec);
                const std::string file = id + (pass == 0 ? ".png" : "-large.png");
                w->grab().save(QString::fromStdString((dir / file).string()));
            }
            // Typed numbers, once, in the window as its owner opened it: the trial may end it.
            QPointer<QWidget> alive = w;
            if (pass == 0)
                for (Finding& f : TryTypedNumbers(w, id))
                    found.push_back(std::move(f));
            if (alive && !wasShown) alive->hide();
        });
        for (auto& f : found)
            f.font = pass == 0 ? "default" : "large";
        if (!seen) {
            Finding f;
            f.window = id;
            f.title = title;
            f.kind = "missing";
            f.detail = "the window did not open";
            f.font = pass == 0 ? "default" : "large";
            found.push_back(f);
        }
        record(id, shownTitle, std::move(found));
    }
    QApplication::setFont(normal);
    if (shownTitle.empty()) {
        // A page or panel shows no title of its own: the audit names it as the program does.
        Finding f;
        f.window = id;
        f.kind = "untitled";
        f.detail = "the window shows no title: give the audit the name the program shows it under";
        f.font = "default";
        record(id, {}, {f});
    }
    writeIndexEntry(id, shownTitle.empty() ? id : shownTitle, templates);
}

void LayoutAudit::Modal(const std::string& id, int dialogId, const std::function<void()>& trigger,
                        const std::function<void(Dialog&)>& fill) {
    Window(id, {}, [&](const Check& check) {
        Responder previous = PromptService::setResponder([&](Prompt& p) {
            if (p.kind != Prompt::ModalDialog || p.dialogId != dialogId || !p.dialog) return -1;
            if (fill) fill(*p.dialog);
            check(p.dialog->window());
            return IDCANCEL;
        });
        trigger();
        PromptService::setResponder(previous);
    });
}

void LayoutAudit::Template(const std::string& id, os::Module* module, const os::res::DialogTemplate& t) {
    ++windows_;
    const QFont normal = QApplication::font();
    const QFont large = LargerFont(normal);
    for (int pass = 0; pass < 2; ++pass) {
        QApplication::setFont(pass == 0 ? normal : large);
        std::vector<Finding> found;
        {
            // A child template (a page, a bar's contents) lies in a host as large as any screen.
            QWidget host;
            host.resize(4000, 3000);
            Dialog d(&t);
            const bool child = (t.style & os::res::WS_CHILD) != 0;
            const bool made = child ? d.CreateChild(&host) : d.Create(true);
            if (made && d.window()) {
                LoadDialogPictures(d, module); // as every owner of a template with pictures does
                if (child) host.show();
                d.window()->show();
                found = CheckWindow(d.window(), id);
                d.DestroyWindow();
            } else {
                Finding f;
                f.window = id;
                f.kind = "missing";
                f.detail = "the template did not open";
                found.push_back(f);
            }
        }
        for (auto& f : found)
            f.font = pass == 0 ? "default" : "large";
        record(id, t.caption, std::move(found));
    }
    QApplication::setFont(normal);
}

std::vector<Exception> LayoutAudit::unusedExceptions() const {
    std::vector<Exception> out;
    for (size_t i = 0; i < exceptions_.size(); ++i)
        if (used_[i] == 0) out.push_back(exceptions_[i]);
    return out;
}

} // namespace qor::ui::audit
