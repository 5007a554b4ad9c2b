// The CCD setup dialog's image chart: one redraw of a 1024 x 256 result (decimated to the grid's
// 256 x 256 cells and painted into a 640 x 400 picture), against the display module's image painter
// drawing the same data in an "Image" area of the same size in the same run (the area keeps its
// off-screen picture between paints, so its figure is that of a repaint of unchanged data).
// Counter "ratio_to_image_painter": the chart's redraw over the area's paint, best of five turns
// of each in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/best_of_ratio.h"
#include "../common/display_kernel.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/kernel/host_kernel.h"
#include "qor/ui/dc.h"

#include "zqccd/ccd_charts.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::display;

namespace {

constexpr int kW = 640, kH = 400, kColumns = 1024, kRows = 256;

struct Setup : bench::DisplayKernel<QApplication> {
    Setup() : DisplayKernel("bench_ccd_chart", "qor-ccd-chart-bench") {}
};

Setup& S() {
    static Setup s;
    return s;
}

std::vector<float> Frame() {
    std::vector<float> v(std::size_t(kColumns) * kRows);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            v[std::size_t(r) * kColumns + std::size_t(c)] = float((r * 3 + c * 7) % 4096);
    return v;
}

// One redraw of the setup dialog's chart.
struct ChartRedraw {
    ChartRedraw() {
        const std::vector<float> frame = Frame();
        values.assign(frame.begin(), frame.end());
    }
    void operator()() {
        chart.SetBatch(true);
        chart.SetGrid(1, 1, kColumns, kRows);
        chart.SetScales(400, 100);
        chart.SetValues(values);
        chart.SetBatch(false);
        QPainter p(&img);
        chart.Render(p, QRect(0, 0, kW, kH));
        p.end();
        benchmark::DoNotOptimize(img.pixel(kW / 2, kH / 2));
    }
    std::vector<double> values;
    zqccd::GridChart chart;
    QImage img{kW, kH, QImage::Format_RGB32};
};

// One paint of the same data in an "Image" area.
struct ImageAreaPaint {
    ImageAreaPaint() {
        IQorObject* o = nullptr;
        S().kernel->CreateObject("Area(Type=Image)", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
        area = static_cast<IQorArea*>(o);
        IQorObject* m = nullptr;
        S().kernel->CreateObject("DataMatrix", nullptr, &m, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* d = static_cast<IQorDataMatrix*>(m);
        std::int32_t sizes[2] = {kRows, kColumns};
        d->SetDimensions(2, sizes, 8, -1);
        const std::vector<float> frame = Frame();
        for (int r = 0; r < kRows; ++r)
            d->SetBlock(r, frame.data() + std::size_t(r) * kColumns, kColumns, 0, 8);
        area->AddData(d, "DataMatrix");
    }
    void operator()() {
        area->Paint(dc.get(), &r, AREA_PAINT_SCREEN);
        benchmark::DoNotOptimize(bmp.pixel(kW / 2, kH / 2));
    }
    IQorArea* area = nullptr;
    ui::Bitmap bmp{kW, kH};
    std::unique_ptr<ui::DC> dc = ui::DC::fromBitmap(bmp);
    Rect r{0, 0, kW, kH};
};

void BM_CcdImageChartRedraw(benchmark::State& state) {
    S();
    ChartRedraw redraw;
    redraw.chart.resize(kW, kH);
    for (auto _ : state)
        redraw();
    ImageAreaPaint paint;
    state.counters["ratio_to_image_painter"] = qor::bench::BestOfRatio(redraw, paint);
}
BENCHMARK(BM_CcdImageChartRedraw)->Unit(benchmark::kMillisecond);

void BM_DisplayImagePainter(benchmark::State& state) {
    ImageAreaPaint paint;
    for (auto _ : state)
        paint();
}
BENCHMARK(BM_DisplayImagePainter)->Unit(benchmark::kMillisecond);

} // namespace
