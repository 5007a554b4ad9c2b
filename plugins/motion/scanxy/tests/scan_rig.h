// The scanner module in a kernel of the test's own, with the card library fake in the
// "Drivers" folder beside the module.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/table.h"
#include "qor/ui/message.h"

#include <algorithm>
#include <filesystem>

namespace qor::test {

// Runs the scanner module in a kernel built on a temporary plug-in tree and lets a test drive it
// through its controller and parameters, then read back what reached the card. Card() has to come
// before the first call that makes the module load its driver. After that, moves go in through
// Go() and show up as text lines in Calls().
class ScanRig : public sim::PluginKernelTest {
public:
    ScanRig() : sim::PluginKernelTest("qor-scan", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorScanXY"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject"});
        ui::PromptService::clearLog();
    }
    // Each kernel starts from the defaults.
    void Prepare(HostKernel& k) override { k.SetHostOptions(HOST_NO_WRITE); }
    ~ScanRig() override {
        // The kernel stops before the handle is dropped, so module code that still calls the card
        // finds the library loaded.
        StopKernel();
        if (fake_) ::dlclose(fake_);
        ui::PromptService::clearLog();
    }
    // The fake card library (or none) in the module's "Drivers" folder.
    void Card(const char* library = QOR_RTC4_FAKE, int busyPolls = 0, int correction = 0, int program = 0) {
        if (library) {
            Tree().Copy(library, kDriver);
            // Opening the very copy the module loads gives both the same library instance, so the
            // reset here and the log read in Calls() act on the module's own card state.
            fake_ = ::dlopen(Tree().Path(kDriver).c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_TRUE(fake_);
            reinterpret_cast<void (*)(int, int, int)>(::dlsym(fake_, "rtc4fake_reset"))(busyPolls, correction,
                                                                                        program);
        }
    }
    // The card calls since the last look.
    std::vector<std::string> Calls() {
        std::vector<std::string> lines;
        if (!fake_) return lines;
        std::istringstream in(reinterpret_cast<const char* (*)()>(::dlsym(fake_, "rtc4fake_calls"))());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    IQorObject* Find(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject(name, nullptr, &o, nullptr, nullptr), kOk) << name;
        return o;
    }
    IQorController* Scanner() { return static_cast<IQorController*>(Find("Controller.Scanlab")); }
    template <class T> T& P(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        // A failed lookup only records a test failure; the caller then gets this fallback, shared
        // per T, instead of a null reference. On success the reference is the parameter's own
        // storage, so assigning changes the setting. The cast is unchecked: T must match the type
        // flags.
        static T dummy{};
        return p ? *static_cast<T*>(p) : dummy;
    }
    std::vector<double>& Table(IQorObject* o, const char* name) {
        return P<std::vector<double>>(o, name, PARAM_DOUBLE | PARAM_ARRAY);
    }
    // A scanner of 0.05 µm per card unit.
    IQorController* FineScanner() {
        IQorController* s = Scanner();
        // At this step 10 µm becomes 10 / 0.05 = 200 card units.
        Table(s, "StepX") = {0.05};
        Table(s, "StepY") = {0.05};
        return s;
    }
    HResult Go(IQorController* s, std::vector<std::int32_t> ch, std::vector<double> v) {
        // The count comes from the channels alone, so v needs at least as many values.
        return s->Go(ch.data(), v.data(), static_cast<std::int32_t>(ch.size()));
    }
    static constexpr const char* kDriver = "PlugIns/Hardware/Drivers/RTC4DLL.so";
    void* fake_ = nullptr;
};

} // namespace qor::test
