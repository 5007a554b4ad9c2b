// Help: topics by context or from the index (through "Commander.Help"), context help mode, and
// the help hover window.
#include "veltrix_app.h"

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QWidget>
#include <algorithm>

#include "help_window.h"
#include "localizer.h"
#include "qor/os/resources.h"
#include "qor/ui/frame.h"
#include "qor/ui/help.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::app {

namespace ui = qor::ui;

// A null topic asks for the index and reaches the commander as a null argument, while any other
// topic, even an empty one, goes as a one-element array of C strings. The array lives on the
// stack, so it is valid only during OnCommand. Without a "Commander.Help" object the user gets a
// message box instead.
void VeltrixApp::ShowHelpTopic(const std::string* topic) {
    IQorObject* help = nullptr;
    if (kernel_ && Succeeded(kernel_->FindObject("Commander.Help", nullptr, &help, nullptr, nullptr)) &&
        help) {
        const char* text = topic ? topic->c_str() : nullptr;
        static_cast<IQorCommander*>(help)->OnCommand(0, topic ? &text : nullptr);
        return;
    }
    const std::string text = qor::os::FindString(nullptr, 12351).value_or("No help is available.");
    ui::PromptService::messageBox(frame_ ? frame_->window() : nullptr, loc_->TranslateApplication(text),
                                  "Veltrix", ui::MB_OK | ui::MB_ICONINFORMATION);
}

void VeltrixApp::WinHelp(std::uint32_t data, int command, QWidget* under, int x, int y) {
    if (command == ui::HELP_FINDER) {
        ShowHelpTopic(nullptr);
        return;
    }
    if (command != ui::HELP_CONTEXT) return;
    std::string text;
    // Only ids from HID_BASE_COMMAND up to, but not including, HID_BASE_RESOURCE map back to a
    // command. A failed lookup clears the text so that a partly filled string is not taken for a
    // topic. Other ids keep the text empty and go on to the window under the mouse.
    if (data >= ui::HID_BASE_COMMAND && data < ui::HID_BASE_RESOURCE &&
        Failed(GetCommandString(std::int32_t(data - ui::HID_BASE_COMMAND), &text, 2)))
        text.clear();
    if (!helpGuard_ && text.empty()) {
        if (!under) {
            const QPoint p = QCursor::pos();
            x = p.x();
            y = p.y();
            under = QApplication::widgetAt(p);
            if (!under) under = QApplication::focusWidget();
        }
        if (under) {
            QWidget* target = under->parentWidget();
            // The parent gets the request, with the control itself in info.item. A control without
            // a parent, or one directly in the main window, is asked itself.
            if (!target || (frame_ && target == frame_->window())) target = under;
            ui::HelpInfo info;
            info.contextType = ui::HELPINFO_WINDOW;
            info.ctrlId = ui::GetDlgCtrlID(target);
            info.item = under;
            info.mousePos = qor::os::POINT{x, y};
            // Set before SendHelp so that a WinHelp call made meanwhile, or the one below when
            // nobody takes the request, skips this block and ends in ShowHelpTopic with whatever
            // text it has. Without it an unanswered request would recurse without end.
            helpGuard_ = true;
            const bool taken = ui::SendHelp(target, info);
            if (!taken) WinHelp(data, command, under, x, y); // the frame's own handling: the index
            helpGuard_ = false;
            return;
        }
    }
    ShowHelpTopic(&text);
}

void VeltrixApp::OnContextHelp() {
    ui::EnterHelpMode([this](QWidget* window, int id, qor::os::POINT p) {
        if (id > 0) {
            WinHelp(ui::HID_BASE_COMMAND + std::uint32_t(id), ui::HELP_CONTEXT, window, p.x, p.y);
        } else if (window) {
            // Negative control ids are clamped to 0, because as unsigned they would wrap: -1 would
            // give HID_BASE_COMMAND - 1, below the command range.
            WinHelp(ui::HID_BASE_COMMAND + std::uint32_t(std::max(0, ui::GetDlgCtrlID(window))),
                    ui::HELP_CONTEXT, window, p.x, p.y);
        }
    });
}

void VeltrixApp::HelpWindowCommand(int mode, Word pointer, Word extra) {
    if (!help_) return;
    help_->Command(mode, reinterpret_cast<void*>(pointer), reinterpret_cast<qor::os::HMODULE>(extra));
}

} // namespace qor::app
