// The kernel's window side as a module's tests see it: every message box answered OK and
// recorded, the texts of the message bar and of the status line, and the window placements.
// Everything else answers as IKernelUi does by default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/kernel/kernel_ui.h"

namespace qor::sim {

class RecordingUi : public IKernelUi {
public:
    int MessageBox(const char* text, const char*, int, bool) override {
        boxes.push_back(text ? text : "");
        return 1;
    }
    void SetMessageText(const char* text) override {
        bar.push_back(text ? text : "");
        if (text && *text) panes.push_back(text);
    }
    void SetPaneText(int pane, const char* text) override {
        if (pane == 0 && text && *text) panes.push_back(text);
    }
    HResult PlaceWindow(IQorObject*, WindowHandle, std::uint32_t flags, const char* name) override {
        places.push_back(std::string((flags & 1) ? "save " : "restore ") + (name ? name : ""));
        return kOk;
    }

    std::vector<std::string> boxes;  // the message boxes' texts, in order
    std::vector<std::string> bar;    // every text of the message bar, empty ones too
    std::vector<std::string> panes;  // what the status line showed: texts of pane 0 and of the bar, not empty
    std::vector<std::string> places; // placements as "restore <name>" or "save <name>" (empty: the default)
};

} // namespace qor::sim
