// The operator's choices in a dialog's controls, as a click or a key ends in them: the dialog hears
// each (CBN_SELCHANGE, LBN_SELCHANGE, the tab control's change, the trackbar's scroll notice). The
// program's own qor::ui::SetCurSel and SetPos send nothing, so a test that stands for the operator
// chooses with these.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>

namespace qor::ui::testing {

// Picks item `index` of a combo box, list box or tab control.
inline void ChooseItem(QWidget* w, int index) {
    if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentIndex(index);
    else if (auto* l = qobject_cast<QListWidget*>(w))
        l->setCurrentRow(index);
    else if (auto* t = qobject_cast<QTabBar*>(w))
        t->setCurrentIndex(index);
    else if (auto* t = qobject_cast<QTabWidget*>(w))
        t->setCurrentIndex(index);
}

// Moves a trackbar to `pos`, as the keyboard does.
inline void MoveSlider(QWidget* w, int pos) {
    if (auto* s = qobject_cast<QSlider*>(w)) s->setValue(pos);
}

} // namespace qor::ui::testing
