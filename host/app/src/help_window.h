// The help hover window: while switched on for a window, resting the pointer half a second
// over one of its controls shows the HTML page named after the control's class and the line
// of its text under the pointer ("Button_Start_acquisition.htm"). The window is built from the
// program's template 110 (its size) and holds a page browser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QPoint>
#include <QRect>
#include <QSize>

#include "qor/os/module.h"

class QWidget;

namespace qor::app {

class HelpHoverWindow {
public:
    explicit HelpHoverWindow(QWidget* owner);
    ~HelpHoverWindow();
    // Commands 0 destroy, 1 watch (window, module), 2 fallback text, 3 page folder, 4 pointer
    // moved (screen x, y). Returns the command's result.
    int Command(int command, void* pointer, qor::os::HMODULE module, int x = 0, int y = 0);
    bool exists() const;
    bool isShown() const;
    // One timer step (every 200 ms); `now` is the tick count.
    void Tick(std::uint32_t now);
    const std::string& currentPage() const;
    // The page name for a class name and a text line ("Button", "Start acquisition").
    static std::string PageName(const std::string& className, const std::string& line);
    // Which line of a text lies under a y offset in a block of `blockHeight` pixels.
    static std::string LineAt(const std::string& text, int y, int blockHeight);
    // The folder of the pages of a module file (a build folder's pages sit above it).
    static std::string PageFolder(const std::string& modulePath);
    // Where a window of `size` opens for the pointer at `pointer`: its right edge 10 pixels right
    // of the pointer and its top 10 pixels above it, moved onto the work area `room` where it
    // would leave it (one larger than the work area starts at its top left corner).
    static QPoint Place(QPoint pointer, QSize size, const QRect& room);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qor::app
