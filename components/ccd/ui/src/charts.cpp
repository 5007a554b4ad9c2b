/*
 * Two Qt widgets draw numeric data, one as a blue polyline and one as a shaded picture of cells.
 * Their setters store the data and request a repaint unless batch mode holds it back; paintEvent
 * then hands the widget's rectangle to Render, which only reads the stored members. Each picture
 * is scaled to its own smallest and largest value. The grid must get its size through SetGrid
 * before SetValues, because the reduction to cells uses the counts known at that moment.
 */
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

#include "zqccd/ccd_charts.h"

namespace zqccd {

CurveChart::CurveChart(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
}

void CurveChart::SetBatch(bool on) {
    batch_ = on;
    if (!on) update();
}

void CurveChart::SetXRange(double minimum, double maximum) {
    xMin_ = minimum;
    xMax_ = maximum;
    if (!batch_) update();
}

void CurveChart::SetPointCount(int count) {
    values_.resize(static_cast<size_t>(std::max(0, count)), 0.0);
    if (!batch_) update();
}

void CurveChart::SetValues(std::vector<double> values) {
    values_ = std::move(values);
    if (!batch_) update();
}

void CurveChart::Render(QPainter& p, const QRect& area) const {
    p.fillRect(area, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(area.adjusted(0, 0, -1, -1));
    // A single point has no line to draw and would make n zero; the size limit keeps w and h at 1
    // or more.
    if (values_.size() < 2 || area.width() < 4 || area.height() < 4) return;
    const auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
    // A flat curve gets a span of 1, which avoids a division by zero and puts the line on the
    // bottom edge.
    const double span = *hi > *lo ? *hi - *lo : 1.0;
    const double w = area.width() - 3, h = area.height() - 3;
    const double n = static_cast<double>(values_.size() - 1);
    // One point per pixel column at most: the column's smallest and largest value.
    QPolygonF line;
    const size_t columns = static_cast<size_t>(w) + 1;
    // A width of 103 gives w = 100 and 101 columns, so the reduction starts above 202 values; up
    // to there each value is a point of its own.
    if (values_.size() > 2 * columns) {
        for (size_t c = 0; c < columns; ++c) {
            const size_t a = c * values_.size() / columns,
                         b = std::max(a + 1, (c + 1) * values_.size() / columns);
            const auto [mn, mx] = std::minmax_element(values_.begin() + a, values_.begin() + b);
            const double x = area.left() + 1 + static_cast<double>(c);
            // Both ends of a column share one x, so a narrow peak survives as a vertical stroke.
            // Pixel rows count downwards, hence the subtraction from h.
            line << QPointF(x, area.top() + 1 + h - (*mn - *lo) / span * h)
                 << QPointF(x, area.top() + 1 + h - (*mx - *lo) / span * h);
        }
    } else {
        for (size_t i = 0; i < values_.size(); ++i)
            line << QPointF(area.left() + 1 + static_cast<double>(i) / n * w,
                            area.top() + 1 + h - (values_[i] - *lo) / span * h);
    }
    p.setPen(QPen(Qt::blue, 0));
    p.drawPolyline(line);
}

void CurveChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Render(p, rect());
}

GridChart::GridChart(QWidget* parent) : QWidget(parent) {}

void GridChart::SetBatch(bool on) {
    batch_ = on;
    if (!on) update();
}

void GridChart::SetGrid(double xStart, double yStart, int columns, int rows) {
    xStart_ = xStart;
    yStart_ = yStart;
    columns_ = std::max(0, columns);
    rows_ = std::max(0, rows);
    if (!batch_) update();
}

void GridChart::SetScales(double x, double y) {
    xScale_ = x;
    yScale_ = y;
    if (!batch_) update();
}

void GridChart::SetValues(const std::vector<double>& values) {
    cellColumns_ = std::min(columns_, kMaxCells);
    cellRows_ = std::min(rows_, kMaxCells);
    cells_.assign(static_cast<size_t>(cellColumns_) * static_cast<size_t>(cellRows_), 0.0);
    if (cells_.empty()) return;
    std::vector<int> counts(cells_.size(), 0);
    const size_t available = values.size();
    for (int r = 0; r < rows_; ++r) {
        // With 1024 rows and 256 cell rows, row 5 goes to 5 * 256 / 1024 = 1; up to 256 rows, each
        // row keeps a cell row of its own.
        const size_t cr =
            static_cast<size_t>(r) * static_cast<size_t>(cellRows_) / static_cast<size_t>(rows_);
        for (int c = 0; c < columns_; ++c) {
            const size_t index =
                static_cast<size_t>(r) * static_cast<size_t>(columns_) + static_cast<size_t>(c);
            const size_t cc =
                static_cast<size_t>(c) * static_cast<size_t>(cellColumns_) / static_cast<size_t>(columns_);
            const size_t cell = cr * static_cast<size_t>(cellColumns_) + cc;
            cells_[cell] += index < available ? values[index] : 0.0;
            ++counts[cell];
        }
    }
    // Blocks can differ in size, so each cell has its own count: 300 columns in 256 cells put
    // columns 0 and 1 into cell 0 but only column 2 into cell 1.
    for (size_t i = 0; i < cells_.size(); ++i)
        if (counts[i]) cells_[i] /= counts[i];
    if (!batch_) update();
}

void GridChart::Render(QPainter& p, const QRect& area) const {
    p.fillRect(area, Qt::white);
    if (cells_.empty() || area.width() < 2 || area.height() < 2) return;
    const auto [lo, hi] = std::minmax_element(cells_.begin(), cells_.end());
    const double span = *hi > *lo ? *hi - *lo : 1.0;
    QImage image(cellColumns_, cellRows_, QImage::Format_RGB32);
    for (int r = 0; r < cellRows_; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(cellRows_ - 1 - r)); // row 1 at the bottom
        for (int c = 0; c < cellColumns_; ++c) {
            const double v = (cells_[static_cast<size_t>(r) * cellColumns_ + c] - *lo) / span;
            const int level = static_cast<int>(std::lround(v * 255.0));
            line[c] = qRgb(level, level / 2, 255 - level); // elevation as a blue-to-orange shade
        }
    }
    // The plot scales give the picture's proportions (100 each: square).
    const double sx = xScale_ > 0 ? xScale_ : 100, sy = yScale_ > 0 ? yScale_ : 100;
    // The width is fitted first, then the height if that is too tall: a 200 x 100 area with equal
    // scales gives h = 200, cut to 100 with w = 100, starting 50 pixels from the left.
    double w = area.width(), h = w * sy / sx;
    if (h > area.height()) {
        h = area.height();
        w = h * sx / sy;
    }
    const QRectF target(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
    p.drawImage(target, image);
    p.setPen(Qt::black);
    p.drawRect(target);
}

void GridChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Render(p, rect());
}

} // namespace zqccd
