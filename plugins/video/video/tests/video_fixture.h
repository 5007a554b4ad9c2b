#pragma once
// The shared kernel of the test's own over a copy of the build's modules (the video, instrument
// and data-object modules) and the video fixture plug-in. "Spectrometer" names "Video.Test" (or
// another source) as the video source.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_kernel.h"

namespace qor::videotest {

using sim::RecordingUi;

class VideoTest : public sim::PluginKernelTest {
public:
    VideoTest() : sim::PluginKernelTest("qor-video", QOR_TEST_BIN_DIR) {
        const std::string bin = QOR_TEST_BIN_DIR;
        Tree().AddModules(bin, "Hardware", {"QorVideo"});
        Tree().AddModules(bin, "Basic", {"QorDataObject", "QorDataManager", "QorInstrument"});
        Tree().Copy(std::string(QOR_VIDEO_FIXTURE), "PlugIns/Basic/QorVideoFixture.so");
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
    // More modules of the build in the tree (before Start).
    void AddBuiltModules(const std::string& folder, std::initializer_list<const char*> names) {
        Tree().AddModules(QOR_TEST_BIN_DIR, folder, names);
    }
};

// The fixture source's byte at column x, row y, channel c.
inline std::uint8_t TestByte(int x, int y, int c, int seed = 0) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101 + seed) & 255);
}

} // namespace qor::videotest
