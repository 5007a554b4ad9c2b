/*
 * Keeps a collection of shared data objects and applies lookups, arithmetic, merging, saving and
 * image building across them. The entries stay sorted by a UTF-16 key, and objects with equal keys
 * can sit side by side as different cycles. Walking with first and next uses a cursor that changes
 * to the entries invalidate. Arithmetic checks the shapes first and then passes the work to the
 * data objects, while merging pairs the objects of two collections by description. Operations over
 * several entries carry on after a failure and report the first one.
 */
#include "qor/data/results.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "element.h"
#include "qor/os/text.h"

namespace qor::data {

using detail::store;
using detail::withType;

// The key is the given id or, without one, the object's description. An object with the same cycle
// as the first entry under its key takes that entry's place; with another cycle it is added beside
// it.
HResult Results::appendDataObject(Ptr obj, std::optional<std::string> id) {
    if (!obj) return kPointer;
    std::u16string key = qor::os::Utf8ToUtf16(id ? *id : obj->description());
    std::int32_t cycle = obj->cycle();
    auto firstOf =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (firstOf != entries_.end() && firstOf->object->cycle() == cycle) {
        entries_.erase(firstOf);
        cursorValid_ = false;
    }
    // upper_bound gives the place after all equal keys, so the order stays sorted and objects
    // under one key keep the order in which they were added. The key is moved into the entry only
    // after this search has used it.
    auto at = std::upper_bound(entries_.begin(), entries_.end(), key,
                               [](const std::u16string& k, const Entry& e) { return k < e.key; });
    entries_.insert(at, Entry{std::move(key), std::move(obj)});
    cursorValid_ = false;
    return kOk;
}

// Compares the object's current description, not the entry's key, so an object stored under an
// explicit id is found here only if its description equals that id. Without a cycle, cycle 1 is
// looked up.
Results::Ptr Results::getDataObjectById(const std::string& id, std::optional<std::int32_t> cycle) const {
    std::int32_t wanted = cycle.value_or(1);
    for (auto& e : entries_)
        if (e.object->description() == id && e.object->cycle() == wanted) return e.object;
    return nullptr;
}

Results::Ptr Results::getDataObjectByIndex(std::int32_t index) const {
    // The index counts from 1: index 1 is entries_[0], and 0 or anything above count() gives null.
    if (index < 1 || index > count()) return nullptr;
    return entries_[std::size_t(index - 1)].object;
}

// Makes the cursor valid again even when the collection is empty; next then returns null.
Results::Ptr Results::first() {
    cursor_ = 0;
    cursorValid_ = true;
    return entries_.empty() ? nullptr : entries_.front().object;
}

Results::Ptr Results::next() {
    if (!cursorValid_) return nullptr; // restart with first() after a change
    // The cursor stops at the size of the list, so calls past the end go on returning null without
    // moving it.
    if (cursor_ < entries_.size()) ++cursor_;
    return cursor_ < entries_.size() ? entries_[cursor_].object : nullptr;
}

void Results::clear() {
    entries_.clear();
    cursorValid_ = false;
}

Value Results::getProperty(std::int32_t id) const {
    auto it = properties_.find(id);
    // An id that was not set reads as the integer 0, so the caller can't tell it from a property
    // holding 0.
    return it == properties_.end() ? Value::i4(0) : it->second;
}

// The keys are "FakeData0", "FakeData1" and so on. If an object fails to initialize, the ones
// added before it remain in the collection.
HResult Results::makeFakeResult(DataFormat format, std::int32_t n, std::span<const std::int32_t> dims) {
    if (n < 0) return kInvalidArg;
    for (std::int32_t i = 0; i < n; ++i) {
        auto obj = std::make_shared<DataObject>();
        HResult hr = obj->initialize(format, dims);
        if (failed(hr)) return hr;
        obj->makeFakeData();
        appendDataObject(obj, "FakeData" + std::to_string(i));
    }
    return kOk;
}

std::unique_ptr<Results> Results::makeCopy() const {
    auto copy = std::make_unique<Results>();
    for (auto& e : entries_) {
        std::shared_ptr<DataObject> c = e.object->makeCopy();
        // The cycle has to be set before the append, which compares cycles: two entries under one
        // key that came out with equal cycles would replace each other. The key is passed
        // explicitly because it may differ from the description.
        c->setCycle(e.object->cycle());
        copy->appendDataObject(std::move(c), qor::os::Utf16ToUtf8(e.key));
    }
    return copy;
}

// All objects are given the same file name; the description that DataObject::save adds to it is
// what tells the files apart. One failed object doesn't stop the others, and the error texts
// belong to the first failure, the one whose code is returned.
HResult Results::save(const std::string& fileName, std::string* error, std::string* function) {
    HResult result = kOk;
    for (auto& e : entries_) {
        std::string text, where;
        HResult hr = e.object->save(fileName, &text, &where);
        if (failed(hr) && !failed(result)) {
            result = hr;
            if (error) *error = text;
            if (function) *function = where;
        }
    }
    return result;
}

std::string Results::dump() {
    std::string s = "ResultObject\n============\nDescription: " + description_ + "\n";
    for (auto& e : entries_)
        s += "DataObject ID: " + qor::os::Utf16ToUtf8(e.key) + "\n" + e.object->dump();
    return s + "\n==============\nEnd Of Result Dump\n=============\n";
}

// Calls fn(local, other) for objects of the other collection that have a partner here: their
// description must be a key in this collection, and an object with that description must exist for
// currentCycle_. Objects without a partner are skipped without an error, so no match at all still
// returns kOk.
template <class F> HResult Results::forEachMatching(Results& other, F&& fn) {
    HResult result = kOk;
    for (auto& e : other.entries_) {
        const std::string id = e.object->description();
        std::u16string key = qor::os::Utf8ToUtf16(id);
        bool held =
            std::any_of(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.key == key; });
        if (!held) continue;
        if (auto local = getDataObjectById(id, currentCycle_)) {
            HResult hr = fn(*local, *e.object);
            if (failed(hr) && !failed(result)) result = hr;
        }
    }
    return result;
}

HResult Results::glueResult(Results& other, std::int32_t mode, std::optional<std::int32_t> overlap) {
    return forEachMatching(other,
                           [&](DataObject& l, DataObject& d) { return l.glueDataObject(d, mode, overlap); });
}

HResult Results::appendUpdate(Results& other) {
    return forEachMatching(other, [&](DataObject& l, DataObject& d) { return l.appendDataObject(d); });
}

// ---- arithmetic ----------------------------------------------------------------------------

bool Results::dataObjectsMatch(const DataObject& l, const DataObject& d) {
    // The operand d may be larger than l but not smaller in any dimension: l of 100 points accepts
    // d of 120, not of 80. The test is therefore not symmetric.
    if (l.numDims() != d.numDims()) return false;
    for (std::int32_t i = 0; i < l.numDims(); ++i)
        if (d.dims()[std::size_t(i)] < l.dims()[std::size_t(i)]) return false;
    return true;
}

bool Results::dataObjectIsCompatible(const DataObject& d) const {
    if (entries_.empty()) return false;
    return std::all_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return dataObjectsMatch(*e.object, d); });
}

// A collection with one object is checked against every entry here; otherwise the counts must
// agree and the objects are paired by position, which follows the key order. An empty side is not
// compatible.
bool Results::resultIsCompatible(const Results& r) const {
    if (r.entries_.empty() || entries_.empty()) return false;
    if (r.count() == 1) return dataObjectIsCompatible(*r.entries_.front().object);
    if (r.count() != count()) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!dataObjectsMatch(*entries_[i].object, *r.entries_[i].object)) return false;
    return true;
}

// Handles the three kinds of operand: a collection, one data object or a plain value. Shapes are
// checked for all entries before the first one is changed, but a failure during the work is not
// rolled back.
HResult Results::applyOperand(Operation op, const ResultsOperand& o) {
    HResult result = kOk;
    auto keep = [&](HResult hr) {
        if (failed(hr) && !failed(result)) result = hr;
    };
    if (auto pr = std::get_if<const Results*>(&o)) {
        const Results* r = *pr;
        if (!r || !resultIsCompatible(*r)) return kInvalidArg;
        // A single object stands for the whole collection: the call goes round again with that
        // object as operand and takes the branch below.
        if (r->count() == 1 && count() > 1)
            return applyOperand(op, ResultsOperand{r->entries_.front().object.get()});
        for (std::size_t i = 0; i < entries_.size(); ++i)
            keep(entries_[i].object->doOperation(op, Operand{r->entries_[i].object.get()}));
        return result;
    }
    if (auto pd = std::get_if<const DataObject*>(&o)) {
        const DataObject* d = *pd;
        if (!d || !dataObjectIsCompatible(*d)) return kInvalidArg;
        for (auto& e : entries_) {
            // The entry is converted before dividing, so the quotients are stored as doubles: 1 /
            // 2 stays 0.5 where an integer format would lose the fraction.
            if (op == Operation::Divide) keep(e.object->convertToDouble());
            keep(e.object->doOperation(op, Operand{d}));
        }
        return result;
    }
    for (auto& e : entries_)
        keep(e.object->doOperation(op, Operand{std::get<Value>(o)}));
    return result;
}

// Applies the two operands one after the other, so Add with 2 and 3 adds 5 in total. A missing
// second value means there is just one operand; a failure in the first step skips the second.
HResult Results::doOperation(Operation op, const ResultsOperand& operand1, const ResultsOperand& operand2) {
    if (op < Operation::Add || op > Operation::Divide) return kFail;
    HResult hr = applyOperand(op, operand1);
    if (failed(hr)) return hr;
    auto pv = std::get_if<Value>(&operand2);
    if (pv && pv->isMissing()) return hr;
    return applyOperand(op, operand2);
}

// ---- the image -----------------------------------------------------------------------------

HResult Results::interpretAsImage(std::int32_t maxX, std::int32_t maxY, NdArray& image) const {
    if (entries_.empty()) return kFail;
    VType type = arrayTypeForFormat(entries_.front().object->format());
    if (type == VType::Empty || maxX < 1 || maxY < 1) return kInvalidArg;
    std::size_t w = std::size_t(maxX), h = std::size_t(maxY), elem = bytesForVType(type);
    // The limit counts elements, not bytes: up to 2^31 of them pass, and the allocation below
    // decides whether the bytes can be had.
    if (w * h > (std::size_t(1) << 31)) return kOutOfMemory;
    NdArray img;
    img.elemType = type;
    img.dims = {maxX, maxY};
    try {
        img.bytes.assign(w * h * elem, std::byte{0});
    } catch (const std::bad_alloc&) {
        return kOutOfMemory; // the size is the caller's: an image the process cannot hold is refused
    }
    DataFormat imgFormat = entries_.front().object->format();
    // Cells that no object covers stay zero. Where objects overlap, the later entry in key order
    // overwrites the earlier one. Spectra keep offsets of 1 and so land in the first row.
    for (auto& e : entries_) {
        const DataObject& d = *e.object;
        if (d.elementCount() == 0 || d.numDims() > 2) continue; // only spectra and areas have a place
        std::int64_t length = d.dims()[0], rows = 1, xOff = 1, yOff = 1;
        if (d.numDims() == 2) {
            std::int32_t ox = 0, oy = 0;
            d.getOffset(1, ox);
            d.getOffset(2, oy);
            xOff = ox;
            yOff = oy;
            rows = d.dims()[1];
            bool mirror = d.flippedX();
            if (auto axis = d.getAxis(1)) {
                auto v = axis->values();
                if (v.size() > 1 && v.back() < v.front()) mirror = true;
            }
            if (mirror) xOff = std::int64_t(maxX) - xOff - length + 1;
        }
        for (std::int64_t r = 0; r < rows; ++r) {
            std::int64_t y = yOff - 1 + r;
            if (y < 0 || y >= maxY) continue;
            // Clip the row to the image.
            std::int64_t x0 = xOff - 1, from = 0, n = length;
            // Cuts the part left of the image: with x0 = -2 and 5 points, from becomes 2, n
            // becomes 3 and x0 becomes 0. The order counts, as x0 is used twice before it is
            // reset. On the right, x0 = 8 with 5 points in a width of 10 leaves n = 2.
            if (x0 < 0) from = -x0, n += x0, x0 = 0;
            if (x0 + n > maxX) n = maxX - x0;
            if (n <= 0) continue;
            std::size_t dst = std::size_t(y) * w + std::size_t(x0);
            std::size_t src = std::size_t(r * length + from);
            // Raw bytes may be copied only if both element size and array type agree. Equal size
            // alone isn't enough, as a 32-bit integer and a float would then be mixed up.
            if (d.format() == imgFormat ||
                (bytesForFormat(d.format()) == elem && arrayTypeForFormat(d.format()) == type)) {
                std::memcpy(img.bytes.data() + dst * elem, d.data() + src * elem, std::size_t(n) * elem);
            } else {
                // Another element format: values are converted, not reinterpreted.
                withType(imgFormat, [&](auto tag) {
                    using T = decltype(tag);
                    for (std::int64_t k = 0; k < n; ++k) {
                        T v = store<T>(d.valueAt(src + std::size_t(k)));
                        std::memcpy(img.bytes.data() + (dst + std::size_t(k)) * elem, &v, elem);
                    }
                });
            }
        }
    }
    // The caller's image is replaced only here, so an error return leaves it as it was.
    image = std::move(img);
    return kOk;
}

} // namespace qor::data
