// The video mosaic: a 3 x 2 run over the fixture stage with frames that differ, against numpy's
// reduction and blend of the same frames; the stage moves and their order; a grey camera and a
// missing geometry stop the run with a message; and the geometry of the mosaic dialog.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mosaic.h"
#include "mosaic_fixture.h"

namespace qor {
namespace {

// Runs the whole mosaic through the process three times with different flips, then compares three
// things with independently computed values: the moves in the run log, every byte of the mosaic,
// and the raw moves the stage received.
TEST_F(MosaicTest, ThreeByTwoTilesOverTheStageMatchANumpyReductionAndBlend) {
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-numpy is needed";
    const int W = 24, H = 16, RX = 2, RY = 2, NX = 3, NY = 2, OX = 4, OY = 4;
    // Gives tiles of 12 x 8 with overlaps of 2, and a mosaic of (72 - 8) / 2 = 32 columns by (32 -
    // 4) / 2 = 14 rows.
    const int P = W / RX, N = H / RY, ox = OX / RX, oy = OY / RY;
    const int FX = (NX * W - (NX - 1) * OX) / RX, FY = (NY * H - (NY - 1) * OY) / RY;
    struct Flips {
        std::uint32_t rows, columns; // "FlipX" reverses the rows, "FlipY" the columns
    };
    for (const Flips f : {Flips{0, 0}, Flips{0, 1}, Flips{1, 1}}) {
        SCOPED_TRACE(testing::Message() << "FlipX " << f.rows << " FlipY " << f.columns);
        // All sizes are written again for each pass, because Begin divides the registered sizes by
        // the ratios in place.
        Source("Width") = W, Source("Height") = H, Source("Bpp") = 3;
        U("NumberOfImageX") = NX, U("NumberOfImageY") = NY, U("RatioX") = RX, U("RatioY") = RY;
        U("SingleImageSizeX") = W, U("SingleImageSizeY") = H, U("OverlapX") = OX, U("OverlapY") = OY;
        U("FullImageSizeX") = NX * W - (NX - 1) * OX, U("FullImageSizeY") = NY * H - (NY - 1) * OY;
        // One skipped frame makes a tile cost exactly four frames; the frame loop and the seeds of
        // the reference both count on that.
        U("SkipFrame") = 1, U("FlipX") = f.rows, U("FlipY") = f.columns;
        // The negative Y size makes the stage's Y fall as the mosaic's rows go on, which tests
        // that the sign is kept.
        D("PixelSizeX") = 0.5, D("PixelSizeY") = -0.5;
        // A start away from 0 shows whether the targets are counted from the stage's position and
        // whether the run returns there.
        ASSERT_EQ(K().MoveMotor("X", 100, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW | MOVE_WAIT, 0), kOk);
        ASSERT_EQ(K().MoveMotor("Y", 50, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW | MOVE_WAIT, 0), kOk);
        const std::string runLog = Path("run.log");
        std::filesystem::remove(runLog);
        // Set after the two moves above, so that the log holds the run's own moves only.
        K().SetRunLog(runLog);
        auto& moves =
            *Param<std::vector<double>>(Find("Controller.FixtureStage"), "Moves", PARAM_DOUBLE | PARAM_ARRAY);
        // Drops the moves that brought the stage to its start; the vector belongs to the stage,
        // which goes on filling it.
        moves.clear();
        ASSERT_EQ(
            Process()->Start(0, 0, nullptr, 0, 0, reinterpret_cast<Word>(Find("Supporter.ExtendedVideo"))),
            kOk);
        IQorObject* process = Find("Process.Video");
        // Frame 0 prepares the run; then per tile: position, move, one skipped frame, the tile.
        for (int frame = 0; frame < 1 + 4 * NX * NY + 1; ++frame) {
            Source("Seed") = frame * 37;
            ++Source("Counter");
            static_cast<IQorProcess*>(process)->Step(0, nullptr, nullptr, 0, nullptr);
        }
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr); // the stopped process goes
        {
            // The stage's moves are in the run's log as every other move: each row's Y, each
            // tile's X, and the way back to where the stage stood.
            std::ifstream log(runLog);
            std::string recorded;
            // The marker with its two tabs is 9 characters long, so the text of the move starts at
            // + 9 and runs to the next tab.
            for (std::string line; std::getline(log, line);)
                if (const auto at = line.find("\tHistory\t"); at != std::string::npos)
                    recorded += line.substr(at + 9, line.find('\t', at + 9) - (at + 9)) + "; ";
            // Row 0 lies at 50 + 3 = 53 and row 1 at 47; the columns are 10 µm apart around 100.
            // The last two entries are End's way back.
            EXPECT_EQ(recorded, "Move:Y 53 um; Move:X 90 um; Move:X 100 um; Move:X 110 um; Move:Y 47 um; "
                                "Move:X 90 um; Move:X 100 um; Move:X 110 um; Move:X 100 um; Move:Y 50 um; ");
        }
        // The reference, from numpy: tile t comes from frame 4 t + 4; the frames as the camera
        // sent them (planes of rows), flipped, reduced by the ratios (mean, truncated), weighted by
        // the border ramps, truncated to bytes and added modulo 256 into the mosaic.
        const std::string in = Path("tiles.bin"), out = Path("mosaic.bin"), py = Path("mosaic.py");
        {
            // Written unflipped, as the script does the flipping itself. Tile 0 uses seed 4 * 37 =
            // 148, tile 1 uses 8 * 37 = 296.
            std::vector<std::uint8_t> frames;
            for (int t = 0; t < NX * NY; ++t)
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x)
                            frames.push_back(static_cast<std::uint8_t>(TestByte(x, y, p, (4 * t + 4) * 37)));
            std::ofstream(in, std::ios::binary)
                .write(reinterpret_cast<const char*>(frames.data()),
                       static_cast<std::streamsize>(frames.size()));
        }
        // The script follows the supporter's order of truncation: first the mean, then the product
        // with both weights. With an overlap of 2 the ramps are 1, 1 on the falling side and 0, 0
        // on the rising one, so here the earlier tile alone fills each overlap.
        std::ofstream(py)
            << "import numpy as np\n"
               "W, H, RX, RY, NX, NY, OX, OY = "
            << W << ", " << H << ", " << RX << ", " << RY << ", " << NX << ", " << NY << ", " << OX << ", "
            << OY << "\nflip_rows, flip_columns = " << f.rows << ", " << f.columns
            << "\n"
               "P, N, ox, oy = W // RX, H // RY, OX // RX, OY // RY\n"
               "FX, FY = (NX * W - (NX - 1) * OX) // RX, (NY * H - (NY - 1) * OY) // RY\n"
               "f = np.fromfile('"
            << in
            << "', dtype=np.uint8).reshape(NX * NY, 3, H, W).astype(np.float64)\n"
               "if flip_columns: f = f[..., ::-1]\n"
               "if flip_rows: f = f[:, :, ::-1, :]\n"
               "tiles = np.floor(f.reshape(NX * NY, 3, N, RY, P, RX).sum(axis=(3, 5)) / (RX * RY))\n"
               "def ramp(k, n, o, last):\n"
               "    w = np.ones(n)\n"
               "    i = np.arange(n)\n"
               "    if k < last: w[i >= n - o] = 1 - np.maximum(i[i >= n - o] - (n - o) - 1, 0) / o\n"
               "    if k > 0: w[i < o] = np.maximum(i[i < o] - 1, 0) / o\n"
               "    return w\n"
               "m = np.zeros((3, FY, FX), dtype=np.int64)\n"
               "for t in range(NX * NY):\n"
               "    c, r = t % NX, t // NX\n"
               "    h, v = ramp(c, P, ox, NX - 1), ramp(r, N, oy, NY - 1)\n"
               "    b = ((tiles[t] * h[None, None, :]) * v[None, :, None]).astype(np.uint8)\n"
               "    y0, x0 = (N - oy) * r, (P - ox) * c\n"
               "    ny, nx = min(N, FY - y0), min(P, FX - x0)\n"
               "    m[:, y0:y0 + ny, x0:x0 + nx] += b[:, :ny, :nx]\n"
               "(m % 256).astype(np.uint8).tofile('"
            << out << "')\n";
        // A script that fails ends the test here, before its output is read.
        ASSERT_EQ(std::system(("/usr/bin/python3 " + py).c_str()), 0);
        std::string want;
        {
            std::ifstream file(out, std::ios::binary);
            want.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        // 3 planes of 14 x 32 make 1344 bytes; a short file must not reach the comparison, which
        // indexes up to that size.
        ASSERT_EQ(want.size(), static_cast<std::size_t>(3 * FY * FX));
        // The next pass uses the same names, so nothing of this one may stay behind.
        for (const std::string& name : {in, out, py})
            std::remove(name.c_str());
        // The mosaic: the last "Video" object of its shape.
        IQorDataMatrix* mosaic = nullptr;
        // Tiles share the name "Video" but measure 8 x 12, so the shape tells them apart. The
        // search does not stop at the first hit, as a mosaic of an earlier pass may still be
        // there.
        for (std::int32_t skip = 0; IQorDataMatrix* d = Video(skip); ++skip) {
            std::int32_t dims = 0;
            const std::int32_t* sizes = nullptr;
            if (Succeeded(d->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) && dims == 3 &&
                sizes[1] == FY && sizes[2] == FX)
                mosaic = d;
        }
        ASSERT_NE(mosaic, nullptr);
        int differing = 0;
        for (int k = 0; k < 3 * FY * FX; ++k) {
            std::uint8_t b = 0;
            mosaic->GetValue(k, &b, 1);
            const int expected = static_cast<std::uint8_t>(want[static_cast<std::size_t>(k)]);
            // Each mismatch is counted, but only the first five are printed.
            if (b != expected && differing++ < 5)
                ADD_FAILURE() << "byte " << k << ": " << int(b) << " != " << expected;
        }
        EXPECT_EQ(differing, 0);
        // Stage moves (channel, µm): Y only for the first tile of a row, X for every tile, then home.
        std::vector<std::pair<int, double>> got;
        // The stage records channel and position in turn, so two entries make one move.
        for (std::size_t k = 0; k + 1 < moves.size(); k += 2)
            got.emplace_back(static_cast<int>(moves[k]), moves[k + 1]);
        // Works out the targets from the tile sizes again, apart from the supporter: x(0) = (12 -
        // 32) * 0.5 + 100 = 90 and y(0) = (8 - 14) * -0.5 + 50 = 53. Channel 0 is X and channel 1
        // is Y.
        auto x = [&](int c) { return (RX * P * 0.5 - RX * FX * 0.5 + (P - ox) * c * RX) * 0.5 + 100; };
        auto y = [&](int r) { return (RY * N * 0.5 - RY * FY * 0.5 + (N - oy) * r * RY) * -0.5 + 50; };
        const std::vector<std::pair<int, double>> expected = {{1, y(0)}, {0, x(0)}, {0, x(1)}, {0, x(2)},
                                                              {1, y(1)}, {0, x(0)}, {0, x(1)}, {0, x(2)},
                                                              {0, 100},  {1, 50}};
        EXPECT_EQ(got, expected);
    }
}

// Each case breaks one condition only: the first has one byte per pixel with a valid ratio, the
// second a colour frame with ratio 0. One Step is enough, as the run is prepared, and refused,
// with its first frame.
TEST_F(MosaicTest, GreyFramesAndAMissingGeometryStopTheRunWithAMessage) {
    struct Case {
        std::int32_t bpp;
        std::uint32_t ratio;
        const char* message;
    };
    const Case cases[] = {
        {1, 2, "The mosaic needs a colour camera: grey frames are not taken."},
        {3, 0, "The mosaic geometry is not set: open the \"Extended Video\" dialog first."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Emptied for each case, so that the last entry cannot be the message of the case before.
        ui::PromptService::clearLog();
        Source("Width") = 24, Source("Height") = 16, Source("Bpp") = c.bpp;
        U("RatioX") = c.ratio, U("RatioY") = 2, U("SingleImageSizeX") = 24, U("SingleImageSizeY") = 16;
        U("FullImageSizeX") = 24, U("FullImageSizeY") = 16;
        ASSERT_EQ(
            Process()->Start(0, 0, nullptr, 0, 0, reinterpret_cast<Word>(Find("Supporter.ExtendedVideo"))),
            kOk);
        ++Source("Counter");
        Step();
        const auto log = ui::PromptService::log();
        // Stops the test before back() is called on an empty log.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().text, c.message);
        EXPECT_EQ(log.back().caption, "Extended Video");
    }
}

TEST(MosaicGeometry, TheDialogsNumbersAsATable) {
    const float none[4] = {0, 0, 0, 0};
    const double limits[4] = {0, 0, 384, 288};
    mosaic::Geometry g;
    std::string error;
    // The crop is empty, so the mosaic is 3 * 768 - 20 = 2284 by 2 * 576 - 10 = 1142. Over 640 and
    // 480 that rounds up to ratios 4 and 3, and 384 µm over 768 pixels gives 0.5 µm.
    ASSERT_TRUE(mosaic::ComputeGeometry(768, 576, none, limits, 3, 2, 10, 10, 640, 480, g, &error)) << error;
    EXPECT_EQ(g.croppedW, 768);
    EXPECT_EQ(g.fullX, 2284);
    EXPECT_EQ(g.fullY, 1142);
    EXPECT_EQ(g.ratioX, 4);
    EXPECT_EQ(g.ratioY, 3);
    EXPECT_DOUBLE_EQ(g.pixelX, 0.5);
    EXPECT_DOUBLE_EQ(g.totalX, 1142);
    EXPECT_DOUBLE_EQ(g.totalY, 571);
    // Zero sizes write nothing: an error instead of a division by zero.
    const float all[4] = {50, 0, 50, 0};
    // Equal limits span nothing, so the pixel size comes out as 0.
    const double flat[4] = {0, 0, 0, 0};
    // Half cut off at the left and half at the right leaves a width of 0.
    EXPECT_FALSE(mosaic::ComputeGeometry(768, 576, all, limits, 3, 2, 10, 10, 640, 480, g, &error));
    EXPECT_EQ(error, "The video offsets leave no picture.");
    EXPECT_FALSE(mosaic::ComputeGeometry(768, 576, none, flat, 3, 2, 10, 10, 640, 480, g, &error));
    EXPECT_EQ(error, "The video calibration spans no stage range (\"VideoLimits\").");
    EXPECT_FALSE(mosaic::ComputeGeometry(768, 576, none, limits, 3, 2, 10, 10, 0, 480, g, &error));
    struct Count {
        double minimum;
        std::int32_t count;
    };
    // One tile spans 384 µm and two span 763: 100 needs one, 500 needs two and 1000 needs three.
    for (const Count& c : {Count{500, 2}, Count{1000, 3}, Count{100, 1}})
        EXPECT_EQ(mosaic::ImageCount(c.minimum, 0.5, 768, 10), c.count) << c.minimum;
    EXPECT_EQ(mosaic::OverlapError(768, 576, 10, 10), "");
    EXPECT_EQ(mosaic::OverlapError(768, 576, 0, 10), "Overlap X must be between 0 and 384\nOverlap Y must be "
                                                     "between 0 and 288\nPlease Check your settings");
    // 384 is half of 768 and already too large, although the message names it as the bound.
    EXPECT_NE(mosaic::OverlapError(768, 576, 384, 10), "");
    // Without a frame no overlap is accepted, as half of 0 leaves no room.
    EXPECT_NE(mosaic::OverlapError(0, 0, 10, 10), "");
}

} // namespace
} // namespace qor
