/*
 * Arranges controls as nested groups described by a table of records, where a record's parent
 * names the group it belongs to. LayoutDialog builds such a table from the present positions when
 * it gets none, measures the windows into it, runs ComputeLayout and moves the windows.
 * ComputeLayout works on numbers alone, in two passes: sizes add up from the members to the
 * groups, then positions and stretched sizes go down from the groups to the members. A group must
 * therefore stand before its members in the table, and record 0 is the dialog itself.
 */
#include "layout.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "qor/ui/window.h"

namespace qor::app {

namespace ui = qor::ui;

namespace {
QWidget* recordWindow(QWidget* dlg, const DialogLayoutItem& r) {
    // A window in the record wins over a control id; a record with neither is a pure group with
    // nothing to measure or move.
    if (r.window) return ui::toWidget(r.window);
    if (r.controlId) return ui::GetDlgItem(dlg, r.controlId);
    return nullptr;
}

std::vector<int> membersOf(const DialogLayoutItem* items, int count, int k) {
    std::vector<int> m;
    // Group 0 means no group, so records with parent 0 are not taken for its members. The search
    // starts past k, so a record cannot become its own member.
    if (items[k].group == 0) return m;
    for (int j = k + 1; j < count; ++j)
        if (items[j].parent == items[k].group) m.push_back(j);
    return m;
}
} // namespace

void ComputeLayout(DialogLayoutItem* items, std::int32_t count, int b, int titleHeight) {
    const int sp = kLayoutSpacing;
    // Whether a record asked for one row (a row group) rather than one column.
    std::vector<bool> rowGroup(size_t(std::max(0, count)));
    // Noted before sizing fills in the counts: a row group with a single member ends with rows = 1
    // and columns = 1, just like a column group with one, but the two are placed differently.
    for (int k = 0; k < count; ++k)
        rowGroup[size_t(k)] = items[k].rows == 1 && items[k].columns != 1;
    // Sizing, last record first.
    for (int k = count - 1; k >= 0; --k) {
        DialogLayoutItem& q = items[k];
        const std::vector<int> members = membersOf(items, count, k);
        if (q.group == 0) continue;
        const bool framed = q.flags & 0x8;
        const int m = framed ? b + 2 : b;
        const int hx = q.leftInset + q.rightInset;
        const int vx = q.topInset + q.bottomInset + (framed ? titleHeight : 0);
        // Flags 0x1, 0x2 and 0x4 forget the measured size or one side of it. What remains is a
        // lower bound for the content size below; flag 0x20 skips that growth.
        if (q.flags & 0x1) q.width = q.height = 0;
        if (q.flags & 0x2) q.height = 0;
        if (q.flags & 0x4) q.width = 0;
        const int n = int(members.size());
        if (n == 0) continue;
        // Columns win over rows, and the other count is derived by rounding up: 5 members in 2
        // columns give 3 rows.
        if (q.columns > 0)
            q.rows = (n + q.columns - 1) / q.columns;
        else if (q.rows > 0)
            q.columns = (n + q.rows - 1) / q.rows;
        else {
            q.rows = n;
            q.columns = 1;
        }
        const int rows = std::max(1, q.rows);
        // Counted again from the rows, as fewer columns may be needed: 4 members in 3 columns give
        // 2 rows and so only 2 columns.
        const int cols = (n + rows - 1) / rows;
        std::vector<int> colW(size_t(cols), 0), rowH(size_t(rows), 0);
        for (int i = 0; i < n; ++i) {
            const DialogLayoutItem& r = items[members[size_t(i)]];
            // Members fill column after column: with 3 rows, member 4 (counted from 0) lands in
            // column 1, row 1.
            colW[size_t(i / rows)] = std::max(colW[size_t(i / rows)], r.width);
            rowH[size_t(i % rows)] = std::max(rowH[size_t(i % rows)], r.height);
        }
        int cw = 0, ch = 0;
        for (int w : colW)
            cw += w;
        for (int h : rowH)
            ch += h;
        cw += sp * (cols - 1) + 2 * m + hx;
        ch += sp * (rows - 1) + 2 * m + vx;
        if (!(q.flags & 0x20)) {
            q.width = std::max(q.width, cw);
            q.height = std::max(q.height, ch);
        }
    }
    // Placing, first record first.
    for (int k = 0; k < count; ++k) {
        DialogLayoutItem& q = items[k];
        const std::vector<int> members = membersOf(items, count, k);
        const int n = int(members.size());
        if (n == 0 || (q.rows <= 0 && q.columns <= 0)) continue;
        const bool framed = q.flags & 0x8;
        const int m = framed ? b + 2 : b;
        const int rows = std::max(1, q.rows);
        const int cols = (n + rows - 1) / rows;
        // The room taken by spacing, insets, margins and the members that do not stretch. For a
        // row 300 wide with margin 4, one member of 80 and one stretching, natW is 6 + 8 + 80 =
        // 94, and the stretching one gets 206.
        int natW = q.leftInset + q.rightInset + sp * (n - 1) + 2 * m;
        int natH = q.topInset + q.bottomInset + sp * (n - 1) + 2 * m;
        for (int j : members)
            if (!(items[j].flags & 0x1)) {
                natW += items[j].width;
                natH += items[j].height;
            }
        // Capped at the group's width, so the width left over cannot turn negative.
        natW = std::min(natW, q.width);
        natH = std::min(natH, q.height);
        if (framed) natH += titleHeight;
        if (rows > 1 && cols > 1) {
            std::vector<int> colW(size_t(cols), 0), rowH(size_t(rows), 0);
            for (int i = 0; i < n; ++i) {
                colW[size_t(i / rows)] = std::max(colW[size_t(i / rows)], items[members[size_t(i)]].width);
                rowH[size_t(i % rows)] = std::max(rowH[size_t(i % rows)], items[members[size_t(i)]].height);
            }
            int x = m + q.leftInset;
            for (int c = 0; c < cols; ++c) {
                int y = m + q.topInset;
                for (int r = 0; r < rows; ++r) {
                    const int i = c * rows + r;
                    if (i >= n) break;
                    DialogLayoutItem& it = items[members[size_t(i)]];
                    it.x = x;
                    // A control takes the whole column width but keeps its height, centred in its
                    // row: one of 20 in a row of 30 starts 5 lower.
                    it.width = colW[size_t(c)];
                    it.y = y + (rowH[size_t(r)] - it.height) / 2;
                    y += rowH[size_t(r)] + sp;
                }
                x += colW[size_t(c)] + sp;
            }
        } else if (rows == 1 && (cols > 1 || rowGroup[size_t(k)])) {
            int x = m + q.leftInset;
            const int spare = q.width - natW;
            for (int j : members) {
                DialogLayoutItem& it = items[j];
                if (it.flags & 0x1) it.width = q.width - natW;
                it.y = m + q.topInset;
                it.height = q.height - 2 * m - q.topInset - q.bottomInset;
                // Flag 0x40 puts an equal part of the spare width before each member and leaves
                // the rest after the last, in place of the fixed spacing.
                if (q.flags & 0x40) {
                    x += spare / (n + 1);
                    it.x = x;
                    x += it.width;
                } else {
                    it.x = x;
                    x += it.width + sp;
                }
            }
        } else {
            int y = m + q.topInset;
            for (int j : members) {
                DialogLayoutItem& it = items[j];
                if (it.flags & 0x1) it.height = q.height - natH;
                it.x = m + q.leftInset;
                it.width = q.width - 2 * m - q.leftInset - q.rightInset;
                it.y = y;
                y += it.height + sp;
            }
        }
        for (int j : members) {
            DialogLayoutItem& it = items[j];
            // Positions so far count from the group's corner. Record 0 is the dialog, whose
            // children already count from its own corner, so nothing is added for it.
            if (k > 0) {
                it.x += q.x;
                it.y += q.y;
            }
            if (framed) {
                it.y += titleHeight;
                if (rows == 1) it.height -= titleHeight;
            }
        }
    }
}

HResult LayoutDialog(QWidget* dlg, DialogLayoutItem* items, std::int32_t count, std::uint32_t flags,
                     const char* title) {
    if (!dlg || count == 0) return kFail;
    const int b = 4;
    const int titleHeight = std::abs(dlg->fontMetrics().height()) + 2;
    std::vector<DialogLayoutItem> automatic;
    QGroupBox* frame = nullptr;
    if (!items) {
        // Automatic arrangement into `count` columns plus the right-hand strip.
        const int c = std::max(1, int(count));
        if (flags & 0x1) {
            frame = new QGroupBox(QString::fromUtf8(title ? title : "Options"), dlg);
            frame->setProperty("qorInternal", true);
            // Behind its siblings, so the frame does not cover the controls it surrounds. The
            // dialog owns it as its Qt parent.
            frame->lower();
            frame->show();
        }
        // Record 0 is a row of two groups: group 2, the grid of c columns, and group 3, the strip
        // at the right with a single column.
        automatic.resize(3);
        automatic[0].group = 1;
        automatic[0].flags = 0x1;
        automatic[0].rows = 1;
        automatic[1].group = 2;
        automatic[1].parent = 1;
        automatic[1].columns = c;
        if (frame) {
            automatic[1].window = frame;
            automatic[1].flags = 0x8;
        }
        automatic[2].group = 3;
        automatic[2].parent = 1;
        automatic[2].columns = 1;
        struct Entry {
            int group, column, y;
            QWidget* w;
        };
        std::vector<Entry> entries;
        const int W = dlg->width();
        for (QWidget* child : ui::GetChildren(dlg)) {
            const int w = child->width();
            int best = 0, bestDist = INT32_MAX;
            for (int i = 0; i <= c; ++i) {
                // Slot i of c + 1 evenly spaced ones, the last flush with the right edge. With W =
                // 400, w = 100 and c = 2 the slots are 0, 150 and 300, so x = 140 is nearest to
                // slot 1. Slot c means the right-hand strip.
                const int pos = i * (W - w) / c;
                const int dist = std::abs(pos - child->x());
                if (dist < bestDist) {
                    bestDist = dist;
                    best = i;
                }
            }
            entries.push_back(Entry{best < c ? 2 : 3, best < c ? best : 0, child->y(), child});
        }
        // The grid fills its columns by count in this order, so a child's slot settles its turn
        // and not its final column.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b2) {
            if (a.group != b2.group) return a.group < b2.group;
            if (a.column != b2.column) return a.column < b2.column;
            return a.y < b2.y;
        });
        for (const auto& e : entries) {
            DialogLayoutItem r;
            r.parent = e.group;
            r.window = e.w;
            automatic.push_back(r);
        }
        // Taken only now that the vector has stopped growing, since push_back may move its
        // records.
        items = automatic.data();
        count = std::int32_t(automatic.size());
    }
    // A grid's row count comes from the caller and sizes the grid: a group without columns
    // cannot have more rows than the call has records.
    for (std::int32_t i = 0; i < count; ++i)
        if (items[i].columns <= 0 && items[i].rows > count) return kFail;
    // Measuring.
    items[0].window = dlg;
    items[0].width = dlg->width();
    items[0].height = dlg->height();
    for (std::int32_t i = 1; i < count; ++i) {
        QWidget* w = recordWindow(dlg, items[i]);
        if (!w) continue;
        // Layout positions count from the dialog, so the corner of a control nested deeper is
        // mapped up to it.
        const QPoint p = w->parentWidget() == dlg ? w->pos() : w->mapTo(dlg, QPoint(0, 0));
        items[i].x = p.x();
        items[i].y = p.y();
        QSize s = w->size();
        // Qt gives a child widget that was never sized 100 by 30 pixels; a hidden control no
        // larger than that is measured by its size hint where the hint is larger.
        if (!w->isVisible() && s.width() <= 100 && s.height() <= 30) s = s.expandedTo(w->sizeHint());
        items[i].width = s.width();
        items[i].height = s.height();
    }
    ComputeLayout(items, count, b, titleHeight);
    for (std::int32_t i = 1; i < count; ++i) {
        QWidget* w = recordWindow(dlg, items[i]);
        if (!w) continue;
        ui::MoveWindow(w, items[i].x, items[i].y, items[i].width, items[i].height, true);
    }
    if (!(std::uint32_t(items[0].flags) & 0x80000000u)) dlg->update();
    QSize size = dlg->size();
    // With flag 0x1 the window takes the computed size and may shrink.
    if (items[0].flags & 0x1)
        size = QSize(items[0].width, items[0].height);
    else // the arrangement never leaves controls outside the window: it grows to hold them
        size = size.expandedTo(QSize(items[0].width, items[0].height));
    if (size != dlg->size()) {
        if (dlg->isWindow() && dlg->minimumSize() == dlg->maximumSize())
            dlg->setFixedSize(size); // a dialog without a sizing border keeps a fixed size
        else
            dlg->resize(size);
    }
    return kOk;
}

} // namespace qor::app
