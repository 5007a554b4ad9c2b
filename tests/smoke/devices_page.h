// The devices page of the acquisition set-up as a user reaches it: the left bar's multi-well
// button opens the "MultiWell" window, its "Acquisition" button the "Raman Acquisition Setup"
// window (the acquisition page on the left, the devices page on the right). "Apply" stores the
// set-up and ends its recording of moves: positions entered afterwards move the devices.
#pragma once

#include <unistd.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <string>

#include "gui_driver.h"
#include "white_boxes.h"

namespace qor::smoke {

// The set-up window with "Apply" pressed; "" (and the reason in *why) on failure.
inline std::string OpenDevicesPage(GuiDriver& gui, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        *why = reason;
        return std::string();
    };
    if (!gui.ClickToolbarPicture(QOR_MULTIWELL_ICON, "multi-well")) return fail(gui.error());
    const std::string main = gui.WaitForWindow("^MultiWell$");
    if (main.empty()) return fail("no MultiWell window; windows: " + gui.VisibleWindowNames());
    const QRect m = gui.WindowRect(main);
    const QPoint acquisition = DialogPoint(m, 237, 10, 520, 330);
    if (m.isNull() || !gui.ClickAt(acquisition.x(), acquisition.y())) return fail(gui.error());
    const std::string setup = gui.WaitForWindow("^Raman Acquisition Setup$");
    if (setup.empty()) return fail("no set-up window; windows: " + gui.VisibleWindowNames());
    const QRect s = gui.WindowRect(setup);
    const QPoint apply = DialogPoint(s, 339, 245, 476, 260);
    if (s.isNull() || !gui.ClickAt(apply.x(), apply.y())) return fail(gui.error());
    return setup;
}

// The same, as the set-up window's place on the screen; null (the reason in *why) on failure.
inline QRect OpenDevicesPagePlace(GuiDriver& gui, std::string* why) {
    const std::string setup = OpenDevicesPage(gui, why);
    if (setup.empty()) return {};
    const QRect place = gui.WindowRect(setup);
    if (place.isNull()) *why = gui.error();
    return place;
}

// The position field of the devices page's row `row` (counted from 0) in the set-up window
// `setup` (the page sits at 244, 14 of its 476 x 260 dialog units, the field from 70 to 130 units of its
// left edge): its place on the screen, a few units inside the field.
inline QRect DevicesRowField(const QRect& setup, int row) {
    const QPoint from = DialogPoint(setup, 244 + 75, 14 + 12 + 16 * row - 4, 476, 260);
    const QPoint to = DialogPoint(setup, 244 + 125, 14 + 12 + 16 * row + 4, 476, 260);
    return QRect(from, to);
}

// A box of the program over the devices page, answered with `key`: false (the reason in *why)
// when it stays. Then, with the pointer off the set-up window `setup`, whether the row's field
// shows again what it showed in `before` (polled for 5 s).
inline bool AnsweredAndRowKept(GuiDriver& gui, const std::string& box, const std::string& boxPattern,
                               const std::string& key, const QRect& setup, const QImage& before,
                               const QRect& field, std::string* why) {
    if (!gui.AnswerBox(box, key)) {
        *why = gui.error();
        return false;
    }
    for (int i = 0; i < 50 && !gui.FindWindow(boxPattern).empty(); ++i)
        usleep(100 * 1000);
    if (!gui.FindWindow(boxPattern).empty()) {
        *why = key + " does not close the box";
        return false;
    }
    if (!gui.MoveTo(setup.left() + 4, setup.bottom() - 4)) {
        *why = gui.error();
        return false;
    }
    for (int i = 0; i < 50; ++i) {
        const QImage after = gui.Grab();
        if (after.isNull()) {
            *why = gui.error();
            return false;
        }
        if (SamePixels(before, after, field)) return true;
        usleep(100 * 1000);
    }
    *why = "the row does not show what it showed";
    return false;
}

} // namespace qor::smoke
