/*
 * Paints a multi-well plate in one pass through a QPainter. ComputeCells turns the area, the font
 * height and the plate's size into a cell grid; the background, the labels and then the wells are
 * drawn from that grid, each well through DrawCell. The colour scale takes what is left at the
 * right and shares the min to max range with the wells. The helpers keep no state of their own but
 * leave the painter's pen and brush changed, so each step sets what it needs.
 */
#include "plate_paint.h"

#include <QPainter>
#include <algorithm>

#include "qor/os/text.h"

namespace qor::multiwell {

namespace {

QColor ToQ(Rgb c) {
    return QColor(c.r, c.g, c.b);
}

// The bottom and right edges are drawn last, so the bottom left and top right corners take the
// second colour. Light above dark looks raised, dark above light sunken.
void Frame3d(QPainter& p, const QRect& r, QColor topLeft, QColor bottomRight) {
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// The outline is four copies of the text, each one pixel off, under the final one; this keeps the
// text readable on any well or scale colour.
void DrawCentredText(QPainter& p, const QRect& r, const QString& text, QColor under, QColor over) {
    p.setPen(under);
    for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        p.drawText(r.translated(d), Qt::AlignCenter, text);
    p.setPen(over);
    p.drawText(r, Qt::AlignCenter, text);
}

// Bit 1 of `shape` makes the marker round instead of square, bit 4 leaves the name out. A disabled
// well draws nothing, so the plate's background shows there.
void DrawCell(QPainter& p, QRect cell, const QString& text, std::uint32_t flags, QColor colour, int shape) {
    if (flags & kWellDisabled) return;
    cell.adjust(0, 0, -1, -1);
    const bool selected = flags & kWellSelected;
    if (selected) {
        p.fillRect(cell, QColor(128, 128, 128));
        Frame3d(p, cell, Qt::black, Qt::white);
    } else {
        Frame3d(p, cell, Qt::white, QColor(85, 85, 85));
    }
    // A 20 x 20 cell is 19 x 19 after the gap to its neighbour is taken off, so r = (19 - 6) / 2 =
    // 6 and the marker is 12 x 12. Cells with r of 3 or less are filled whole with the colour
    // instead.
    const int r = (std::min(cell.width(), cell.height()) - 6) / 2;
    if (cell.left() >= 5 && cell.top() >= 5 && r > 3) {
        const QRect inner(cell.center().x() - r, cell.center().y() - r, 2 * r, 2 * r);
        if (shape & 1) {
            p.setBrush(colour);
            p.setPen(Qt::NoPen);
            p.drawEllipse(inner);
            const QColor shades[4] = {QColor(85, 85, 85), QColor(150, 150, 150), QColor(224, 224, 224),
                                      Qt::white};
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: i
            // = 0 covers 45 to 135 degrees, the top, then come left, bottom and right. A selected
            // well takes the shades in reverse, which turns the sunken rim into a raised one.
            for (int i = 0; i < 4; ++i) {
                p.setPen(shades[selected ? 3 - i : i]);
                p.setBrush(Qt::NoBrush);
                p.drawArc(inner, (45 + 90 * i) * 16, 90 * 16);
            }
            p.setBrush(Qt::NoBrush);
        } else {
            p.fillRect(inner, colour);
            Frame3d(p, inner, selected ? Qt::white : QColor(85, 85, 85),
                    selected ? QColor(85, 85, 85) : Qt::white);
        }
    } else {
        p.fillRect(cell, colour);
    }
    // The name, when the cell holds it (a cut name would be unreadable).
    if (!(shape & 4) && p.fontMetrics().horizontalAdvance(text) <= cell.width() - 2)
        DrawCentredText(p, cell, text, selected ? Qt::black : Qt::white, selected ? Qt::white : Qt::black);
}

} // namespace

void PaintPlateCells(QPainter& p, int w, int h, Plate& plate, const std::function<double(int, int)>& value,
                     double min, double max, CellGeometry* out) {
    const int textHeight = p.fontMetrics().height();
    const CellGeometry g = ComputeCells(w, h, textHeight, plate.Columns(), plate.Rows());
    // Handed out before the early return, so the caller gets the geometry of an empty grid too.
    if (out) *out = g;
    p.fillRect(QRect(0, 0, w, h), QColor(212, 208, 200));
    if (g.columns <= 0) return;
    // Corner and column labels.
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, g.labelWidth, g.labelHeight), Qt::AlignCenter,
               QString::fromStdString(plate.GetWellName(-1, -1)));
    for (int c = 0; c < g.columns; ++c)
        p.drawText(QRect(g.labelWidth + c * g.cellWidth, 0, g.cellWidth, g.labelHeight), Qt::AlignCenter,
                   QString::fromStdString(plate.GetWellName(c, -1)));
    for (int r = 0; r < g.rows; ++r) {
        const int y = g.labelHeight + r * g.cellHeight;
        p.setPen(Qt::black);
        p.drawText(QRect(0, y, g.labelWidth, g.cellHeight), Qt::AlignCenter,
                   QString::fromStdString(plate.GetWellName(-1, r)));
        for (int c = 0; c < g.columns; ++c) {
            // Asked for disabled wells as well, so `value` must accept every column and row of the
            // grid.
            const double v = value(c, r);
            DrawCell(p, QRect(g.labelWidth + c * g.cellWidth, y, g.cellWidth, g.cellHeight),
                     QString::fromStdString(plate.GetWellName(c, r)), plate.GetWellFlags(c, r),
                     ToQ(ValueColour(v, min, max)), plate.shape);
        }
    }
    // The colour scale at the right.
    const QRect scale(g.plateWidth + 4, 2, w - g.plateWidth - 8, h - 4);
    // Also keeps the divisor height - 3 below above zero.
    if (scale.width() < 4 || scale.height() < 6) return;
    Frame3d(p, scale, QColor(85, 85, 85), Qt::white);
    const int height = scale.height();
    // Two-pixel bands from the bottom up, inside the frame. With height 100, y runs from 0 to 96
    // and the palette fraction from 0 to 96 / 97.
    for (int y = 0; y < height - 3; y += 2) {
        const QColor c = ToQ(PaletteColour(static_cast<double>(y) / (height - 3)));
        p.fillRect(QRect(scale.left() + 1, scale.bottom() - 1 - y - 1, scale.width() - 2, 2), c);
    }
    for (const ScaleLabel& l : ScaleLabels(min, max, height)) {
        const QString text = QString::fromStdString(os::Format("_%g_", l.value));
        const QRect r(scale.left(), scale.top() + l.y - textHeight / 2, scale.width(), textHeight);
        DrawCentredText(p, r, text, Qt::black, Qt::white);
    }
}

} // namespace qor::multiwell
