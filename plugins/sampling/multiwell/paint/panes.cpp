/*
 * Lets the operator rearrange and resize the panes of a window. A left press on a PaneWidget
 * starts a drag that carries its control id; the pane it is dropped on looks that id up and calls
 * SwapPanes. PaneSplitter shares its space by weight through SplitSizes when it is resized, and a
 * moved bar turns the current sizes into weights at the next layout. A named splitter with a
 * kernel reads its sizes from the ini in the constructor and writes them back in the destructor.
 */
#include "panes.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>

#include "qor/ui/window.h"
#include "view_math.h"

namespace qor::multiwell {

namespace {
constexpr const char* kPaneMime = "application/x-qor-mw-pane";
} // namespace

PaneWidget::PaneWidget(int id, QWidget* parent) : QWidget(parent) {
    ui::SetDlgCtrlID(this, id);
    setAcceptDrops(true);
}

void PaneWidget::Host(QWidget* w) {
    hosted_ = w;
    if (!w) return;
    w->setParent(this);
    w->setGeometry(rect());
    // Changing the parent hides a widget, so it has to be shown again.
    w->show();
}

void PaneWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // No layout manages the hosted widget, so it follows the pane's size only through this call.
    if (hosted_) {
        hosted_->setGeometry(0, 0, e->size().width(), e->size().height());
        hosted_->update();
    }
}

QMimeData* PaneWidget::DragData() const {
    auto* data = new QMimeData;
    data->setData(kPaneMime, QByteArray::number(ui::GetDlgCtrlID(this)));
    return data;
}

// The data holds an id and no pointer, so the pane is searched for in this window. Null for
// foreign data, an unreadable id or a drop on the dragged pane itself.
PaneWidget* PaneWidget::DroppedPane(const QMimeData* data) const {
    if (!data || !data->hasFormat(kPaneMime)) return nullptr;
    bool ok = false;
    const int id = data->data(kPaneMime).toInt(&ok);
    if (!ok) return nullptr;
    for (PaneWidget* p : window()->findChildren<PaneWidget*>())
        if (p != this && ui::GetDlgCtrlID(p) == id) return p;
    return nullptr;
}

void PaneWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    auto* drag = new QDrag(this);
    drag->setMimeData(DragData());
    // Returns only when the drag has ended, so a swap has already taken place by then.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}

void PaneWidget::dragEnterEvent(QDragEnterEvent* e) {
    if (!e->mimeData()->hasFormat(kPaneMime)) return;
    e->setDropAction(Qt::MoveAction);
    // Without this acceptance Qt would not deliver the drop to this pane.
    e->accept();
}

void PaneWidget::dragMoveEvent(QDragMoveEvent* e) {
    if (!e->mimeData()->hasFormat(kPaneMime)) return;
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

void PaneWidget::dropEvent(QDropEvent* e) {
    if (!e->mimeData()->hasFormat(kPaneMime)) return;
    if (PaneWidget* dragged = DroppedPane(e->mimeData())) SwapPanes(dragged, this);
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

void SwapPanes(PaneWidget* a, PaneWidget* b) {
    if (!a || !b || a == b) return;
    // The ids change hands as well as the places, so an id stays with its place: if the left pane
    // was 1 and the right 2, the left is still 1 afterwards.
    const int ida = ui::GetDlgCtrlID(a);
    ui::SetDlgCtrlID(a, ui::GetDlgCtrlID(b));
    ui::SetDlgCtrlID(b, ida);
    auto* sa = qobject_cast<QSplitter*>(a->parentWidget());
    auto* sb = qobject_cast<QSplitter*>(b->parentWidget());
    if (!sa || !sb) return;
    const int ia = sa->indexOf(a), ib = sb->indexOf(b);
    // Inserting widgets disturbs the sizes, so they are taken first and restored at the end; each
    // pane takes on the size of its new place.
    const QList<int> sizesA = sa->sizes(), sizesB = sb->sizes();
    if (sa == sb) {
        // the later one first, so that the earlier index stays valid
        const int lo = std::min(ia, ib), hi = std::max(ia, ib);
        QWidget* first = sa->widget(lo);
        QWidget* second = sa->widget(hi);
        // With panes A, B, C and a swap of A and C, this gives C, A, B and the next insertion C,
        // B, A.
        sa->insertWidget(lo, second);
        sa->insertWidget(hi, first);
    } else {
        // Inserting b here takes it out of sb, so a then fills the gap at ib and both splitters
        // keep their number of panes.
        sa->insertWidget(ia, b);
        sb->insertWidget(ib, a);
    }
    sa->setSizes(sizesA);
    if (sb != sa) sb->setSizes(sizesB);
}

// parts_ reads the member weights_, since the parameter has been moved from; weights_ must
// therefore be initialised first.
PaneSplitter::PaneSplitter(Qt::Orientation o, QWidget* parent, std::vector<double> weights, std::string name,
                           IHostKernel* kernel)
    : QSplitter(o, parent), weights_(std::move(weights)),
      parts_(std::max(static_cast<int>(weights_.size()), 1)), name_(std::move(name)), kernel_(kernel) {
    setChildrenCollapsible(false);
    // setSizes does not emit this signal, so Relayout does not mark its own changes as a drag.
    connect(this, &QSplitter::splitterMoved, this, [this](int, int) { dragged_ = true; });
    if (name_.empty() || !kernel_) return;
    std::vector<std::uint32_t> values;
    const std::string key = SplitterSizesKey(name_, Rows(), Columns(), o == Qt::Vertical);
    if (Failed(
            kernel_->ReadIni(nullptr, key.c_str(), &values, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr)))
        return;
    // Surplus entries are dropped, and the cap keeps a corrupt ini value within int.
    for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(parts_); ++i)
        saved_.push_back(static_cast<int>(std::min<std::uint32_t>(values[i], 1u << 20)));
}

PaneSplitter::~PaneSplitter() {
    if (name_.empty() || !kernel_ || count() == 0) return;
    std::vector<std::uint32_t> along, across;
    // The panes still exist here, because the base class destructor has not run yet.
    for (int s : QSplitter::sizes())
        along.push_back(static_cast<std::uint32_t>(std::max(s, 0)));
    // Across the splitter there is a single size, its own width or height.
    across.push_back(
        static_cast<std::uint32_t>(std::max(orientation() == Qt::Vertical ? width() : height(), 0)));
    const bool vertical = orientation() == Qt::Vertical;
    std::string rows = SplitterSizesKey(name_, Rows(), Columns(), true);
    std::string columns = SplitterSizesKey(name_, Rows(), Columns(), false);
    kernel_->WriteIni(nullptr, rows.c_str(), vertical ? &along : &across, PARAM_UINT32 | PARAM_ARRAY, 1,
                      nullptr, nullptr);
    kernel_->WriteIni(nullptr, columns.c_str(), vertical ? &across : &along, PARAM_UINT32 | PARAM_ARRAY, 1,
                      nullptr, nullptr);
}

void PaneSplitter::resizeEvent(QResizeEvent* e) {
    QSplitter::resizeEvent(e);
    // Skipping tiny sizes keeps the saved sizes for the first layout with real room.
    if (e->size().width() < 4 || e->size().height() < 4) return;
    Relayout();
    saved_.clear(); // saved sizes serve the first layout only
}

void PaneSplitter::Relayout() {
    const int n = count();
    if (n == 0) return;
    // Panes without a given weight get -1, which SplitSizes turns into 1.
    weights_.resize(static_cast<std::size_t>(n), -1.0);
    const int whole = orientation() == Qt::Horizontal ? width() : height();
    // n panes have n - 1 bars between them: 800 pixels with a frame of 1, bars of 5 and three
    // panes leave 788.
    const int space = whole - 2 * frameWidth() - (n - 1) * handleWidth();
    std::vector<int> natural(static_cast<std::size_t>(n), 0);
    std::vector<int> current;
    if (dragged_)
        for (int s : QSplitter::sizes())
            current.push_back(s);
    const std::vector<int> sizes = SplitSizes(space, weights_, natural, dragged_ ? &current : nullptr,
                                              saved_.empty() ? nullptr : &saved_);
    dragged_ = false;
    if (sizes.empty()) return;
    setSizes(QList<int>(sizes.begin(), sizes.end()));
}

} // namespace qor::multiwell
