// Display through the control: profiles (Profile), point lists and value maps (Map), maps on
// given axes (MapEx, Map3DEx), text boxes, pictures and area choice (Paint), scale ranges
// (SetScale) and the print commands (Print).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <QPrintDialog>
#include <QPrinter>

#include "control.h"
#include "files.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::automation {

namespace {

// The limit is 268,435,456 values, 1 GiB as 4-byte floats. A map of 512 x 512 cells with 1024
// values each reaches it exactly and is still allowed, since the checks refuse only what is
// greater.
constexpr std::int64_t kMaxValues = std::int64_t{1} << 28; // cells x spectral length of a new map

// Owns copies of an axis's values and texts, so they can still be used after the matrix they came
// from has grown or been rewritten. The flag tells an axis without values, which may still have
// texts, from one that could not be read.
struct AxisCopy {
    bool present = false;
    std::vector<float> values;
    std::string title, name, unit;
};

// Callers pass -1 for the spectral axis, which is the last dimension whatever the number of
// dimensions before it.
AxisCopy ReadAxis(IQorDataMatrix* m, std::int32_t axis) {
    AxisCopy a;
    const void* v = nullptr;
    std::int32_t n = 0;
    const char *t = nullptr, *nm = nullptr, *u = nullptr;
    if (Failed(m->GetAxis(axis, &v, &n, &t, &nm, &u, 0, ELEM_FLOAT))) return a;
    a.present = true;
    // A null pointer or a zero count leaves the values empty while the axis still counts as
    // present; Profile relies on that to copy a range in place of values.
    if (v && n > 0) a.values.assign(static_cast<const float*>(v), static_cast<const float*>(v) + n);
    a.title = t ? t : "", a.name = nm ? nm : "", a.unit = u ? u : "";
    return a;
}

void WriteAxis(IQorDataMatrix* m, std::int32_t axis, const std::vector<float>& values,
               const std::string& title, const std::string& name, const std::string& unit) {
    // An empty list goes out as null with a count of 0, so an axis that has only texts can be
    // written with the same call.
    m->SetAxis(axis, values.empty() ? nullptr : values.data(), static_cast<std::int32_t>(values.size()),
               title.c_str(), name.c_str(), unit.c_str(), 0, ELEM_FLOAT);
}

std::vector<float> Block(IQorDataMatrix* m, std::int64_t b) {
    const void* p = nullptr;
    std::int32_t n = 0;
    // An empty result stands for a failed read as well as for an empty block. PutBlock ignores it,
    // so the pair can be chained without a test between them.
    if (Failed(m->GetBlock(b, &p, &n, ELEM_FLOAT)) || !p || n <= 0) return {};
    return {static_cast<const float*>(p), static_cast<const float*>(p) + n};
}

void PutBlock(IQorDataMatrix* m, std::int64_t b, const std::vector<float>& v) {
    // Nothing is written for an empty vector and the target block keeps what it held. Code that
    // wants a blank block has to pass zeros.
    if (!v.empty()) m->SetBlock(b, v.data(), static_cast<std::int32_t>(v.size()), 0, ELEM_FLOAT);
}

std::int64_t BlockCount(const DataView& v) {
    // A block is one spectrum along the last dimension, so the count is the product of the other
    // sizes: {2, 3, 1024} has 6 blocks. A single spectrum has one block, and data without
    // dimensions has none.
    std::int64_t blocks = 1;
    for (std::int32_t d = 0; d + 1 < v.dims; ++d)
        blocks *= v.sizes[static_cast<std::size_t>(d)];
    return v.dims > 0 ? blocks : 0;
}

// The spectrum's spectral length and element type (its first dimension).
struct SpectrumShape {
    std::int32_t length = 0, type = ELEM_FLOAT;
};
// Throws for data without dimensions or with an empty first one, so callers can allocate and
// multiply with a length above zero.
SpectrumShape ShapeOf(IQorObject* spectrum) {
    DataView v(spectrum);
    if (v.dims < 1 || v.sizes[0] <= 0) throw MethodError{"invalid ID", -1};
    return {v.sizes[0], v.type};
}

// A new "DataMatrix" of the instance "SpIm" (or none), with its id.
IQorDataMatrix* NewData(IHostKernel* k, const char* instance, std::int32_t* id) {
    IQorObject* o = nullptr;
    // A failure throws, so callers never get null. The id, which is what the script later uses for
    // the object, is filled in by the same call.
    if (Failed(k->CreateObject("DataMatrix", instance, &o, nullptr, id, nullptr, nullptr, nullptr)) || !o)
        throw MethodError{"DataMatrix", -1};
    return static_cast<IQorDataMatrix*>(o);
}

// The array arguments: one-dimensional arrays of VARIANTs, held or referred to.
std::vector<double> Numbers(const VARIANT* v) {
    VariantList list;
    std::vector<double> out;
    if (!ArrayElements(v, &list)) return out;
    // An element that is not a number becomes 0 instead of being dropped, so later elements keep
    // their positions. An argument that is not an array gives an empty list.
    for (std::size_t i = 0; i < list.size(); ++i)
        out.push_back(NumberOr(&list[i], 0));
    return out;
}
std::vector<std::string> Texts(const VARIANT* v) {
    VariantList list;
    std::vector<std::string> out;
    if (!ArrayElements(v, &list)) return out;
    // An element that is not a string becomes an empty text, which keeps labels and units lined up
    // with their axes.
    for (std::size_t i = 0; i < list.size(); ++i)
        out.push_back(list[i].vt == VT_BSTR ? Text(list[i].bstrVal) : std::string());
    return out;
}
std::string At(const std::vector<std::string>& texts, std::size_t i, const std::string& fallback = {}) {
    // Scripts may give fewer labels or units than axes; the places beyond the list take the
    // fallback.
    return i < texts.size() ? texts[i] : fallback;
}
std::vector<float> Floats(const std::vector<double>& d) {
    // The iterator pair selects the range constructor, which converts each double to float. Axis
    // values keep float precision from here on.
    return {d.begin(), d.end()};
}

} // namespace

// ---- the pointer of the map views ---------------------------------------------------------------

namespace {
void PointerUpdate(CQorActiveXCtrl& c, std::initializer_list<double> values) {
    IQorObject* mapper = c.Find("Commander.Mapper");
    void* p = nullptr;
    std::int32_t count = 0;
    // Without a mapper or its limits the pointer is simply not moved, and the calling method keeps
    // its own answer.
    if (!mapper || Failed(c.K()->GetParam(mapper, "SpLimits", &p, PARAM_DOUBLE, nullptr, &count, 0)) || !p)
        return;
    auto* limits = static_cast<double*>(p);
    std::int32_t i = 0;
    // Writing stops at the length of the parameter's array: three values for an array of two store
    // the first two.
    for (double v : values)
        if (i < count) limits[i++] = v;
    c.K()->NotifyParamsChanged(mapper, 0, 2);
}
} // namespace

// ---- Profile ----------------------------------------------------------------------------------

HRESULT CQorActiveXCtrl::Profile(LONG Mode, LONG ProfileID, LONG SpectrumID, double Value, BSTR Unit,
                                 BSTR Label, LONG* pResult) {
    // Mode 0 makes a profile from one spectrum, 1 adds a spectrum at its sorted place, 2 names the
    // point axis, 3 takes one spectrum out as new data, and 4 counts the points. A branch that
    // returns early leaves the answer at -1.
    const std::string unit = Text(Unit), label = Text(Label);
    *pResult = Framed("Profile", -1, [&](LONG& r) {
        IHostKernel* k = K();
        switch (Mode) {
        case 0: {
            IQorObject* spectrum = DataOf(SpectrumID);
            if (!spectrum) return;
            const SpectrumShape shape = ShapeOf(spectrum);
            auto* s = static_cast<IQorDataMatrix*>(spectrum);
            std::int32_t id = -1;
            IQorDataMatrix* p = NewData(k, "SpIm", &id);
            // Dimension 0 runs over the points and dimension 1 over the spectrum, so a spectrum of
            // 1024 values starts a 1 x 1024 profile. Mode 1 later grows dimension 0.
            const std::int32_t sizes[2] = {1, shape.length};
            p->SetDimensions(2, sizes, shape.type, -1);
            WriteAxis(p, 0, {static_cast<float>(Value)}, label, "", unit);
            PutBlock(p, 0, Block(s, 0));
            const AxisCopy spectral = ReadAxis(s, 0);
            // A spectral axis with explicit values is copied point by point. One without them is
            // described by its first and last value, so the range is carried over and the texts
            // are set separately with no values.
            if (spectral.present && !spectral.values.empty()) {
                WriteAxis(p, 1, spectral.values, spectral.title, spectral.name, spectral.unit);
            } else {
                double first = 0, last = 0;
                if (Succeeded(s->GetAxisRange(0, &first, &last, 0, ELEM_DOUBLE)))
                    p->SetAxisRange(1, &first, &last, 0, ELEM_DOUBLE);
                if (spectral.present)
                    p->SetAxis(1, nullptr, 0, spectral.title.c_str(), spectral.name.c_str(),
                               spectral.unit.c_str(), 0, ELEM_FLOAT);
            }
            // The index just past the last dimension holds the axis of the measured values. It is
            // 1 for the spectrum and 2 for the profile, which has one dimension more.
            const AxisCopy valueAxis = ReadAxis(s, 1);
            if (valueAxis.present)
                p->SetAxis(2, nullptr, 0, valueAxis.title.c_str(), valueAxis.name.c_str(),
                           valueAxis.unit.c_str(), 0, ELEM_FLOAT);
            r = id;
            return;
        }
        case 1: {
            IQorObject* spectrum = DataOf(SpectrumID);
            IQorObject* profile = DataOf(ProfileID);
            if (!spectrum || !profile) return;
            auto* p = static_cast<IQorDataMatrix*>(profile);
            // The new spectrum and the old point axis are copied before Grow changes the profile.
            const std::vector<float> added = Block(static_cast<IQorDataMatrix*>(spectrum), 0);
            AxisCopy axis = ReadAxis(p, 0);
            if (Failed(p->Grow(1))) return;
            // The view has to be made after Grow, so that its sizes already include the new point.
            const DataView view(profile);
            const std::int64_t points = view.sizes.empty() ? 0 : view.sizes[0];
            // Every point's value and block, then sorted by value; equal values keep their order.
            std::vector<float> values = axis.values;
            // An axis with fewer values than points is filled up with 0. The last place belongs to
            // the new point and takes Value.
            values.resize(static_cast<std::size_t>(points), 0.0f);
            values.back() = static_cast<float>(Value);
            std::vector<std::vector<float>> blocks;
            blocks.reserve(static_cast<std::size_t>(points));
            // Stops one short of the end, because the last place was just added by Grow and its
            // spectrum comes from the argument.
            for (std::int64_t b = 0; b + 1 < points; ++b)
                blocks.push_back(Block(p, b));
            blocks.push_back(added);
            // Sorting indices instead of values lets one order move both the axis and the spectra.
            // Old points at 10 and 30 with a new one at 20 give values {10, 30, 20}, order {0, 2,
            // 1} and the sorted axis {10, 20, 30}.
            std::vector<std::size_t> order(static_cast<std::size_t>(points));
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
            std::vector<float> sorted(order.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                sorted[i] = values[order[i]];
                // The blocks come from the copies made above. Moving them inside the profile would
                // overwrite spectra that are still to be placed.
                PutBlock(p, static_cast<std::int64_t>(i), blocks[order[i]]);
            }
            WriteAxis(p, 0, sorted, axis.title, axis.name, axis.unit);
            PointerUpdate(*this, {Value});
            r = ProfileID;
            return;
        }
        case 2: {
            IQorObject* profile = DataOf(ProfileID);
            if (!profile) return;
            auto* p = static_cast<IQorDataMatrix*>(profile);
            const AxisCopy axis = ReadAxis(p, 0);
            // In this mode the Unit argument carries the axis name; values, title and unit are
            // written back as they were.
            if (axis.present) WriteAxis(p, 0, axis.values, axis.title, unit, axis.unit);
            return; // -1 also when the axis was named
        }
        case 3: {
            IQorObject* profile = DataOf(ProfileID);
            if (!profile) return;
            auto* p = static_cast<IQorDataMatrix*>(profile);
            const DataView view(profile);
            // The fraction is dropped, so 2.9 picks point 2. The negated comparison below also
            // turns away a Value that is not a number, which a plain test for less than zero would
            // let through.
            const double index = std::trunc(Value);
            if (!(index >= 0) || index >= static_cast<double>(BlockCount(view))) return; // no such point
            const std::vector<float> block = Block(p, static_cast<std::int64_t>(index));
            if (block.empty()) return;
            const AxisCopy spectral = ReadAxis(p, -1);
            std::int32_t id = -1;
            IQorDataMatrix* out = NewData(k, nullptr, &id);
            // The copy is one-dimensional and of type float whatever the profile's own type,
            // because Block has already read the values as floats.
            const std::int32_t size = static_cast<std::int32_t>(block.size());
            out->SetDimensions(1, &size, ELEM_FLOAT, -1);
            PutBlock(out, 0, block);
            if (spectral.present) WriteAxis(out, -1, spectral.values, spectral.title, "", spectral.unit);
            r = id;
            return;
        }
        case 4: {
            IQorObject* profile = DataOf(ProfileID);
            if (!profile) return;
            const DataView view(profile);
            // The size of dimension 0 is the number of points. Data without dimensions leaves the
            // answer at -1.
            if (!view.sizes.empty()) r = view.sizes[0];
            return;
        }
        default:
            return;
        }
    });
    return S_OK;
}

// ---- MapEx and Map3DEx ------------------------------------------------------------------------

namespace {

// A map on given axes: `axes` X first; the map's dimensions run the other way (the last axis
// given is dimension 0).
LONG AxisMap(CQorActiveXCtrl& c, LONG mode, LONG mapId, LONG spectrumId, LONG index,
             std::vector<std::vector<double>> axes, const std::vector<std::string>& labels,
             const std::vector<std::string>& units) {
    IHostKernel* k = c.K();
    // The number of axes given, without the spectral one; the map itself has one dimension more.
    const auto dims = static_cast<std::int32_t>(axes.size());
    if (mode != 0 && mode != 1) return -1;
    IQorObject* spectrum = c.DataOf(spectrumId);
    IQorDataMatrix* map = nullptr;
    // Mode 1 answers the map's id even when no spectrum is stored. Mode 0 replaces it with the id
    // of the new map.
    LONG result = mapId;
    if (mode == 0) {
        if (!spectrum) return -1;
        const SpectrumShape shape = ShapeOf(spectrum);
        std::vector<std::int32_t> sizes;
        std::int64_t cells = 1;
        // Running from the last axis to the first builds the sizes in the map's order. Three X
        // values, two Y values and 1024 spectral values give {2, 3, 1024}.
        for (std::int32_t d = dims - 1; d >= 0; --d) {
            const auto n = static_cast<std::int64_t>(axes[static_cast<std::size_t>(d)].size());
            if (n < 1) throw MethodError{"empty axis", -1};
            cells *= n;
            // Tested after each axis, not once at the end, so the product is stopped as soon as it
            // passes the limit and cannot keep growing towards an overflow.
            if (cells * shape.length > kMaxValues) throw MethodError{"map too large", -1};
            sizes.push_back(static_cast<std::int32_t>(n));
        }
        // Checked before the map is created, so a wrong index leaves no empty object behind.
        if (index < 0 || index >= cells) return -1; // the first spectrum has no cell
        sizes.push_back(shape.length);
        std::int32_t id = -1;
        map = NewData(k, "SpIm", &id);
        map->SetDimensions(dims + 1, sizes.data(), shape.type, -1);
        for (std::int32_t a = 0; a < dims; ++a) {
            const std::string label = At(labels, static_cast<std::size_t>(a));
            // Axis a belongs to dimension dims - 1 - a, the same reversal as in the sizes. With
            // two axes X goes to dimension 1 and Y to dimension 0. The label serves as both title
            // and name.
            WriteAxis(map, dims - 1 - a, Floats(axes[static_cast<std::size_t>(a)]), label, label,
                      At(units, static_cast<std::size_t>(a)));
        }
        const AxisCopy spectral = ReadAxis(static_cast<IQorDataMatrix*>(spectrum), -1);
        if (spectral.present)
            WriteAxis(map, -1, spectral.values, spectral.title, spectral.name, spectral.unit);
        result = id;
    } else {
        // The axes passed by the script are not compared with those of the existing map; from here
        // on only their number matters.
        IQorObject* o = c.DataOf(mapId);
        if (!spectrum || !o) return mapId;
        map = static_cast<IQorDataMatrix*>(o);
    }
    const DataView view(map);
    // The dimension check keeps a two-axis call from writing into a three-axis map or the reverse.
    // It also makes the size lookups below valid.
    if (view.dims != dims + 1 || index < 0 || index >= BlockCount(view)) return result; // no such cell
    PutBlock(map, index, Block(static_cast<IQorDataMatrix*>(spectrum), 0));
    // The pointer follows the new point.
    std::vector<double> at;
    // X varies fastest in the block order, so dividing by each size in turn yields the places.
    // With three X and two Y values, index 4 gives X place 4 % 3 = 1, then 4 / 3 = 1 and Y place
    // 1.
    std::int64_t rest = index;
    for (std::int32_t a = 0; a < dims; ++a) {
        const AxisCopy axis = ReadAxis(map, dims - 1 - a);
        const std::int64_t n = view.sizes[static_cast<std::size_t>(dims - 1 - a)];
        const std::int64_t i = rest % n;
        rest /= n;
        // A map whose axis has fewer values than its size puts the pointer at 0 for the places
        // without one.
        at.push_back(i < static_cast<std::int64_t>(axis.values.size())
                         ? axis.values[static_cast<std::size_t>(i)]
                         : 0.0);
    }
    // The callers pass two or three axes, so a count other than 2 means that a third position
    // exists.
    if (dims == 2)
        PointerUpdate(c, {at[0], at[1]});
    else
        PointerUpdate(c, {at[0], at[1], at[2]});
    return result;
}

} // namespace

HRESULT CQorActiveXCtrl::MapEx(LONG Mode, LONG MapID, LONG SpectrumID, LONG SpectrumIndex, VARIANT AxisX,
                               VARIANT AxisY, VARIANT Labels, VARIANT Units, LONG* pResult) {
    *pResult = Framed("MapEx", -1, [&](LONG& r) {
        // An argument that is not an array becomes an empty list. Mode 0 refuses that as an empty
        // axis, while mode 1 goes by the number of lists and accepts it.
        r = AxisMap(*this, Mode, MapID, SpectrumID, SpectrumIndex, {Numbers(&AxisX), Numbers(&AxisY)},
                    Texts(&Labels), Texts(&Units));
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::Map3DEx(LONG Mode, LONG MapID, LONG SpectrumID, LONG SpectrumIndex, VARIANT AxisX,
                                 VARIANT AxisY, VARIANT AxisZ, VARIANT Labels, VARIANT Units, LONG* pResult) {
    *pResult = Framed("Map3DEx", -1, [&](LONG& r) {
        // The reference flag of AxisX decides for all three lists. When it is set, an array of
        // four elements counts as an axis of three values.
        std::vector<std::vector<double>> axes = {Numbers(&AxisX), Numbers(&AxisY), Numbers(&AxisZ)};
        // A fixed-size script array arrives by reference with one element more than it uses.
        if (AxisX.vt & VT_BYREF)
            for (auto& a : axes)
                if (!a.empty()) a.pop_back();
        r = AxisMap(*this, Mode, MapID, SpectrumID, SpectrumIndex, std::move(axes), Texts(&Labels),
                    Texts(&Units));
    });
    return S_OK;
}

// ---- Map ----------------------------------------------------------------------------------------

HRESULT CQorActiveXCtrl::Map(LONG Mode, VARIANT* DataID, VARIANT* MapID, LONG SpectrumID, VARIANT Values,
                             VARIANT Labels, VARIANT Units, VARIANT Display, float, float, LONG* pResult) {
    *pResult = Framed("Map", -1, [&](LONG& r) {
        // Two data objects are kept: a point list with each measured spectrum and its values, and
        // a map rebuilt from that list on every call. Mode 0 creates both and hands their ids back
        // through DataID and MapID; mode 1 adds a point to the list named by DataID and refills
        // the map named by MapID.
        r = -1;
        if (Mode != 0 && Mode != 1) return;
        IHostKernel* k = K();
        // Unlike in MapEx these are not axes but the values of the one new point, one number for
        // each quantity. Labels and units follow the same order.
        const std::vector<double> values = Numbers(&Values);
        const std::vector<std::string> labels = Texts(&Labels), units = Texts(&Units);
        // Each entry is a zero-based index into the point values and names one axis of the map:
        // {0, 1} shows the first value against the second.
        std::vector<std::int32_t> display;
        for (double d : Numbers(&Display))
            display.push_back(static_cast<std::int32_t>(static_cast<std::int16_t>(d)));
        // Script variables arrive as references to a VARIANT. Ids are read from and written to the
        // inner one, otherwise the script would not see the new ids.
        VARIANT* dataId = DataID && DataID->vt == (VT_BYREF | VT_VARIANT) ? DataID->pvarVal : DataID;
        VARIANT* mapId = MapID && MapID->vt == (VT_BYREF | VT_VARIANT) ? MapID->pvarVal : MapID;
        IQorObject* spectrum = DataOf(SpectrumID);
        if (!spectrum) return;
        auto* s = static_cast<IQorDataMatrix*>(spectrum);
        const SpectrumShape shape = ShapeOf(spectrum);
        const std::vector<float> block = Block(s, 0);
        // Dimension 0 of the list carries several axes at once, told apart by the next-to-last
        // argument of GetAxis and SetAxis. Number 0 holds the point numbers and number i + 1 holds
        // value i of every point.
        IQorDataMatrix* list = nullptr;
        if (Mode == 0) {
            std::int32_t id = -1;
            list = NewData(k, "SpIm", &id);
            const std::int32_t sizes[2] = {1, shape.length};
            list->SetDimensions(2, sizes, shape.type, -1);
            WriteAxis(list, 0, {0.0f}, "Points", "", "Points");
            // For values {5, 7} the 5 is stored as axis number 1 and the 7 as number 2, each with
            // a single entry because the list has one point so far.
            for (std::size_t i = 0; i < values.size(); ++i)
                list->SetAxis(0, std::vector<float>{static_cast<float>(values[i])}.data(), 1,
                              At(labels, i).c_str(), "", At(units, i).c_str(),
                              static_cast<std::int32_t>(i + 1), ELEM_FLOAT);
            if (dataId) {
                // Clearing first releases whatever the variable held before it becomes an integer.
                VariantClear(dataId);
                dataId->vt = VT_I4, dataId->lVal = id;
            }
            PutBlock(list, 0, block);
            const AxisCopy spectral = ReadAxis(s, 0);
            if (spectral.present)
                WriteAxis(list, 1, spectral.values, spectral.title, spectral.name, spectral.unit);
            // The axis of the measured values sits just past the last dimension, so index 1 of the
            // spectrum becomes index 2 of the list.
            const AxisCopy valueAxis = ReadAxis(s, 1);
            if (valueAxis.present)
                list->SetAxis(2, nullptr, 0, valueAxis.title.c_str(), valueAxis.name.c_str(),
                              valueAxis.unit.c_str(), 0, ELEM_FLOAT);
        } else {
            IQorObject* o = DataOf(IntegerOr(dataId, 0));
            if (!o) return;
            list = static_cast<IQorDataMatrix*>(o);
            const AxisCopy numbers = ReadAxis(list, 0);
            std::vector<float> points = numbers.values;
            // Point numbers start at 0, so the current count is the next number: {0, 1, 2} gains a
            // 3.
            points.push_back(static_cast<float>(points.size()));
            // The point values before the list grows (each axis gains one place).
            std::vector<AxisCopy> before;
            // A value axis that cannot be read stays empty here and is later filled with zeros for
            // the older points.
            for (std::size_t i = 0; i < values.size(); ++i) {
                const void* v = nullptr;
                std::int32_t n = 0;
                const char *t = nullptr, *nm = nullptr, *u = nullptr;
                AxisCopy a;
                if (Succeeded(list->GetAxis(0, &v, &n, &t, &nm, &u, static_cast<std::int32_t>(i + 1),
                                            ELEM_FLOAT))) {
                    a.present = true;
                    if (v && n > 0)
                        a.values.assign(static_cast<const float*>(v), static_cast<const float*>(v) + n);
                    a.title = t ? t : "", a.name = nm ? nm : "", a.unit = u ? u : "";
                }
                before.push_back(std::move(a));
            }
            // The list has not been written to before this point, so a refused Grow leaves its
            // points and axes as they were.
            if (Failed(list->Grow(1))) return;
            WriteAxis(list, 0, points, numbers.title, numbers.name, numbers.unit);
            PutBlock(list, static_cast<std::int64_t>(points.size()) - 1, block);
            for (std::size_t i = 0; i < values.size(); ++i) {
                AxisCopy& a = before[i];
                // The resize gives the axis one entry for each point, with 0 where an older point
                // had none; the last entry then takes the new point's value.
                a.values.resize(points.size(), 0.0f);
                a.values.back() = static_cast<float>(values[i]);
                // A title or unit the script does not give this time is taken over from the list.
                const std::string title = i < labels.size() ? labels[i] : a.title;
                list->SetAxis(0, a.values.data(), static_cast<std::int32_t>(a.values.size()), title.c_str(),
                              a.title.c_str(), (i < units.size() ? units[i] : a.unit).c_str(),
                              static_cast<std::int32_t>(i + 1), ELEM_FLOAT);
            }
        }
        // The value map, rebuilt from the list.
        const DataView lv(list);
        // The view is made after the list was created or grown, so the count includes the new
        // point.
        const std::int64_t points = lv.sizes.empty() ? 0 : lv.sizes[0];
        std::vector<std::vector<float>> keys;     // per displayed axis: every point's value
        std::vector<std::vector<float>> distinct; // per displayed axis: ascending distinct values
        std::vector<AxisCopy> texts;
        for (std::int32_t d : display) {
            const void* v = nullptr;
            std::int32_t n = 0;
            const char *t = nullptr, *nm = nullptr, *u = nullptr;
            // The shift by one skips the point numbers at 0. An axis with fewer entries than
            // points is refused, because the copy below reads one entry for each point.
            if (d < 0 || Failed(list->GetAxis(0, &v, &n, &t, &nm, &u, d + 1, ELEM_FLOAT)) || !v || n < points)
                throw MethodError{"Map\nno such point value", -1};
            std::vector<float> all(static_cast<const float*>(v), static_cast<const float*>(v) + points);
            std::vector<float> uniq = all;
            std::sort(uniq.begin(), uniq.end());
            // The sort puts equal values side by side, which unique needs: {2, 1, 2} becomes {1,
            // 2}. Equality is exact, so two positions that differ slightly get separate places on
            // the axis.
            uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
            keys.push_back(std::move(all));
            distinct.push_back(std::move(uniq));
            AxisCopy a;
            a.title = t ? t : "", a.name = nm ? nm : "", a.unit = u ? u : "";
            texts.push_back(std::move(a));
        }
        IQorDataMatrix* map = nullptr;
        std::int32_t mapIdValue = -1;
        if (Mode == 0) {
            map = NewData(k, "SpIm", &mapIdValue);
        } else {
            // The existing map keeps its id but is given new dimensions below, since the added
            // point may bring a new value on an axis.
            mapIdValue = IntegerOr(mapId, 0);
            IQorObject* o = DataOf(mapIdValue);
            if (!o) return;
            map = static_cast<IQorDataMatrix*>(o);
        }
        std::vector<std::int32_t> sizes;
        std::int64_t cells = 1;
        // The map's dimensions follow the order of Display without the reversal used in AxisMap.
        // Three distinct values on the first axis and two on the second give {3, 2, length}. With
        // no displayed axis there is one cell, which gets the first point.
        for (const auto& d : distinct) {
            cells *= static_cast<std::int64_t>(d.size());
            if (cells * shape.length > kMaxValues) throw MethodError{"map too large", -1};
            sizes.push_back(static_cast<std::int32_t>(d.size()));
        }
        // The spectral dimension goes last, which makes each cell one block.
        sizes.push_back(shape.length);
        map->SetDimensions(static_cast<std::int32_t>(sizes.size()), sizes.data(), shape.type, -1);
        for (std::size_t a = 0; a < distinct.size(); ++a)
            WriteAxis(map, static_cast<std::int32_t>(a), distinct[a], texts[a].title, texts[a].name,
                      texts[a].unit);
        const AxisCopy spectral = ReadAxis(s, -1);
        if (spectral.present)
            WriteAxis(map, -1, spectral.values, spectral.title, spectral.name, spectral.unit);
        if (mapId) {
            // The id is handed out only after the map has its dimensions and axes, so the refusals
            // above leave the script's variable unchanged.
            VariantClear(mapId);
            mapId->vt = VT_I4, mapId->lVal = mapIdValue;
        }
        // Each cell takes the first point, in list order, with its displayed values.
        const std::size_t h = distinct.size();
        std::map<std::vector<std::int32_t>, std::int64_t> firstOf;
        // Going from the last point to the first lets an earlier point overwrite a later one at
        // the same place. If points 1 and 4 share their values, 4 is entered first and 1 remains.
        for (std::int64_t p = points - 1; p >= 0; --p) {
            std::vector<std::int32_t> at(h);
            // The search finds an exact match, because the distinct list was built from these same
            // values. The position found is the cell's coordinate on that axis.
            for (std::size_t a = 0; a < h; ++a)
                at[a] = static_cast<std::int32_t>(std::lower_bound(distinct[a].begin(), distinct[a].end(),
                                                                   keys[a][static_cast<std::size_t>(p)]) -
                                                  distinct[a].begin());
            firstOf[at] = p;
        }
        // Cells without a point need real zeros, since PutBlock skips an empty vector and would
        // leave the block unwritten.
        const std::vector<float> zeros(static_cast<std::size_t>(shape.length), 0.0f);
        std::vector<std::int32_t> at(h, 0);
        for (std::int64_t c = 0; c < cells; ++c) {
            std::int64_t rest = c;
            // The last displayed axis varies fastest, and the loop form counts an unsigned index
            // down to 0 without wrapping. For sizes {3, 2}, cell 3 gives 3 % 2 = 1 on the last
            // axis, then 3 / 2 = 1 on the first.
            for (std::size_t a = h; a-- > 0;) {
                at[a] = static_cast<std::int32_t>(rest % sizes[a]);
                rest /= sizes[a];
            }
            // A cell missing from firstOf is a combination of axis values that was not measured,
            // as in a map that is still being filled.
            const auto found = firstOf.find(at);
            PutBlock(map, c, found == firstOf.end() ? zeros : Block(list, found->second));
        }
        // The pointer takes the first two point values whatever Display selects, with 0 for one
        // that is not given.
        PointerUpdate(*this, {values.size() > 0 ? values[0] : 0.0, values.size() > 1 ? values[1] : 0.0});
    });
    return S_OK;
}

// ---- Paint, SetScale, Print ---------------------------------------------------------------------

namespace {
template <class T>
T* Array(CQorActiveXCtrl& c, IQorObject* owner, const char* name, std::uint32_t type, std::int32_t* count) {
    void* p = nullptr;
    *count = 0;
    // The count was set to 0 beforehand, so without an owner the caller sees no elements along
    // with the null pointer.
    if (!owner || Failed(c.K()->GetParam(owner, name, &p, type, nullptr, count, 0))) return nullptr;
    return static_cast<T*>(p);
}
} // namespace

HRESULT CQorActiveXCtrl::Paint(LONG Mode, LONG SpectrumID, float Value, double PosX, double PosY,
                               double SizeX, double SizeY, BSTR Text_, LONG* pResult) {
    // Mode 0 places a text box, 1 switches the boxes off, 2 has the picture written to a file and
    // waits for it, and 3 activates areas by name. In the last two the text is the file name or
    // the start of the area name.
    const std::string text = Text(Text_);
    *pResult = Framed("Paint", -1, [&](LONG& r) {
        IHostKernel* k = K();
        auto refreshAreas = [&] {
            // The lookup takes the number of matches to pass over, so raising it by one walks
            // through the areas until none is left.
            for (std::int32_t skip = 0;; ++skip) {
                IQorObject* area = nullptr;
                if (Failed(k->LookupObject("Area", nullptr, nullptr, &area, nullptr, &skip)) || !area) break;
                k->UpdateObject(area, 1, nullptr);
            }
        };
        switch (Mode) {
        case 0:
        case 1: {
            IQorObject* painter = Find("Painter.ActiveXpainter");
            std::int32_t nActive = 0;
            auto* active = Array<std::uint32_t>(*this, painter, "Active", PARAM_UINT32, &nActive);
            auto* maxBox = Param<std::uint32_t>(painter, "MaxBox", PARAM_UINT32);
            if (!active || !maxBox) return;
            // The places that every box array has (the painter's own count may exceed them).
            std::int32_t places = std::min<std::int64_t>(*maxBox, nActive);
            std::int32_t n = 0;
            auto* spectrum = Array<std::uint32_t>(*this, painter, "SpectrumID", PARAM_UINT32, &n);
            // The limit shrinks to the shortest array seen so far. One index can then be used for
            // all arrays of a box without running past the end of any.
            places = std::min(places, n);
            auto* value = Array<float>(*this, painter, "Value", PARAM_FLOAT, &n);
            places = std::min(places, n);
            double* box[4];
            const char* boxNames[4] = {"BoxX", "BoxY", "BoxSizeX", "BoxSizeY"};
            for (int i = 0; i < 4; ++i) {
                box[i] = Array<double>(*this, painter, boxNames[i], PARAM_DOUBLE, &n);
                places = std::min(places, n);
            }
            auto* texts = Param<std::vector<std::string>>(painter, "Text", PARAM_STRING | PARAM_ARRAY);
            // Clearing needs just the Active flags, so it comes before the test for the other
            // arrays and runs over the flags' own range, not the reduced one. The contents of the
            // boxes stay until a place is used again.
            if (Mode == 1) {
                for (std::int32_t i = 0; i < std::min<std::int64_t>(*maxBox, nActive); ++i)
                    active[i] = 0;
                r = 0;
                return;
            }
            if (!spectrum || !value || !box[0] || !box[1] || !box[2] || !box[3] || !texts) return;
            // The box goes to the first place whose flag is 0. If all are taken nothing is stored
            // and the answer stays -1, though the data and areas are still refreshed.
            for (std::int32_t i = 0; i < places; ++i)
                if (active[i] == 0) {
                    spectrum[i] = static_cast<std::uint32_t>(SpectrumID);
                    value[i] = Value;
                    box[0][i] = PosX, box[1][i] = PosY, box[2][i] = SizeX, box[3][i] = SizeY;
                    // The list of texts can be shorter than the number of places and is extended
                    // up to the one in use.
                    if (texts->size() <= static_cast<std::size_t>(i))
                        texts->resize(static_cast<std::size_t>(i) + 1);
                    (*texts)[static_cast<std::size_t>(i)] = text;
                    // Set after all other fields, so a place is not marked as used while it still
                    // holds the values of an earlier box.
                    active[i] = 1;
                    r = 0;
                    break;
                }
            if (IQorObject* data = DataOf(SpectrumID)) k->UpdateObject(data, 1, nullptr);
            refreshAreas();
            return;
        }
        case 2: {
            const std::string file = ScriptFileName(text, os::ScriptUse::Change);
            IQorObject* launcher = Find("Commander.VBSLauncher");
            // The path and the request flag must both be in place before Notify is sent, as they
            // are the request. Without either of them the method returns -1 instead of waiting.
            auto* path = Param<std::string>(launcher, "WMFPath", PARAM_STRING);
            auto* pending = Param<std::uint32_t>(launcher, "ExportWMF", PARAM_UINT32);
            if (!path || !pending) return; // nobody would write the picture
            *path = file;
            *pending = 1;
            static_cast<IQorCommander*>(launcher)->Notify(nullptr, 1234,
                                                          reinterpret_cast<Word>(CommandArea()));
            // The loop ends when the flag changes from 1, which is the sign that the export has
            // finished. The value found there is the answer to the script.
            while (*pending == 1)
                WaitStep();
            r = static_cast<LONG>(*pending);
            return;
        }
        case 3: {
            std::int32_t current = -1;
            bool matched = false;
            for (std::int32_t skip = 0;; ++skip) {
                IQorObject* area = nullptr;
                if (Failed(k->LookupObject("Area", nullptr, nullptr, &area, nullptr, &skip)) || !area) break;
                const char* instance = nullptr;
                k->GetObjectInfo(area, nullptr, nullptr, &instance, nullptr, nullptr, nullptr, nullptr);
                // Compares only as many characters as the script gave, so "Map" matches both
                // "Map1" and "Map2", and an empty text matches every area.
                if (std::strncmp(instance ? instance : "", text.c_str(), text.size()) != 0) continue;
                k->SetActiveArea(area);
                // The loop goes on after a match, so the last matching area stays active and its
                // active object gives the answer. That id is -1 if none is reported.
                std::int32_t id = -1;
                k->GetActiveObject(nullptr, &id, nullptr);
                current = id, matched = true;
            }
            if (matched) r = current;
            return;
        }
        default:
            return;
        }
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::SetScale(double FromX, double ToX, double FromY, double ToY, LONG* pResult) {
    *pResult = Framed("SetScale", -1, [&](LONG& r) {
        IQorObject* area = CommandArea();
        if (!area) return;
        void *lo = nullptr, *hi = nullptr;
        std::int32_t nLo = 0, nHi = 0;
        // The maximum is looked up only if the minimum was found, so a failure code that reaches
        // the script belongs to the first lookup that failed.
        HResult h = K()->GetParam(area, "ScaleMinz", &lo, PARAM_DOUBLE, nullptr, &nLo, 0);
        if (Succeeded(h)) h = K()->GetParam(area, "ScaleMaxz", &hi, PARAM_DOUBLE, nullptr, &nHi, 0);
        // Both arrays need two elements, X at 0 and Y at 1. A failed lookup answers the kernel's
        // code; a null or short array answers -1.
        if (Failed(h) || !lo || !hi || nLo < 2 || nHi < 2) {
            r = Failed(h) ? static_cast<LONG>(h) : -1;
            return;
        }
        auto* mins = static_cast<double*>(lo);
        auto* maxs = static_cast<double*>(hi);
        mins[0] = FromX, maxs[0] = ToX;
        mins[1] = ToY, maxs[1] = FromY; // the lower Y limit takes ToY
        // The limits were written straight into the area's parameters, so the area has to be told
        // to update afterwards.
        K()->UpdateObject(area, 1, nullptr);
        r = 0;
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::Print(LONG Mode, LONG* pResult) {
    *pResult = Framed("Print", -1, [&](LONG& r) {
        auto* print = static_cast<IQorCommander*>(Find("Commander.Print"));
        if (!print) return;
        // From here on the answer is 0 whatever the mode does; -1 means that the print object was
        // not found.
        r = 0;
        // Indexed by Mode. The negative entry marks mode 2, which has no command and opens the
        // dialog below instead. Modes outside 0 to 3 do nothing.
        static const std::int32_t kCommands[4] = {57609, 57605, -1, 57607};
        if (Mode >= 0 && Mode < 4 && kCommands[Mode] > 0) print->OnCommand(kCommands[Mode], nullptr);
        if (Mode == 2) {
            // The system print dialog, modal, without page range, selection or print to file;
            // what the user chooses there is not used.
            OnWindowThread([] {
                ui::Prompt p;
                p.kind = ui::Prompt::Print;
                p.caption = "Print";
                ui::PromptService::run(p, [] {
                    // The printer object is local to this function, so the settings chosen in the
                    // dialog vanish with it.
                    QPrinter printer(QPrinter::HighResolution);
                    QPrintDialog dialog(&printer, nullptr);
                    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
                    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
                    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
                    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
                    return dialog.exec() == QDialog::Accepted ? ui::IDOK : ui::IDCANCEL;
                });
            });
            // The dialog can stay open for long, so the check for an ending program comes after it
            // and before the script goes on.
            StopIfExiting();
        }
    });
    return S_OK;
}

} // namespace qor::automation
