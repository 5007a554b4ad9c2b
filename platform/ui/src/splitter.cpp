/*
 * Builds a grid of panes from nested QSplitters: a vertical outer splitter holds the rows, and
 * each row is a horizontal splitter holding that row's panes. Splitting adds or deletes panes to
 * reach the wanted grid, while a pane dragged down to no size takes its row or column out of it.
 * Column widths changed in one row are copied to the other rows to keep the bars aligned.
 */
#include "qor/ui/splitter.h"

#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <numeric>

#include "qor/ui/window.h"

namespace qor::ui {

struct SplitterWnd::Impl {
    QPointer<QWidget> host;
    QSplitter* outer = nullptr;           // rows
    std::vector<QSplitter*> rowSplitters; // columns of each row
    std::function<QWidget*(int, int)> make;
    int maxRows = 2, maxCols = 2, minW = 10, minH = 10;
    int cols = 1;
    bool syncing = false;

    QWidget* paneAt(int r, int c) const {
        if (r < 0 || r >= int(rowSplitters.size()) || c < 0 || c >= rowSplitters[size_t(r)]->count())
            return nullptr;
        return rowSplitters[size_t(r)]->widget(c);
    }
    void prepare(QWidget* pane, int r, int c) {
        pane->setMinimumSize(minW, minH);
        // Sixteen ids are set aside for a row: row 1, column 2 gets AFX_IDW_PANE_FIRST + 18. Ids
        // stay distinct as long as a row has at most 16 columns.
        SetDlgCtrlID(pane, AFX_IDW_PANE_FIRST + 16 * r + c);
    }
    QWidget* newPane(int r, int c) {
        QWidget* p = make ? make(r, c) : nullptr;
        // Without a factory, or when it returns null, a plain widget fills the cell.
        if (!p) p = new QWidget;
        prepare(p, r, c);
        return p;
    }
    QSplitter* newRow() {
        auto* s = new QSplitter(Qt::Horizontal);
        s->setChildrenCollapsible(true);
        // A bar dragged by the user: the panes change once the drag step is done.
        QObject::connect(
            s, &QSplitter::splitterMoved, s, [this, s] { columnsMoved(s); }, Qt::QueuedConnection);
        return s;
    }
    void renumber() {
        for (int r = 0; r < int(rowSplitters.size()); ++r)
            for (int c = 0; c < rowSplitters[size_t(r)]->count(); ++c)
                SetDlgCtrlID(rowSplitters[size_t(r)]->widget(c), AFX_IDW_PANE_FIRST + 16 * r + c);
    }
    void columnsMoved(QSplitter* from) {
        if (syncing) return;
        const QList<int> sizes = from->sizes();
        // The scan runs from the last column down and removes one column per call. With sizes 200,
        // 0, 0 column 2 goes now and column 1 is left for a later call.
        for (int c = int(sizes.size()) - 1; c > 0; --c)
            if (sizes[c] <= 0 && cols > 1) return removeColumn(c);
        if (sizes.size() > 1 && sizes[0] <= 0 && cols > 1) return removeColumn(1);
        syncing = true;
        for (QSplitter* s : rowSplitters)
            if (s != from) s->setSizes(sizes);
        syncing = false;
    }
    void rowsMoved() {
        const QList<int> sizes = outer->sizes();
        for (int r = int(sizes.size()) - 1; r > 0; --r)
            if (sizes[r] <= 0) return removeRow(r);
        if (sizes.size() > 1 && sizes[0] <= 0) removeRow(1);
    }
    // The first pane stays: a collapsed first row or column removes the second one.
    void removeColumn(int c) {
        // Deleting a pane also takes it out of its splitter, so the panes to its right move down
        // one index. Their ids are then out of step until renumber runs.
        for (QSplitter* s : rowSplitters)
            if (c < s->count()) delete s->widget(c);
        cols = std::max(1, cols - 1);
        renumber();
    }
    void removeRow(int r) {
        // Row 0 is refused, so rowSplitters keeps at least one entry; colSizes and setColSizes
        // rely on that when they call front().
        if (r <= 0 || r >= int(rowSplitters.size())) return;
        // The row's panes are children of its splitter and die with it. The pointer has to leave
        // the vector before renumber walks it.
        delete rowSplitters[size_t(r)];
        rowSplitters.erase(rowSplitters.begin() + r);
        renumber();
    }
    // Equal shares, rounded down: 100 over 3 gives 33, 33, 33. No share is below 1, because a size
    // of 0 means a collapsed pane to rowsMoved and columnsMoved.
    static QList<int> even(int total, int n) {
        QList<int> v;
        for (int i = 0; i < n; ++i)
            v.push_back(std::max(1, total / n));
        return v;
    }
};

SplitterWnd::SplitterWnd(QWidget* first, std::function<QWidget*(int, int)> makePane, int maxRows, int maxCols,
                         int minWidth, int minHeight)
    : d(std::make_unique<Impl>()) {
    d->make = std::move(makePane);
    // Limits below 1 are raised to 1, which gives the clamps in split a valid range.
    d->maxRows = std::max(1, maxRows);
    d->maxCols = std::max(1, maxCols);
    d->minW = minWidth;
    d->minH = minHeight;
    d->host = new QWidget;
    auto* layout = new QVBoxLayout(d->host);
    layout->setContentsMargins(0, 0, 0, 0);
    d->outer = new QSplitter(Qt::Vertical, d->host);
    d->outer->setChildrenCollapsible(true);
    layout->addWidget(d->outer);
    // Queued as in newRow, since rowsMoved may delete a row of the very splitter that is still
    // handling the drag.
    QObject::connect(
        d->outer, &QSplitter::splitterMoved, d->outer, [this] { d->rowsMoved(); }, Qt::QueuedConnection);
    QSplitter* row = d->newRow();
    d->outer->addWidget(row);
    d->rowSplitters.push_back(row);
    if (!first) first = new QWidget;
    d->prepare(first, 0, 0);
    row->addWidget(first);
}

SplitterWnd::~SplitterWnd() = default;

QWidget* SplitterWnd::widget() const {
    return d->host;
}
int SplitterWnd::rows() const {
    return int(d->rowSplitters.size());
}
int SplitterWnd::cols() const {
    return d->cols;
}
QWidget* SplitterWnd::pane(int row, int col) const {
    return d->paneAt(row, col);
}

// Keeps the panes that fit the new grid: surplus rows go first, then surplus columns, and the loop
// after that adds what is missing. Requests beyond the limits are clamped, so with limits of 2 and
// 2 a call for 3 by 1 gives 2 by 1. The result is false when the host has been destroyed.
bool SplitterWnd::split(int rows, int cols) {
    if (!d->host) return false;
    rows = std::clamp(rows, 1, d->maxRows);
    cols = std::clamp(cols, 1, d->maxCols);
    while (int(d->rowSplitters.size()) > rows)
        d->removeRow(int(d->rowSplitters.size()) - 1);
    while (d->cols > cols)
        d->removeColumn(d->cols - 1);
    for (int r = 0; r < rows; ++r) {
        if (r >= int(d->rowSplitters.size())) {
            QSplitter* s = d->newRow();
            d->outer->addWidget(s);
            d->rowSplitters.push_back(s);
        }
        QSplitter* s = d->rowSplitters[size_t(r)];
        // Starting at the row's present pane count gives a new row its full set and an old row
        // just the extra columns.
        for (int c = s->count(); c < cols; ++c)
            s->addWidget(d->newPane(r, c));
    }
    d->cols = cols;
    const QSize size = d->host->size();
    d->syncing = true;
    // The total is at least the sum of the minimum sizes: a host of height 0 with two rows and a
    // minimum of 10 gives 10 and 10.
    d->outer->setSizes(Impl::even(std::max(size.height(), rows * d->minH), rows));
    for (QSplitter* s : d->rowSplitters)
        s->setSizes(Impl::even(std::max(size.width(), cols * d->minW), cols));
    d->syncing = false;
    return true;
}

std::vector<int> SplitterWnd::rowSizes() const {
    const QList<int> s = d->outer->sizes();
    return {s.begin(), s.end()};
}

std::vector<int> SplitterWnd::colSizes() const {
    const QList<int> s = d->rowSplitters.front()->sizes();
    return {s.begin(), s.end()};
}

// Takes the same path as a drag. A size under the minimum becomes 0, so with minH 10 the sizes 200
// and 5 turn into 200 and 0, and rowsMoved removes the row that the splitter then reports as
// collapsed.
void SplitterWnd::setRowSizes(const std::vector<int>& sizes) {
    QList<int> v(sizes.begin(), sizes.end());
    for (int& x : v)
        if (x < d->minH) x = 0;
    d->outer->setSizes(v);
    d->rowsMoved();
}

void SplitterWnd::setColSizes(const std::vector<int>& sizes) {
    QList<int> v(sizes.begin(), sizes.end());
    for (int& x : v)
        if (x < d->minW) x = 0;
    d->rowSplitters.front()->setSizes(v);
    // The first row serves as the source: its widths go to the other rows, or its collapsed column
    // is removed from all of them.
    d->columnsMoved(d->rowSplitters.front());
}

} // namespace qor::ui
