// Small data sets shared by the format tests.
#pragma once

#include <cmath>

#include "qor/filters/dataset.h"

namespace qor::filters::test {

// Builds small computed DataSets (a spectrum, float and byte images, a spectral map) whose exact
// numbers the format tests rely on. Each has one axis per dimension, in the order of sizes, plus
// one last axis, and fills either values or bytes. The results depend on nothing but the
// arguments.
inline DataSet Spectrum(int n, bool irregular) {
    DataSet d;
    d.instance = "Spectrum";
    d.title = "Raman spectrum";
    d.sizes = {n};
    d.type = 8;
    d.axes.resize(2);
    d.axes[0] = {"Wavelength", "Spectr", "nm", true, 100, 100 + 3.0 * (n - 1), {}};
    // The 0.002 ripple keeps the axis from being rebuilt from its two ends, so its values must be
    // stored. first and last then have to follow the real values, which needs n of at least 1.
    if (irregular) {
        for (int i = 0; i < n; ++i)
            d.axes[0].values.push_back(500 + 0.1 * i + 0.002 * std::sin(i * 0.3));
        d.axes[0].first = d.axes[0].values.front();
        d.axes[0].last = d.axes[0].values.back();
    }
    d.axes[1] = {"Intensity", "Intens", "Cnt", false, 0, 0, {}};
    for (int i = 0; i < n; ++i)
        d.values.push_back(static_cast<float>(
            200 + 5000 * std::exp(-std::pow((i - n / 2.0) / (n / 20.0 + 1), 2)) + i * 0.5));
    d.acq.push_back({"Laser", "632.8", true, 632.8, "nm"});
    d.acq.push_back({"Filter", "D1", false, 0, ""});
    d.param.push_back({"Operator", "J\xC3\xBCrgen", false, 0, ""});
    return d;
}

inline DataSet FloatImage(int h, int w) {
    DataSet d;
    d.instance = "SpIm";
    d.title = "float image";
    d.sizes = {h, w};
    d.axes.resize(3);
    // One unit per pixel, centred on 0: h = 40 runs from -20 to 19.
    d.axes[0] = {"Y (\xC2\xB5m)", "Y", "\xC2\xB5m", true, -h / 2.0, -h / 2.0 + h - 1, {}};
    d.axes[1] = {"X (\xC2\xB5m)", "X", "\xC2\xB5m", true, -w / 2.0, -w / 2.0 + w - 1, {}};
    d.axes[2] = {"", "Intens", "Cnt", false, 0, 0, {}};
    for (int i = 0; i < h * w; ++i)
        d.values.push_back(static_cast<float>(10 + (i % 17) * 0.5));
    return d;
}

// planes 0: a 2-D (h, w) byte image; else (planes, h, w)
inline DataSet ByteImage(int planes, int h, int w) {
    DataSet d;
    d.instance = "Image";
    d.title = "byte image";
    d.type = 1;
    if (planes > 0) d.sizes.push_back(planes);
    d.sizes.push_back(h);
    d.sizes.push_back(w);
    d.axes.resize(d.sizes.size() + 1);
    // Index of the Y axis: 0 for a 2-D image, 1 when the plane axis comes first.
    const std::size_t s = planes > 0 ? 1 : 0;
    if (planes > 0) d.axes[0].name = "Color";
    d.axes[s] = {"", "Y", "\xC2\xB5m", true, 0, h - 1.0, {}};
    d.axes[s + 1] = {"", "X", "\xC2\xB5m", true, 0, w - 1.0, {}};
    // 13 shares no factor with 256, so 256 successive elements are all different and a shifted row
    // shows up.
    for (std::size_t i = 0; i < d.Count(); ++i)
        d.bytes.push_back(static_cast<std::uint8_t>((i * 13 + 7) % 256));
    return d;
}

inline DataSet Map(int ny, int nx, int ns) {
    DataSet d;
    d.instance = "SpIm";
    d.title = "map";
    d.sizes = {ny, nx, ns};
    d.axes.resize(4);
    // Pixels are 10 units apart, so ny = 5 ends at 40.
    d.axes[0] = {"", "Y", "\xC2\xB5m", true, 0, 10.0 * (ny - 1), {}};
    d.axes[1] = {"", "X", "\xC2\xB5m", true, 0, 10.0 * (nx - 1), {}};
    d.axes[2] = {"Raman shift", "Spectr", "1/cm", true, 100, 100.0 + ns - 1, {}};
    d.axes[3] = {"", "Intens", "Cnt", false, 0, 0, {}};
    for (std::size_t i = 0; i < d.Count(); ++i)
        d.values.push_back(static_cast<float>(100 + 50 * std::sin(i * 0.01) + (i % 7)));
    d.acq.push_back({"Exposition", "10", true, 10, "sec"});
    d.param.push_back({"Sample", "silicon", false, 0, ""});
    return d;
}

} // namespace qor::filters::test
