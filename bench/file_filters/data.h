// Data of the file filter benchmarks: smooth spectra quantised to 16 bits, noise, byte images.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qor/filters/lzh.h"

namespace bench_data {

// n spectra of 1024 points: a baseline, two bands and a little noise, as the native writer
// quantises them (16 bits, low byte first).
inline std::vector<std::uint8_t> SmoothSpectra(int spectra) {
    std::mt19937 g(1);
    std::normal_distribution<double> noise(0, 3);
    std::vector<float> v;
    v.reserve(static_cast<std::size_t>(spectra) * 1024);
    for (int s = 0; s < spectra; ++s)
        for (int i = 0; i < 1024; ++i)
            v.push_back(static_cast<float>(500 + 0.2 * i +
                                           3000 * std::exp(-std::pow((i - 400 - s % 7) / 12.0, 2)) +
                                           1200 * std::exp(-std::pow((i - 700) / 30.0, 2)) + noise(g)));
    float mn = v[0], mx = v[0];
    for (float f : v) {
        mn = std::min(mn, f);
        mx = std::max(mx, f);
    }
    const double scale = qor::filters::LzhEncodeScale(mn, mx);
    std::vector<std::uint8_t> raw(v.size() * 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto q = static_cast<std::uint16_t>(std::trunc((v[i] - mn) * scale + 0.49));
        raw[2 * i] = static_cast<std::uint8_t>(q);
        raw[2 * i + 1] = static_cast<std::uint8_t>(q >> 8);
    }
    return raw;
}

inline std::vector<std::uint8_t> Noise(std::size_t n) {
    std::mt19937 g(2);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(g());
    return v;
}

// a camera-like grey picture, difference coded as the byte class writes it
inline std::vector<std::uint8_t> ByteImage(int w, int h) {
    std::mt19937 g(3);
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h);
    std::uint8_t prev = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double s =
                128 + 60 * std::sin(x * 0.02) * std::cos(y * 0.03) + 40 * ((x / 64 + y / 64) % 2) + (g() % 5);
            const auto b = static_cast<std::uint8_t>(std::clamp(s, 0.0, 255.0));
            v[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(b - prev);
            prev = b;
        }
    return v;
}

} // namespace bench_data
