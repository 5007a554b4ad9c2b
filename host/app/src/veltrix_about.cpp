// The about box (modules and their versions, the program's version) and the process list.
#include "veltrix_app.h"

#include <QMainWindow>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/window.h"

namespace qor::app {

namespace ui = qor::ui;

namespace {
// Modal box filled once, in OnInitDialog: a row per module that carries version data, then the
// program's version written into a label. It reads everything through the kernel and still opens
// when there is none, with an empty list and the default version.
class AboutDialog : public ui::Dialog {
public:
    AboutDialog(VeltrixApp& app, QWidget* parent) : ui::Dialog(nullptr, 100u, parent), app_(app) {}
    bool OnInitDialog() override {
        if (auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(1005))) {
            list->setColumnCount(2);
            list->setHeaderLabels({QStringLiteral("Module"), QStringLiteral("Version")});
            list->setSelectionBehavior(QAbstractItemView::SelectRows);
            // Each column half the list's client width less 8.
            const int w = list->contentsRect().width() / 2 - 8;
            list->setColumnWidth(0, w);
            list->setColumnWidth(1, w);
            const QBrush highlight = list->palette().brush(QPalette::Highlight);
            const QBrush highlightText = list->palette().brush(QPalette::HighlightedText);
            HostKernel* k = app_.kernel();
            // The null test sits in the loop condition, so without a kernel the list just stays
            // empty.
            for (size_t i = 0; k && i < k->ModuleCount(); ++i) {
                const auto* v = qor::os::GetVersionInfo(k->ModuleHandle(i));
                if (!v) continue;
                std::string file = k->ModulePath(i);
                // Cuts at either kind of slash; with no slash, npos + 1 wraps to 0 and the whole
                // name stays. The next step drops a three-character prefix, so "libabc.so" is
                // listed as "abc.so", while a name of three characters or fewer is kept.
                file = file.substr(file.find_last_of("\\/") + 1);
                if (file.size() > 3) file = file.substr(3);
                const auto ms = v->FileVersionMS(), ls = v->FileVersionLS();
                auto* item = new QTreeWidgetItem(
                    {QString::fromStdString(file), QString::fromStdString(ModuleVersionText(ms, ls))});
                // The same floor of 5 and the same low byte of ms as in ModuleVersionText, so the
                // highlight test judges the numbers the row shows. With ms 0x0009000A, ls 25 stays
                // plain and ls 26 is highlighted.
                const int major = std::max(5, int(ms >> 16));
                const int minor = int(ms & 0xFF);
                // A module newer than 9.10.25 stands out (drawn highlighted, whatever the focus).
                if (major > 9 || (major == 9 && (minor > 10 || (minor == 10 && ls > 25u)))) {
                    for (int column = 0; column < 2; ++column) {
                        item->setBackground(column, highlight);
                        item->setForeground(column, highlightText);
                    }
                }
                list->addTopLevelItem(item);
            }
        }
        int minor = 58, revision = 25;
        std::ifstream f(app_.kernel() ? app_.kernel()->RootFolder() + "/PlugIns/qorver.txt" : std::string());
        int a = 0, b = 0, c = 0;
        char dot1 = 0, dot2 = 0;
        // All three numbers and both dots must parse, and the middle one must be at least 58;
        // otherwise both defaults stay. "5.60.7" gives minor 60 and revision 7, "5.57.99" leaves
        // 58 and 25. The first number is read but not used.
        if (f && (f >> a >> dot1 >> b >> dot2 >> c) && dot1 == '.' && dot2 == '.' && b >= 58) {
            minor = b;
            revision = c;
        }
        // The label's own text serves as the format, so it must still hold its placeholders here.
        if (QWidget* label = GetDlgItem(1008))
            ui::SetWindowText(label, FormatVersion(ui::GetWindowText(label), 5, minor, revision));
        return true;
    }

private:
    VeltrixApp& app_;
};

class ProcessDialog : public ui::Dialog {
public:
    ProcessDialog(VeltrixApp& app, QWidget* parent) : ui::Dialog(nullptr, 109u, parent), app_(app) {}
    // Works only in the direction that fills the window. ShowProcessList and the idle pass both
    // refresh the list through UpdateData(false).
    void DoDataExchange(ui::DataExchange& dx) override {
        if (dx.saving()) return;
        QWidget* list = GetDlgItem(1011);
        HostKernel* k = app_.kernel();
        if (!list || !k) return;
        // Emptied first, since each refresh adds the full list again.
        ui::ResetContent(list);
        for (const std::string& entry : k->FillProcessList())
            ui::AddItem(list, entry);
    }

private:
    VeltrixApp& app_;
};
} // namespace

std::string FormatVersion(const std::string& format, int major, int minor, int revision) {
    // The text may come from a language file: it is filled only when its placeholders are
    // exactly "%i", "%02i", "%02i"; otherwise the built-in text is used.
    static const std::string builtIn = "Veltrix Version %i.%02i.%02i";
    // Expands the text by hand, so a translated string is never handed to printf as a format. The
    // counter n enforces the order: "%i" only as the first value, "%02i" only as the second and
    // third. "%%" gives a percent sign; anything else after '%', or a lone '%' at the end, rejects
    // the whole text.
    auto fill = [&](const std::string& f, bool& ok) {
        std::string out;
        const int values[3] = {major, minor, revision};
        int n = 0;
        ok = true;
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i] != '%') {
                out += f[i];
                continue;
            }
            if (f.compare(i, 2, "%%") == 0) {
                out += '%';
                ++i;
            } else if (f.compare(i, 2, "%i") == 0 && n == 0) {
                out += std::to_string(values[n++]);
                i += 1;
            } else if (f.compare(i, 4, "%02i") == 0 && n >= 1 && n <= 2) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%02d", values[n++]);
                out += buf;
                i += 3;
            } else {
                ok = false;
                return std::string();
            }
        }
        // Too few placeholders also reject the text, so no version number is silently left out.
        if (n != 3) ok = false;
        return out;
    };
    bool ok = false;
    std::string s = fill(format, ok);
    if (ok) return s;
    return fill(builtIn, ok);
}

// Major is the high word of ms, raised to at least 5, and minor is its low byte: ms 0x00030002
// with ls 7 gives "5.02.07".
std::string ModuleVersionText(std::uint32_t ms, std::uint32_t ls) {
    int major = int(ms >> 16);
    if (major <= 5) major = 5;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%i.%02i.%02i", major, int(ms & 0xFF), int(ls));
    return buf;
}

void VeltrixApp::ShowAbout() {
    AboutDialog dlg(*this, frame_ ? frame_->window() : nullptr);
    dlg.DoModal();
}

// The dialog is modeless and kept in processDialog_, so OnIdle can refill it when the kernel's
// object change counter moves. ExitInstance drops it before the kernel it reads from.
void VeltrixApp::ShowProcessList() {
    // Made again once its window went (a list whose window was destroyed shows nothing otherwise).
    if (!processDialog_ || !processDialog_->window()) {
        processDialog_ = std::make_unique<ProcessDialog>(*this, frame_ ? frame_->window() : nullptr);
        processDialog_->Create(true);
        processDialog_->UpdateData(false); // filled at once, not at the next change of the objects
    } else {
        // Refilled before it is shown, so a hidden window does not come back with old entries.
        processDialog_->UpdateData(false);
        if (processDialog_->window()) processDialog_->window()->show();
    }
}

} // namespace qor::app
