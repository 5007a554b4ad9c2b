// "Video.VFW" over simulated cameras of the capture layer: BMP frames of PIL in every row order
// and bit depth against numpy's planar transpose, and the faults of a camera (no open, gone,
// frames larger than the format, 16-bit formats, no frames).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "qor/sim/capture_bus.h"
#include "video_fixture.h"

namespace qor::videotest {
namespace {

namespace capture = io::capture;
const char* kVfwPython = "/usr/bin/python3";

capture::VideoInfoHeader Format(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    capture::VideoInfoHeader v;
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    v.bmiHeader.biBitCount = bits;
    return v;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VfwTest : public VideoTest {
public:
    void SetUp() override {
        bus = std::make_shared<sim::CaptureBus>();
        capture::SetDriver(bus);
        Configure("Video.VFW");
    }
    void TearDown() override {
        StopKernel();
        capture::SetDriver(nullptr);
    }
    HResult StartVideo() { return Process()->Start(0, 0, Commander(), reinterpret_cast<Word>(&id), 0, 0); }
    IQorVideo* Vfw() { return static_cast<IQorVideo*>(Find("Video.VFW")); }
    std::string Log() { return ReadAll(Tree().Path("data/c/qorvideo.log")); }
    std::shared_ptr<sim::CaptureBus> bus;
    std::int32_t id = 0;
};

// PIL writes a BMP of a picture whose channels differ; numpy gives the planar bytes (channel
// blue, green, red or grey; rows top first) that the data object must hold.
struct Picture {
    std::string bmp, planar;
};
Picture MakePicture(const std::string& folder, int w, int h, const char* mode) {
    std::ostringstream py;
    py << "from PIL import Image\nimport numpy as np\n"
       << "y, x = np.mgrid[0:" << h << ", 0:" << w << "]\n"
       << "a = np.stack([(x * 3 + y) % 256, (x * 5 + 2 * y + 40) % 256, (x + 7 * y + 90) % 256], "
          "-1).astype(np.uint8)\n"
       << "im = Image.fromarray(a, 'RGB')\n"
       << "mode = '" << mode << "'\n"
       << "if mode == 'L':\n    im = im.convert('L')\n"
       << "elif mode == 'RGBA':\n    im = im.convert('RGBA')\n"
       << "im.save('" << folder << "/f.bmp')\n"
       << "p = np.asarray(im)\n"
       << "planar = p[None, :, :] if p.ndim == 2 else p[:, :, 2::-1].transpose(2, 0, 1)\n"
       << "open('" << folder << "/f.planar', 'wb').write(np.ascontiguousarray(planar).tobytes())\n";
    std::ofstream(folder + "/make.py") << py.str();
    if (std::system((std::string(kVfwPython) + " " + folder + "/make.py").c_str()) != 0) return {};
    return {ReadAll(folder + "/f.bmp"), ReadAll(folder + "/f.planar")};
}

TEST_F(VfwTest, BmpFramesOfEveryDepthAndRowOrderGiveNumpysPlanarBytes) {
    if (std::system((std::string(kVfwPython) + " -c 'import PIL, numpy' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-pil and python3-numpy are needed";
    struct Case {
        const char* mode;
        std::uint16_t bits;
        bool topDown;
        std::int32_t channels;
    };
    const Case cases[] = {{"RGB", 24, false, 3},
                          {"RGB", 24, true, 3},
                          {"RGBA", 32, false, 3},
                          {"RGBA", 32, true, 3},
                          {"L", 8, false, 1}};
    const int w = 64, h = 48; // rows of whole 32-bit words: a BMP row needs no padding
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.mode << " " << c.bits << (c.topDown ? " top-down" : " bottom-up"));
        const Picture p = MakePicture(Tree().Root(), w, h, c.mode);
        ASSERT_FALSE(p.bmp.empty());
        const std::uint32_t offBits =
            static_cast<std::uint8_t>(p.bmp[10]) | static_cast<std::uint8_t>(p.bmp[11]) << 8;
        const std::uint16_t bits = static_cast<std::uint8_t>(p.bmp[28]);
        ASSERT_EQ(bits, c.bits);
        const std::size_t row = static_cast<std::size_t>(w) * bits / 8;
        ASSERT_GE(p.bmp.size(), offBits + row * h);
        // The BMP's rows are bottom first; a top-down camera sends them the other way round.
        std::vector<std::uint8_t> frame(row * h);
        for (int y = 0; y < h; ++y)
            std::memcpy(frame.data() + y * row, p.bmp.data() + offBits + (c.topDown ? h - 1 - y : y) * row,
                        row);
        const std::size_t n =
            bus->Add({"Cam " + std::string(c.mode), {Format(w, c.topDown ? -h : h, c.bits)}});
        // "Device" picks the camera by its place in the list.
        StopKernel();
        WriteFile("PlugIns/QorConfig.ini", ReadAll(Tree().Path("PlugIns/QorConfig.ini")) +
                                               "[Video.VFW(0)]\nDevice=" + std::to_string(n) + "\n");
        Start();
        ASSERT_EQ(StartVideo(), kOk);
        std::int32_t W = 0;
        Vfw()->GetFrameInfo(&W, nullptr, nullptr, nullptr, nullptr); // opens the camera
        ASSERT_TRUE(bus->Play(n, frame));
        ASSERT_EQ(Step(), kOk);
        IQorDataMatrix* d = VideoData();
        ASSERT_NE(d, nullptr);
        const std::vector<std::int32_t> dims =
            c.channels == 3 ? std::vector<std::int32_t>{3, h, w} : std::vector<std::int32_t>{h, w};
        EXPECT_EQ(Dims(d), dims);
        const void* values = nullptr;
        std::int32_t count = 0;
        std::string have;
        for (std::int64_t b = 0; Succeeded(d->GetBlock(b, &values, &count, 1)); ++b)
            have.append(static_cast<const char*>(values), static_cast<std::size_t>(count));
        EXPECT_EQ(have.size(), p.planar.size());
        EXPECT_TRUE(have == p.planar) << "the planar bytes differ";
        Process()->Stop();
        StopKernel();
        std::filesystem::remove(Tree().Path("PlugIns/QorConfig.ini.bak"));
        Configure("Video.VFW");
    }
}

TEST_F(VfwTest, FaultyCamerasGiveAnErrorAndALogLineAndLaterFramesRetry) {
    const std::size_t n = bus->Add({"Cam", {Format(8, 4, 24)}});
    Start();
    std::vector<std::uint8_t> good(8 * 4 * 3, 7), big(8 * 4 * 3 + 5, 9);
    IQorVideo* v = Vfw();
    std::int32_t counter = 0;
    ASSERT_EQ(v->Start(0), kOk); // arms only: nothing opened
    EXPECT_TRUE(bus->Log().empty());

    // A camera that cannot be opened: E_FAIL and a log line, every time; then it opens.
    bus->SetRefuseOpen(n, true);
    EXPECT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kFail);
    EXPECT_NE(Log().find("VFW: camera \"Cam\" cannot be opened"), std::string::npos) << Log();
    bus->SetRefuseOpen(n, false);
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kOk);
    ASSERT_TRUE(bus->Play(n, good));

    // A frame larger than the format is dropped and reported once; the next one goes through.
    ASSERT_TRUE(bus->Play(n, big));
    EXPECT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kFail);
    EXPECT_NE(Log().find("VFW: frame of 101 bytes dropped: the format holds 96"), std::string::npos) << Log();
    ASSERT_TRUE(bus->Play(n, good));
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kOk);
    EXPECT_EQ(counter, 2); // two frames went through

    // The camera vanishes: an error and a log line; once it is back, the source opens it again.
    bus->SetVanished(n, true);
    EXPECT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kFail);
    EXPECT_NE(Log().find("VFW: camera lost: camera gone"), std::string::npos) << Log();
    EXPECT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kFail);
    bus->SetVanished(n, false);
    EXPECT_EQ(v->GetFrameInfo(nullptr, nullptr, nullptr, &counter, nullptr), kOk);
    EXPECT_TRUE(bus->Streaming(n));
    v->Stop();
    EXPECT_FALSE(bus->Streaming(n));
}

TEST_F(VfwTest, ShortSilentAndSixteenBitCamerasNeverReadPastTheFrame) {
    const std::size_t a = bus->Add({"Short", {Format(8, 6, 24)}});
    bus->Add({"Sixteen", {Format(8, 6, 16)}});
    Start();
    IQorVideo* v = Vfw();
    const std::uint8_t* line = nullptr;
    v->Start(0);
    std::int32_t bpp = 0;
    ASSERT_EQ(v->GetFrameInfo(nullptr, nullptr, &bpp, nullptr, nullptr), kOk);
    EXPECT_EQ(bpp, 3);
    EXPECT_EQ(v->GetLine(0, &line), kFail); // silent: no frame yet
    // A frame of four rows for a format of six: rows past its end fail (bottom rows come first).
    ASSERT_TRUE(bus->Play(a, std::vector<std::uint8_t>(8 * 4 * 3, 1)));
    struct Row {
        std::int32_t row;
        HResult result;
    };
    for (const Row& r :
         {Row{0, kFail}, Row{1, kFail}, Row{2, kOk}, Row{5, kOk}, Row{6, kFail}, Row{-1, kFail}})
        EXPECT_EQ(v->GetLine(r.row, &line), r.result) << r.row;
    v->Stop();
    // A 16-bit format is refused with a log line.
    StopKernel();
    Configure("Video.VFW");
    WriteFile("PlugIns/QorConfig.ini",
              ReadAll(Tree().Path("PlugIns/QorConfig.ini")) + "[Video.VFW(0)]\nDevice=1\n");
    Start();
    v = Vfw();
    v->Start(0);
    EXPECT_EQ(v->GetFrameInfo(nullptr, nullptr, &bpp, nullptr, nullptr), kFail);
    EXPECT_NE(Log().find("VFW: the camera's format (16 bits) is not taken"), std::string::npos) << Log();
}

} // namespace
} // namespace qor::videotest
