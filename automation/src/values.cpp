// Values, parameters and commands by object and id: GetValue, PutValue, PutValueEx, Exec, and
// the axis and info-table answers that the typed data access shares.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "data_answers.h"
#include "qor/os/text.h"

namespace qor::automation {

namespace {
using os::IEquals;

// Turns a null C string into an empty one, so text that a kernel call left unset can go straight
// into a std::string or a Bstr.
const char* Or(const char* s) {
    return s ? s : "";
}
} // namespace

// Gathers the whole answer in items and writes out once at the end, so an unknown name returns
// false with out untouched. Apart from AxisType, the answers follow the order of v.walk; labels,
// units, limits, indexes and sizes then add one more entry for the axis numbered v.dims, which
// comes after the dimensions.
bool AxisAnswer(DataView& v, const std::string& name, VARIANT* out) {
    std::vector<VARIANT> items;
    const std::int32_t D = v.dims;
    // The selector which picks the title (0), the name (1) or the unit (2). A missing axis gives
    // an empty string instead of being skipped, so the positions in the label and unit arrays
    // still match the walk.
    auto text = [&](std::int32_t d, std::int32_t a, int which) {
        const char *title = nullptr, *nm = nullptr, *unit = nullptr;
        if (!v.HasAxis(d, a, &title, &nm, &unit)) return std::string();
        return std::string(Or(which == 0 ? title : which == 1 ? nm : unit));
    };
    if (IEquals(name, "AxisLabels") || IEquals(name, "AxisUnits")) {
        const int which = IEquals(name, "AxisLabels") ? 0 : 2;
        for (const auto& a : v.walk)
            items.push_back(Bstr(text(a.dimension, a.variant, which)));
        items.push_back(Bstr(text(D, 0, which)));
    } else if (IEquals(name, "AxisType")) {
        // Unlike the other answers, this one goes through the axis numbers themselves with variant
        // 0 and leaves out axes that do not exist. The array can therefore be shorter than D + 1,
        // and a position in it is not always an axis number.
        for (std::int32_t d = 0; d <= D; ++d)
            if (v.HasAxis(d, 0)) items.push_back(Bstr(text(d, 0, 1)));
    } else if (IEquals(name, "AxisLimits")) {
        auto limits = [&](std::int32_t d, std::int32_t a) {
            // Both ends start at zero, so an axis whose range is not filled in still adds a pair
            // and later pairs keep their places.
            float first = 0, last = 0;
            v.m->GetAxisRange(d, &first, &last, a, ELEM_FLOAT);
            items.push_back(R8(first));
            items.push_back(R8(last));
        };
        for (const auto& a : v.walk)
            limits(a.dimension, a.variant);
        limits(D, 0);
    } else if (IEquals(name, "Axis")) {
        // The points of all walked axes are joined into one flat list: axes of 3 and 2 points give
        // 5 values. The axis numbered D adds nothing here, so a reader needs AxisSize to split the
        // list.
        for (const auto& a : v.walk)
            for (std::int32_t i = 0; i < v.sizes[static_cast<std::size_t>(a.dimension)]; ++i) {
                float value = 0;
                v.m->GetAxisValue(a.dimension, i, &value, a.variant, ELEM_FLOAT);
                items.push_back(R8(value));
            }
    } else if (IEquals(name, "AxisIndex")) {
        for (const auto& a : v.walk)
            items.push_back(I4(a.dimension));
        items.push_back(I4(D));
    } else if (IEquals(name, "AxisSize")) {
        for (const auto& a : v.walk)
            items.push_back(I4(v.sizes[static_cast<std::size_t>(a.dimension)]));
        // The axis after the dimensions has no entry in v.sizes; the 0 keeps this array as long as
        // the one for AxisIndex.
        items.push_back(I4(0));
    } else {
        return false;
    }
    PutVariantArray(out, items);
    return true;
}

// Has to list the same names as the branches of AxisAnswer. DoGetValue asks here first, so the
// object is looked up only once the name is known to be an axis name, and the result of AxisAnswer
// can be ignored there.
bool IsAxisName(const std::string& name) {
    for (const char* n :
         {"AxisLabels", "AxisUnits", "AxisType", "AxisLimits", "Axis", "AxisIndex", "AxisSize"})
        if (IEquals(name, n)) return true;
    return false;
}

// Builds a two-dimensional array with one group of cells per table row, the row name first.
// Another name returns false, and a table that cannot be found throws; in both cases out has not
// been changed yet.
bool InfoTableAnswer(IHostKernel* k, IQorObject* data, const std::string& name, VARIANT* out) {
    const char* table = nullptr;
    const char* cells[2] = {"Value", "Unit"};
    // The width counts the row name as well, so 3 reads both entries of cells and 2 reads just the
    // first. CustomInfo thus yields name and Value, while HistoryInfo yields name, Date and
    // Operation.
    int width = 3;
    if (IEquals(name, "AcqInfo")) {
        table = "Acq";
    } else if (IEquals(name, "CustomInfo")) {
        table = "Param", width = 2;
    } else if (IEquals(name, "HistoryInfo")) {
        table = "Hist", cells[0] = "Date", cells[1] = "Operation";
    } else {
        return false;
    }
    IQorObject* t = nullptr;
    if (Failed(k->FindObject("Table", table, &t, data, nullptr)) || !t) throw std::runtime_error("table");
    auto* tab = static_cast<IQorTable*>(t);
    std::int32_t rows = 0, columns = 0;
    tab->GetSize(&rows, &columns);
    if (rows < 0) rows = 0;
    // The first bound is the column because a SAFEARRAY stores its leftmost dimension fastest.
    // Cell c of row r then lies at r * width + c: with width 3, column 1 of row 2 is element 7,
    // and a script addresses it as (1, 2).
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(width), 0}, {static_cast<ULONG>(rows), 0}};
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!sa) throw std::bad_alloc();
    VARIANT* cellsOut = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&cellsOut));
    for (std::int32_t r = 0; r < rows; ++r) {
        const char* rowName = nullptr;
        if (Failed(tab->GetRowName(r, &rowName))) rowName = nullptr;
        cellsOut[r * width] = Bstr(Or(rowName));
        for (int c = 1; c < width; ++c) {
            const char* value = nullptr;
            // GetCell receives the row by address, so it gets a copy and the loop counter cannot
            // be changed by the call.
            std::int32_t row = r;
            if (Failed(tab->GetCell(nullptr, &row, cells[c - 1], nullptr, &value, CELL_TEXT)))
                value = nullptr;
            cellsOut[r * width + c] = Bstr(Or(value));
        }
    }
    // The data lock must be released before the array is handed over, since a locked SAFEARRAY
    // cannot be destroyed by its new owner. After the assignment below, out owns the array.
    SafeArrayUnaccessData(sa);
    VariantClear(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = sa;
    return true;
}

// The branches are independent tests that fill value and, separately, set result, which starts at
// -1. UserLevel, UserName, VeltrixPath and DataName write value but leave -1 as the return, so the
// return code alone does not tell whether value was filled.
LONG CQorActiveXCtrl::DoGetValue(LONG id, const std::string& name, VARIANT* value) {
    LONG result = -1;
    IHostKernel* k = K();
    auto data = [&] { return DataOrInvalidId(id); };
    if (IEquals(name, "SystemName")) {
        std::string system = "CorvinaHR";
        // These checks are not exclusive: a later hit replaces an earlier one, so their order sets
        // the priority. With no hit the default name stays.
        if (LookupName("Controller.Halcyon")) system = "Belcourt";
        if (LookupName("Controller.Q9")) system = "Quillon";
        if (LookupName("Controller.Q83500")) system = "Q83500";
        PutBstr(value, system);
        result = 0;
    }
    if (IEquals(name, "UserLevel") || IEquals(name, "UserName")) {
        const char* user = nullptr;
        std::int32_t level = 0;
        k->GetUserInfo(&user, nullptr, &level, 0);
        VariantClear(value);
        if (IEquals(name, "UserLevel")) {
            value->vt = VT_I4;
            value->lVal = level;
        } else {
            PutBstr(value, Or(user));
        }
    }
    if (IEquals(name, "DispersionParams")) {
        // The answer is a fixed array of three zeros and needs no object, so the ID is not looked
        // at.
        std::vector<VARIANT> items{R8(0), R8(0), R8(0)};
        PutVariantArray(value, items);
        result = 0;
    }
    if (IEquals(name, "VeltrixPath")) {
        const char* root = nullptr;
        k->GetStatus(STATUS_MODE, nullptr, nullptr, &root);
        PutBstr(value, Or(root));
    }
    if (IEquals(name, "DataName")) {
        // When the ID has no object, value stays as the caller passed it.
        if (IQorObject* o = DataOf(id)) {
            const char* title = nullptr;
            k->GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
            PutBstr(value, Or(title));
        }
    }
    if (IEquals(name, "Pointer")) {
        if (DataOf(id)) {
            PutPointer(value);
            result = 0;
        }
    }
    if (IEquals(name, "NearIndex")) {
        if (IQorObject* o = DataOf(id)) {
            // Here value is an input: it holds the position to look up, taken as 0.0 if it is not
            // a number. The index found is the method's return value, and value itself is not
            // rewritten.
            const float position = static_cast<float>(NumberOr(value, 0.0));
            std::int32_t index = -1;
            static_cast<IQorDataMatrix*>(o)->FindAxisIndex(-1, &index, &position, nullptr, nullptr, 0,
                                                           ELEM_FLOAT);
            result = index;
        }
    }
    if (IEquals(name, "XYData")) {
        if (IQorObject* o = data()) {
            auto* m = static_cast<IQorDataMatrix*>(o);
            const void* p = nullptr;
            std::int32_t n = 0;
            // A failed or negative read is turned into zero points, which makes the copy below an
            // empty range even if p is null.
            if (Failed(m->GetBlock(0, &p, &n, ELEM_FLOAT)) || n < 0) n = 0;
            // The samples are copied before the axis calls, so the loop does not depend on the
            // block pointer staying valid across them.
            const std::vector<float> values(static_cast<const float*>(p), static_cast<const float*>(p) + n);
            // Two entries per point with the pair index fastest: x of point 3 is element 6 and its
            // sample is element 7. PutValue expects the same layout for XYData.
            SAFEARRAYBOUND bounds[2] = {{2, 0}, {static_cast<ULONG>(n), 0}};
            SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, bounds);
            if (!sa) throw std::bad_alloc();
            VARIANT* out = nullptr;
            SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
            for (std::int32_t i = 0; i < n; ++i) {
                float x = 0;
                m->GetAxisValue(-1, i, &x, 0, ELEM_FLOAT);
                out[2 * i] = R8(x);
                out[2 * i + 1] = R8(values[static_cast<std::size_t>(i)]);
            }
            SafeArrayUnaccessData(sa);
            VariantClear(value);
            value->vt = VT_ARRAY | VT_VARIANT;
            value->parray = sa;
            result = 0;
        }
    }
    if (IEquals(name, "Data")) {
        if (IQorObject* o = data()) {
            DataView v(o);
            // All blocks are read as floats and joined in block order. The block count also
            // decides the element type and the return code: a single block gives doubles and
            // leaves result at -1, while any other count returns 0.
            const std::vector<std::int32_t> counts = v.BlockCounts(ELEM_FLOAT);
            std::size_t total = 0;
            for (std::int32_t c : counts)
                total += static_cast<std::size_t>(c);
            std::vector<VARIANT> items;
            items.reserve(total);
            // Byte elements are used just for data stored as UINT8 in more than one block; other
            // data in several blocks gives 4-byte floats.
            const bool bytes = counts.size() > 1 && v.type == ELEM_UINT8;
            for (std::size_t b = 0; b < counts.size(); ++b) {
                const void* p = nullptr;
                std::int32_t n = 0;
                v.m->GetBlock(static_cast<std::int64_t>(b), &p, &n, ELEM_FLOAT);
                const float* f = static_cast<const float*>(p);
                for (std::int32_t i = 0; i < n; ++i) {
                    VARIANT e;
                    VariantInit(&e);
                    if (counts.size() == 1) {
                        e.vt = VT_R8, e.dblVal = f[i];
                    } else if (bytes) {
                        // Going through a 64-bit integer keeps the low eight bits, so values wrap
                        // and are not clamped: 300.0 becomes 44 and -1.0 becomes 255.
                        e.vt = VT_UI1, e.bVal = static_cast<BYTE>(static_cast<std::int64_t>(f[i]) & 0xFF);
                    } else {
                        e.vt = VT_R4, e.fltVal = f[i];
                    }
                    items.push_back(e);
                }
            }
            PutVariantArray(value, items);
            if (counts.size() != 1) result = 0;
        }
    }
    if (IsAxisName(name)) {
        if (IQorObject* o = data()) {
            DataView v(o);
            AxisAnswer(v, name, value);
            result = 0;
        }
    }
    // The same three names are tested inside InfoTableAnswer, so its false return cannot occur
    // here. A name added there must be added to this condition too.
    if (IEquals(name, "AcqInfo") || IEquals(name, "CustomInfo") || IEquals(name, "HistoryInfo")) {
        if (IQorObject* o = data()) {
            InfoTableAnswer(k, o, name, value);
            result = 0;
        }
    }
    return result;
}

// The COM return is S_OK even when the request did not succeed; the script sees the outcome in
// pResult.
HRESULT CQorActiveXCtrl::GetValue(LONG ID, BSTR pName, VARIANT* pValue, LONG* pResult) {
    const std::string name = Text(pName);
    *pResult =
        Framed("GetValue\nCheck your Parameters", -1, [&](LONG& r) { r = DoGetValue(ID, name, pValue); });
    return S_OK;
}

// Returns 0 when the request was handled or the name is unknown, -1 for a refused index or
// pointer, and -2 for an array of the wrong shape or length. The array checks come before the
// first write to the data, so -2 means that nothing was changed. A data name whose ID has no
// object throws a MethodError.
LONG CQorActiveXCtrl::DoPutValue(LONG id, const std::string& name, VARIANT* value) {
    IHostKernel* k = K();
    auto data = [&]() -> DataView {
        IQorObject* o = DataOf(id);
        if (!o) throw MethodError{"invalid ID", static_cast<std::int32_t>(E_FAIL)};
        return DataView(o);
    };
    if (IEquals(name, "SpecialScriptType")) {
        if (value->vt == VT_BSTR)
            if (auto* s =
                    Param<std::string>(Find("Commander.VBSLauncher"), "SpecialScriptType", PARAM_STRING))
                *s = Text(value->bstrVal);
    } else if (IEquals(name, "SlitHoleOffset") || IEquals(name, "ResetSlitHoleOffset")) {
        IQorObject* q9 = Find("Controller.Q9");
        std::int32_t count = 0;
        void* p = nullptr;
        // The parameter must exist and hold at least nine integers before any is touched;
        // otherwise both names return 0 without effect.
        if (!q9 || Failed(k->GetParam(q9, "SlitHoleOffset", &p, PARAM_INT32, nullptr, &count, 0)) || !p ||
            count < 9)
            return 0;
        auto* offsets = static_cast<std::int32_t*>(p);
        if (IEquals(name, "ResetSlitHoleOffset")) {
            // A reset clears all nine entries and uses neither id nor value.
            std::fill(offsets, offsets + 9, 0);
        } else {
            // Only the nine offsets that exist are written.
            if (id < 0 || id > 8) return -1;
            const double d = NumberOr(value, 0.0);
            // For this name id is the slot from 0 to 8, not an object ID. The value is added to
            // the slot and loses its fraction: 5 plus an input of 2.7 gives 7.
            offsets[id] += static_cast<std::int32_t>(d);
            const double keep = d;
            // The caller's variant is turned into a double holding the number as read, before
            // truncation, so 2.7 comes back as 2.7.
            VariantClear(value);
            value->vt = VT_R8, value->dblVal = keep;
        }
    } else if (IEquals(name, "DisplayUnit") || IEquals(name, "IntensityUnit")) {
        if (value->vt == VT_BSTR) {
            const std::string unit = Text(value->bstrVal);
            k->SetViewUnit(unit.c_str(), IEquals(name, "IntensityUnit") ? 1 : 0);
        }
    } else if (IEquals(name, "pMainRoot")) {
        // A kernel is never taken from script data: only the kernel already attached is accepted
        // (by identity), which changes nothing.
        if (!((value->vt == VT_UI8 || value->vt == VT_I8) &&
              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value->ullVal)) ==
                  static_cast<const void*>(K())))
            return -1;
    } else if (IEquals(name, "XYData")) {
        DataView v = data();
        const void* p = nullptr;
        std::int32_t n = 0;
        // The existing block sets how many points are written; the caller's array cannot change
        // the length of the data.
        if (Failed(v.m->GetBlock(0, &p, &n, ELEM_FLOAT))) n = 0;
        // A script variable may arrive as a reference to another variant, so one such level is
        // followed before the array is checked.
        const VARIANT* a = value->vt == (VT_BYREF | VT_VARIANT) ? value->pvarVal : value;
        if (!a || !(a->vt & VT_ARRAY) || !a->parray || SafeArrayGetDim(a->parray) != 2) return -2;
        // SAFEARRAY dimensions are numbered from 1: dimension 1 holds the x and y pair, dimension
        // 2 the points. The bounds are read because a script array need not start at 0, and the
        // starting values 0 and -1 describe an empty range.
        LONG lo = 0, hi = -1, lo1 = 0, hi1 = -1;
        SafeArrayGetLBound(a->parray, 2, &lo), SafeArrayGetUBound(a->parray, 2, &hi);
        SafeArrayGetLBound(a->parray, 1, &lo1), SafeArrayGetUBound(a->parray, 1, &hi1);
        // Extra points or columns are accepted and ignored, while too few are refused. Point
        // bounds of 1 to 4, for example, are enough for four points.
        if (hi - lo + 1 < n || hi1 - lo1 + 1 < 2) return -2;
        std::vector<float> values(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            VARIANT x, y;
            VariantInit(&x), VariantInit(&y);
            LONG ix[2] = {lo1, lo + i}, iy[2] = {lo1 + 1, lo + i};
            if ((a->vt & VT_TYPEMASK) == VT_VARIANT) {
                // Reading an element of a variant array makes a copy that belongs to this loop,
                // which is why x and y are cleared at the end of each pass.
                SafeArrayGetElement(a->parray, ix, &x), SafeArrayGetElement(a->parray, iy, &y);
            } else if ((a->vt & VT_TYPEMASK) == VT_R8) {
                x.vt = y.vt = VT_R8;
                SafeArrayGetElement(a->parray, ix, &x.dblVal), SafeArrayGetElement(a->parray, iy, &y.dblVal);
            }
            const float fx = static_cast<float>(NumberOr(&x, 0.0));
            // The x values go to the axis one by one, while the y values are collected and written
            // as one block after the loop.
            v.m->SetAxisValue(-1, i, &fx, 0, ELEM_FLOAT);
            values[static_cast<std::size_t>(i)] = static_cast<float>(NumberOr(&y, 0.0));
            VariantClear(&x), VariantClear(&y);
        }
        v.m->SetBlock(0, values.data(), n, 0, ELEM_FLOAT);
    } else if (IEquals(name, "Data")) {
        DataView v = data();
        const std::vector<std::int32_t> counts = v.BlockCounts(ELEM_FLOAT);
        std::size_t total = 0;
        for (std::int32_t c : counts)
            total += static_cast<std::size_t>(c);
        VariantList items;
        // The flat list must match the data exactly, without spare elements. It is then cut up in
        // block order: with counts 4 and 6, items 0 to 3 fill the first block and 4 to 9 the
        // second.
        if (!ArrayElements(value, &items) || items.size() != total) return -2;
        std::size_t at = 0;
        std::vector<float> block;
        for (std::size_t b = 0; b < counts.size(); ++b) {
            block.resize(static_cast<std::size_t>(counts[b]));
            for (float& f : block)
                f = static_cast<float>(NumberOr(&items[at++], 0.0));
            v.m->SetBlock(static_cast<std::int64_t>(b), block.data(), counts[b], 0, ELEM_FLOAT);
        }
    } else if (IEquals(name, "AxisLabels") || IEquals(name, "AxisUnits")) {
        DataView v = data();
        VariantList items;
        const std::size_t A = v.walk.size();
        // One text is needed for each walked axis and one for the axis numbered v.dims. Longer
        // arrays pass, and their remaining items are not read.
        if (!ArrayElements(value, &items) || items.size() < A + 1) return -2;
        const bool labels = IEquals(name, "AxisLabels");
        std::size_t k2 = 0;
        auto set = [&](std::int32_t d, std::int32_t a) {
            // The position advances with each call of set, so the order of the calls below decides
            // which item goes to which axis. An item that is not a string still takes its place
            // and counts as empty text.
            const VARIANT& e = items[k2++];
            const std::string t = e.vt == VT_BSTR ? Text(e.bstrVal) : std::string();
            v.m->SetAxis(d, nullptr, 0, labels ? t.c_str() : nullptr, nullptr, labels ? nullptr : t.c_str(),
                         a, ELEM_FLOAT);
        };
        // Items are assigned from the highest dimension down, keeping walk order among variants of
        // the same dimension. If the walk holds dimensions 0, 1 and 1, items 0 and 1 go to
        // dimension 1, item 2 to dimension 0 and item 3 to the axis numbered v.dims.
        for (std::int32_t d = v.dims - 1; d >= 0; --d)
            for (const auto& a : v.walk)
                if (a.dimension == d) set(d, a.variant);
        set(v.dims, 0);
    } else if (IEquals(name, "AxisLimits")) {
        DataView v = data();
        VariantList items;
        const std::size_t A = v.walk.size();
        // Each axis takes a first and a last value, so two walked axes need six numbers. Pair w
        // sits at items 2w and 2w + 1, and the pairs follow the same axis order as the labels.
        if (!ArrayElements(value, &items) || items.size() < 2 * (A + 1)) return -2;
        std::size_t w = 0;
        auto set = [&](std::int32_t d, std::int32_t a) {
            const float first = static_cast<float>(NumberOr(&items[2 * w], 0.0));
            const float last = static_cast<float>(NumberOr(&items[2 * w + 1], 0.0));
            ++w;
            v.m->SetAxisRange(d, &first, &last, a, ELEM_FLOAT);
        };
        for (std::int32_t d = v.dims - 1; d >= 0; --d)
            for (const auto& a : v.walk)
                if (a.dimension == d) set(d, a.variant);
        set(v.dims, 0);
    } else if (IEquals(name, "Axis")) {
        DataView v = data();
        VariantList items;
        std::size_t S = 0;
        for (const auto& a : v.walk)
            S += static_cast<std::size_t>(v.sizes[static_cast<std::size_t>(a.dimension)]);
        if (!ArrayElements(value, &items) || items.size() < S) return -2;
        std::size_t at = 0;
        // All points of one axis are used before the next axis starts, highest dimension first.
        // With sizes 3 for dimension 0 and 2 for dimension 1, items 0 and 1 go to dimension 1 and
        // items 2 to 4 to dimension 0.
        for (std::int32_t d = v.dims - 1; d >= 0; --d)
            for (const auto& a : v.walk)
                if (a.dimension == d)
                    for (std::int32_t i = 0; i < v.sizes[static_cast<std::size_t>(d)]; ++i) {
                        const float f = static_cast<float>(NumberOr(&items[at++], 0.0));
                        v.m->SetAxisValue(d, i, &f, a.variant, ELEM_FLOAT);
                    }
    }
    return 0;
}

HRESULT CQorActiveXCtrl::PutValue(LONG ID, BSTR pName, VARIANT* pValue, LONG* pResult) {
    const std::string name = Text(pName);
    *pResult =
        Framed("PutValue\nCheck your parameters", 0, [&](LONG& r) { r = DoPutValue(ID, name, pValue); });
    return S_OK;
}

// Converts the elements to doubles, with 0.0 for those that are not numbers, and passes the new
// array through DoPutValue, so the rules for each name are the same as for PutValue.
HRESULT CQorActiveXCtrl::PutValueEx(LONG ID, BSTR pName, VARIANT values, LONG Size, LONG* pResult) {
    // The values come as an array (never as an address); Size must be the array's length.
    const std::string name = Text(pName);
    *pResult = Framed("PutValue\nCheck your parameters", 0, [&](LONG& r) {
        VariantList items;
        // The sign is tested before the cast, because a negative Size would become a huge unsigned
        // length.
        if (Size < 0 || !ArrayElements(&values, &items) || items.size() != static_cast<std::size_t>(Size)) {
            r = -2;
            return;
        }
        std::vector<VARIANT> doubles;
        doubles.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            doubles.push_back(R8(NumberOr(&items[i], 0.0)));
        VARIANT array;
        VariantInit(&array);
        PutVariantArray(&array, doubles);
        // The temporary array belongs to this method, so it is cleared on the error path too;
        // rethrowing lets Framed still receive the error.
        try {
            r = DoPutValue(ID, name, &array);
        } catch (...) {
            VariantClear(&array);
            throw;
        }
        VariantClear(&array);
    });
    return S_OK;
}

// Runs one numbered command and normally ends with an idle pass and 0. Commands that need an
// object throw a MethodError when the ID has none. An unknown command does nothing but the idle
// pass.
LONG CQorActiveXCtrl::DoExec(LONG id, LONG command, VARIANT* param) {
    IHostKernel* k = K();
    // There may be no command area, so the cases below test area or a before using it.
    IQorObject* area = CommandArea();
    auto* a = static_cast<IQorArea*>(area);
    auto object = [&]() -> IQorObject* {
        IQorObject* o = DataOf(id);
        if (!o) throw MethodError{"invalid ID", -1};
        return o;
    };
    switch (command) {
    case 0: {
        IQorObject* o = object();
        // Control type 0 with a data area of its own adds the object there; otherwise the kernel
        // shows it. The command area, if present, is refreshed either way.
        if (activeXType_ == 0 && dataArea_)
            static_cast<IQorArea*>(dataArea_)->AddData(o, "Spectrum");
        else
            k->ShowObject(o);
        if (area) k->UpdateObject(area, 1, nullptr);
        break;
    }
    case 1: {
        IQorObject* o = object();
        if (a) a->RemoveData(o, activeXType_ == 0 ? 0 : 1);
        break;
    }
    case 2: {
        IQorObject* o = object();
        if (activeXType_ == 0 && dataArea_) {
            auto* da = static_cast<IQorArea*>(dataArea_);
            // The object leaves the data area before it is destroyed, so the area is not left
            // listing a destroyed object. If no active data can be found afterwards, the area is
            // reset.
            da->RemoveData(o, 0);
            IQorObject* active = nullptr;
            if (Failed(da->GetActiveData(&active))) dataArea_->Reset();
        }
        k->DestroyObject(o);
        IdlePass();
        break;
    }
    case 3: {
        IQorObject* o = object();
        IQorObject* copy = nullptr;
        if (Failed(k->DuplicateObject(o, &copy, nullptr)) || !copy) return -1;
        std::int32_t newId = -1;
        k->GetObjectInfo(copy, &newId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        // On success this command returns the ID of the duplicate instead of 0, and it leaves
        // without the final idle pass.
        return newId;
    }
    case 4: {
        const std::int32_t m = IntegerOr(param, 0);
        if (!a) break;
        // Values 0 to 2 are stored directly as the area's mode; larger ones choose a data scale
        // counted from 3, so 5 selects index 2. The unsigned cast lets one comparison test both
        // ends of the range.
        if (static_cast<std::uint32_t>(m) <= 2) {
            std::uint32_t* funcMode = nullptr;
            a->GetAreaState(&funcMode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
            if (funcMode) *funcMode = static_cast<std::uint32_t>(m);
        } else {
            std::int32_t index = m - 3;
            a->SelectDataScale(nullptr, &index, 0);
            k->UpdateObject(area, 1, nullptr);
        }
        break;
    }
    case 5: {
        const std::int32_t code = IntegerOr(param, 0);
        std::uint32_t* scale = nullptr;
        if (!a) break;
        a->GetAreaState(nullptr, &scale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!scale) break;
        std::uint32_t x = 0, y = 0;
        // The decimal digits of code, from the ten-thousands down to the tens, control one flag
        // group each: 1 sets it for x, 2 for y and 3 for both. The units digit is ignored. For
        // example, 13020 gives x = 0x200 | 0x1 = 0x201 and y = 0x1 | 0xC = 0xD.
        const std::uint32_t flags[4] = {0x200, 0x1, 0x2, 0xC};
        const std::int32_t divisors[4] = {10000, 1000, 100, 10};
        for (int i = 0; i < 4; ++i) {
            const std::int32_t digit = (code / divisors[i]) % 10;
            if (digit == 1 || digit == 3) x |= flags[i];
            if (digit == 2 || digit == 3) y |= flags[i];
        }
        // Both words are replaced as a whole, so flags not named by the digits are cleared; a code
        // of 0 clears them all.
        scale[0] = x, scale[1] = y;
        k->UpdateObject(area, 1, nullptr);
        break;
    }
    case 6: {
        const std::int32_t m = IntegerOr(param, 0);
        std::int32_t* offset = nullptr;
        if (!a) break;
        a->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &offset, nullptr, nullptr);
        if (!offset) break;
        // Parameter 0 saves the four offsets in savedRange_ and then zeroes them, and 1 puts them
        // back. The copy must come before the fill. Four saved zeros count as nothing to restore,
        // so the current offsets then stay.
        if (m == 0) {
            std::memcpy(savedRange_, offset, sizeof savedRange_);
            std::fill(offset, offset + 4, 0);
        } else if (m == 1 && (savedRange_[0] || savedRange_[1] || savedRange_[2] || savedRange_[3])) {
            std::memcpy(offset, savedRange_, sizeof savedRange_);
        }
        break;
    }
    case 7: {
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if (a && Succeeded(a->GetDataList(&list, &count)) && list && count > 0) {
            // RemoveData may change the area's own list, so the loop runs over a copy of the
            // pointers.
            const std::vector<IQorObject*> copy(list, list + count);
            for (IQorObject* o : copy)
                a->RemoveData(o, 0);
        }
        break;
    }
    default:
        break;
    }
    IdlePass();
    return 0;
}

HRESULT CQorActiveXCtrl::Exec(LONG ID, LONG Command, VARIANT* pParam, LONG* pResult) {
    *pResult = Framed("Exec\nCheck Your Parameters", 0, [&](LONG& r) { r = DoExec(ID, Command, pParam); });
    return S_OK;
}

} // namespace qor::automation
