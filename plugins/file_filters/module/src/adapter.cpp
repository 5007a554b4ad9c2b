// DataSet values to and from "DataMatrix" objects and their "Table" children.
#include <cstring>

#include "filters.h"
#include "qor/os/text.h"

namespace qor::filters {
namespace {

// Converts between the kernel's data objects and the plain DataSet the format code works on.
// FromMatrix copies sizes, elements, axes and the "Acq" and "Param" rows out of an object, while
// ToMatrix creates an object and fills it in much the same order. Both move the elements block by
// block, a block being one run along the last dimension, and hold them either as bytes (type 1) or
// as floats (type 8). DataDate reads a date straight from the child tables, including "Hist",
// which the DataSet does not carry. A missing child table counts as having nothing to give, not as
// an error.
IQorTable* ChildTable(IQorObject* data, const char* name) {
    IQorObject* t = nullptr;
    if (Failed(sdk::Kernel()->LookupObject("Table", name, nullptr, &t, data, nullptr)) || !t) return nullptr;
    return static_cast<IQorTable*>(t);
}

// Appends one TableRow per named row of the table. Without the table, rows stays as it was, and a
// row whose name cannot be had is skipped while the rest are still read.
void ReadRows(IQorObject* data, const char* table, std::vector<TableRow>& rows) {
    IQorTable* t = ChildTable(data, table);
    if (!t) return;
    std::int32_t count = 0;
    t->GetSize(&count, nullptr);
    for (std::int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        if (Failed(t->GetRowName(i, &name)) || !name) continue;
        TableRow r;
        r.name = name;
        std::int32_t row = i;
        const char* text = nullptr;
        if (Succeeded(t->GetCell(nullptr, &row, "Value", nullptr, &text, CELL_TEXT)) && text) r.text = text;
        // The text is kept beside the number: "12.5" gives number 12.5 and still the text "12.5",
        // which is what WriteRows later writes.
        if (auto v = os::ParseDouble(r.text)) { // a number, written "%g"
            r.numeric = true;
            r.number = *v;
        }
        // GetCell takes the row by non-const pointer, so it is set again from i; the unit then
        // comes from the same row as the value whatever the first call left there.
        row = i;
        const char* unit = nullptr;
        if (Succeeded(t->GetCell(nullptr, &row, "Unit", nullptr, &unit, CELL_TEXT)) && unit) r.unit = unit;
        rows.push_back(std::move(r));
    }
}

// Addresses rows by name, not by index, and stores the text form only. A value that cannot be set
// ends the loop with its error, while the result of setting a unit is not looked at.
HResult WriteRows(IQorObject* table, const std::vector<TableRow>& rows) {
    auto* t = static_cast<IQorTable*>(table);
    for (const auto& r : rows) {
        const char* text = r.text.c_str();
        HResult hr = t->SetCell(r.name.c_str(), nullptr, "Value", nullptr, &text, CELL_TEXT);
        if (Failed(hr)) return hr;
        if (!r.unit.empty()) {
            const char* unit = r.unit.c_str();
            t->SetCell(r.name.c_str(), nullptr, "Unit", nullptr, &unit, CELL_TEXT);
        }
    }
    return kOk;
}

} // namespace

// Fills d from scratch. When it returns false, d may be half filled, so callers use it only after
// true; error may be null.
bool FromMatrix(IQorObject* object, DataSet& d, std::string* error) {
    d = DataSet{};
    auto* m = static_cast<IQorDataMatrix*>(object);
    std::int32_t n = 0, type = 0, colour = -1;
    const std::int32_t* sizes = nullptr;
    // The n < 1 test matters further down: it guarantees that sizes has a last entry, which gives
    // the block length.
    if (!m || Failed(m->GetDimensions(&n, &sizes, &type, 0, &colour)) || n < 1 || !sizes) {
        if (error) *error = "the data object has no dimensions";
        return false;
    }
    d.sizes.assign(sizes, sizes + n);
    // The || binds before the ?:, so both 8-bit kinds become type 1 and the rest become 8, to be
    // read as floats.
    d.type = type == ELEM_UINT8 || type == ELEM_INT8 ? 1 : 8;
    d.colour = colour;
    const char* title = nullptr;
    const char* instance = nullptr;
    sdk::Kernel()->GetObjectInfo(object, nullptr, nullptr, &instance, nullptr, &title, nullptr, nullptr);
    if (title) d.title = title;
    if (instance) d.instance = instance;
    const std::size_t count = d.Count();
    // Tested before the buffers are sized, so kMaxElements bounds what is allocated. Too many
    // elements and none at all share one message.
    if (count == 0 || count > kMaxElements) {
        if (error) *error = "the data object has no elements";
        return false;
    }
    const std::size_t len = static_cast<std::size_t>(d.sizes.back());
    const std::int32_t elemType = d.type == 1 ? ELEM_UINT8 : ELEM_FLOAT;
    // Only the vector that matches the type is sized; the other stays empty, and the type tells
    // later code which one to use.
    if (d.type == 1)
        d.bytes.resize(count);
    else
        d.values.resize(count);
    // With 300 elements and a last size of 100 there are 3 blocks, and block 2 fills elements 200
    // to 299.
    for (std::size_t b = 0; b < count / len; ++b) {
        const void* p = nullptr;
        std::int32_t got = 0;
        if (Failed(m->GetBlock(static_cast<std::int64_t>(b), &p, &got, elemType)) || !p) {
            if (error) *error = "a block of the data object cannot be read";
            return false;
        }
        // A block shorter than the last dimension is accepted: with len 100 and got 80, elements
        // 80 to 99 keep the 0 that resize gave them. The upper limit keeps a longer block from
        // running into the next one.
        const std::size_t take = std::min<std::size_t>(len, static_cast<std::size_t>(got));
        if (d.type == 1) {
            std::memcpy(d.bytes.data() + b * len, p, take);
        } else {
            std::memcpy(d.values.data() + b * len, p, take * sizeof(float));
        }
    }
    // One axis more than there are dimensions. The extra one, at index n, gets a title, name and
    // unit but no values or range.
    d.axes.resize(static_cast<std::size_t>(n) + 1);
    for (std::int32_t a = 0; a <= n; ++a) {
        Axis& ax = d.axes[static_cast<std::size_t>(a)];
        const void* values = nullptr;
        std::int32_t vc = 0;
        const char *t = nullptr, *name = nullptr, *unit = nullptr;
        if (Succeeded(m->GetAxis(a, &values, &vc, &t, &name, &unit, 0, ELEM_DOUBLE))) {
            if (t) ax.title = t;
            if (name) ax.name = name;
            if (unit) ax.unit = unit;
            if (a < n && values && vc > 0) {
                const auto* v = static_cast<const double*>(values);
                ax.values.assign(v, v + vc);
            }
        }
        // The range is read even when the axis has a value table; ToMatrix prefers the table and
        // falls back on the range.
        if (a < n) {
            double first = 0, last = 0;
            if (Succeeded(m->GetAxisRange(a, &first, &last, 0, ELEM_DOUBLE))) {
                ax.hasRange = true;
                ax.first = first;
                ax.last = last;
            }
        }
    }
    ReadRows(object, "Acq", d.acq);
    ReadRows(object, "Param", d.param);
    return true;
}

// Creates the object under parent and hands it out through out as soon as it exists. A later
// failure therefore returns an error with *out already set, so callers must test the result and
// not the pointer alone.
HResult ToMatrix(const DataSet& d, const char* path, IQorObject* origin, IQorObject* parent,
                 IQorObject** out) {
    *out = nullptr;
    IQorObject* o = nullptr;
    HResult hr = sdk::Kernel()->CreateObject("DataMatrix", d.instance.c_str(), &o, parent, nullptr,
                                             d.title.c_str(), path, origin);
    // A call that succeeds but gives no object counts as kFail, so kOk from here means that *out
    // is set.
    if (Failed(hr) || !o) return Failed(hr) ? hr : kFail;
    *out = o;
    auto* m = static_cast<IQorDataMatrix*>(o);
    const std::int32_t n = d.Dims();
    const std::int32_t type = d.type == 1 ? ELEM_UINT8 : ELEM_FLOAT;
    hr = m->SetDimensions(n, d.sizes.data(), type, d.colour);
    if (Failed(hr)) return hr;
    for (std::int32_t a = 0; a <= n && static_cast<std::size_t>(a) < d.axes.size(); ++a) {
        const Axis& ax = d.axes[static_cast<std::size_t>(a)];
        // A value table is used only when it has exactly one value per element of its dimension:
        // 100 values for a size of 100, but not 99. The a < n test comes first because d.sizes has
        // no entry for the extra axis.
        const bool table =
            a < n && ax.values.size() == static_cast<std::size_t>(d.sizes[static_cast<std::size_t>(a)]);
        m->SetAxis(a, table ? ax.values.data() : nullptr,
                   table ? static_cast<std::int32_t>(ax.values.size()) : 0, ax.title.c_str(), ax.name.c_str(),
                   ax.unit.c_str(), 0, ELEM_DOUBLE);
        if (!table && ax.hasRange && a < n) m->SetAxisRange(a, &ax.first, &ax.last, 0, ELEM_DOUBLE);
    }
    IQorObject* param = nullptr;
    IQorObject* acq = nullptr;
    // Both tables are created even when d has no rows for them, and "Acq" is tried only once
    // "Param" has succeeded.
    hr = sdk::Kernel()->CreateObject("Table", "Param", &param, o, nullptr, nullptr, nullptr, nullptr);
    if (Succeeded(hr))
        hr = sdk::Kernel()->CreateObject("Table", "Acq", &acq, o, nullptr, nullptr, nullptr, nullptr);
    if (Failed(hr) || !param || !acq) return Failed(hr) ? hr : kFail;
    // The results are not checked: a row that cannot be written cuts its table short but does not
    // stop the elements from being stored.
    WriteRows(param, d.param);
    WriteRows(acq, d.acq);
    const std::size_t len = static_cast<std::size_t>(d.sizes.back());
    const std::size_t count = d.Count();
    for (std::size_t b = 0; b < count / len; ++b) {
        // The casts give both branches one type; a byte pointer and a float pointer have no common
        // type for the ?: otherwise.
        const void* src = d.type == 1 ? static_cast<const void*>(d.bytes.data() + b * len)
                                      : static_cast<const void*>(d.values.data() + b * len);
        hr = m->SetBlock(static_cast<std::int64_t>(b), src, static_cast<std::int32_t>(len), 0, type);
        if (Failed(hr)) return hr;
    }
    // Sent once, after the last block is stored; the early returns above skip it.
    m->Control(DATA_REFRESH, nullptr, nullptr);
    return kOk;
}

// Prefers the "Date" row of "Param" and falls back on the first row of "Hist". A stored time of 0
// counts as no date, so it also leads to the fallback, and 0 is the answer when neither has one.
std::time_t DataDate(IQorObject* object) {
    std::int32_t t = 0;
    if (IQorTable* p = ChildTable(object, "Param")) {
        if (Succeeded(p->GetCell("Date", nullptr, "Value", nullptr, &t, CELL_TIME)) && t) return t;
    }
    if (IQorTable* h = ChildTable(object, "Hist")) {
        std::int32_t row = 0;
        if (Succeeded(h->GetCell(nullptr, &row, "Date", nullptr, &t, CELL_TIME)) && t) return t;
    }
    return 0;
}

} // namespace qor::filters
