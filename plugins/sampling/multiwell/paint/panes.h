#pragma once
// The panes of the multi-well window and the splitters that hold them.

#include <QMimeData>
#include <QSplitter>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "qor/kernel.h"

namespace qor::multiwell {

// A pane hosting one window that always fills it. A left press drags the pane; dropping it on
// another pane of the same window swaps the two.
class PaneWidget : public QWidget {
public:
    PaneWidget(int id, QWidget* parent);
    void Host(QWidget* w);
    QWidget* Hosted() const { return hosted_; }
    // What a drag of this pane carries: its control id under the panes' own format.
    QMimeData* DragData() const;
    // The pane of this window that `data` names (none for other data, another window's pane
    // or this pane itself).
    PaneWidget* DroppedPane(const QMimeData* data) const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QWidget* hosted_ = nullptr;
};

// Exchanges the control ids of two panes and, when their splitters differ, their places.
void SwapPanes(PaneWidget* a, PaneWidget* b);

// A splitter whose rows (columns) keep weights: on every resize the space is shared by weight;
// after the operator moved a bar the current sizes become the weights. A named splitter reads
// its saved row heights and column widths from the program's ini ("<name>_<rows>_<columns>Row",
// "...Col", no section), applies them on its first layout and writes its sizes back when it goes.
class PaneSplitter : public QSplitter {
public:
    PaneSplitter(Qt::Orientation o, QWidget* parent, std::vector<double> weights, std::string name = {},
                 IHostKernel* kernel = nullptr);
    ~PaneSplitter() override;
    void Relayout();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    int Rows() const { return orientation() == Qt::Vertical ? parts_ : 1; }
    int Columns() const { return orientation() == Qt::Horizontal ? parts_ : 1; }

    std::vector<double> weights_;
    int parts_ = 1; // the rows (columns) the keys of the saved sizes name: one per weight
    bool dragged_ = false;
    std::string name_;
    IHostKernel* kernel_ = nullptr;
    std::vector<int> saved_; // along the splitter; forgotten after the first layout
};

} // namespace qor::multiwell
