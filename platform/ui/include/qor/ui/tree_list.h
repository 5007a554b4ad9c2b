// Two list controls of the classic window system that dialogs build in code: the tree control
// with an image list ("SysTreeView32") and the report list view with check boxes, grid lines
// and full-row selection ("SysListView32").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace qor::ui {

class Bitmap;

// ---- tree control ----------------------------------------------------------------------------
using TreeItem = void*; // an item of a tree control; null is the root

// A tree control with lines and buttons; `selChanged` gets the newly selected item's data.
QWidget* CreateTreeControl(QWidget* parent, int id, std::function<void(std::intptr_t data)> selChanged = {});
// Adds a picture to the tree's image list; the first picture sets the list's image size.
// Returns the picture's index.
int TreeAddImage(QWidget* tree, const Bitmap& bitmap);
int TreeImageCount(const QWidget* tree);
// Inserts an item at the end of parent's children; image -1: none.
TreeItem TreeInsertItem(QWidget* tree, TreeItem parent, const std::string& text, int image,
                        std::intptr_t data);
// Removes every item and every picture.
void TreeDeleteAllItems(QWidget* tree);
bool TreeSelectItem(QWidget* tree, TreeItem item);
TreeItem TreeGetSelection(const QWidget* tree);
void TreeExpand(TreeItem item, bool expand);
bool TreeIsExpanded(TreeItem item);
std::string TreeItemText(TreeItem item);
std::intptr_t TreeItemData(TreeItem item);
int TreeItemImage(TreeItem item); // -1 none
// Items in display order (depth first), null parent = top level.
int TreeChildCount(const QWidget* tree, TreeItem parent);
TreeItem TreeChild(const QWidget* tree, TreeItem parent, int index);

// ---- list view with check boxes ----------------------------------------------------------------
QWidget* CreateCheckListView(QWidget* parent, int id, const std::string& columnTitle);
int CheckListAddItem(QWidget* list, const std::string& text, bool checked); // returns the index
int CheckListCount(const QWidget* list);
std::string CheckListText(const QWidget* list, int index);
bool CheckListGetCheck(const QWidget* list, int index);
void CheckListSetCheck(QWidget* list, int index, bool checked);

} // namespace qor::ui
