#pragma once
// A kernel of the test's own over the built video, mosaic and data-object modules, the
// acquisition fixture's stage and spectrometer (its video source: "Video.Test" of the video
// fixture), with a manual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace qor {

inline std::uint8_t TestByte(int x, int y, int c, int seed) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101 + seed) & 255);
}

// Placements as "restore <name>" or "save <name>".
class PlacesUi : public IKernelUi {
public:
    HResult PlaceWindow(IQorObject*, WindowHandle, std::uint32_t flags, const char* name) override {
        places.push_back(std::string((flags & 1) ? "save " : "restore ") + (name ? name : ""));
        return kOk;
    }
    std::vector<std::string> places;
};

class MosaicTest : public ::testing::Test {
public:
    MosaicTest() : scoped_(clock) {
        const std::string bin = QOR_TEST_BIN_DIR;
        tree_.AddModules(bin, "Hardware", {"QorVideo", "QorExtendedVideo"});
        tree_.AddModules(bin, "Basic", {"QorDataObject", "QorDataManager"});
        tree_.Copy(QOR_ACQ_FIXTURE, "PlugIns/Basic/QorAcqFixture.so");
        tree_.Copy(QOR_VIDEO_FIXTURE, "PlugIns/Basic/QorVideoFixture.so");
        std::error_code ec;
        std::filesystem::create_directory_symlink(bin + "/lib", tree_.Path("lib"), ec);
        ui::PromptService::clearLog();
        kernel_ = std::make_unique<HostKernel>();
        services_ = std::make_unique<DataServices>(*kernel_);
        kernel_->SetDataServices(services_.get());
        kernel_->SetUi(&ui);
        kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        *Param<std::string>(Find("Spectrometer"), "VideoSource", PARAM_STRING) = "Video.Test";
    }
    ~MosaicTest() override {
        kernel_.reset();
        services_.reset();
        ui::PromptService::clearLog();
    }
    IQorObject* Find(const char* name) {
        IQorObject* o = nullptr;
        kernel_->FindObject(name, nullptr, &o, nullptr, nullptr);
        return o;
    }
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(kernel_->GetParam(owner, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    std::uint32_t& U(const char* name) {
        return *Param<std::uint32_t>(Find("Supporter.ExtendedVideo"), name, PARAM_UINT32);
    }
    double& D(const char* name) {
        return *Param<double>(Find("Supporter.ExtendedVideo"), name, PARAM_DOUBLE);
    }
    std::int32_t& Source(const char* name) {
        return *Param<std::int32_t>(Find("Video.Test"), name, PARAM_INT32);
    }
    IQorProcess* Process() { return static_cast<IQorProcess*>(Find("Process.Video")); }
    HResult Step() {
        std::int32_t progress = 0, repeat = 0, wait = 0;
        return Process()->Step(0, &progress, &repeat, 0, &wait);
    }
    IQorDataMatrix* Video(std::int32_t skip) {
        IQorObject* o = nullptr;
        if (Failed(kernel_->LookupObject("DataMatrix", "Video", nullptr, &o, nullptr, &skip))) return nullptr;
        return static_cast<IQorDataMatrix*>(o);
    }
    HostKernel& K() { return *kernel_; }
    // A file in the test's own temporary tree.
    std::string Path(const std::string& name) const { return tree_.Path(name); }

    os::ManualClock clock{1000};
    PlacesUi ui;

private:
    os::ScopedClock scoped_;
    sim::PluginTree tree_{"qor-mosaic"};
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_;
};

} // namespace qor
