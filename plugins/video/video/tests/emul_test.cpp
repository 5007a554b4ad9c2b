// The emulated source: the picture numbers a fresh ini file gives, the pictures against
// djpeg's decoding scaled the same way, and the generated pattern without pictures.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "video_fixture.h"

namespace qor::videotest {
namespace {

// Runs the live video on the emulated source and compares the resulting data object byte by byte
// with an expectation worked out here. For pictures, a Python script writes JPEG files, djpeg
// decodes them to PPM, and Difference samples that decoding as the source should. Without pictures
// the expected bytes come from a formula. Pictures are written before Start, then StartVideo and
// Frame bring the first data object, whose id is kept for the next run.
const char* kPython = "/usr/bin/python3";

bool Have(const std::string& tool) {
    // The shell's "command -v" exits with 0 for a name on the search path as well as for an
    // absolute path such as kPython.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct Ppm {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Accepts only binary PPM with 8-bit samples. Anything else, a file that cannot be opened
// included, gives an empty picture of width 0.
Ppm ReadPpm(const std::string& path) {
    Ppm p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels; left in place, it would
    // shift every sample by one.
    in.get();
    if (magic != "P6" || maxval != 255) return Ppm{};
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return p;
}

class EmulTest : public VideoTest {
public:
    void SetUp() override { Configure("Video.Emul"); }
    std::string Folder() { return Tree().Path("data/c/RamanImages"); }
    // A picture of its own content per number: PIL writes it, djpeg decodes it for the check.
    void MakePicture(int number, int w, int h) {
        std::filesystem::create_directories(Folder());
        const std::string file = Folder() + "/" + std::to_string(number) + ".jpg";
        std::ostringstream py;
        // Red rises with x, green with y, and blue is shifted by 40 per picture number, so
        // pictures 1 and 3 differ. At width 400, column 200 has red 200 * 255 // 400 = 127.
        py << "from PIL import Image\nimport numpy as np\n"
           << "y, x = np.mgrid[0:" << h << ", 0:" << w << "]\n"
           << "a = np.stack([(x * 255 // " << w << "), (y * 255 // " << h << "), ((x + y + " << number * 40
           << ") % 256)], -1).astype(np.uint8)\n"
           << "Image.fromarray(a, 'RGB').save('" << file << "', quality=95)\n";
        const std::string script = Tree().Path("make.py");
        std::ofstream(script) << py.str();
        ASSERT_EQ(std::system((std::string(kPython) + " " + script).c_str()), 0);
        ASSERT_EQ(std::system(("djpeg -pnm -outfile " + file + ".ppm " + file).c_str()), 0);
    }
    HResult StartVideo() { return Process()->Start(0, 0, Commander(), reinterpret_cast<Word>(&id), 0, 0); }
    // Steps until the source delivered a frame (its first counter equals the process's start).
    IQorDataMatrix* Frame() {
        // Takes no step when the data object already exists, so a later run has to call Step
        // itself to get its frame.
        for (int i = 0; i < 3 && !VideoData(); ++i)
            Step();
        if (VideoData())
            K().GetObjectInfo(VideoData(), &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return VideoData();
    }
    std::uint32_t Count() {
        return *Param<std::uint32_t>(Find("Video.Emul"), "VideoEmulCount", PARAM_UINT32);
    }
    // Largest difference between the data object and the picture scaled by centre sampling.
    int Difference(IQorDataMatrix* d, const Ppm& p) {
        int worst = 0;
        // Steps of 7 and 5 check a grid of pixels instead of all 442368, and drift over the
        // columns and rows of the source picture.
        for (int y = 0; y < 576; y += 7)
            for (int x = 0; x < 768; x += 5) {
                // The centre of the target pixel picks the source pixel: for a width of 400, x =
                // 765 gives 765.5 * 400 / 768 = 398.7, so column 398.
                const int sx = static_cast<int>((x + 0.5) * p.width / 768.0);
                const int sy = static_cast<int>((y + 0.5) * p.height / 576.0);
                for (int c = 0; c < 3; ++c) {
                    // The data object holds whole planes in the order blue, green, red, while the
                    // PPM interleaves red, green, blue; hence 2 - c.
                    const int want = p.rgb[(static_cast<std::size_t>(sy) * p.width + sx) * 3 + (2 - c)];
                    const int have = Byte(d, (static_cast<std::int64_t>(c) * 576 + y) * 768 + x);
                    worst = std::max(worst, std::abs(want - have));
                }
            }
        return worst;
    }
    // Passed by address at each start. Once Frame has stored the object's id here, the next run
    // writes into the same object.
    std::int32_t id = 0;
};

TEST_F(EmulTest, AFreshIniShowsPictureOneThenThreeAndMatchesDjpeg) {
    if (!Have(kPython) || !Have("djpeg")) GTEST_SKIP() << "python3-pil and libjpeg-turbo-progs are needed";
    // One picture is smaller than the 768 x 576 frame and the other larger, so scaling is checked
    // both ways.
    MakePicture(1, 400, 300);
    MakePicture(3, 1000, 700);
    Start();
    ASSERT_EQ(StartVideo(), kOk);
    EXPECT_EQ(Count(), 1u);
    IQorDataMatrix* d = Frame();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Dims(d), (std::vector<std::int32_t>{3, 576, 768}));
    EXPECT_EQ(Count(), 2u);
    const Ppm one = ReadPpm(Folder() + "/1.jpg.ppm"), three = ReadPpm(Folder() + "/3.jpg.ppm");
    ASSERT_EQ(one.width, 400);
    EXPECT_LE(Difference(d, one), 1);
    EXPECT_GT(Difference(d, three), 20); // the pictures differ, so the check can see a wrong one
    Process()->Stop();
    ASSERT_EQ(StartVideo(), kOk);
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(Step(), kOk);
    IQorObject* second = nullptr;
    // Passes over the first match; the lookup must then fail, which shows that the second run
    // opened no further "Video" object.
    const std::int32_t skip = 1;
    EXPECT_TRUE(Failed(K().LookupObject("DataMatrix", "Video", nullptr, &second, nullptr, &skip)));

    EXPECT_EQ(Count(), 4u);
    EXPECT_EQ(VideoData(), d);
    std::string log;
    std::ifstream in(Tree().Path("data/c/qorvideo.log"));
    // With a zero byte as delimiter the whole text log is read at once, to be shown if the
    // comparison below fails.
    std::getline(in, log, '\0');
    EXPECT_LE(Difference(d, three), 1) << log;
    Process()->Stop();
}

TEST_F(EmulTest, WithoutPicturesThePatternChangesFromFrameToFrame) {
    Start();
    ASSERT_EQ(StartVideo(), kOk);
    IQorDataMatrix* d = Frame();
    ASSERT_NE(d, nullptr);
    // The frame taken was reported with counter 1; its lines were made with counter 2.
    auto expect = [&](std::uint32_t f) {
        // For f = 2, c = 2, y = 300, x = 500 the value is 6 + 351 + 500 = 857, which is 89 modulo
        // 256. One frame more adds c + 1, so a repeated frame fails in each plane.
        for (int y : {0, 17, 300, 575})
            for (int x : {0, 1, 500, 767})
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(Byte(d, (static_cast<std::int64_t>(c) * 576 + y) * 768 + x),
                              static_cast<std::uint8_t>(((c + 1) * (f % 256) + (y * y) / 256 + x) % 256))
                        << "frame " << f << " x " << x << " y " << y << " c " << c;
    };
    expect(2);
    Step();
    expect(3);
    Process()->Stop();
}

} // namespace
} // namespace qor::videotest
