// The video mosaic on the control's own kernel over a copy of the built program folder: the
// emulated camera ("Video.Emul") and the XYZ stage (Tango, the stage simulator on a
// pseudo-terminal as COM5). SetExtendedVideo sizes the mosaic from the camera, Video 3 runs it:
// the stage goes to each tile's place in turn and back to the start, and Video 2 gives the
// 571 x 380 mosaic, which the data window shows (activex_mosaic.png) and which saves as ".tif".
// The camera frames each tile was made from are kept as the run goes; numpy recomputes the mosaic
// from them (mosaic_numpy.py), and the program's planes and the ".tif" read by PIL equal it.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_folder.h"
#include "qor/automation/qoractivex.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/sim/variant_args.h"
#include "qor/ui/app.h"
#include "qor/ui/dc.h"
#include "stage_sim.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

constexpr int kPort = 5;
constexpr double kStartX = 1000, kStartY = 2000;

using sim::Long;
using sim::Str;

std::int32_t Int(IDispatch* d, const char* name, std::initializer_list<VARIANT> args) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = com::InvokeByName(d, name, DISPATCH_METHOD, args, &r);
    for (const VARIANT& a : args)
        VariantClear(const_cast<VARIANT*>(&a));
    const std::int32_t v = SUCCEEDED(hr) && r.vt == VT_I4 ? r.lVal : -12345;
    VariantClear(&r);
    return v;
}

// The first data matrix of the kernel with these sizes (plane, row, column); null when none.
IQorDataMatrix* FindMatrix(HostKernel* k, std::int32_t planes, std::int32_t rows, std::int32_t columns) {
    for (std::size_t i = 0; i < k->ObjectCount(); ++i) {
        IQorObject* o = k->ObjectAt(i);
        const char* name = nullptr;
        if (!o || Failed(k->GetObjectInfo(o, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
            !name || std::string(name) != "DataMatrix")
            continue;
        auto* m = static_cast<IQorDataMatrix*>(o);
        std::int32_t dims = 0;
        const std::int32_t* sizes = nullptr;
        if (Succeeded(m->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) && dims == 3 && sizes &&
            sizes[0] == planes && sizes[1] == rows && sizes[2] == columns)
            return m;
    }
    return nullptr;
}

// Every byte of a matrix's `blocks` rows of `columns` bytes, block after block.
std::vector<std::uint8_t> Bytes(IQorDataMatrix* m, std::int32_t blocks, std::int32_t columns) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(columns), 0);
    for (std::int32_t b = 0; b < blocks; ++b) {
        const void* p = nullptr;
        std::int32_t n = 0;
        if (Failed(m->GetBlock(b, &p, &n, ELEM_UINT8)) || !p) continue;
        std::copy_n(static_cast<const std::uint8_t*>(p), std::min(n, columns),
                    out.begin() + static_cast<std::ptrdiff_t>(b) * columns);
    }
    return out;
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

TEST(ActiveXEndToEnd, VideoMosaicOverTheStageSimulator) {
    sim::PluginTree tree("activex-mosaic-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);
    sim::TcpDevice peer{nullptr}; // the CCD's controller accepts and never answers: it emulates
    sim::StageRig rig(sim::StageModel::kTango);
    rig.Place(kStartX, kStartY);
    io::SetSerialDevicePath(kPort, rig.device->Path());
    const std::string ini = test::e2e::ConfigIni(folder);
    test::e2e::OrvellaOn(ini, peer);
    sim::ConfigureVideoOverTangoStage(ini, kPort);
    ASSERT_EQ(S_OK, com::RegisterServerLibrary(folder + "/PlugIns/Custom/QorActiveX.ocx"));
    CComPtr<IDispatch> control;
    ASSERT_EQ(S_OK, control.CoCreateInstance(u"QORACTIVEX.QorActiveXCtrl.1"));

    ASSERT_EQ(0,
              Int(control, "SetExtendedVideo", {Long(3), Long(2), Long(640), Long(480), Long(10), Long(10)}))
        << "no video size";
    std::vector<HostKernel*> kernels = HostKernel::LiveKernels();
    ASSERT_EQ(1u, kernels.size());
    HostKernel* k = kernels[0];
    const std::string runLog = folder + "/data/mosaic-run.log";
    k->SetRunLog(runLog);
    rig.stage->ClearCommands();
    std::vector<std::pair<double, double>> rests; // where the stage stood when a move came
    std::mutex restsMutex;
    rig.stage->onCommand = [&](const std::string& command) -> std::optional<std::string> {
        if (command.rfind("mor", 0) == 0 || command == "m") {
            std::lock_guard<std::mutex> lock(restsMutex);
            rests.emplace_back(rig.stage->Position(0), rig.stage->Position(1));
        }
        return std::nullopt;
    };
    ASSERT_EQ(0, Int(control, "Video", {Long(3)}));
    // Idle passes one by one: the video process hands one camera frame to the supporter per pass,
    // so the frame object holds, after the pass in which the mosaic changed, the frame that was
    // added as a tile. The emulated camera's pattern comes back after 256 frames: 100 ms a pass
    // keeps the run (about 100 passes) short of that, so the six tiles are different pictures.
    std::vector<std::vector<std::uint8_t>> frames;      // in the order the tiles were taken
    std::vector<std::uint8_t> before(3 * 380 * 571, 0); // the mosaic starts black
    for (int i = 0; i < 6000 && frames.size() < 6; ++i) {
        clock.Advance(100);
        std::int32_t more = 0;
        k->OnIdle(&more, nullptr, 0, nullptr);
        IQorDataMatrix* shownNow = FindMatrix(k, 3, 380, 571);
        if (!shownNow) continue;
        std::vector<std::uint8_t> now = Bytes(shownNow, 3 * 380, 571);
        if (now == before) continue;
        IQorDataMatrix* frame = FindMatrix(k, 3, 576, 768);
        ASSERT_NE(nullptr, frame);
        frames.push_back(Bytes(frame, 3 * 576, 768));
        before.swap(now);
    }
    ASSERT_EQ(6u, frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (std::size_t j = i + 1; j < frames.size(); ++j)
            EXPECT_NE(frames[i], frames[j]) << "tiles " << i << " and " << j << " from the same picture";
    std::int32_t mosaic = -1;
    for (int i = 0; i < 100 && mosaic <= 0; ++i) {
        clock.Advance(20);
        mosaic = Int(control, "Video", {Long(2)});
    }
    ASSERT_GT(mosaic, 0);
    // The data window shows it (activex_mosaic.png).
    IQorObject* area = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("Area", "QorActiveX", nullptr, &area, nullptr, nullptr));
    IQorObject** shown = nullptr;
    std::int32_t count = 0;
    static_cast<IQorArea*>(area)->GetDataList(&shown, &count);
    ASSERT_EQ(1, count);
    IQorObject* shownMosaic = shown[0];
    std::int32_t shownId = 0;
    k->GetObjectInfo(shownMosaic, &shownId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(mosaic, shownId);
    if (const std::string png = sim::TestOutputPath("activex_mosaic.png"); !png.empty()) {
        ui::Bitmap bmp(800, 560, 0xFFFFFF);
        auto dc = ui::DC::fromBitmap(bmp);
        Rect r{0, 0, 800, 560};
        static_cast<IQorArea*>(area)->Paint(dc.get(), &r, 0x400);
        dc->end();
        bmp.save(png);
    }

    EXPECT_EQ(0, Int(control, "Video", {Long(1)}));
    for (int i = 0; i < 50; ++i) {
        clock.Advance(20);
        std::int32_t more = 0;
        k->OnIdle(&more, nullptr, 0, nullptr);
    }

    // The stage: X, then Y of each tile's place (its column and row of a 3 x 2 grid around the
    // start), and back to the start; each move ended before the next began.
    std::vector<std::pair<double, double>> path;
    {
        std::lock_guard<std::mutex> lock(restsMutex);
        for (const auto& p : rests)
            if (path.empty() || std::fabs(path.back().first - p.first) > 1e-6 ||
                std::fabs(path.back().second - p.second) > 1e-6)
                path.push_back(p);
    }
    path.emplace_back(rig.stage->Position(0), rig.stage->Position(1));
    const double xs[3] = {kStartX - 758, kStartX + 2, kStartX + 762}, ys[2] = {kStartY - 282, kStartY + 285};
    const std::vector<std::pair<double, double>> expected = {
        {kStartX, kStartY}, {xs[0], kStartY}, {xs[0], ys[0]}, {xs[1], ys[0]}, {xs[2], ys[0]},
        {xs[0], ys[0]},     {xs[0], ys[1]},   {xs[1], ys[1]}, {xs[2], ys[1]}, {kStartX, kStartY}};
    ASSERT_EQ(expected.size(), path.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(expected[i].first, path[i].first, 1e-6) << i;
        EXPECT_NEAR(expected[i].second, path[i].second, 1e-6) << i;
    }

    // Each move is recorded as every other move is, once it arrived: a line per axis for each
    // tile's place and for the way back to the start.
    {
        std::ifstream in(runLog);
        std::vector<std::string> moves;
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find("\tHistory\tMove:"); at != std::string::npos)
                moves.push_back(line.substr(at + 9, line.find('\t', at + 9) - (at + 9)));
        ASSERT_EQ(14u, moves.size());
        for (std::size_t i = 0; i < moves.size(); ++i)
            EXPECT_EQ(moves[i].rfind(i % 2 == 0 ? "Move:X " : "Move:Y ", 0), 0u) << moves[i];
        EXPECT_EQ(moves[12], "Move:X 1000 \xC2\xB5m");
        EXPECT_EQ(moves[13], "Move:Y 2000 \xC2\xB5m");
    }

    // The mosaic, 3 planes of 380 x 571.
    IQorObject* o = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("DataMatrix", nullptr, &mosaic, &o, nullptr, nullptr));
    auto* m = static_cast<IQorDataMatrix*>(o);
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    m->GetDimensions(&dims, &sizes, nullptr, 0, nullptr);
    ASSERT_EQ(3, dims);
    EXPECT_EQ(380, sizes[1]);
    EXPECT_EQ(571, sizes[2]);

    // Saved as ".tif": an RGB picture of 380 rows whose bands hold the mosaic's planes (571 columns
    // and a black one that makes the row even); a script's file names stay in the data root.
    const std::string tif = folder + "/data/mosaic.tif";
    VARIANT saved;
    VariantInit(&saved);
    ASSERT_EQ(S_OK,
              com::InvokeByName(control, "Save", DISPATCH_METHOD, {Long(mosaic), Str(tif), Str("")}, &saved));
    EXPECT_EQ(0, saved.lVal);
    ASSERT_TRUE(fs::exists(tif));
    // numpy recomputes the mosaic from the six frames; the program's planes and the ".tif" read
    // by PIL (red, green, blue = planes 2, 1, 0) equal it value for value.
    std::vector<std::uint8_t> all;
    for (const auto& f : frames)
        all.insert(all.end(), f.begin(), f.end());
    ASSERT_TRUE(WriteBytes(folder + "/frames.raw", all));
    ASSERT_TRUE(WriteBytes(folder + "/mosaic.raw", Bytes(m, 3 * 380, 571)));
    const std::string out = sim::CommandOutput(std::string("/usr/bin/python3 ") + QOR_MOSAIC_NUMPY + " " +
                                               folder + "/frames.raw " + folder + "/mosaic.raw " + tif +
                                               " 3 2 768 576 640 480 10 10 2>&1");
    EXPECT_EQ("ratios 4 3 tiles 192 x 192 overlaps 2 3 mosaic 571 x 380\n"
              "frames 6 different 6\n"
              "mosaic differs at 0 values\n"
              "tif 572 x 380 RGB differs at 0 values, padding 0\n",
              out);
    control.Release();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qor::ui::UiApp app(argc, argv, "QorActiveXMosaic");
    return RUN_ALL_TESTS();
}
