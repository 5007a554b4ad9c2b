// Enter in an edit as the operator gives it: the key's press and its release both reach the edit.
// A release whose press went elsewhere (the Return that answered a message box: the box took the
// press, the release reaches the edit that has the focus again) is no Enter, so nothing is sent
// twice and nothing moves to the text the refusal put back.
#pragma once

#include <QEvent>
#include <QKeyEvent>
#include <QObject>

namespace qor::ui {

class EnterKey {
public:
    // A key press of Enter or Return on `edit` (the caller usually eats it: the dialog's default
    // button is not pressed too).
    bool Pressed(QObject* edit, const QEvent* e) {
        if (e->type() != QEvent::KeyPress || !IsEnter(e)) return false;
        pressed_ = edit;
        return true;
    }
    // The release that completes an Enter pressed on `edit`.
    bool Released(QObject* edit, const QEvent* e) {
        if (e->type() != QEvent::KeyRelease || !IsEnter(e) ||
            static_cast<const QKeyEvent*>(e)->isAutoRepeat())
            return false;
        const bool here = pressed_ == edit;
        pressed_ = nullptr;
        return here;
    }
    static bool IsEnter(const QEvent* e) {
        const int key = static_cast<const QKeyEvent*>(e)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }

private:
    QObject* pressed_ = nullptr;
};

} // namespace qor::ui
