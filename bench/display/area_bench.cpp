// One frame of an area (640 x 400, axes, pointer) showing a 2048-point spectrum or a
// 1000 x 1000 image, against a plain QPainter polyline / QImage blit of the same data (counters
// "ratio_to_polyline" and "ratio_to_blit": the area's frame over the reference's, in the same run).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/display_kernel.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/kernel/host_kernel.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::display;

namespace {

// Used for the area's bitmap and the reference images alike, so both sides draw into pictures of
// the same size.
constexpr int kW = 640, kH = 400;

// Adds object creation to the shared display kernel. Each call of Area or Data makes a new object,
// so the benchmarks do not draw each other's data.
struct Setup : bench::DisplayKernel<QGuiApplication> {
    Setup() : DisplayKernel("bench_display_area", "qor-display-bench") {}
    IQorArea* Area(const char* type) {
        IQorObject* o = nullptr;
        kernel->CreateObject((std::string("Area(Type=") + type + ")").c_str(), nullptr, &o, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
        return static_cast<IQorArea*>(o);
    }
    IQorDataMatrix* Data(std::vector<std::int32_t> sizes) {
        IQorObject* o = nullptr;
        kernel->CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* d = static_cast<IQorDataMatrix*>(o);
        // The number of sizes is the number of dimensions: {2048} makes one spectrum, {4, 5, 512}
        // twenty planes of 512 points.
        d->SetDimensions(std::int32_t(sizes.size()), sizes.data(), 8, -1);
        return d;
    }
};

// Built on the first call and shared from then on, so the cost of starting the application and the
// kernel falls outside the timed loops.
Setup& S() {
    static Setup s;
    return s;
}

// The timed loop: the area drawn as on the screen into one picture, pixel (x, y) kept.
void PaintLoop(benchmark::State& state, IQorArea* area, int x, int y) {
    // The bitmap and its drawing context are made once and reused, so the loop times the painting
    // alone.
    ui::Bitmap bmp(kW, kH);
    auto dc = ui::DC::fromBitmap(bmp);
    Rect r{0, 0, kW, kH};
    for (auto _ : state) {
        area->Paint(dc.get(), &r, AREA_PAINT_SCREEN);
        benchmark::DoNotOptimize(bmp.pixel(x, y));
    }
}

// The best of five turns of each, taken in turns: the area's frame over the reference's.
template <class Reference> double RatioToReference(IQorArea* area, Reference reference) {
    ui::Bitmap bmp(kW, kH);
    auto dc = ui::DC::fromBitmap(bmp);
    Rect r{0, 0, kW, kH};
    auto seconds = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // Starting far above any real time lets the first turn replace both values.
    double ours = 1e300, theirs = 1e300;
    // Alternating the two spreads a slow spell of the machine over both sides, and the minimum
    // discards turns that were interrupted.
    for (int i = 0; i < 5; ++i) {
        ours = std::min(ours, seconds([&] { area->Paint(dc.get(), &r, AREA_PAINT_SCREEN); }));
        theirs = std::min(theirs, seconds(reference));
    }
    // A reference too fast for the clock gives 0 instead of a division by zero.
    return theirs > 0 ? ours / theirs : 0;
}

// A peak on a base of 200 with a ripple of 0 to 49. At i = 700 the ripple is 25900 % 50 = 0, so
// the value there is 1700.
std::vector<float> SpectrumValues() {
    std::vector<float> v(2048);
    for (int i = 0; i < 2048; ++i)
        v[std::size_t(i)] = float(200 + 1500 * std::exp(-std::pow((i - 700) / 30.0, 2)) + (i * 37 % 50));
    return v;
}

// A slanted ramp that wraps at 4096, so values stay within 0 to 4095, the range Blit scales by.
// The last pixel, for instance, is 9990 % 4096 = 1798.
std::vector<float> ImageValues() {
    std::vector<float> v(1000 * 1000);
    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 1000; ++c)
            v[std::size_t(r) * 1000 + std::size_t(c)] = float((r * 3 + c * 7) % 4096);
    return v;
}

// Clears the image on each call, as the area's frame also has to cover what was drawn before.
void Polyline(const std::vector<float>& v, QImage& img) {
    img.fill(Qt::white);
    QPainter p(&img);
    QPolygonF poly;
    poly.reserve(2048);
    // Maps the points to x from 60 to 620 and values 200 to 1800 to y from 360 up to 20; the peak
    // of 1700 lands at 41.25.
    for (int i = 0; i < 2048; ++i)
        poly << QPointF(60 + i * 560.0 / 2047, 360 - (v[std::size_t(i)] - 200) * 340 / 1600);
    p.setPen(QPen(Qt::blue, 1));
    p.drawPolyline(poly);
    p.end();
    benchmark::DoNotOptimize(img.pixel(1, 1));
}

// The conversion of a million floats to grey levels is part of each call, so the reference starts
// from raw values just as the area does.
void Blit(const std::vector<float>& v, QImage& img) {
    QImage src(1000, 1000, QImage::Format_Indexed8);
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(i, i, i);
    src.setColorTable(table);
    for (int r = 0; r < 1000; ++r) {
        uchar* line = src.scanLine(r);
        // 4095 becomes 255 and 2048 becomes 127. The clamp comes before the cast because
        // converting a float outside the range of uchar is undefined.
        for (int c = 0; c < 1000; ++c)
            line[c] = uchar(std::clamp(v[std::size_t(r) * 1000 + std::size_t(c)] * 255 / 4095, 0.f, 255.f));
    }
    QPainter p(&img);
    // The target leaves 60 pixels at the left and 40 at the bottom free, and the image is scaled
    // down from 1000 x 1000 to fit.
    p.drawImage(QRect(60, 0, 580, 360), src);
    p.end();
    benchmark::DoNotOptimize(img.pixel(100, 100));
}

void BM_AreaSpectrum(benchmark::State& state) {
    IQorArea* area = S().Area("Spectrum");
    IQorDataMatrix* d = S().Data({2048});
    const auto v = SpectrumValues();
    d->SetBlock(0, v.data(), 2048, 0, 8);
    area->AddData(d, "DataMatrix");
    PaintLoop(state, area, 1, 1);
    QImage img(kW, kH, QImage::Format_RGB32);
    // Runs after the timed loop, on an area that has already been painted.
    state.counters["ratio_to_polyline"] = RatioToReference(area, [&] { Polyline(v, img); });
}
BENCHMARK(BM_AreaSpectrum)->Unit(benchmark::kMicrosecond);

// Projection: 16 of 20 planes of 512 points in a 4 x 4 grid, each tile with its own axes,
// against one 2048-point plot (BM_AreaSpectrum) in the same run.
void BM_AreaProjection(benchmark::State& state) {
    IQorArea* area = S().Area("SpIm");
    IQorDataMatrix* d = S().Data({4, 5, 512});
    const auto v = SpectrumValues();
    // Each plane is a window shifted by 64 points; the last covers 1216 to 1727, still inside the
    // 2048 values. The peak at 700 shows in planes 3 to 10 only.
    for (int b = 0; b < 20; ++b)
        d->SetBlock(b, v.data() + b * 64, 512, 0, 8);
    area->AddData(d, "DataMatrix");
    std::uint32_t* mode = nullptr;
    // The call yields a pointer to the area's mode, which is written through; this must happen
    // before PaintLoop, or the projection would not be what is timed.
    area->GetAreaState(&mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    *mode = DISPLAY_PROJECTION;
    PaintLoop(state, area, 1, 1);
}
BENCHMARK(BM_AreaProjection)->Unit(benchmark::kMicrosecond);

void BM_QPainterPolyline(benchmark::State& state) {
    S();
    const auto v = SpectrumValues();
    QImage img(kW, kH, QImage::Format_RGB32);
    for (auto _ : state)
        Polyline(v, img);
}
BENCHMARK(BM_QPainterPolyline)->Unit(benchmark::kMicrosecond);

void BM_AreaImage(benchmark::State& state) {
    IQorArea* area = S().Area("Image");
    IQorDataMatrix* d = S().Data({1000, 1000});
    const auto v = ImageValues();
    // The matrix is filled one row per block, so the block number is the row.
    for (int r = 0; r < 1000; ++r)
        d->SetBlock(r, v.data() + std::size_t(r) * 1000, 1000, 0, 8);
    area->AddData(d, "DataMatrix");
    // Pixel (100, 100) is also the one Blit reads, and it lies inside its target rectangle.
    PaintLoop(state, area, 100, 100);
    QImage img(kW, kH, QImage::Format_RGB32);
    state.counters["ratio_to_blit"] = RatioToReference(area, [&] { Blit(v, img); });
}
BENCHMARK(BM_AreaImage)->Unit(benchmark::kMicrosecond);

// The reference on its own, in absolute time; S() is called first so it runs in the same set-up as
// the area.
void BM_QImageBlit(benchmark::State& state) {
    S();
    const auto v = ImageValues();
    QImage img(kW, kH, QImage::Format_RGB32);
    for (auto _ : state)
        Blit(v, img);
}
BENCHMARK(BM_QImageBlit)->Unit(benchmark::kMicrosecond);

} // namespace
