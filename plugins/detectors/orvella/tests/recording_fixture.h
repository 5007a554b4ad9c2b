#pragma once
// The fixture over the recording CCD component: it stands in the program folder as
// "components/ZQCCD.so" and its control block tells what it got and how it behaves.

#include <algorithm>
#include <filesystem>

#include "orvella_fixture.h"
#include "qor/sim/recording_ccd.h"

namespace qor::orvellatest {

class RecordingTest : public OrvellaTest {
protected:
    RecordingTest()
        : OrvellaTest({"Relaycom.so", "ZQCommonObjects.so", "ZQHardware.so", "ZQSystemLib.so"}),
          ccd(Component(tree)) {
        ccd.Reset();
    }
    static sim::RecordingCcdControl& Component(sim::PluginTree& tree) {
        // Copied once: the loaded library is never overwritten.
        if (!std::filesystem::exists(tree.Path("components/ZQCCD.so")))
            tree.Copy(QOR_SIM_RECORDING_CCD, "components/ZQCCD.so");
        return sim::RecordingCcd(tree.Path("components/ZQCCD.so"));
    }

    // A detector, initialised; the calls of the initialisation are forgotten.
    IQorDetector* Ready(const char* name) {
        IQorDetector* d = Make(name);
        if (!d) return nullptr;
        std::int32_t w = 0;
        d->GetDetectorInfo(&w, nullptr, nullptr, nullptr);
        ccd.ClearCalls();
        return d;
    }
    // The recorded calls that start with one of `prefixes`.
    std::vector<std::string> CallsOf(std::initializer_list<const char*> prefixes) {
        std::vector<std::string> out;
        for (const std::string& c : ccd.Calls())
            for (const char* p : prefixes)
                if (c.rfind(p, 0) == 0) {
                    out.push_back(c);
                    break;
                }
        return out;
    }

    sim::RecordingCcdControl& ccd;
};

} // namespace qor::orvellatest
