// The operator's boxes of the drivers and of the instrument plug-ins over them.
#include "qor/k7420/k7420.h"
#include "qor/ui/message.h"

namespace qor::k7420 {

int ShowBox(const std::string& text, const char* caption) {
    return ShowBox(text, caption, ui::MB_OK | ui::MB_ICONERROR);
}

int ShowBox(const std::string& text, const char* caption, unsigned type) {
    return ui::PromptService::messageBox(nullptr, text, caption, type);
}

} // namespace qor::k7420
