// "Projector.PL": the six PL values of every spectrum of a map, the histogram of the active PL
// map, and the map values under the pointer.
#include <algorithm>
#include <cmath>

#include "dialogs.h"
#include "objects.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"

namespace qor::pl {

namespace {

// Not owned. The last Init wins, and the destructor clears it.
PLProjector* g_current = nullptr;

struct Projection {
    const char* name;
    std::int32_t colour;
};
// The order is that of the Project results and of the histogram arrays. The names double as map
// titles: BuildHistogram recognises the active map by comparing its title with them.
constexpr Projection kProjection[kProjections] = {{"Intensity", 0x0000FF},  {"Wavelength", 0x00FF00},
                                                  {"Width", 0xFF0000},      {"Area", 0xFFFF00},
                                                  {"DominantWL", 0xFF00FF}, {"ExcPriority", 0x00FFFF}};

// Reads the object's change counter from its info block; 0 stands for an object that is null or
// gives no info.
std::uint32_t Revision(IQorObject* o) {
    InfoBlock* info = nullptr;
    if (!o || Failed(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) || !info) return 0;
    return static_cast<std::uint32_t>(info->words[0]);
}

// Exact comparison of floats is right here, because the stored side is a plain copy of the fields
// and not a recalculated value.
bool SameSettings(const HistogramSettings& a, const HistogramSettings& b) {
    return a.step == b.step && a.lims[0] == b.lims[0] && a.lims[1] == b.lims[1] && a.autoRange == b.autoRange;
}

} // namespace

PLProjector* CurrentProjector() {
    return g_current;
}

PLProjector::PLProjector() = default;

PLProjector::~PLProjector() {
    // A newer projector may have taken the place since; its pointer must survive the end of this
    // one.
    if (g_current == this) g_current = nullptr;
    ForgetDialog();
}

HResult PLProjector::Init() {
    IHostKernel* k = K();
    k->RegisterParam(this, "Active", &active, PARAM_UINT32, 1);
    for (int i = 0; i < kProjections; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        // For i = 2 the three calls bind "Hist[2]Step", "Hist[2]Lims" (low, then high) and
        // "Hist[2]Auto" to slot 2 of the arrays.
        k->RegisterParam(this, os::Format("Hist[%i]Step", i).c_str(), &histStep[ii], PARAM_FLOAT, 1);
        k->RegisterParam(this, os::Format("Hist[%i]Lims", i).c_str(), histLims[ii].data(), PARAM_FLOAT, 2);
        k->RegisterParam(this, os::Format("Hist[%i]Auto", i).c_str(), &histAuto[ii], PARAM_UINT32, 1);
    }
    k->RegisterParam(this, "PreFilter", &settings.preFilter, PARAM_UINT32, 1);
    k->RegisterParam(this, "UseThreshold", &settings.useThreshold, PARAM_UINT32, 1);
    k->RegisterParam(this, "Threshold", &settings.threshold, PARAM_FLOAT, 1);
    k->RegisterParam(this, "AreaLimits", areaLimits, PARAM_FLOAT, 2);
    k->RegisterParam(this, "AutoSave", &autoSave, PARAM_UINT32, 1);
    k->RegisterParam(this, "AutoSaveFolder", &autoSaveFolder, PARAM_STRING, 1);
    k->RegisterParam(this, "ExportFolder", &exportFolder, PARAM_STRING, 1);
    k->RegisterParam(this, "ExportFolderFitting", &exportFolderFitting, PARAM_STRING, 1);
    k->RegisterParam(this, "Smooth", &smooth, PARAM_UINT32, 1);
    k->RegisterParam(this, "SpLimits", spLimits, PARAM_DOUBLE | PARAM_SHARED, 6);
    g_current = this;
    return kOk;
}

// Returns a copy, so changes have to be written back to the arrays. An index out of range is moved
// to the nearest end: -1 reads slot 0, 9 reads slot 5.
HistogramSettings PLProjector::Hist(int i) const {
    const auto ii = static_cast<std::size_t>(std::clamp(i, 0, kProjections - 1));
    HistogramSettings h;
    h.step = histStep[ii];
    h.lims[0] = histLims[ii][0];
    h.lims[1] = histLims[ii][1];
    h.autoRange = histAuto[ii];
    return h;
}

HResult PLProjector::GetProjection(std::int32_t index, const char** kind, const char** name,
                                   std::int32_t* colour, std::uint32_t* flags, std::int32_t* count) {
    if (count) *count = kProjections;
    if (kind) *kind = "PL";
    if (index >= 0 && index < kProjections) {
        if (name) *name = kProjection[index].name;
        if (colour) *colour = kProjection[index].colour;
    } else if (name || colour) {
        // An index out of range fails only if a name or colour is wanted; asking for the count
        // alone works with any index.
        return kFail;
    }
    // Replaces the lowest bit and keeps the caller's others: flags 6 with active 1 become 7.
    if (flags) *flags = (*flags & ~1u) | (active & 1u);
    // Cheap when nothing has changed, since BuildHistogram returns early then.
    BuildHistogram();
    return kOk;
}

HResult PLProjector::Project(const float* values, std::int32_t n, std::int32_t index, IQorObject* source,
                             float* results, std::int32_t key1, std::int32_t key2, IQorObject* const* maps) {
    try {
        // These cases give kOk with results untouched, so a caller that reads them must set them
        // beforehand.
        if ((maps && !maps[0]) || n <= 2 || !values || !results) return kOk;
        // The source itself is not compared. A caller whose spectral axis changes at the same
        // length has to pass another key, or the old axis stays in use.
        if (n != n_ || key1 != key1_ || key2 != key2_) {
            n_ = n;
            key1_ = key1;
            key2_ = key2;
            axis_.assign(static_cast<std::size_t>(n), 0.0f);
            for (std::int32_t i = 0; source && i < n; ++i)
                Matrix(source)->GetAxisValue(-1, i, &axis_[static_cast<std::size_t>(i)], 0, ELEM_FLOAT);
            // axis_ keeps the source's unit for the area window and the CSV range; only this copy
            // is converted. Without a unit or a converter it holds the same numbers as axis_.
            nm_ = axis_;
            const char* unit = nullptr;
            if (source) Matrix(source)->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_FLOAT);
            IQorObject* converter = nullptr;
            if (unit && *unit && !os::IEquals(unit, "nm") &&
                Succeeded(K()->FindObject("Converter.Dispather", nullptr, &converter, nullptr, nullptr)) &&
                converter)
                static_cast<IQorConverter*>(converter)->Convert("Spectr", 0, unit, "nm", nm_.data(), n,
                                                                source, nullptr, 0, ELEM_FLOAT);
            // A call without maps, as the report output makes, keeps the ids noted before.
            if (maps)
                for (std::size_t j = 0; j < mapIds_.size(); ++j)
                    mapIds_[j] = sdk::ObjectId(maps[j]);
            area_ = ComputeAreaWindow(axis_.data(), n, areaLimits[0], areaLimits[1]);
            areaFor_[0] = areaLimits[0];
            areaFor_[1] = areaLimits[1];
        } else if (areaFor_[0] != areaLimits[0] || areaFor_[1] != areaLimits[1]) {
            // New limits affect only the window, so the axis need not be read again.
            area_ = ComputeAreaWindow(axis_.data(), n, areaLimits[0], areaLimits[1]);
            areaFor_[0] = areaLimits[0];
            areaFor_[1] = areaLimits[1];
        }
        ProjectSpectrum(values, n, axis_.data(), nm_.data(), area_, settings, results);
        if (autoSave == 1 && source) WriteCsvLine(index, source, results);
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    return kOk;
}

// Adds one spectrum's line to the CSV named after the source's title. It uses axis_, so Project
// must have filled the cache first.
void PLProjector::WriteCsvLine(std::int32_t index, IQorObject* source, const float* results) {
    const char* title = nullptr;
    K()->GetObjectInfo(source, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    // A title cannot move the file out of the chosen folder.
    std::string safe;
    {
        std::string name = title ? title : "";
        for (char& c : name)
            if (c == '/' || c == '\\' || c == ':') c = '_';
        // A title such as "run:1/a" has become "run_1_a" by now; an empty one or one of dots only,
        // such as "..", is replaced by "PL".
        if (name.find_first_not_of('.') == std::string::npos) name = "PL";
        safe =
            os::NativePath((autoSaveFolder.empty() ? std::string("c:\\") : autoSaveFolder) + name + ".csv");
    }
    std::string text;
    if (index == 0) text = "Date_Time,Spectral_Range,Peak_Position,Peak_Intensity,FWHM,X,Y\n";
    // Without a peak no data line is written, yet index 0 still writes the heading.
    if (results[0] != 0) {
        std::string date = "???";
        IQorObject* table = nullptr;
        if (Succeeded(K()->LookupObject("Table", "Param", nullptr, &table, source, nullptr)) && table) {
            const char* d = nullptr;
            if (Succeeded(static_cast<IQorTable*>(table)->GetCell("Date", nullptr, "Value", nullptr, &d,
                                                                  CELL_TEXT)) &&
                d)
                date = d;
        }
        // The axis may run downwards, hence the min and max when the range is printed.
        const float first = axis_.front(), last = axis_.back();
        double x = 0, y = 0;
        std::int32_t dims = 0;
        const std::int32_t* sizes = nullptr;
        if (Succeeded(Matrix(source)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) && dims == 3 &&
            sizes && sizes[1] > 0) {
            // With sizes[1] = 4, index 6 is column 2 of row 1. Sources that do not have three
            // dimensions keep 0 for both positions.
            Matrix(source)->GetAxisValue(1, index % sizes[1], &x, 0, ELEM_DOUBLE);
            Matrix(source)->GetAxisValue(0, index / sizes[1], &y, 0, ELEM_DOUBLE);
        }
        // Position (results[1]) comes before intensity (results[0]), as in the heading.
        text += os::Format("%s,%g~%g,%g,%g,%g,%g,%g\n", CsvField(date).c_str(), std::min(first, last),
                           std::max(first, last), results[1], results[0], results[2], x, y);
    }
    if (text.empty()) return;
    // Index 0 replaces the file of an earlier run. Later lines go only to a file that exists, so
    // none comes about without its heading.
    if (index == 0)
        os::WriteFileAtomic(safe, text);
    else if (os::FileExists(safe))
        os::AppendToFile(safe, text, false);
}

// Keeps one histogram object in step with the active PL map: finds the map, compares it with the
// last build, collects its values, writes the classes and has both objects redrawn.
void PLProjector::BuildHistogram() {
    IHostKernel* k = K();
    IQorObject* map = nullptr;
    std::int32_t mapId = 0;
    if (Failed(k->GetActiveObject(&map, &mapId, "PL")) || !map) {
        if (IQorObject* h = sdk::ObjectById(histId_)) k->DestroyObject(h);
        histId_ = 0;
        histBuilt_ = false;
        return;
    }
    const std::uint32_t revision = Revision(map);
    const char* title = nullptr;
    k->GetObjectInfo(map, &mapId, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    currentProjection = 0;
    // Runs down to 1 only, because 0 is already the answer for a title that matches none of the
    // names.
    for (int i = kProjections - 1; i >= 1; --i)
        if (title && std::string(title) == kProjection[i].name) {
            currentProjection = i;
            break;
        }
    // The histogram object is looked up too, so one destroyed in the meantime is built again even
    // if map and settings are unchanged.
    bool same = histBuilt_ && mapId == histMapId_ && revision == histRevision_ && sdk::ObjectById(histId_);
    for (int i = 0; same && i < kProjections; ++i)
        same = SameSettings(Hist(i), histFor_[static_cast<std::size_t>(i)]);
    if (same) return;
    std::vector<float> values;
    for (std::int64_t b = 0;; ++b) {
        const void* p = nullptr;
        std::int32_t count = 0;
        if (Failed(Matrix(map)->GetBlock(b, &p, &count, ELEM_FLOAT)) || !p || count <= 0) break;
        values.insert(values.end(), static_cast<const float*>(p), static_cast<const float*>(p) + count);
    }
    IQorObject* histogram = sdk::ObjectById(histId_);
    const bool created = !histogram;
    if (created) {
        // A failure returns before anything about this build is recorded, so the next call tries
        // again.
        if (Failed(k->CreateObject("DataMatrix", "Histogram", &histogram, nullptr, &histId_, nullptr, nullptr,
                                   nullptr)) ||
            !histogram)
            return;
        InfoBlock* info = nullptr;
        if (Succeeded(histogram->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
            info->words[1] |= 1;
    }
    HistogramSettings s = Hist(currentProjection);
    // The pl:: is needed, as the member function of the same name would hide the free one. The
    // step and limits in s are taken back into the fields afterwards.
    const Histogram h = pl::BuildHistogram(values, s);
    const auto c = static_cast<std::size_t>(currentProjection);
    histStep[c] = s.step;
    histLims[c] = {s.lims[0], s.lims[1]};
    changed = true;
    histMapId_ = mapId;
    histRevision_ = revision;
    // Must follow the write-back above: a copy taken earlier would differ from the fields whenever
    // the build adjusted them, and the next call would rebuild for nothing.
    for (int i = 0; i < kProjections; ++i)
        histFor_[static_cast<std::size_t>(i)] = Hist(i);
    histBuilt_ = true;
    const auto bins = static_cast<std::int32_t>(h.percent.size());
    Matrix(histogram)->SetDimensions(1, &bins, ELEM_FLOAT, -1);
    Matrix(histogram)->SetAxisRange(0, &h.min, &h.max, 0, ELEM_DOUBLE);
    const char *label = nullptr, *unit = nullptr;
    std::int32_t dims = 0;
    Matrix(map)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
    // Index dims is one past the map's last axis and is used for its values; their label and unit
    // go to the histogram's only axis.
    Matrix(map)->GetAxis(dims, nullptr, nullptr, &label, nullptr, &unit, 0, ELEM_FLOAT);
    Matrix(histogram)->SetAxis(0, nullptr, 0, label, nullptr, unit, 0, ELEM_FLOAT);
    Matrix(histogram)->SetBlock(0, h.percent.data(), bins, 0, ELEM_FLOAT);
    if (created)
        k->ShowObject(histogram);
    else
        k->UpdateObject(histogram, 0, nullptr);
    // The painter colours the map by the class settings just written, so the map has to be redrawn
    // along with its histogram.
    k->UpdateObject(map, 0, nullptr);
}

// Only a call without a name is acted on: it reads every noted map at the pointer position in
// spLimits.
HResult PLProjector::Update(const char* name, void*, void*) {
    if (name) return kOk;
    const double x = spLimits[0], y = spLimits[1];
    for (std::size_t j = 0; j < mapIds_.size(); ++j) {
        IQorObject* map = sdk::ObjectById(mapIds_[j]);
        if (!map) continue;
        std::int32_t dims = 0;
        const std::int32_t* sizes = nullptr;
        if (Failed(Matrix(map)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims < 2 || !sizes)
            continue;
        const float fy = static_cast<float>(y), fx = static_cast<float>(x);
        std::int32_t i0 = 0, i1 = 0;
        // Axis 0 is y and axis 1 is x. The flat index is row times row length plus column: i0 = 2,
        // sizes[1] = 5 and i1 = 3 give 13.
        Matrix(map)->FindAxisIndex(0, &i0, &fy, nullptr, nullptr, 0, ELEM_FLOAT);
        Matrix(map)->FindAxisIndex(1, &i1, &fx, nullptr, nullptr, 0, ELEM_FLOAT);
        float v = 0;
        if (Succeeded(Matrix(map)->GetValue(static_cast<std::int64_t>(i0) * sizes[1] + i1, &v, ELEM_FLOAT)))
            pointerValues[j] = v;
    }
    changed = true;
    return kOk;
}

} // namespace qor::pl
