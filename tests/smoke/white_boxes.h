// Places on the screen: dialog units, edit fields (the white boxes of a picture).
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <vector>

namespace qor::smoke {

// A place of a window given in its dialog units (the window's size in dialog units).
inline QPoint DialogPoint(const QRect& r, double x, double y, double width, double height) {
    return QPoint(r.left() + int(x * r.width() / width), r.top() + int(y * r.height() / height));
}

// The white boxes (edit fields) of the lower two thirds of the screen: runs of white pixels at
// least 30 wide whose row above is not white, extended down while the same run stays white.
inline std::vector<QRect> WhiteBoxes(const QImage& screen) {
    std::vector<QRect> boxes;
    const auto white = [&](int x, int y) { return (screen.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; };
    for (int y = screen.height() / 3; y + 1 < screen.height(); ++y)
        for (int x = 0; x < screen.width();) {
            if (!white(x, y) || (y > 0 && white(x, y - 1))) {
                ++x;
                continue;
            }
            int end = x;
            while (end < screen.width() && white(end, y))
                ++end;
            int bottom = y;
            while (bottom + 1 < screen.height() && white(x, bottom + 1) && white(end - 1, bottom + 1))
                ++bottom;
            if (end - x >= 30 && bottom - y >= 8) boxes.emplace_back(QPoint(x, y), QPoint(end - 1, bottom));
            x = end;
        }
    return boxes;
}

// The number of pixel columns of `typed` that hold text (dark pixels) inside the place and look
// different in `shown`: 0 when `shown` holds the same characters from the left (and maybe more).
inline int DifferentTextColumns(const QImage& typed, const QImage& shown, const QRect& place) {
    int n = 0;
    for (int x = place.left(); x <= place.right(); ++x) {
        bool text = false, differs = false;
        for (int y = place.top(); y <= place.bottom(); ++y) {
            text = text || qGray(typed.pixel(x, y)) < 128;
            differs = differs || typed.pixel(x, y) != shown.pixel(x, y);
        }
        if (text && differs) ++n;
    }
    return n;
}

} // namespace qor::smoke
