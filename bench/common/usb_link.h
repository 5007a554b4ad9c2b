// What the benchmarks of the USB devices share: the COM sandbox over the built program folder
// (QOR_BIN_DIR), and the link server's USB link to a simulated board.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

#include "qor/com/com.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "relaycom/relaycom_typelib.h"

namespace qor::bench {

// The sandbox with the link server and the common objects registered, made once.
inline sim::ComSandbox& LinkSandbox() {
    setenv("QOR_BIN", QOR_BIN_DIR, 0);
    static sim::ComSandbox sandbox({"Relaycom.so", "ZQCommonObjects.so"});
    return sandbox;
}

// The link server's USB link ("USB:,<device>,") to the simulated board `device` in `sandbox`;
// null, with the benchmark skipped and the reason, when the sandbox or the link fails.
inline CComPtr<IICommunications> UsbLink(benchmark::State& state, const sim::ComSandbox& sandbox,
                                         int device) {
    if (!sandbox.Ok()) {
        state.SkipWithError(sandbox.Error().c_str());
        return {};
    }
    CComPtr<IICommunications> link;
    const std::string name = "USB:," + std::to_string(device) + ",";
    if (FAILED(link.CoCreateInstance(CLSID_ICommunications)) ||
        FAILED(link->Create(CComVariant(os::Latin1ToWide(name).c_str())))) {
        state.SkipWithError("no USB link");
        return {};
    }
    return link;
}

} // namespace qor::bench
