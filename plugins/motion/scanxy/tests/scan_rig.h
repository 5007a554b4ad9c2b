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
#include "qor/sim/plugin_tree.h"
#include "qor/table.h"
#include "qor/ui/message.h"

#include <algorithm>
#include <filesystem>

namespace qor::test {

class ScanRig : public ::testing::Test {
public:
    ScanRig() : scoped_(clock_) {
        tree_.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorScanXY"});
        tree_.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject"});
        ui::PromptService::clearLog();
    }
    ~ScanRig() override {
        kernel_.reset();
        if (fake_) ::dlclose(fake_);
        ui::PromptService::clearLog();
    }
    // The fake card library (or none) in the module's "Drivers" folder.
    void Card(const char* library = QOR_RTC4_FAKE, int busyPolls = 0, int correction = 0, int program = 0) {
        if (library) {
            tree_.Copy(library, kDriver);
            fake_ = ::dlopen(tree_.Path(kDriver).c_str(), RTLD_NOW | RTLD_LOCAL);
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
    HostKernel& K() {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            kernel_->SetHostOptions(HOST_NO_WRITE);
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        }
        return *kernel_;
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
        static T dummy{};
        return p ? *static_cast<T*>(p) : dummy;
    }
    std::vector<double>& Table(IQorObject* o, const char* name) {
        return P<std::vector<double>>(o, name, PARAM_DOUBLE | PARAM_ARRAY);
    }
    // A scanner of 0.05 µm per card unit.
    IQorController* FineScanner() {
        IQorController* s = Scanner();
        Table(s, "StepX") = {0.05};
        Table(s, "StepY") = {0.05};
        return s;
    }
    HResult Go(IQorController* s, std::vector<std::int32_t> ch, std::vector<double> v) {
        return s->Go(ch.data(), v.data(), static_cast<std::int32_t>(ch.size()));
    }

    os::ManualClock clock_{1000};
    os::ScopedClock scoped_;
    sim::PluginTree tree_{"qor-scan"};
    static constexpr const char* kDriver = "PlugIns/Hardware/Drivers/RTC4DLL.so";
    void* fake_ = nullptr;
    std::unique_ptr<HostKernel> kernel_;
};

} // namespace qor::test
