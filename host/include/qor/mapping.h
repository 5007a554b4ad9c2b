#pragma once
// The point list of one well that a mapper ("MWMapper." + name) builds and the multi-well run
// walks, and the argument words of an output's ("MWOutput." + name) Export.
//
// IQorMapper::CreatePoints(MapPointList** list): a new list (new MapPointList) that the caller
// owns and deletes. IQorMapper::SetWell(double* size or null: width, height, depth; shape 0
// rectangle, 1 circle).
//
// IQorOutput::Export(kind, IQorObject* data, const char* plateId, const char* wellName, column,
// row, repeat count of the well, run-wide point counter, const MapPointList* points or null);
// kind 1 spectra, 2 spectral maps, 3 video images.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct MapAxis {
    std::string name;           // "X", "Y", "Z": offsets in micrometres; any other name moves nothing
    std::int32_t position = 0;  // the index the run is at (the export names files by it)
    std::vector<double> values; // offsets (or values of another quantity)
};

struct MapPointList {
    enum Mode : std::int32_t { kGrid = 0, kList = 1 };
    static constexpr std::size_t kMaxAxes = 100;

    std::int32_t mode = kGrid; // grid: every combination, last axis fastest; list: point k = value k
    std::vector<MapAxis> axes;

    // Grid: the product of the axis lengths (1 without axes); list: the first axis' length.
    std::int64_t PointCount() const {
        if (axes.empty()) return 1;
        if (mode == kList) return static_cast<std::int64_t>(axes.front().values.size());
        std::int64_t n = 1;
        for (const MapAxis& a : axes) {
            n *= static_cast<std::int64_t>(a.values.size());
            if (n == 0) break;
        }
        return n;
    }
};

} // namespace qor
