// "Video.WDM" and "Controller.WDMSource" over simulated cameras: cameras of one name told apart
// by "DeviceIndex", the live and still formats and their 88-byte records in the ini file, the
// still given up after 7000 ms, 32-bit and 8-bit cameras, the software white balance and its
// measurement, and the camera choice as the motor "VSource".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/sim/capture_bus.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"

namespace qor {
namespace {

namespace capture = io::capture;

capture::VideoInfoHeader Format(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    return sim::CameraFormat(w, h, bits);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WdmTest : public sim::PluginKernelTest {
public:
    WdmTest() : sim::PluginKernelTest("qor-wdm", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorVideoWDM"});
        bus = std::make_shared<sim::CaptureBus>();
        capture::SetDriver(bus);
    }
    ~WdmTest() override {
        StopKernel();
        capture::SetDriver(nullptr);
    }
    void Config(const std::string& text) {
        std::filesystem::create_directories(Tree().Path("PlugIns"));
        std::ofstream(Tree().Path("PlugIns/QorConfig.ini")) << "[Video.WDM(0)]\n" << text;
    }
    IQorVideo* Wdm() {
        IQorObject* o = nullptr;
        K().FindObject("Video.WDM", nullptr, &o, nullptr, nullptr);
        return static_cast<IQorVideo*>(o);
    }
    IQorController* Selector() {
        IQorObject* o = nullptr;
        K().FindObject("Controller.WDMSource", nullptr, &o, nullptr, nullptr);
        return static_cast<IQorController*>(o);
    }
    template <class T> T* Param(const char* name, std::uint32_t type) {
        void* p = nullptr;
        if (Failed(K().GetParam(Wdm(), name, &p, type, nullptr, nullptr, 0))) return nullptr;
        return static_cast<T*>(p);
    }
    std::string Log() { return ReadAll(Tree().Path("data/c/qorvideo.log")); }
    std::string IniFile() { return ReadAll(Tree().Path("PlugIns/QorConfig.ini")); }
    std::string Path(const std::string& relative) const { return Tree().Path(relative); }

    std::shared_ptr<sim::CaptureBus> bus;
};

TEST_F(WdmTest, CamerasOfOneNameAreToldApartByDeviceIndex) {
    bus->Add({"USB Cam", {Format(8, 4, 24)}});
    bus->Add({"Other", {Format(8, 4, 24)}});
    const std::size_t second = bus->Add({"USB Cam", {Format(16, 8, 24)}});
    struct Case {
        const char* device;
        int index;
        HResult result;
        const char* open;
    };
    const Case cases[] = {{"USB Cam", 1, kOk, "open USB Cam 1"},
                          {"USB Cam", 0, kOk, "open USB Cam 0"},
                          {"USB Cam", 2, kFail, ""},
                          {"usb cam", 0, kFail, ""}}; // names compare byte for byte
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " " << c.index);
        StopKernel();
        Config(std::string("Device[0]=") + c.device + "\nDeviceIndex[0]=" + std::to_string(c.index) + "\n");
        const std::size_t logged = bus->Log().size();
        EXPECT_EQ(Wdm()->Start(0), c.result);
        const auto log = bus->Log();
        if (c.result == kOk) {
            ASSERT_GT(log.size(), logged);
            EXPECT_EQ(log[logged], c.open);
        } else {
            EXPECT_NE(Log().find(std::string(c.device) + " not found"), std::string::npos) << Log();
        }
        Wdm()->Stop();
    }
    (void)second;
}

TEST_F(WdmTest, LiveAndStillFormatsAndTheirRecordsInTheIniFile) {
    const std::size_t n = bus->Add({"Cam", {Format(64, 48, 24), Format(128, 96, 24)}});
    Config("Device[0]=Cam\nSameFormat=0\n");
    IQorVideo* v = Wdm();
    auto* rtd = Param<std::uint8_t>("Format[0][0]", PARAM_BINARY);
    auto* still = Param<std::uint8_t>("Format[0][1]", PARAM_BINARY);
    ASSERT_TRUE(rtd && still);
    capture::VideoInfoHeader a = Format(64, -48, 24), b = Format(128, 96, 24);
    a.bmiHeader.biClrImportant = a.bmiHeader.biSizeImage; // the sample size rides in the last field
    std::memcpy(rtd, &a, 88);
    std::memcpy(still, &b, 88);
    ASSERT_EQ(v->Start(0), kOk);
    // The live format: a negative height is refused by the camera and tried again positive.
    auto log = bus->Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "format 64x-48x24");
    EXPECT_EQ(log[2], "format 64x48x24");
    std::int32_t w = 0, h = 0, bpp = 0, counter = 0;
    ASSERT_EQ(v->GetFrameInfo(&w, &h, &bpp, &counter, nullptr), kOk);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // A still: the Capture format, a frame played while the source waits for it.
    std::thread player([&] {
        clock.WaitForWaiters(1);
        bus->Play(n, std::vector<std::uint8_t>(128 * 96 * 3, 5));
    });
    counter = 1;
    ASSERT_EQ(v->GetFrameInfo(&w, &h, &bpp, &counter, nullptr), kOk);
    player.join();
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 96);
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(bus->Current(n).bmiHeader.biWidth, 128);
    v->Stop();
    // The records go to the ini file as the 88 bytes they are.
    StopKernel();
    const std::string ini = IniFile();
    char hex[3];
    std::string bytes;
    for (int i = 0; i < 88; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", reinterpret_cast<const std::uint8_t*>(&b)[i]);
        bytes += hex;
    }
    EXPECT_NE(ini.find("Format[0][1]=" + bytes), std::string::npos) << ini;
}

TEST_F(WdmTest, AStillIsGivenUpAfter7000ms) {
    bus->Add({"Cam", {Format(8, 4, 24)}});
    Config("Device[0]=Cam\n");
    clock.SetAutoAdvanceWaits(true);
    IQorVideo* v = Wdm();
    ASSERT_EQ(v->Start(0), kOk);
    const std::uint64_t before = clock.Milliseconds();
    std::int32_t counter = 1;
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kOk);
    EXPECT_EQ(clock.Milliseconds() - before, 7000u);
    EXPECT_EQ(counter, 1); // no frame came
    EXPECT_NE(Log().find("No still within 7000 ms"), std::string::npos);
}

// The still is awaited on the caller's thread, the user interface's: the wait serves that
// thread's messages (a click, a repaint, here the one that brings the still) instead of freezing
// it for up to 7000 ms.
TEST_F(WdmTest, TheThreadWaitingForAStillKeepsServingItsMessages) {
    const std::size_t n = bus->Add({"Cam", {Format(8, 4, 24)}});
    Config("Device[0]=Cam\n");
    clock.SetAutoAdvanceWaits(true);
    IQorVideo* v = Wdm();
    ASSERT_EQ(v->Start(0), kOk);
    std::int32_t counter = 0;
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kOk);
    const std::int32_t before = counter;
    int served = 0;
    os::MessageTarget ui([&](os::MSG&) -> os::LRESULT {
        ++served;
        bus->Play(n, std::vector<std::uint8_t>(8 * 4 * 3, 9));
        return 0;
    });
    ASSERT_TRUE(os::PostMessage(ui.Handle(), os::WM_USER, 0, 0));
    counter = 1;
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kOk);
    EXPECT_EQ(served, 1);
    EXPECT_EQ(counter, before + 1);
    EXPECT_EQ(Log().find("No still within 7000 ms"), std::string::npos);
    v->Stop();
}

TEST_F(WdmTest, ThirtyTwoBitAndGreyCamerasGiveThreeAndOneBytes) {
    const std::size_t a = bus->Add({"Wide", {Format(4, 2, 32)}});
    const std::size_t g = bus->Add({"Grey", {Format(4, 2, 8)}});
    struct Case {
        const char* device;
        std::size_t camera;
        std::vector<std::uint8_t> frame; // bottom row first
        std::int32_t bpp;
        std::vector<std::uint8_t> top;
    };
    const Case cases[] = {
        {"Wide",
         a,
         {1,  2,  3,  9,  4,  5,  6,  9,  7,  8,  9,  9,  10, 11, 12, 9,
          21, 22, 23, 99, 24, 25, 26, 99, 27, 28, 29, 99, 30, 31, 32, 99},
         3,
         {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}},
        {"Grey", g, {1, 2, 3, 4, 50, 60, 70, 80}, 1, {50, 60, 70, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        StopKernel();
        Config(std::string("Device[0]=") + c.device + "\n");
        IQorVideo* v = Wdm();
        ASSERT_EQ(v->Start(0), kOk);
        ASSERT_TRUE(bus->Play(c.camera, c.frame));
        std::int32_t bpp = 0;
        ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, &bpp, nullptr, nullptr), kOk);
        EXPECT_EQ(bpp, c.bpp);
        const std::uint8_t* line = nullptr;
        ASSERT_EQ(v->GetLine(0, &line), kOk);
        EXPECT_EQ(std::vector<std::uint8_t>(line, line + c.top.size()), c.top);
        EXPECT_EQ(v->GetLine(2, &line), kFail);
        v->Stop();
    }
}

// A frame larger than its format is dropped (it would be read with the format's stride), and
// a frame is read whole: one that comes while the lines are read waits for the next request.
TEST_F(WdmTest, FramesLargerThanTheFormatAreDroppedAndAReadGivesOneFrame) {
    const std::size_t cam = bus->Add({"Cam", {Format(2, 2, 24)}});
    Config("Device[0]=Cam\n");
    IQorVideo* v = Wdm();
    ASSERT_EQ(v->Start(0), kOk);
    auto frame = [](std::uint8_t base, std::size_t bytes) {
        std::vector<std::uint8_t> f(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            f[i] = static_cast<std::uint8_t>(base + i);
        return f;
    };
    auto row = [&](std::int32_t r) {
        const std::uint8_t* line = nullptr;
        if (Failed(v->GetLine(r, &line)) || !line) return std::vector<std::uint8_t>();
        return std::vector<std::uint8_t>(line, line + 6);
    };
    // 3 rows of 6 bytes for a format of 2: dropped, nothing to read.
    bus->Play(cam, frame(100, 18));
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
    EXPECT_TRUE(row(0).empty());
    EXPECT_NE(Log().find("Frame of 18 bytes dropped: the format holds 12"), std::string::npos) << Log();
    // Frame A is read; frame B comes between its two lines and is not mixed in.
    bus->Play(cam, frame(10, 12));
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(row(0), frame(16, 6)); // bottom-up: the top row is stored last
    bus->Play(cam, frame(50, 12));
    EXPECT_EQ(row(1), frame(10, 6));
    // The next request takes the next frame.
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
    bus->Play(cam, frame(50, 12));
    EXPECT_EQ(row(0), frame(56, 6));
    v->Stop();
}

// Frames delivered without pause by the camera's thread while the program takes frame after frame:
// every take reads the rows of one frame (each frame is filled with its own number).
TEST_F(WdmTest, TakesDuringAStreamOfFramesReadTheRowsOfOneFrame) {
    constexpr std::int32_t kWidth = 1280, kHeight = 960;
    const std::size_t cam = bus->Add({"Cam", {Format(kWidth, kHeight, 24)}});
    Config("Device[0]=Cam\n");
    IQorVideo* v = Wdm();
    ASSERT_EQ(v->Start(0), kOk);
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 3);
        for (std::uint8_t n = 1; !stop; n = static_cast<std::uint8_t>(n % 250 + 1)) {
            std::fill(frame.begin(), frame.end(), n);
            bus->Play(cam, frame);
        }
    });
    // The first frame, before the takes.
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
    for (int wait = 0; wait < 5000; ++wait) {
        const std::uint8_t* line = nullptr;
        if (Succeeded(v->GetLine(0, &line)) && line) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int mixed = 0, taken = 0;
    for (int take = 0; take < 200; ++take) {
        ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
        // A frame under way when the read begins (the copy of one takes longer than this).
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        int first = -1;
        bool mix = false;
        for (std::int32_t r = 0; r < kHeight; ++r) {
            const std::uint8_t* line = nullptr;
            if (Failed(v->GetLine(r, &line)) || !line) break;
            if (first < 0) first = line[0];
            if (line[0] != first || line[3 * kWidth - 1] != first) mix = true;
        }
        taken += first >= 0;
        mixed += mix;
    }
    stop = true;
    camera.join();
    v->Stop();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(mixed, 0) << "of " << taken << " takes";
}

TEST_F(WdmTest, SoftwareWhiteBalanceMatchesNumpy) {
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-numpy is needed";
    const std::size_t n = bus->Add({"Cam", {Format(256, 1, 24)}});
    Config("Device[0]=Cam\nuEye[1]=-150\nuEye[2]=-100\nuEye[3]=-199\n");
    IQorVideo* v = Wdm();
    ASSERT_EQ(v->Start(0), kOk);
    // Three channels that differ, so that a swapped gain shows.
    std::vector<std::uint8_t> frame(256 * 3);
    for (int x = 0; x < 256; ++x) {
        frame[3 * x] = static_cast<std::uint8_t>(x);
        frame[3 * x + 1] = static_cast<std::uint8_t>(255 - x);
        frame[3 * x + 2] = static_cast<std::uint8_t>(x * 7 % 256);
    }
    ASSERT_TRUE(bus->Play(n, frame));
    v->GetFrameInfo(nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::uint8_t* line = nullptr;
    ASSERT_EQ(v->GetLine(0, &line), kOk);
    // numpy: bytes blue, green, red times the percentages 199, 100, 150 as factors with 23
    // fraction bits, truncated, at most 255.
    const std::string in = Path("frame.bin"), out = Path("expected.bin");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    const std::string script =
        "import numpy as np\n"
        "p = np.fromfile('" +
        in +
        "', dtype=np.uint8).reshape(-1, 3).astype(np.uint64)\n"
        "f = (np.array([199, 100, 150], dtype=np.uint64) << np.uint64(23)) // np.uint64(100)\n"
        "np.minimum((p * f) >> np.uint64(23), 255).astype(np.uint8).tofile('" +
        out + "')\n";
    std::ofstream(Path("balance.py")) << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Path("balance.py")).c_str()), 0);
    const std::string expected = ReadAll(out);
    ASSERT_EQ(expected.size(), frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i)
        ASSERT_EQ(line[i], static_cast<std::uint8_t>(expected[i])) << i;
    EXPECT_EQ(line[3 * 3], 5); // 3 x 1.99 = 5.97: truncated, not rounded
}

TEST_F(WdmTest, VSourceOffersTheCamerasNotHidden) {
    bus->Add({"A", {Format(8, 4, 24)}});
    bus->Add({"B", {Format(8, 4, 24)}});
    Config("Count=3\nHide=1\nName[0]=Macro\nName[1]=Micro\nName[2]=Spare\nDevice[0]=A\nDevice[1]=B\n");
    IQorController* c = Selector();
    ASSERT_NE(c, nullptr);
    std::int32_t positions = -1;
    double upper = 0;
    const char* name = nullptr;
    ASSERT_EQ(c->GetInfo(0, &name, nullptr, nullptr, &upper, 0, reinterpret_cast<Word>(&positions)), kOk);
    EXPECT_STREQ(name, "VSource");
    EXPECT_EQ(positions, 2);
    EXPECT_EQ(c->GetInfo(1, nullptr, nullptr, nullptr, nullptr, 0, 0), kFail);
    struct Case {
        const char* text;
        HResult result;
        std::int32_t position;
    };
    for (const Case& k :
         {Case{"micro", kOk, 1}, Case{"MACRO", kOk, 0}, Case{"Spare", kOk, 2}, Case{"Fluo", kFail, -1}}) {
        std::int32_t p = -1;
        EXPECT_EQ(c->StringToIndex(0, &p, k.text), k.result) << k.text;
        EXPECT_EQ(p, k.position) << k.text;
    }
    const char* text = nullptr;
    ASSERT_EQ(c->IndexToString(0, 1, &text), kOk);
    EXPECT_STREQ(text, "Micro");
    EXPECT_EQ(c->IndexToString(0, 3, &text), kFail);
    // Moving "VSource" switches a running video to the other camera.
    ASSERT_EQ(Wdm()->Start(0), kOk);
    const std::int32_t channel = 0;
    const double target = 1;
    ASSERT_EQ(c->Go(&channel, &target, 1), kOk);
    double step = 0;
    EXPECT_EQ(kOk, c->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(step, 1);
    const std::vector<std::string> log = bus->Log();
    EXPECT_EQ(log.back(), "start");
    EXPECT_NE(std::find(log.begin(), log.end(), "open B 0"), log.end());
}

// A switch the video cannot follow fails: a place past the configured cameras is refused, and a
// running video whose new camera went (unplugged) answers the move's failure.
TEST_F(WdmTest, ASwitchToACameraThatCannotRunFails) {
    bus->Add({"A", {Format(8, 4, 24)}});
    bus->Add({"B", {Format(8, 4, 24)}});
    Config("Count=2\nDevice[0]=A\nDevice[1]=B\n");
    IQorController* c = Selector();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Wdm()->Start(0), kOk);
    const std::int32_t channel = 0;
    const double past = 2, other = 1;
    EXPECT_EQ(c->Go(&channel, &past, 1), kFail);
    bus->SetVanished(1, true);
    EXPECT_EQ(c->Go(&channel, &other, 1), kFail);
    bus->SetVanished(1, false);
    EXPECT_EQ(c->Go(&channel, &other, 1), kOk);
}

} // namespace
} // namespace qor
