// What the PMT window tests look for among the open windows.
#pragma once

#include <QApplication>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "qor/ui/dialog.h"

namespace qor::pmttest {

// The open dialogs made from template `id` (top-level windows and their child pages).
inline std::vector<ui::Dialog*> Dialogs(std::uint32_t id) {
    std::vector<ui::Dialog*> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        std::vector<QWidget*> all{top};
        for (QWidget* w : top->findChildren<QWidget*>())
            all.push_back(w);
        for (QWidget* w : all)
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && d->window())
                out.push_back(d);
    }
    return out;
}

} // namespace qor::pmttest
