// Driving the controls of a treatment dialog by id, as a user would.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "qor/ui/window.h"

namespace qor::test {

// Clicks button `id` of the dialog (a test failure when it has none).
inline void Click(QWidget* dialog, int id) {
    auto* b = qobject_cast<QAbstractButton*>(ui::GetDlgItem(dialog, id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
}
// True when the dialog has control `id` and it is enabled.
inline bool Enabled(QWidget* dialog, int id) {
    QWidget* c = ui::GetDlgItem(dialog, id);
    return c && ui::IsWindowEnabled(c);
}

} // namespace qor::test
