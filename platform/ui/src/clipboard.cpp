/*
 * Holds plain text for copy and paste, on Qt's clipboard while an application object exists and
 * otherwise in one mutex-guarded string of this process. The choice is made on each call, so text
 * stored before the application was created stays behind in the string.
 */
#include "qor/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <mutex>

namespace qor::ui {

namespace {
std::mutex g_mutex;
std::string g_text; // the clipboard of a process without a Qt application
} // namespace

bool SetClipboardText(const std::string& text) {
    if (QGuiApplication::instance()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return false;
        clipboard->setText(QString::fromStdString(text));
        return true;
    }
    std::lock_guard lock(g_mutex);
    g_text = text;
    return true;
}

std::string GetClipboardText() {
    if (QGuiApplication::instance()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text().toStdString() : std::string();
    }
    std::lock_guard lock(g_mutex);
    // The caller's copy is made before the lock is released.
    return g_text;
}

} // namespace qor::ui
