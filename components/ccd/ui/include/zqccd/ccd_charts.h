// The two charts of the CCD setup dialog: a curve (one series of Y values over a settable x range)
// and an elevation grid (origin, size and plot scales; values shown as a shaded picture). The grid
// keeps at most 256 x 256 cells: larger data are decimated (each cell the mean of its block).
// Both have a batch mode: while it is on, changes are kept and drawn once it goes off.
// Include this header after the COM headers (Qt's keywords clash with them).
#pragma once

#include <QWidget>

#include <vector>

class QPainter;

namespace zqccd {

class CurveChart : public QWidget {
public:
    explicit CurveChart(QWidget* parent = nullptr);
    void SetBatch(bool on);
    void SetXRange(double minimum, double maximum);
    void SetPointCount(int count);
    void SetValues(std::vector<double> values);
    double XMinimum() const { return xMin_; }
    double XMaximum() const { return xMax_; }
    int PointCount() const { return static_cast<int>(values_.size()); }
    const std::vector<double>& Values() const { return values_; }
    void Render(QPainter& painter, const QRect& area) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool batch_ = false;
    double xMin_ = 0, xMax_ = 1;
    std::vector<double> values_;
};

class GridChart : public QWidget {
public:
    static constexpr int kMaxCells = 256;
    explicit GridChart(QWidget* parent = nullptr);
    void SetBatch(bool on);
    void SetGrid(double xStart, double yStart, int columns, int rows);
    void SetScales(double x, double y);
    // Row-major values, columns x rows of them (fewer are completed with zeros).
    void SetValues(const std::vector<double>& values);
    double XStart() const { return xStart_; }
    double YStart() const { return yStart_; }
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    double XScale() const { return xScale_; }
    double YScale() const { return yScale_; }
    int CellColumns() const { return cellColumns_; }
    int CellRows() const { return cellRows_; }
    const std::vector<double>& Cells() const { return cells_; }
    void Render(QPainter& painter, const QRect& area) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool batch_ = false;
    double xStart_ = 1, yStart_ = 1, xScale_ = 100, yScale_ = 100;
    int columns_ = 0, rows_ = 0, cellColumns_ = 0, cellRows_ = 0;
    std::vector<double> cells_;
};

} // namespace zqccd
