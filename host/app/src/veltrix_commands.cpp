// The program's own commands (stop, bars, languages, files, windows, help) and their state, and
// the routing of the plug-ins' commands through the command table.
#include "veltrix_app.h"

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QMdiArea>
#include <QWidget>

#include "commands.h"
#include "documents.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/help.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "recent_files.h"
#include "veltrix_app_parts.h"

namespace qor::app {

namespace ui = qor::ui;

// ---------------------------------------------------------------- the program's commands

bool VeltrixApp::OnAppCommand(int id) {
    // True means the id is one of the program's own, even when the action did nothing, was
    // cancelled or failed; false leaves the id to the caller.
    switch (id) {
    case 32812:
        // Process 0 is the operator's Stop. Esc in the main window sends this same command, and
        // the frame's close check makes the same call.
        kernel_->ControlProcess(nullptr, 0);
        return true;
    case 32814:
    case 32815:
        kernel_->ControlProcess(nullptr, 1);
        return true;
    case 32821:
    case 32822: {
        const std::uint32_t mode = id == 32822 ? 1 : 0;
        // BuildReBar throws away every toolbar and makes them anew, so choosing the size already
        // in use must not reach it. The member is set first because a rebuild stores it rather
        // than reading the old one.
        if (mode != rebarMode_) {
            rebarMode_ = mode;
            BuildReBar();
        }
        return true;
    }
    case 32826:
    case 32827:
    case 32828: {
        // The ids do not run in step with the bars: 32826 is the left bar 175, 32827 the right bar
        // 176, 32828 the bottom bar 174. OnAppUpdate and ShowBarMenu repeat this mapping and must
        // change with it.
        const int bar = id == 32826 ? 175 : id == 32827 ? 176 : 174;
        frame_->showBar(bar, !frame_->isBarVisible(bar));
        return true;
    }
    case 32837:
        ShowProcessList();
        return true;
    case 57664:
        ShowAbout();
        return true;
    case 57665:
        CloseMainWindow();
        return true;
    case 57650:
        static_cast<QMdiArea*>(frame_->mdiArea())->cascadeSubWindows();
        return true;
    case 57653:
        if (docs_) docs_->SplitActive();
        return true;
    case 57601: {
        ui::Prompt p;
        p.kind = ui::Prompt::FileOpen;
        p.caption = "Open";
        p.text = OpenFilters();
        if (RunFilePrompt(p, frame_ ? frame_->window() : nullptr) == ui::IDOK && !p.path.empty()) {
            // OpenRefusal must follow at once, since its reason is what this OpenDocumentFile call
            // left in openReason_.
            if (Failed(OpenDocumentFile(p.path))) {
                ui::PromptService::messageBox(frame_->window(), OpenRefusal(p.path, false), "Veltrix",
                                              ui::MB_OK | ui::MB_ICONEXCLAMATION);
            }
        }
        return true;
    }
    case 57603:
    case 57604:
        SaveActiveDocument(id == 57604);
        return true;
    case 57607:
    case 57608:
        PrintActiveView(false);
        return true;
    case 57609:
        PrintActiveView(true);
        return true;
    case 57667:
    case 57671:
        WinHelp(0, ui::HELP_FINDER);
        return true;
    case 57669:
        OnContextHelp();
        return true;
    case 57670: {
        // F1 in another window (a plug-in's dialog): the window with the focus asks first.
        QWidget* focus = QApplication::focusWidget();
        // Without a focus widget, or with the focus in the main window itself, the program's own
        // help topic below is shown; likewise when SendHelp finds nobody to answer.
        if (focus && frame_ && focus->window() != frame_->window()) {
            const QPoint p = QCursor::pos();
            ui::HelpInfo info;
            info.ctrlId = ui::GetDlgCtrlID(focus);
            info.item = focus;
            info.mousePos = qor::os::POINT{p.x(), p.y()};
            if (ui::SendHelp(focus, info)) return true;
        }
        WinHelp(ui::HID_BASE_RESOURCE + 128, ui::HELP_CONTEXT);
        return true;
    }
    case 57651:
    case 57652:
        static_cast<QMdiArea*>(frame_->mdiArea())->tileSubWindows();
        return true;
    default:
        break;
    }
    // The id's distance from kFirstRecentFile is the index in the list. OpenRecentFile checks that
    // index and reports a failed open itself, so its result is dropped here.
    if (id >= kFirstRecentFile && id <= kLastRecentFile) {
        OpenRecentFile(id - kFirstRecentFile);
        return true;
    }
    if (id >= 32832 && id <= 32836) {
        // Language ids are consecutive: 32834 gives language 2. The setting is written before the
        // documents are asked, so the choice is kept even when one refuses and the restart is
        // called off.
        language_ = id - 32832;
        WriteLanguageSetting(language_);
        // Every document is asked, also after one has refused, unlike the frame's close check,
        // which ends at the first refusal.
        bool agreed = true;
        if (docs_)
            for (Document* d : docs_->documents())
                if (Failed(docs_->Manage(d, 3, nullptr, nullptr))) agreed = false;
        if (agreed) {
            // The restart mark and the write switch are set before the window closes, so that they
            // already hold for whatever the closing sets off.
            restart_ = true;
            kernel_->SetWriteParameters(false);
            CloseMainWindow();
        }
        return true;
    }
    return false;
}

bool VeltrixApp::OnAppUpdate(int id, ui::CmdUI& cmdUi) {
    if (id >= 32812 && id <= 32816) {
        // Starts at 0, so the commands are disabled if GetStatus leaves it untouched.
        std::int32_t busy = 0;
        kernel_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        // The mask takes bits 0, 1 and 7: a status of 0x80 enables the commands, 0x04 alone does
        // not.
        cmdUi.Enable((busy & 0x83) != 0);
        return true;
    }
    if (id >= 32832 && id <= 32836) {
        cmdUi.Enable(true);
        cmdUi.SetCheck(id - 32832 == language_ ? 1 : 0);
        return true;
    }
    if (id == 32821 || id == 32822) {
        // Exactly one of the pair is checked: in mode 1, 32822 compares true with true and gets 1,
        // while 32821 compares false with true and gets 0.
        cmdUi.SetCheck((id == 32822) == (rebarMode_ == 1) ? 1 : 0);
        return true;
    }
    if (id >= 32826 && id <= 32828) {
        const int bar = id == 32826 ? 175 : id == 32827 ? 176 : 174;
        cmdUi.SetCheck(frame_->isBarVisible(bar) ? 1 : 0);
        return true;
    }
    if (id >= kFirstRecentFile && id <= kLastRecentFile) {
        // With three files in the list, the first three ids are enabled and the rest disabled.
        cmdUi.Enable(recent_ && id - kFirstRecentFile < int(recent_->files().size()));
        return true;
    }
    if (id == 57603 || id == 57604 || id == 57607 || id == 57608 || id == 57609 || id == 57653) {
        cmdUi.Enable(docs_ && docs_->activeDocument());
        return true;
    }
    return false;
}

HResult VeltrixApp::SetCommandHandler(IQorObject* object, std::int32_t first, std::int32_t last) {
    // Without a command table a registration still counts as done, whereas the calls below that
    // need an answer from the table fail.
    return commands_ ? commands_->SetCommandHandler(object, first, last) : kOk;
}

HResult VeltrixApp::OnCommand(std::int32_t id, const char** text) {
    return commands_ ? commands_->OnCommand(id, text) : kFail;
}
HResult VeltrixApp::OnUpdateCommand(std::int32_t id, ICmdUi* cmdUi) {
    return commands_ ? commands_->OnUpdateCommand(id, cmdUi) : kFail;
}
HResult VeltrixApp::GetCommandString(std::int32_t id, std::string* text, std::int32_t part) {
    return commands_ ? commands_->GetCommandString(id, text, part) : kFail;
}
HResult VeltrixApp::RelayToolTipMessage(const void*) {
    return kOk;
}
bool VeltrixApp::CommandBase(const char* name, std::int32_t* base) {
    return commands_ && commands_->CommandBase(name, base);
}

} // namespace qor::app
