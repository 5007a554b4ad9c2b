#pragma once
// The modeless options dialogs of "FileFilter.Grams" (dialog 5000, "FileType" bits) and
// "FileFilter.Text" (dialog 5002, "Mode" bit 0 "Save axes"): one check box per bit; a click
// writes the bits back at once.

#include <cstdint>
#include <memory>

#include "qor/object.h"

namespace qor::filters {

class OptionsDialogHost {
public:
    enum class Kind { Spc, Text };
    OptionsDialogHost(Kind kind, std::uint32_t* bits, IQorObject* owner);
    ~OptionsDialogHost();
    // Creates the dialog the first time (or after it was closed) as a child of parent and
    // shows it; *window receives its window. Negative when the dialog cannot be built.
    HResult Show(WindowHandle parent, void** window);
    bool IsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace qor::filters
