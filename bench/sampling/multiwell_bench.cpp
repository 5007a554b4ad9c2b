// The plate view of a 1536-well plate (48 x 32) drawn into an offscreen image, against plain
// fills of the same cells (the aim: well under a 16 ms frame); 1536 well means of 1024 points
// against a plain summing loop. Counters "ratio_to_fills" and "ratio_to_sum": ours over the
// reference, best of five turns of each in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <memory>
#include <numeric>
#include <vector>

#include "../common/best_of_ratio.h"
#include "plate.h"
#include "plate_paint.h"
#include "view_math.h"

namespace {

using qor::multiwell::Plate;

QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "bench_sampling_multiwell";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

Plate& BigPlate() {
    static Plate plate = [] {
        Plate p;
        p.SetSize(48, 32);
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 48; ++c)
                p.SetWellValue(c, r, (c * 7 + r * 13) % 100);
        p.ChangeWell(5, 5, 2);
        return p;
    }();
    return plate;
}

void PaintView(Plate& plate, QImage& image, double lo, double hi) {
    QPainter p(&image);
    qor::multiwell::PaintPlateCells(
        p, image.width(), image.height(), plate, [&](int c, int r) { return plate.GetWellValue(c, r); }, lo,
        hi);
}

// The reference: the same cells filled with their colours, nothing else.
void FillCells(Plate& plate, QImage& image, double lo, double hi) {
    const auto g = qor::multiwell::ComputeCells(image.width(), image.height(), 13, 48, 32);
    QPainter p(&image);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 48; ++c) {
            const auto rgb = qor::multiwell::ValueColour(plate.GetWellValue(c, r), lo, hi);
            p.fillRect(g.labelWidth + c * g.cellWidth, g.labelHeight + r * g.cellHeight, g.cellWidth - 1,
                       g.cellHeight - 1, QColor(rgb.r, rgb.g, rgb.b));
        }
}

// The big plate (the application made first), a picture of the view's size and the plate's
// value range.
struct PlateScene {
    PlateScene() : plate((App(), BigPlate())) { plate.GetValueRange(lo, hi); }
    void Paint() { PaintView(plate, image, lo, hi); }
    void Fill() { FillCells(plate, image, lo, hi); }

    Plate& plate;
    QImage image{1200, 800, QImage::Format_RGB32};
    double lo = 0, hi = 0;
};

void PlateView(benchmark::State& state) {
    PlateScene scene;
    for (auto _ : state)
        scene.Paint();
    state.counters["ratio_to_fills"] = qor::bench::BestOfRatio([&] { scene.Paint(); }, [&] { scene.Fill(); });
}

void PlainCellFills(benchmark::State& state) {
    PlateScene scene;
    for (auto _ : state)
        scene.Fill();
}

std::vector<float> Blocks() {
    std::vector<float> v(1536u * 1024u);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i % 977);
    return v;
}

// The well means as the main window takes them (a double sum per block, then the division).
void Means(const std::vector<float>& data, Plate& plate) {
    for (int w = 0; w < 1536; ++w) {
        const float* block = data.data() + static_cast<std::size_t>(w) * 1024;
        double sum = 0;
        for (int i = 0; i < 1024; ++i)
            sum += block[i];
        plate.SetWellValue(w % 48, w / 48, sum / 1024);
    }
    benchmark::DoNotOptimize(plate.GetWellValue(0, 0));
}

void Sum(const std::vector<float>& data) {
    double total = std::accumulate(data.begin(), data.end(), 0.0);
    benchmark::DoNotOptimize(total);
}

void WellMeans(benchmark::State& state) {
    const std::vector<float> data = Blocks();
    Plate plate;
    plate.SetSize(48, 32);
    for (auto _ : state)
        Means(data, plate);
    state.counters["ratio_to_sum"] = qor::bench::BestOfRatio([&] { Means(data, plate); }, [&] { Sum(data); });
}

void PlainSum(benchmark::State& state) {
    const std::vector<float> data = Blocks();
    for (auto _ : state)
        Sum(data);
}

BENCHMARK(PlateView)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainCellFills)->Unit(benchmark::kMillisecond);
BENCHMARK(WellMeans)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainSum)->Unit(benchmark::kMicrosecond);

} // namespace
