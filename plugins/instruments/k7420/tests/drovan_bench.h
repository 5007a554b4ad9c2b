// The bench of the instrument tests over the Drovan electronics: prompts headless, answered by
// the test's `answer` (OK without one) and logged; the Drovan controller on a simulated SCSI
// bus that the driver layer uses. Both are undone at the end.
#pragma once

#include <functional>
#include <memory>

#include "drovan_sim.h"
#include "qor/io/scsi.h"
#include "qor/ui/message.h"

namespace qor::test {

struct DrovanBench {
    explicit DrovanBench(const std::function<int(ui::Prompt&)>& answer) {
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([&answer](ui::Prompt& p) { return answer ? answer(p) : ui::IDOK; });
        bus = std::make_shared<io::scsi::SimDriver>();
        io::scsi::SetDriver(bus);
        drovan = std::make_unique<sim::DrovanController>(*bus, 0, 2);
    }
    ~DrovanBench() {
        io::scsi::SetDriver(nullptr);
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
    DrovanBench(const DrovanBench&) = delete;
    DrovanBench& operator=(const DrovanBench&) = delete;

    std::shared_ptr<io::scsi::SimDriver> bus;
    std::unique_ptr<sim::DrovanController> drovan;
};

} // namespace qor::test
