#pragma once
// The panes of the multi-well window and the splitters that hold them.

#include <QSplitter>
#include <QWidget>
#include <vector>

namespace qor::multiwell {

// A pane hosting one window that always fills it. A left press drags the pane; dropping it on
// another pane swaps the two.
class PaneWidget : public QWidget {
public:
    PaneWidget(int id, QWidget* parent);
    void Host(QWidget* w);
    QWidget* Hosted() const { return hosted_; }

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
// after the operator moved a bar the current sizes become the weights.
class PaneSplitter : public QSplitter {
public:
    PaneSplitter(Qt::Orientation o, QWidget* parent, std::vector<double> weights);
    void Relayout();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    std::vector<double> weights_;
    bool dragged_ = false;
};

} // namespace qor::multiwell
