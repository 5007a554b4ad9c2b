/*
 * Wraps QTreeWidget as two controls: a single-selection tree whose items carry caller data and
 * images, and a one-column list with check boxes and grid lines. Tree items travel as opaque
 * handles that are really QTreeWidgetItem pointers owned by the widget, so a handle is dead once
 * its item is deleted. The image list is a dynamic property of the tree, while an item's data and
 * image index sit in item roles. Calls given a widget that is not a QTreeWidget do nothing or
 * return a neutral result.
 */
#include "qor/ui/tree_list.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "qor/ui/dc.h"
#include "qor/ui/window.h"

namespace qor::ui {

namespace {

// Roles from Qt::UserRole up are left to applications, so these do not collide with the text, icon
// or check state that Qt stores in the item.
constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;
constexpr const char* kImages = "qorImageList";

// Gives null for a null widget or one of another class, which the callers test. Dropping const
// lets the read-only calls share it.
QTreeWidget* Tree(const QWidget* w) {
    return qobject_cast<QTreeWidget*>(const_cast<QWidget*>(w));
}
// An unchecked cast: the handle must come from a live item.
QTreeWidgetItem* Item(TreeItem i) {
    return static_cast<QTreeWidgetItem*>(i);
}

// Grid lines between rows and columns of a report list.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        QStyledItemDelegate::paint(p, o, i);
        p->save();
        p->setPen(o.palette.color(QPalette::Mid));
        // A cell draws just its bottom and right edges, after its content; the cells above and to
        // the left supply the other two.
        p->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
        p->drawLine(o.rect.topRight(), o.rect.bottomRight());
        p->restore();
    }
};

} // namespace

QWidget* CreateTreeControl(QWidget* parent, int id, std::function<void(std::intptr_t)> selChanged) {
    auto* t = new QTreeWidget(parent);
    t->setHeaderHidden(true);
    t->setColumnCount(1);
    t->setRootIsDecorated(true);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    SetDlgCtrlID(t, id);
    SetClassName(t, "SysTreeView32");
    // The callback gets the data stored under kDataRole and is skipped when no item is current any
    // more. TreeSelectItem does not block signals, so a selection made by the program is reported
    // as well.
    if (selChanged)
        QObject::connect(t, &QTreeWidget::currentItemChanged, t,
                         [selChanged](QTreeWidgetItem* now, QTreeWidgetItem*) {
                             if (now) selChanged(now->data(0, kDataRole).value<qintptr>());
                         });
    return t;
}

// Appends an image and returns its index. The first image fixes the size and later ones are
// stretched to it without keeping their proportions: after a 16x16 image, a 32x16 one is stored as
// 16x16. Items take their icon when they are inserted, so images have to be added before the items
// that use them.
int TreeAddImage(QWidget* tree, const Bitmap& bitmap) {
    QTreeWidget* t = Tree(tree);
    if (!t) return -1;
    QList<QPixmap> images = t->property(kImages).value<QList<QPixmap>>();
    QPixmap p = QPixmap::fromImage(bitmap.image());
    if (!images.isEmpty() && p.size() != images.front().size()) p = p.scaled(images.front().size());
    if (images.isEmpty()) t->setIconSize(p.size());
    images.push_back(p);
    // The list read above is a copy, so the longer one has to be stored back.
    t->setProperty(kImages, QVariant::fromValue(images));
    return static_cast<int>(images.size()) - 1;
}

int TreeImageCount(const QWidget* tree) {
    QTreeWidget* t = Tree(tree);
    return t ? static_cast<int>(t->property(kImages).value<QList<QPixmap>>().size()) : 0;
}

TreeItem TreeInsertItem(QWidget* tree, TreeItem parent, const std::string& text, int image,
                        std::intptr_t data) {
    QTreeWidget* t = Tree(tree);
    if (!t) return nullptr;
    auto* item = parent ? new QTreeWidgetItem(Item(parent)) : new QTreeWidgetItem(t);
    item->setText(0, QString::fromStdString(text));
    item->setData(0, kDataRole, QVariant::fromValue<qintptr>(data));
    // The index is kept even when it is out of range, so TreeItemImage returns what was passed
    // although the item shows no icon.
    item->setData(0, kImageRole, image);
    const QList<QPixmap> images = t->property(kImages).value<QList<QPixmap>>();
    if (image >= 0 && image < images.size()) item->setIcon(0, QIcon(images[image]));
    return item;
}

void TreeDeleteAllItems(QWidget* tree) {
    if (QTreeWidget* t = Tree(tree)) {
        // Keeps selChanged from being called while the items are being deleted.
        const QSignalBlocker block(t);
        t->clear();
        // The next TreeAddImage then starts again at index 0 and sets a new icon size.
        t->setProperty(kImages, QVariant());
    }
}

bool TreeSelectItem(QWidget* tree, TreeItem item) {
    QTreeWidget* t = Tree(tree);
    if (!t || !item) return false;
    t->setCurrentItem(Item(item));
    return true;
}

TreeItem TreeGetSelection(const QWidget* tree) {
    QTreeWidget* t = Tree(tree);
    return t ? t->currentItem() : nullptr;
}

void TreeExpand(TreeItem item, bool expand) {
    if (item) Item(item)->setExpanded(expand);
}
bool TreeIsExpanded(TreeItem item) {
    return item && Item(item)->isExpanded();
}
std::string TreeItemText(TreeItem item) {
    return item ? Item(item)->text(0).toStdString() : std::string();
}
std::intptr_t TreeItemData(TreeItem item) {
    return item ? Item(item)->data(0, kDataRole).value<qintptr>() : 0;
}
int TreeItemImage(TreeItem item) {
    return item ? Item(item)->data(0, kImageRole).toInt() : -1;
}

int TreeChildCount(const QWidget* tree, TreeItem parent) {
    QTreeWidget* t = Tree(tree);
    if (!t) return 0;
    // A null parent stands for the root, here and in TreeChild.
    return parent ? Item(parent)->childCount() : t->topLevelItemCount();
}

TreeItem TreeChild(const QWidget* tree, TreeItem parent, int index) {
    QTreeWidget* t = Tree(tree);
    if (!t || index < 0) return nullptr;
    // Qt returns null for an index past the end, so a caller can also walk the children until
    // null.
    return parent ? Item(parent)->child(index) : t->topLevelItem(index);
}

QWidget* CreateCheckListView(QWidget* parent, int id, const std::string& columnTitle) {
    auto* t = new QTreeWidget(parent);
    t->setColumnCount(1);
    t->setHeaderLabels({QString::fromStdString(columnTitle)});
    t->setRootIsDecorated(false);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setAllColumnsShowFocus(true);
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted along.
    t->setItemDelegate(new GridDelegate(t));
    t->header()->setStretchLastSection(true);
    SetDlgCtrlID(t, id);
    SetClassName(t, "SysListView32");
    return t;
}

int CheckListAddItem(QWidget* list, const std::string& text, bool checked) {
    QTreeWidget* t = Tree(list);
    if (!t) return -1;
    auto* item = new QTreeWidgetItem(t);
    item->setText(0, QString::fromStdString(text));
    // The flag lets the user toggle the box; the check state set next is what makes Qt draw it.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    // Rows are appended, so the new index is the count less one: the third row gets 2.
    return t->topLevelItemCount() - 1;
}

int CheckListCount(const QWidget* list) {
    QTreeWidget* t = Tree(list);
    return t ? t->topLevelItemCount() : 0;
}

std::string CheckListText(const QWidget* list, int index) {
    QTreeWidget* t = Tree(list);
    QTreeWidgetItem* i = t ? t->topLevelItem(index) : nullptr;
    return i ? i->text(0).toStdString() : std::string();
}

bool CheckListGetCheck(const QWidget* list, int index) {
    QTreeWidget* t = Tree(list);
    // An index out of range finds no item and reads as unchecked.
    QTreeWidgetItem* i = t ? t->topLevelItem(index) : nullptr;
    return i && i->checkState(0) == Qt::Checked;
}

void CheckListSetCheck(QWidget* list, int index, bool checked) {
    QTreeWidget* t = Tree(list);
    if (QTreeWidgetItem* i = t ? t->topLevelItem(index) : nullptr)
        i->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

} // namespace qor::ui
