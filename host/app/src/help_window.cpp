/*
 * Shows an HTML page in a pop-up once the pointer has rested over a control of a watched window.
 * Command 1 builds the hidden pop-up and starts the timer; each timer step feeds pointer moves
 * through Command 4 and then runs Tick, which either hides a shown window the pointer has left or
 * looks for a page. Tick finds the control, derives the page name with LineAt and PageName, takes
 * the folder from Command 3 or PageFolder, and opens the window where Place puts it. Command 0
 * drops the window and stops the timer.
 */
#include "help_window.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::app {

namespace ui = qor::ui;

struct HelpHoverWindow::Impl {
    QWidget* owner = nullptr;
    std::unique_ptr<ui::Dialog> dialog;
    QPointer<QWidget> window;
    QTextBrowser* browser = nullptr;
    QTimer timer;
    qor::os::HMODULE module = nullptr;
    // Tick count of the last pointer move; 0 means none since the pop-up was created or hidden,
    // and Tick then opens nothing.
    std::uint32_t lastMove = 0;
    QPoint lastPos{-1, -1};
    // Turns null by itself when the watched window is deleted; Tick then finds no control.
    QPointer<QWidget> watched;
    bool found = false;
    std::string page, fallback, folder;
};

// The program's template of the hover window: a pop-up without caption or controls, whose size
// (in dialog units, so it follows the font) the window takes.
constexpr std::uint32_t kHoverTemplate = 110;

HelpHoverWindow::HelpHoverWindow(QWidget* owner) : d(std::make_unique<Impl>()) {
    d->owner = owner;
    d->timer.setInterval(200);
    QObject::connect(&d->timer, &QTimer::timeout, [this] {
        // The pointer is polled, so a move is noticed whichever widget lies under it.
        const QPoint p = QCursor::pos();
        if (p != d->lastPos) Command(4, nullptr, nullptr, p.x(), p.y());
        Tick(qor::os::GetTickCount());
    });
}

HelpHoverWindow::~HelpHoverWindow() {
    d->dialog.reset();
}

bool HelpHoverWindow::exists() const {
    return d->window != nullptr;
}
bool HelpHoverWindow::isShown() const {
    return d->window && d->window->isVisible();
}
const std::string& HelpHoverWindow::currentPage() const {
    return d->page;
}

int HelpHoverWindow::Command(int command, void* pointer, qor::os::HMODULE module, int x, int y) {
    if (!d->owner) return 0;
    switch (command) {
    case 0:
        d->dialog.reset();
        // browser is a plain pointer to a child of the pop-up, so it must not outlive it; window
        // is a QPointer and clears itself when the widget is deleted.
        d->browser = nullptr;
        d->timer.stop();
        return 1;
    case 1:
        if (!d->window) {
            auto dialog = std::make_unique<ui::Dialog>(nullptr, kHoverTemplate, d->owner);
            // Until creation succeeds the dialog belongs to the local pointer, so a failure
            // returns 0 and leaves the members as they were.
            if (!dialog->Create(false) || !dialog->window()) return 0;
            d->dialog = std::move(dialog);
            d->window = d->dialog->window();
            // Changing the window flags hides a widget in Qt, so the pop-up stays unseen until
            // Tick shows it.
            d->window->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
            // The page fills the window, its scroll bar within it (a page longer than the window
            // scrolls), without a frame of its own.
            d->browser = new QTextBrowser(d->window);
            d->browser->setObjectName("ToolTip");
            d->browser->setFrameShape(QFrame::NoFrame);
            ui::SetDlgCtrlID(d->browser, 0xE900);
            d->browser->setGeometry(d->window->rect());
            d->lastMove = 0;
            d->found = false;
            d->timer.start();
        }
        d->watched = ui::toWidget(pointer);
        d->module = module;
        // A new watch drops the old fallback, so command 2 has to follow command 1; the folder of
        // command 3 stays.
        d->fallback.clear();
        return 1;
    case 2:
        if (!d->window) return 0;
        d->fallback = pointer ? static_cast<const char*>(pointer) : "";
        return 1;
    case 3:
        d->folder = pointer ? static_cast<const char*>(pointer) : "";
        return 1;
    case 4:
        if (!d->window) return 0;
        if (QPoint(x, y) != d->lastPos) {
            d->lastMove = qor::os::GetTickCount();
            // A real tick count of 0 is stored as 1, since 0 stands for no move.
            if (d->lastMove == 0) d->lastMove = 1;
            d->lastPos = QPoint(x, y);
        }
        return 1;
    default:
        return 0;
    }
}

std::string HelpHoverWindow::PageName(const std::string& className, const std::string& line) {
    // The replacement works on bytes: a letter outside ASCII gives one underscore for each of its
    // UTF-8 bytes.
    std::string key = line;
    for (char& c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) c = '_';
    }
    return className.substr(0, 80) + "_" + key + ".htm";
}

std::string HelpHoverWindow::LineAt(const std::string& text, int y, int blockHeight) {
    // Lines end at line feeds from the second character on.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (lines.empty()) lines.push_back(std::string());
    const int count = int(lines.size());
    // Dividing by blockHeight + 1 keeps y equal to blockHeight on the last line: with 3 lines in
    // 48 pixels, y = 20 gives 60 / 49 = 1, the second line, and y = 48 gives 144 / 49 = 2. The
    // clamp covers a pointer above or below the text.
    const int index = std::clamp(blockHeight >= 0 ? y * count / (blockHeight + 1) : 0, 0, count - 1);
    std::string line = lines[size_t(index)];
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    const size_t a = line.find_first_not_of(' ');
    const size_t b = line.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : line.substr(a, b - a + 1);
}

std::string HelpHoverWindow::PageFolder(const std::string& modulePath) {
    std::string folder = QFileInfo(QString::fromStdString(modulePath)).path().toStdString() + "/";
    // Only ASCII letters are lowered, so offsets found in low hold for folder too.
    // /opt/app/Release/plugins/ is cut to /opt/app/, and the slash that stays lets the next search
    // still match there.
    std::string low = folder;
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const char* cut : {"/debug/", "/release/"}) {
        const size_t at = low.find(cut);
        if (at != std::string::npos) {
            folder = folder.substr(0, at + 1);
            low = low.substr(0, at + 1);
        }
    }
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

QPoint HelpHoverWindow::Place(QPoint pointer, QSize size, const QRect& room) {
    // The upper limit is applied first and lo last, so lo wins when the window is longer than the
    // room. Pointer x 500 and width 200 give 310; pointer x 100 gives -90, which becomes 0 in a
    // room that starts at 0.
    auto keep = [](int at, int length, int lo, int roomLength) {
        return std::max(lo, std::min(at, lo + roomLength - length));
    };
    return {keep(pointer.x() + 10 - size.width(), size.width(), room.left(), room.width()),
            keep(pointer.y() - 10, size.height(), room.top(), room.height())};
}

namespace {
// The work area of the screen under a point (the primary screen's when none is).
QRect AvailableAt(QPoint p) {
    QScreen* screen = QGuiApplication::screenAt(p);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
}
} // namespace

void HelpHoverWindow::Tick(std::uint32_t now) {
    if (!d->window) return;
    const QPoint p = QCursor::pos();
    if (d->window->isVisible()) {
        // Place normally opens the window around the pointer, so it stays until the pointer leaves
        // it. Clearing lastMove then asks for a new move before the next page opens.
        if (!d->window->frameGeometry().contains(p)) {
            d->window->hide();
            d->lastMove = 0;
        }
        return;
    }
    if (d->lastMove == 0 || !qor::os::TickReached(now, d->lastMove + 500)) return;
    QWidget* under = QApplication::widgetAt(p);
    QWidget* w = under;
    // widgetAt gives the innermost widget, so this climb checks that it lies in the watched
    // window. The next climb finds the direct child of that window, whose class and text name the
    // page; over the window's bare surface there is none.
    while (w && w != d->watched)
        w = w->parentWidget();
    if (!w || !d->watched) return;
    QWidget* control = under;
    while (control && control->parentWidget() != d->watched.data())
        control = control->parentWidget();
    if (!control || control == d->watched) return;
    const std::string text = ui::GetWindowText(control);
    const QFontMetrics fm = control->fontMetrics();
    // The large rectangle leaves the text room, so the height is that of its own lines.
    const QRect block = fm.boundingRect(QRect(0, 0, 10000, 10000), 0, QString::fromStdString(text));
    const std::string line = LineAt(text, control->mapFromGlobal(p).y(), block.height());
    const std::string cls = ui::GetClassName(control);
    d->page = PageName(cls, line);
    const std::string folder =
        d->folder.empty() ? PageFolder(qor::os::GetModuleFileName(d->module)) : d->folder;
    // Pages are named as on a system whose file names ignore case ("button_Next.htm" is the
    // page of a "Button"); an exact match wins.
    auto open = [&](const std::string& page) {
        const std::string path = qor::os::FindPath(folder + "/" + page);
        if (!QFileInfo::exists(QString::fromStdString(path))) return false;
        d->browser->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
        return true;
    };
    d->found = open(d->page);
    // The fallback goes into the file name as it is, without PageName's replacement, and page
    // keeps the name tried first.
    if (!d->found && !d->fallback.empty()) d->found = open(cls + "_" + d->fallback + ".htm");
    if (d->found) {
        d->window->move(Place(p, d->window->size(), AvailableAt(p)));
        d->window->show();
    }
}

} // namespace qor::app
