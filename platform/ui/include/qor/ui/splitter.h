// A dynamic splitter window: it starts with one pane and splits into at most maxRows x
// maxCols panes whose rows share their heights and whose columns share their widths. Panes
// beyond the first are made on demand; dragging a split bar until a pane is smaller than the
// minimum size removes that row or column (the first pane always stays). Pane ids are
// AFX_IDW_PANE_FIRST + 16 x row + column.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace qor::ui {

inline constexpr int AFX_IDW_PANE_FIRST = 0xE900;

class SplitterWnd {
public:
    // `first` becomes pane (0, 0); `makePane` creates the other panes as they appear.
    SplitterWnd(QWidget* first, std::function<QWidget*(int row, int col)> makePane, int maxRows = 2,
                int maxCols = 2, int minWidth = 10, int minHeight = 10);
    ~SplitterWnd();
    SplitterWnd(const SplitterWnd&) = delete;
    SplitterWnd& operator=(const SplitterWnd&) = delete;

    // The splitter's window (the child frame's client); it owns the panes.
    QWidget* widget() const;
    int rows() const;
    int cols() const;
    QWidget* pane(int row, int col) const;
    // Splits into rows x cols panes (limited to the maximum; 1 x 1 joins everything back into
    // the first pane). The space is shared evenly.
    bool split(int rows, int cols);
    // Heights of the rows, widths of the columns (pixels).
    std::vector<int> rowSizes() const;
    std::vector<int> colSizes() const;
    // Moves the split bars; a row or column given less than the minimum size goes.
    void setRowSizes(const std::vector<int>& sizes);
    void setColSizes(const std::vector<int>& sizes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qor::ui
