#pragma once
// A kernel of the test's own over a copy of the build's modules (the video, instrument and
// data-object modules) and the video fixture plug-in, with the host program's data services,
// a recording UI and a manual clock. "Spectrometer" names "Video.Test" (or another source)
// as the video source.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/ui/message.h"

namespace qor::videotest {

using sim::RecordingUi;

class VideoTest : public ::testing::Test {
public:
    VideoTest() : scoped_(clock) {
        const std::string bin = QOR_TEST_BIN_DIR;
        tree_.AddModules(bin, "Hardware", {"QorVideo"});
        tree_.AddModules(bin, "Basic", {"QorDataObject", "QorDataManager", "QorInstrument"});
        tree_.Copy(std::string(QOR_VIDEO_FIXTURE), "PlugIns/Basic/QorVideoFixture.so");
        std::error_code ec;
        std::filesystem::create_directory_symlink(bin + "/lib", tree_.Path("lib"), ec);
        ui::PromptService::clearLog();
    }
    ~VideoTest() override {
        StopKernel();
        ui::PromptService::clearLog();
    }
    // The instrument names `source` as its video source; the video image spans `limits` µm.
    void Configure(const std::string& source, const double (&limits)[4] = {100, 200, 866, 776}) {
        std::string text =
            "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=Video\nDevices[1]=" + source + "\n";
        text += "VideoLaserArraySize=2\nVideoLaser[0]=200\nVideoLaser[1]=300\nVideoLimitsArraySize=4\n";
        for (int i = 0; i < 4; ++i)
            text += "VideoLimits[" + std::to_string(i) + "]=" + std::to_string(limits[i]) + "\n";
        WriteFile("PlugIns/QorConfig.ini", text);
    }
    void WriteFile(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(tree_.Path(relative)).parent_path());
        FILE* f = std::fopen(tree_.Path(relative).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    HostKernel& Start() {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            services_ = std::make_unique<DataServices>(*kernel_);
            kernel_->SetDataServices(services_.get());
            kernel_->SetUi(&ui);
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        }
        return *kernel_;
    }
    void StopKernel() {
        kernel_.reset();
        services_.reset();
    }
    HostKernel& K() { return *kernel_; }
    IQorObject* Find(const char* name) {
        IQorObject* o = nullptr;
        if (Failed(K().FindObject(name, nullptr, &o, nullptr, nullptr))) return nullptr;
        return o;
    }
    IQorObject* Lookup(const char* name, const char* instance = nullptr) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject(name, instance, nullptr, &o, nullptr, nullptr))) return nullptr;
        return o;
    }
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        if (!owner || Failed(K().GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
        return static_cast<T*>(p);
    }
    std::vector<std::string>& Strings(IQorObject* owner, const char* name) {
        auto* v = Param<std::vector<std::string>>(owner, name, PARAM_STRING | PARAM_ARRAY);
        EXPECT_NE(v, nullptr) << name;
        static std::vector<std::string> none;
        return v ? *v : none;
    }
    IQorObject* Source() { return Find("Video.Test"); }
    IQorObject* Trigger() { return Find("Trigger.VideoTest"); }
    IQorObject* Motors() { return Find("Controller.VideoTest"); }
    IQorProcess* Process() { return static_cast<IQorProcess*>(Find("Process.Video")); }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Find("Commander.Video")); }
    IQorDataMatrix* VideoData() { return static_cast<IQorDataMatrix*>(Lookup("DataMatrix", "Video")); }
    HResult Step() {
        std::int32_t progress = 0, repeat = 1, wait = 0;
        return Process()->Step(0, &progress, &repeat, 0, &wait);
    }
    std::vector<std::int32_t> Dims(IQorDataMatrix* d) {
        std::int32_t n = 0;
        const std::int32_t* s = nullptr;
        if (!d || Failed(d->GetDimensions(&n, &s, nullptr, 0, nullptr))) return {};
        return std::vector<std::int32_t>(s, s + n);
    }
    std::uint8_t Byte(IQorDataMatrix* d, std::int64_t index) {
        std::uint8_t v = 0;
        d->GetValue(index, &v, 1);
        return v;
    }
    const sim::PluginTree& Tree() const { return tree_; }
    // More modules of the build in the tree (before Start).
    void AddBuiltModules(const std::string& folder, std::initializer_list<const char*> names) {
        tree_.AddModules(QOR_TEST_BIN_DIR, folder, names);
    }

    os::ManualClock clock{1000};
    RecordingUi ui;

private:
    os::ScopedClock scoped_;
    sim::PluginTree tree_{"qor-video"};
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_;
};

// The fixture source's byte at column x, row y, channel c.
inline std::uint8_t TestByte(int x, int y, int c, int seed = 0) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101 + seed) & 255);
}

} // namespace qor::videotest
