/*
 * Builds a kernel with the video and mosaic plug-ins and gives the tests short access to the
 * objects they drive. The constructor fills the plug-in tree, starts the kernel and then points
 * the spectrometer at the test camera. Param fetches the address of a registered parameter; U, D
 * and Source return a reference to it, so assigning to them writes straight into the supporter or
 * the camera.
 */
#pragma once
// The shared kernel of the test's own over the built video, mosaic and data-object modules, the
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
#include "qor/sim/plugin_kernel.h"
#include "qor/ui/message.h"

namespace qor {

// Must equal the pattern the test camera sends, since the reference mosaic is built from it. For x
// 1, y 2, c 1 and seed 37 it is 7 + 26 + 101 + 37 = 171.
inline std::uint8_t TestByte(int x, int y, int c, int seed) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101 + seed) & 255);
}

class MosaicTest : public sim::PluginKernelTest {
public:
    MosaicTest() : sim::PluginKernelTest("qor-mosaic", QOR_TEST_BIN_DIR) {
        const std::string bin = QOR_TEST_BIN_DIR;
        Tree().AddModules(bin, "Hardware", {"QorVideo", "QorExtendedVideo"});
        Tree().AddModules(bin, "Basic", {"QorDataObject", "QorDataManager"});
        Tree().Copy(QOR_ACQ_FIXTURE, "PlugIns/Basic/QorAcqFixture.so");
        Tree().Copy(QOR_VIDEO_FIXTURE, "PlugIns/Basic/QorVideoFixture.so");
        // The modules must be in the tree before the start, and the spectrometer can be found only
        // after it.
        Start();
        *Param<std::string>(Find("Spectrometer"), "VideoSource", PARAM_STRING) = "Video.Test";
    }
    // The pointer is cast unchecked, so T must fit the type flag.
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(owner, name, &p, type, nullptr, nullptr, 0), kOk) << name;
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
    // Passes over skip matches; null once none is left, which ends a caller's search.
    IQorDataMatrix* Video(std::int32_t skip) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject("DataMatrix", "Video", nullptr, &o, nullptr, &skip))) return nullptr;
        return static_cast<IQorDataMatrix*>(o);
    }
    // A file in the test's own temporary tree.
    std::string Path(const std::string& name) const { return Tree().Path(name); }
};

} // namespace qor
