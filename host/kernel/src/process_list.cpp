// The content of the main program's process list: running processes, then pending moves.
#include "kernel_state.h"

namespace qor {

std::vector<std::string> HostKernel::FillProcessList() const {
    std::vector<std::string> entries;
    for (const ObjectRow& r : s_->objects)
        if (r.object && (r.flags & OBJ_PROCESS)) entries.push_back(r.name + ":" + r.instance);
    for (const PendingMove& m : s_->moves) {
        const int row = s_->Row(m.controller);
        if (row < 0) continue;
        const ObjectRow& c = s_->objects[static_cast<std::size_t>(row)];
        const char* channel = nullptr;
        static_cast<IQorController*>(m.controller)
            ->GetInfo(m.channel, &channel, nullptr, nullptr, nullptr, 0, 0);
        entries.push_back(c.name + ":" + c.instance + ":" + (channel ? channel : "") + "(" +
                          std::to_string(m.channel) + ")");
    }
    return entries;
}

} // namespace qor
