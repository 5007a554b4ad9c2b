// The content of the main program's process list: running processes, then pending moves.
#include "kernel_state.h"

namespace qor {

std::vector<std::string> HostKernel::FillProcessList() const {
    std::vector<std::string> entries;
    for (const ObjectRow& r : s_->objects)
        if (r.object && (r.flags & OBJ_PROCESS)) entries.push_back(r.name + ":" + r.instance);
    // A copy: a controller's answer may serve events that change the list.
    const std::vector<PendingMove> moves = s_->moves;
    for (const PendingMove& m : moves) {
        const int row = s_->Row(m.controller);
        if (row < 0) continue;
        const std::string prefix = s_->objects[static_cast<std::size_t>(row)].name + ":" +
                                   s_->objects[static_cast<std::size_t>(row)].instance;
        const char* channel = nullptr;
        static_cast<IQorController*>(m.controller)
            ->GetInfo(m.channel, &channel, nullptr, nullptr, nullptr, 0, 0);
        entries.push_back(prefix + ":" + (channel ? channel : "") + "(" + std::to_string(m.channel) + ")");
    }
    return entries;
}

} // namespace qor
