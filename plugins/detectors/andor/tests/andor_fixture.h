// The camera objects of the build's module on the driver library stand-in: a kernel of the test's
// own over a copy of the plug-in tree, the stand-in copied into a drivers folder of the tree's data
// root, a manual clock and the prompt log.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"
#include "sim_andor.h"

namespace qor::test {

// One copy of the stand-in, opened by the test as the module opens it (same file, same state).
class SimAndor {
public:
    SimAndor(const char* built, const std::string& file) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // A new file (never rewritten in place: a loaded copy may still be mapped).
        std::filesystem::remove(file);
        std::filesystem::copy_file(built, file);
        handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        Call<void (*)()>("qor_simandor_reset")();
    }
    ~SimAndor() {
        if (handle_) dlclose(handle_);
    }
    SimAndor(const SimAndor&) = delete;
    SimAndor& operator=(const SimAndor&) = delete;

    template <class F> F Call(const char* name) const {
        void* p = handle_ ? dlsym(handle_, name) : nullptr;
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    void AddCamera(const char* head, int serial, int width, int height, int channels = 1,
                   std::vector<float> hs = {1.0f}, std::vector<float> gains = {1.0f},
                   std::vector<float> vs = {4.0f}, int fastestVs = 0) {
        QorSimAndorCamera c{};
        std::snprintf(c.head, sizeof c.head, "%s", head);
        c.serial = serial;
        c.width = width;
        c.height = height;
        c.adChannels = channels;
        c.hsCount = static_cast<int>(hs.size());
        std::copy(hs.begin(), hs.end(), c.hs);
        c.gainCount = static_cast<int>(gains.size());
        std::copy(gains.begin(), gains.end(), c.gains);
        c.vsCount = static_cast<int>(vs.size());
        std::copy(vs.begin(), vs.end(), c.vs);
        c.fastestVs = fastestVs;
        c.pixel = 16.0f;
        Call<void (*)(const QorSimAndorCamera*)>("qor_simandor_add_camera")(&c);
    }
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        const int n = Call<int (*)()>("qor_simandor_log_count")();
        for (int i = 0; i < n; ++i)
            out.push_back(Call<const char* (*)(int)>("qor_simandor_log_line")(i));
        return out;
    }
    void ClearLog() const { Call<void (*)()>("qor_simandor_clear_log")(); }
    void Set(const char* fn, unsigned value) const { Call<void (*)(unsigned)>(fn)(value); }
    void SetInt(const char* fn, int value) const { Call<void (*)(int)>(fn)(value); }
    static int Value(int acquisition, int frame, int index) {
        return qor_simandor_value(acquisition, frame, index);
    }

private:
    void* handle_ = nullptr;
};

class AndorTest : public sim::PluginKernelTest {
public:
    struct Area {
        std::int32_t c1, c2, cb, r1, r2, rb;
    };

    AndorTest() : sim::PluginKernelTest("qor-andor", QOR_TEST_BIN_DIR) {
        UseUi(&plainUi_);
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorAndor"});
        ui::PromptService::clearLog();
    }
    ~AndorTest() override {
        StopKernel();
        sims_.clear();
        ui::PromptService::clearLog();
    }

    // The stand-in in a drivers folder ("C:\Andor" by default), which "Path" then names.
    SimAndor& Driver(const char* built = QOR_SIM_ANDOR_LIBRARY, const std::string& folder = "C:\\Andor") {
        sims_.erase(folder);
        auto& s = sims_[folder];
        s = std::make_unique<SimAndor>(built, os::JoinPath(os::NativePath(folder), "atmcd32d.so"));
        return *s;
    }
    // A line of the configuration file, written when the kernel starts.
    void Config(const std::string& section, const std::string& key, const std::string& value) {
        config_[section] += key + "=" + value + "\n";
    }
    // The configuration written before the kernel starts.
    void Prepare(HostKernel&) override {
        std::ofstream ini(Tree().PlugIns() + "/QorConfig.ini");
        for (const auto& [section, lines] : config_)
            ini << "[" << section << "]\n" << lines;
    }
    // A camera object whose "Path" names `folder`.
    IQorDetector* NewDetector(const char* name = "Detector.Andor", const char* folder = "C:\\Andor") {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
        auto* d = static_cast<IQorDetector*>(o);
        if (d && folder) Param<std::string>(d, "Path", PARAM_STRING) = folder;
        return d;
    }
    template <class T> T& Param(IQorDetector* d, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(d, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        static T dummy{};
        return p ? *static_cast<T*>(p) : dummy;
    }
    // Initialises the camera (as the first read-out does).
    HResult Ready(IQorDetector* d) {
        void* value = nullptr;
        std::int32_t type = 0;
        return d->GetSensorInfo("DefTemperature", &value, &type);
    }
    // Polls until the camera is idle (bounded); the status of the last poll.
    HResult WaitIdle(IQorDetector* d, int polls = 100) {
        for (int i = 0; i < polls; ++i) {
            std::uint32_t busy = 0;
            const HResult r = d->GetStatus(&busy);
            if (Failed(r) || !busy) return r;
            os::Sleep(100);
        }
        return kOk;
    }
    struct Frame {
        HResult result = kFail;
        std::int32_t columns = 0, rows = 0;
        std::vector<std::int32_t> values;
    };
    Frame Data(IQorDetector* d, const Area* area, std::int32_t index = 0) {
        Frame f;
        std::int32_t sizes[2] = {0, 0}, type = -1, origin = -1, columns = -1;
        void* data = nullptr;
        double offset = -1;
        std::uint32_t done = 0;
        f.result = d->GetData(area, index, sizes, &type, &data, &origin, &columns, 0, &offset, &done);
        if (Succeeded(f.result)) {
            EXPECT_EQ(type, 4);
            EXPECT_EQ(done, 1u);
            f.columns = sizes[0];
            f.rows = sizes[1];
            const auto* v = static_cast<const std::int32_t*>(data);
            f.values.assign(v, v + static_cast<std::size_t>(sizes[0]) * sizes[1]);
        }
        return f;
    }
    std::vector<std::string> Prompts() const {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            out.push_back(p.caption + ": " + p.text);
        return out;
    }
    // Calls of a log that start with one of the prefixes.
    static std::vector<std::string> Only(const std::vector<std::string>& log,
                                         std::vector<std::string> prefixes) {
        std::vector<std::string> out;
        for (const auto& l : log)
            for (const auto& p : prefixes)
                if (l.rfind(p, 0) == 0) {
                    out.push_back(l);
                    break;
                }
        return out;
    }
    IKernelUi plainUi_;
    std::map<std::string, std::string> config_;
    std::map<std::string, std::unique_ptr<SimAndor>> sims_;
};

} // namespace qor::test
