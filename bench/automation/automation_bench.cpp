// Data answers of the automation control, called by name as a script calls them. Counters:
// "vs_memcpy" = time of the control's one-block answer (1M floats, VT_R4) over a memcpy into a
// new array of the same size (aim: near 1); "vs_loop" = time of the several-block answer
// (100 x 100 x 1024 values, VT_VARIANT of VT_R4) over a loop that reads the same blocks and
// fills the same VARIANTs. "vs_rebuild" of MapGrowth = time of 2 500 progressive Map calls (a
// 50 x 50 grid filled point by point, the value map rebuilt on each) over the straightforward
// way: the point list copied whole on every call and each cell found by a scan of the points;
// "vs_copy" of ProfileGrowth = time of 1 000 Profile adds in random value order over copying
// the whole profile into a new one, sorted, on every add. "same" is 1 when both ways end with
// the same map or profile order.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "activex_host.h"
#include "best_of_ratio.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/kernel/host_kernel.h"
#include "qor/sim/variant_args.h"

namespace {

using namespace qor;

// The best of `rounds` turns of a over the best of as many of b.
template <class A, class B> double Ratio(A&& a, B&& b, int rounds) {
    return bench::BestOfRatio(a, b, 1, rounds);
}

// The two matrices are kept as kernel ids, because the control takes an id where C++ code would
// use a pointer. `control` and `kernel` come from the base, so they must be ready before the
// constructor body calls Make.
struct Setup : bench::ActiveXHost {
    std::int32_t spectrum = 0, map = 0;

    Setup() : ActiveXHost("qor-bench-activex", QOR_BENCH_BIN_DIR) {
        spectrum = Make({1 << 20});
        map = Make({100, 100, 1024});
    }
    // The last size is the length of a block and the product of the others is the number of
    // blocks: {100, 100, 1024} gives 10 000 blocks of 1024 values, while a single size leaves the
    // product at 1 and gives one block.
    std::int32_t Make(std::vector<std::int32_t> sizes) {
        IQorObject* o = nullptr;
        std::int32_t id = 0;
        kernel->CreateObject("DataMatrix", nullptr, &o, nullptr, &id, nullptr, nullptr, nullptr);
        auto* m = static_cast<IQorDataMatrix*>(o);
        m->SetDimensions(static_cast<std::int32_t>(sizes.size()), sizes.data(), ELEM_FLOAT, -1);
        std::vector<float> v(static_cast<std::size_t>(sizes.back()));
        std::int64_t blocks = 1;
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
            blocks *= sizes[i];
        for (std::int64_t b = 0; b < blocks; ++b) {
            // Element i of block b is b + 0.25 * i, so element 4 of block 2 is 3.0.
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<float>(b) + 0.25f * static_cast<float>(i);
            m->SetBlock(b, v.data(), static_cast<std::int32_t>(v.size()), 0, ELEM_FLOAT);
        }
        return id;
    }
    // The pointer is looked up again on each call and handed on unchecked, so `id` has to name a
    // living data matrix.
    IQorDataMatrix* Data(std::int32_t id) {
        IQorObject* o = nullptr;
        kernel->LookupObject("DataMatrix", nullptr, &id, &o, nullptr, nullptr);
        return static_cast<IQorDataMatrix*>(o);
    }
    // Asks the control for the whole content of matrix `id` as an array of `vtype` and throws the
    // answer away, so a timed call covers building the array as well as releasing it.
    void Answer(std::int32_t id, std::int32_t vtype) {
        VARIANT a[4];
        for (VARIANT& x : a)
            VariantInit(&x);
        a[0].vt = VT_I4, a[0].lVal = id;
        a[1].vt = VT_BSTR, a[1].bstrVal = com::AllocBstr("Data");
        a[2].vt = VT_R8, a[2].dblVal = 0;
        a[3].vt = VT_I4, a[3].lVal = vtype;
        VARIANT r;
        VariantInit(&r);
        com::InvokeByName(control, "GetValueSimple", DISPATCH_METHOD, {a[0], a[1], a[2], a[3]}, &r);
        benchmark::DoNotOptimize(r.parray);
        // Of the four arguments just the string owns memory; the others are plain numbers and need
        // no clearing.
        VariantClear(&a[1]);
        VariantClear(&r);
    }
};

// A function static, built on the first call and shared by the benchmarks, so the large matrices
// are filled once and the set-up stays out of the timed loops.
Setup& S() {
    static Setup setup;
    return setup;
}

void OneBlock(benchmark::State& st) {
    Setup& s = S();
    const void* p = nullptr;
    std::int32_t n = 0;
    // The block pointer is fetched once, outside the timing, and the reference copies from it on
    // every turn. The matrix must therefore stay unchanged while this function runs.
    s.Data(s.spectrum)->GetBlock(0, &p, &n, ELEM_FLOAT);
    auto reference = [&] {
        // The array is created and destroyed on each turn because the control's answer pays for
        // both too; a reused array would make the reference look faster than a fair copy.
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
        void* out = nullptr;
        SafeArrayAccessData(sa, &out);
        std::memcpy(out, p, static_cast<std::size_t>(n) * sizeof(float));
        SafeArrayUnaccessData(sa);
        benchmark::DoNotOptimize(out);
        SafeArrayDestroy(sa);
    };
    for (auto _ : st)
        s.Answer(s.spectrum, VT_R4);
    st.SetBytesProcessed(st.iterations() * n * static_cast<std::int64_t>(sizeof(float)));
    st.counters["vs_memcpy"] = Ratio([&] { s.Answer(s.spectrum, VT_R4); }, reference, 7);
}

void SeveralBlocks(benchmark::State& st) {
    Setup& s = S();
    auto reference = [&] {
        // This must equal the number of values in `map`, 10 240 000, since the loop below writes
        // out[r] without a bound of its own.
        const std::size_t total = 100 * 100 * 1024;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(total));
        VARIANT* out = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
        std::size_t r = 0;
        const void* p = nullptr;
        std::int32_t n = 0;
        // No block count is given here: the loop runs until GetBlock fails for an index past the
        // last block. The matrix is also looked up anew for every block.
        for (std::int64_t b = 0; Succeeded(s.Data(s.map)->GetBlock(b, &p, &n, ELEM_FLOAT)); ++b)
            for (std::int32_t i = 0; i < n; ++i, ++r)
                out[r].vt = VT_R4, out[r].fltVal = static_cast<const float*>(p)[i];
        SafeArrayUnaccessData(sa);
        benchmark::DoNotOptimize(out);
        SafeArrayDestroy(sa);
    };
    for (auto _ : st)
        s.Answer(s.map, VT_R8);
    st.SetItemsProcessed(st.iterations() * 100 * 100 * 1024);
    st.counters["vs_loop"] = Ratio([&] { s.Answer(s.map, VT_R8); }, reference, 3);
}

using sim::Dbl;
using sim::Long;
using sim::Str;
// A one-dimensional array of VARIANTs (consumed).
VARIANT Array(std::vector<VARIANT> items) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    VARIANT* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    // The VARIANTs are copied flat, so strings inside them now belong to the array and are freed
    // with it. The caller must not clear the items as well.
    for (std::size_t i = 0; i < items.size(); ++i)
        d[i] = items[i];
    SafeArrayUnaccessData(sa);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT, v.parray = sa;
    return v;
}
// Returns the VT_I4 answer, or -12345 as a marker when the result has another type, including a
// result that stayed empty. The arguments are used up by the call, so pass freshly made ones.
std::int32_t Call(IDispatch* d, const char* name, std::initializer_list<VARIANT> args) {
    VARIANT r;
    VariantInit(&r);
    com::InvokeByName(d, name, DISPATCH_METHOD, args, &r);
    const std::int32_t v = r.vt == VT_I4 ? r.lVal : -12345;
    VariantClear(&r);
    // List elements are const, hence the copy; clearing it frees the string or array that the
    // original points to. VariantClear does not free what a VT_BYREF argument refers to, so the
    // `list` and `map` of MapGrowth survive each call.
    for (VARIANT a : args)
        VariantClear(&a);
    return v;
}
// Copies the block out, so the result stays valid when the matrix changes later. A failed read
// gives an empty vector, which never equals a reference block of kLength values and so turns
// "same" to 0.
std::vector<float> Block(Setup& s, std::int32_t id, std::int64_t b) {
    const void* p = nullptr;
    std::int32_t n = 0;
    if (Failed(s.Data(id)->GetBlock(b, &p, &n, ELEM_FLOAT)) || !p) return {};
    return {static_cast<const float*>(p), static_cast<const float*>(p) + n};
}

constexpr int kGrid = 50, kMapCalls = kGrid * kGrid, kProfileAdds = 1000, kLength = 64;

// Four spectra of kLength values that differ.
std::vector<std::int32_t> Spectra(Setup& s) {
    std::vector<std::int32_t> ids;
    // Spectrum i holds 100 * i to 100 * i + 63, for example 200 to 263 for i = 2. The ranges do
    // not overlap, so a block that lands in the wrong cell is noticed whenever its spectrum
    // differs.
    for (int i = 0; i < 4; ++i) {
        const std::int32_t id = s.Make({kLength});
        std::vector<float> v(kLength);
        for (int j = 0; j < kLength; ++j)
            v[static_cast<std::size_t>(j)] = static_cast<float>(100 * i + j);
        s.Data(id)->SetBlock(0, v.data(), kLength, 0, ELEM_FLOAT);
        ids.push_back(id);
    }
    return ids;
}

void MapGrowth(benchmark::State& st) {
    Setup& s = S();
    const std::vector<std::int32_t> spectra = Spectra(s);
    std::int32_t mapId = 0;
    auto control = [&] {
        VARIANT list, map;
        VariantInit(&list), VariantInit(&map);
        for (int i = 0; i < kMapCalls; ++i) {
            VARIANT l, m;
            VariantInit(&l), VariantInit(&m);
            // Both arguments refer to the VARIANTs outside the loop, so what the control stores
            // there in one call is what it receives in the next. The first argument is 0 on the
            // first call and 1 on the later ones.
            l.vt = m.vt = VT_BYREF | VT_VARIANT, l.pvarVal = &list, m.pvarVal = &map;
            Call(s.control, "Map",
                 {Long(i == 0 ? 0 : 1), l, m, Long(spectra[static_cast<std::size_t>(i % 4)]),
                  Array({Dbl(i % kGrid), Dbl(i / kGrid)}), Array({Str("X"), Str("Y")}),
                  Array({Str("um"), Str("um")}), Array({Dbl(0), Dbl(1)}), VARIANT{}, VARIANT{}});
        }
        // Any answer other than a VT_I4 id becomes 0, which makes "same" 0 at the end.
        mapId = map.vt == VT_I4 ? map.lVal : 0;
    };
    std::vector<std::vector<float>> reference;
    auto rebuild = [&] {
        std::vector<std::pair<double, double>> points;
        std::vector<std::vector<float>> blocks;
        for (int i = 0; i < kMapCalls; ++i) {
            // The list copied whole with the new point, then every cell scanned for its first point.
            std::vector<std::pair<double, double>> newPoints = points;
            std::vector<std::vector<float>> newBlocks = blocks;
            newPoints.emplace_back(i % kGrid, i / kGrid);
            newBlocks.push_back(Block(s, spectra[static_cast<std::size_t>(i % 4)], 0));
            points.swap(newPoints), blocks.swap(newBlocks);
            std::vector<double> xs, ys;
            for (const auto& p : points)
                xs.push_back(p.first), ys.push_back(p.second);
            // Sorting and removing duplicates gives the axis values of the map. Exact comparison
            // works because the coordinates are small whole numbers.
            std::sort(xs.begin(), xs.end()), xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
            std::sort(ys.begin(), ys.end()), ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
            // Cells without a point keep kLength zeros. After 60 points there are 50 x values and
            // 2 y values, so 100 cells, of which 40 are still zero.
            std::vector<std::vector<float>> map(xs.size() * ys.size(), std::vector<float>(kLength, 0.0f));
            for (std::size_t ix = 0; ix < xs.size(); ++ix)
                for (std::size_t iy = 0; iy < ys.size(); ++iy)
                    for (std::size_t p = 0; p < points.size(); ++p)
                        if (points[p].first == xs[ix] && points[p].second == ys[iy]) {
                            // y runs fastest: in the full grid, x = 37 and y = 2 give block 37 *
                            // 50 + 2 = 1852. The comparison below relies on the control's map
                            // using the same order.
                            map[ix * ys.size() + iy] = blocks[p];
                            break;
                        }
            reference.swap(map);
        }
    };
    for (auto _ : st)
        control();
    bool same = mapId > 0;
    // This has to come before the comparison: it fills `reference`, which is empty until then and
    // would let the loop below pass without comparing anything. It also runs `control` again, so
    // `mapId` then names the newest map.
    const double ratio = Ratio(control, rebuild, 1);
    for (std::size_t b = 0; same && b < reference.size(); ++b)
        same = Block(s, mapId, static_cast<std::int64_t>(b)) == reference[b];
    st.counters["vs_rebuild"] = ratio;
    st.counters["same"] = same ? 1 : 0;
}

void ProfileGrowth(benchmark::State& st) {
    Setup& s = S();
    const std::vector<std::int32_t> spectra = Spectra(s);
    // 7919 and 1000 share no factor, so i = 0 to 999 gives each value from 0 to 999 once, in
    // scattered order: 0, 919, 838, 757 and so on. No two adds compete for the same place.
    auto value = [](int i) { return static_cast<double>((i * 7919) % 1000); };
    std::int32_t profile = 0;
    auto control = [&] {
        // The first call passes 0 and returns the id of the profile; the following calls pass 1
        // with that id and add one point each.
        profile = Call(s.control, "Profile",
                       {Long(0), Long(0), Long(spectra[0]), Dbl(value(0)), Str("K"), Str("T")});
        for (int i = 1; i < kProfileAdds; ++i)
            Call(s.control, "Profile",
                 {Long(1), Long(profile), Long(spectra[static_cast<std::size_t>(i % 4)]), Dbl(value(i)),
                  Str(""), Str("")});
    };
    std::vector<float> referenceValues;
    std::vector<std::vector<float>> referenceBlocks;
    auto copy = [&] {
        std::vector<float> values{static_cast<float>(value(0))};
        std::vector<std::vector<float>> blocks{Block(s, spectra[0], 0)};
        for (int i = 1; i < kProfileAdds; ++i) {
            // A new profile one longer, every point copied in value order.
            const float v = static_cast<float>(value(i));
            const std::size_t at =
                static_cast<std::size_t>(std::upper_bound(values.begin(), values.end(), v) - values.begin());
            std::vector<float> newValues;
            std::vector<std::vector<float>> newBlocks;
            // Runs one step past the old end, so a value above all others is still inserted. With
            // 0 and 919 present, 838 gets `at` = 1 and the new order is 0, 838, 919.
            for (std::size_t j = 0; j <= values.size(); ++j) {
                if (j == at) {
                    newValues.push_back(v);
                    newBlocks.push_back(Block(s, spectra[static_cast<std::size_t>(i % 4)], 0));
                }
                if (j < values.size()) newValues.push_back(values[j]), newBlocks.push_back(blocks[j]);
            }
            values.swap(newValues), blocks.swap(newBlocks);
        }
        referenceValues.swap(values), referenceBlocks.swap(blocks);
    };
    for (auto _ : st)
        control();
    const double ratio = Ratio(control, copy, 1);
    const void* axis = nullptr;
    std::int32_t n = 0;
    // The axis is compared exactly, which whole numbers up to 999 allow in a float. The checks
    // stop at the first failure, so `axis` is not read unless GetAxis succeeded and the lengths
    // agree.
    bool same = profile > 0 &&
                Succeeded(s.Data(profile)->GetAxis(0, &axis, &n, nullptr, nullptr, nullptr, 0, ELEM_FLOAT)) &&
                axis && n == static_cast<std::int32_t>(referenceValues.size()) &&
                std::equal(referenceValues.begin(), referenceValues.end(), static_cast<const float*>(axis));
    for (std::size_t b = 0; same && b < referenceBlocks.size(); ++b)
        same = Block(s, profile, static_cast<std::int64_t>(b)) == referenceBlocks[b];
    st.counters["vs_copy"] = ratio;
    st.counters["same"] = same ? 1 : 0;
}

BENCHMARK(OneBlock)->Unit(benchmark::kMillisecond);
// One iteration is already 2 500 calls on a growing map, and Ratio runs both ways again after it.
BENCHMARK(MapGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ProfileGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SeveralBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
