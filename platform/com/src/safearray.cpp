// SAFEARRAY: descriptor plus one data block; the first dimension varies fastest.
#include <qor/com/dispatch.h>
#include <qor/com/safearray_check.h>

#include "release_list.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qor::com {

UINT ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

size_t ElementCount(const SAFEARRAY* psa) {
    if (!psa) return 0;
    size_t n = 1;
    for (USHORT i = 0; i < psa->cDims; ++i)
        n *= psa->rgsabound[i].cElements;
    return n;
}

namespace {

// A data block: its size, and how many descriptors refer to it. A copy of an array shares its
// block (copy on write): a change through one descriptor first gives that descriptor a block of
// its own, so a copy of any size or nesting is made in constant time and no copy ever sees the
// other's changes.
struct Block {
    size_t bytes = 0;
    size_t users = 1;
};

// The descriptors and data blocks this layer allocated: a descriptor handed in by an object may
// claim more elements than its block holds, or be no descriptor of ours at all; nothing reads,
// copies or frees its elements before it is checked.
struct Registry {
    std::mutex lock;
    std::unordered_set<const SAFEARRAY*> descriptors;
    std::unordered_map<const void*, Block> blocks;
};
Registry& registry() {
    static Registry* r = new Registry; // never destroyed: arrays may be freed during exit
    return *r;
}

} // namespace

bool SafeArrayHoldsItsData(const SAFEARRAY* psa) {
    if (!psa || psa->cDims == 0 || psa->cDims > SAFEARRAY::kMaxDims) return false;
    UINT size = ElementSize(psa->vt);
    if (size == 0 || psa->cbElements != size) return false;
    size_t n = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        size_t c = psa->rgsabound[i].cElements;
        if (c != 0 && n > std::numeric_limits<size_t>::max() / size / c) return false;
        n *= c;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.descriptors.count(psa)) return false;
    auto it = r.blocks.find(psa->pvData);
    if (it == r.blocks.end()) return false;
    return n * size <= it->second.bytes;
}

} // namespace qor::com

using qor::com::ElementCount;
using qor::com::ElementSize;

namespace {

void* allocBlock(size_t n, size_t size) {
    void* p = std::calloc(n ? n : 1, size);
    if (!p) return nullptr;
    auto& r = qor::com::registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.blocks[p] = {(n ? n : 1) * size, 1};
    return p;
}

void forgetBlock(const void* block) {
    auto& r = qor::com::registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.blocks.erase(block);
}

void forget(const SAFEARRAY* psa) {
    auto& r = qor::com::registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.descriptors.erase(psa);
}

bool knownDescriptor(const SAFEARRAY* psa) {
    auto& r = qor::com::registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.descriptors.count(psa) != 0;
}

USHORT featuresOf(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR:
        return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
        return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
        return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT:
        return FADF_VARIANT | FADF_HAVEVARTYPE;
    default:
        return FADF_HAVEVARTYPE;
    }
}

// Releases n elements of type vt in `data`, a block no array refers to any more: what the
// releases run (an object's last Release) cannot reach the block.
void releaseBlock(VARTYPE vt, void* data, size_t n) {
    if (!data) return;
    switch (vt) {
    case VT_BSTR: {
        auto* p = static_cast<BSTR*>(data);
        for (size_t i = 0; i < n; ++i)
            SysFreeString(std::exchange(p[i], nullptr));
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        auto* p = static_cast<IUnknown**>(data);
        for (size_t i = 0; i < n; ++i)
            if (IUnknown* u = std::exchange(p[i], nullptr)) qor::com::detail::ReleaseObject(u);
        break;
    }
    case VT_VARIANT: {
        auto* p = static_cast<VARIANT*>(data);
        for (size_t i = 0; i < n; ++i)
            VariantClear(&p[i]);
        break;
    }
    default:
        break;
    }
}

// Puts `block` (registered) in place of the array's data block and hands back the old one, which
// the caller lets go (dropBlock) once the array no longer refers to it.
void* swapBlock(SAFEARRAY* psa, void* block) {
    void* old = psa->pvData;
    auto& r = qor::com::registry();
    std::lock_guard<std::mutex> g(r.lock);
    psa->pvData = block;
    return old;
}

// One descriptor less refers to `block` (n elements of type vt): the last one releases its
// elements and frees it. A block this layer does not know is left where it is.
void dropBlock(VARTYPE vt, void* block, size_t n) {
    {
        auto& r = qor::com::registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.blocks.find(block);
        if (it == r.blocks.end()) return;
        if (--it->second.users > 0) return;
        r.blocks.erase(it);
    }
    releaseBlock(vt, block, n);
    std::free(block);
}

// The number of descriptors that refer to the array's block (0: not a block of ours).
size_t usersOf(const SAFEARRAY* psa) {
    auto& r = qor::com::registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.blocks.find(psa->pvData);
    return it == r.blocks.end() ? 0 : it->second.users;
}

// Copies n elements of type vt (deep for texts, interfaces and VARIANTs) into zeroed storage.
HRESULT copyElements(VARTYPE vt, const void* src, void* dst, size_t n) {
    switch (vt) {
    case VT_BSTR: {
        auto* s = static_cast<const BSTR*>(src);
        auto* d = static_cast<BSTR*>(dst);
        for (size_t i = 0; i < n; ++i) {
            d[i] = s[i] ? SysAllocStringLen(s[i], SysStringLen(s[i])) : nullptr;
            if (s[i] && !d[i]) return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        auto* s = static_cast<IUnknown* const*>(src);
        auto* d = static_cast<IUnknown**>(dst);
        for (size_t i = 0; i < n; ++i) {
            d[i] = s[i];
            if (d[i]) d[i]->AddRef();
        }
        return S_OK;
    }
    case VT_VARIANT: {
        auto* s = static_cast<const VARIANT*>(src);
        auto* d = static_cast<VARIANT*>(dst);
        for (size_t i = 0; i < n; ++i) {
            HRESULT hr = VariantCopy(&d[i], &s[i]);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    default:
        std::memcpy(dst, src, n * ElementSize(vt));
        return S_OK;
    }
}

// Before the array's elements are changed (or a pointer that may change them is handed out):
// an array that shares its block with copies gets a block of its own, its elements copied
// (arrays among them shared in turn, so this copies one level only). `psa` was checked.
HRESULT ownBlock(SAFEARRAY* psa) {
    if (usersOf(psa) <= 1) return S_OK;
    const size_t n = ElementCount(psa);
    void* fresh = allocBlock(n, psa->cbElements);
    if (!fresh) return E_OUTOFMEMORY;
    HRESULT hr = copyElements(psa->vt, psa->pvData, fresh, n);
    if (FAILED(hr)) {
        releaseBlock(psa->vt, fresh, n);
        forgetBlock(fresh);
        std::free(fresh);
        return hr;
    }
    dropBlock(psa->vt, swapBlock(psa, fresh), n);
    return S_OK;
}

// The address of an element, for reading only: the block stays shared.
HRESULT elementAt(SAFEARRAY* psa, const LONG* indices, void** element) {
    if (!psa || !indices || !element) return E_INVALIDARG;
    if (!qor::com::SafeArrayHoldsItsData(psa)) return E_INVALIDARG;
    size_t offset = 0, stride = 1;
    // indices[0] is dimension 1, stored in rgsabound[cDims-1]; dimension 1 varies fastest.
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
        int64_t k = int64_t(indices[d]) - b.lLbound;
        if (k < 0 || k >= int64_t(b.cElements)) return DISP_E_BADINDEX;
        offset += size_t(k) * stride;
        stride *= b.cElements;
    }
    *element = static_cast<uint8_t*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

} // namespace

namespace qor::com::detail {
namespace {

struct Pending {
    IUnknown* object = nullptr;
    SAFEARRAY* array = nullptr;
};

// The thread's list of releases that wait. Both are trivially destructible: nothing is
// registered for the thread's end, so a first release on a thread never needs memory; the list
// itself exists only while a release deeper than the direct levels is being worked off.
thread_local int tDepth = 0;
thread_local std::vector<Pending>* tWaiting = nullptr;

// Levels released at once before the rest waits in the list: shallow data is freed in the
// order it always was (an instance's terminations before those of what it held).
constexpr int kDirectLevels = 16;
// Without memory for the list, deeper releases are carried out at once up to this depth (each
// level takes little stack); beyond it the value is kept: a leak is better than an overflow.
constexpr int kDirectLevelsWithoutMemory = 256;

void CarryOut(const Pending& p) {
    if (p.object) {
        p.object->Release();
        return;
    }
    SAFEARRAY* psa = p.array;
    const bool holds = SafeArrayHoldsItsData(psa);
    void* data = psa->pvData;
    // Forgotten before its elements go: a release that reaches this array again (through code
    // an object's last Release runs) finds no array of ours and changes nothing.
    forget(psa);
    // else the block is not this descriptor's: it stays where it is. A block that copies still
    // share stays with them.
    if (holds) dropBlock(psa->vt, data, ElementCount(psa));
    std::free(psa);
}

bool Defer(const Pending& p) {
    if (!tWaiting) tWaiting = new (std::nothrow) std::vector<Pending>;
    if (!tWaiting) return false;
    try {
        tWaiting->push_back(p);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Release(const Pending& p) {
    if (tDepth >= kDirectLevels && Defer(p)) return;
    if (tDepth >= kDirectLevelsWithoutMemory) return; // no memory and no room: kept
    struct Level {
        Level() { ++tDepth; }
        ~Level() { --tDepth; } // whatever a release does, the level is left
    } level;
    CarryOut(p);
    if (tDepth == 1 && tWaiting) {
        while (!tWaiting->empty()) {
            const Pending next = tWaiting->back();
            tWaiting->pop_back();
            CarryOut(next);
        }
        delete std::exchange(tWaiting, nullptr);
    }
}

} // namespace

void ReleaseObject(IUnknown* object) {
    if (object) Release(Pending{object, nullptr});
}

void DestroyCheckedArray(SAFEARRAY* psa) {
    if (psa) Release(Pending{nullptr, psa});
}

} // namespace qor::com::detail

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    UINT size = ElementSize(vt);
    if (!size || dims == 0 || dims > UINT(SAFEARRAY::kMaxDims) || !bounds) return nullptr;
    size_t n = 1;
    for (UINT i = 0; i < dims; ++i) {
        if (bounds[i].cElements && n > std::numeric_limits<size_t>::max() / 2 / bounds[i].cElements / size)
            return nullptr;
        n *= bounds[i].cElements;
    }
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!psa) return nullptr;
    psa->cDims = USHORT(dims);
    psa->fFeatures = featuresOf(vt);
    psa->cbElements = size;
    psa->vt = vt;
    // Stored last dimension first, as OLE does.
    for (UINT i = 0; i < dims; ++i)
        psa->rgsabound[dims - 1 - i] = bounds[i];
    psa->pvData = allocBlock(n, size);
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    auto& r = qor::com::registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.descriptors.insert(psa);
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
    SAFEARRAYBOUND b{count, lowerBound};
    return SafeArrayCreate(vt, 1, &b);
}

namespace {
// A new array of the type and bounds of `psa`, its elements empty; null without memory.
SAFEARRAY* shapeOf(const SAFEARRAY* psa) {
    SAFEARRAYBOUND b[SAFEARRAY::kMaxDims];
    for (USHORT i = 0; i < psa->cDims; ++i)
        b[i] = psa->rgsabound[psa->cDims - 1 - i];
    return SafeArrayCreate(psa->vt, psa->cDims, b);
}
} // namespace

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    if (!qor::com::SafeArrayHoldsItsData(psa)) return E_INVALIDARG;
    const size_t n = ElementCount(psa);
    void* fresh = allocBlock(n, psa->cbElements);
    if (!fresh) return E_OUTOFMEMORY;
    dropBlock(psa->vt, swapBlock(psa, fresh), n); // the array holds empty elements before any goes
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    // A descriptor that is not ours, or that claims more than its block, is left alone: freeing
    // memory we did not allocate, or releasing elements past the block, is worse than a leak.
    if (!knownDescriptor(psa)) return E_INVALIDARG;
    qor::com::detail::DestroyCheckedArray(psa);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}
UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* lb) {
    if (!psa || !lb) return E_INVALIDARG;
    if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
    *lb = psa->rgsabound[psa->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* ub) {
    if (!psa || !ub) return E_INVALIDARG;
    if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - dim];
    *ub = LONG(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!psa || !vt) return E_INVALIDARG;
    *vt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
    if (!psa || !data) return E_INVALIDARG;
    if (!qor::com::SafeArrayHoldsItsData(psa)) return E_INVALIDARG;
    if (HRESULT hr = ownBlock(psa); FAILED(hr)) return hr; // the caller may write
    ++psa->cLocks;
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** element) {
    void* p = nullptr;
    HRESULT hr = elementAt(psa, indices, &p); // the index is checked before anything is copied
    if (FAILED(hr)) return hr;
    void* const block = psa->pvData;
    if (hr = ownBlock(psa); FAILED(hr)) return hr; // the caller may write through the pointer
    if (psa->pvData == block) {
        *element = p;
        return S_OK;
    }
    return elementAt(psa, indices, element);
}

namespace qor::com {
HRESULT SafeArrayPtrOfIndexToRead(SAFEARRAY* psa, const LONG* indices, const void** element) {
    if (!element) return E_INVALIDARG;
    void* p = nullptr;
    HRESULT hr = elementAt(psa, indices, &p);
    *element = p;
    return hr;
}
} // namespace qor::com

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* value) {
    if (!value) return E_INVALIDARG;
    void* p = nullptr;
    HRESULT hr = elementAt(psa, indices, &p);
    if (FAILED(hr)) return hr;
    if (psa->vt == VT_VARIANT)
        VariantInit(static_cast<VARIANT*>(value));
    else if (psa->vt == VT_BSTR)
        *static_cast<BSTR*>(value) = nullptr;
    return copyElements(psa->vt, p, value, 1);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* value) {
    void* p = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &p);
    if (FAILED(hr)) return hr;
    switch (psa->vt) {
    case VT_BSTR: {
        BSTR src = static_cast<BSTR>(const_cast<void*>(value)); // the text itself, as OLE takes it
        BSTR n = src ? SysAllocStringLen(src, SysStringLen(src)) : nullptr;
        if (src && !n) return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(p));
        *static_cast<BSTR*>(p) = n;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        auto* u = static_cast<IUnknown*>(const_cast<void*>(value)); // the pointer itself
        if (u) u->AddRef();
        // stored before the old one goes: its release may reach this array
        if (IUnknown* old = std::exchange(*static_cast<IUnknown**>(p), u))
            qor::com::detail::ReleaseObject(old);
        return S_OK;
    }
    case VT_VARIANT:
        return VariantCopy(static_cast<VARIANT*>(p), static_cast<const VARIANT*>(value));
    default:
        if (!value) return E_INVALIDARG;
        std::memcpy(p, value, psa->cbElements);
        return S_OK;
    }
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!psa) return S_OK;
    if (!qor::com::SafeArrayHoldsItsData(psa)) return E_INVALIDARG; // checked before any copy
    if (psa->cLocks == 0) {
        // A descriptor of its own on the same block. A locked array is copied instead: whoever
        // locked it may hold the block's address and write through it.
        auto* c = static_cast<SAFEARRAY*>(std::malloc(sizeof(SAFEARRAY)));
        if (!c) return E_OUTOFMEMORY;
        *c = *psa;
        c->cLocks = 0;
        auto& r = qor::com::registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto block = r.blocks.find(psa->pvData);
        if (block == r.blocks.end()) { // let go meanwhile by another thread
            std::free(c);
            return E_INVALIDARG;
        }
        try {
            r.descriptors.insert(c);
        } catch (const std::bad_alloc&) {
            std::free(c);
            return E_OUTOFMEMORY;
        }
        ++block->second.users;
        *out = c;
        return S_OK;
    }
    SAFEARRAY* c = shapeOf(psa);
    if (!c) return E_OUTOFMEMORY;
    // The arrays that elements hold are copied from a list, not by recursion: nesting of any
    // depth takes a fixed amount of stack.
    std::vector<std::pair<const SAFEARRAY*, SAFEARRAY*>> todo;
    HRESULT hr = S_OK;
    try {
        todo.emplace_back(psa, c);
        while (!todo.empty() && SUCCEEDED(hr)) {
            const auto [from, to] = todo.back();
            todo.pop_back();
            const size_t n = ElementCount(from);
            if (from->vt != VT_VARIANT) {
                hr = copyElements(from->vt, from->pvData, to->pvData, n);
                continue;
            }
            const auto* s = static_cast<const VARIANT*>(from->pvData);
            auto* d = static_cast<VARIANT*>(to->pvData);
            for (size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
                if ((s[i].vt & VT_ARRAY) && !(s[i].vt & VT_BYREF) && s[i].parray) {
                    if (!qor::com::SafeArrayHoldsItsData(s[i].parray)) {
                        hr = E_INVALIDARG;
                        break;
                    }
                    SAFEARRAY* inner = shapeOf(s[i].parray);
                    if (!inner) {
                        hr = E_OUTOFMEMORY;
                        break;
                    }
                    d[i].vt = s[i].vt;
                    d[i].parray = inner; // owned by the copy from here on
                    todo.emplace_back(s[i].parray, inner);
                } else {
                    hr = VariantCopy(&d[i], &s[i]);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        SafeArrayDestroy(c);
        return hr;
    }
    *out = c;
    return S_OK;
}

HRESULT SafeArrayCopyData(SAFEARRAY* src, SAFEARRAY* dest) {
    if (!src || !dest) return E_INVALIDARG;
    if (src->cDims != dest->cDims || src->vt != dest->vt) return E_INVALIDARG;
    if (!qor::com::SafeArrayHoldsItsData(src) || !qor::com::SafeArrayHoldsItsData(dest)) return E_INVALIDARG;
    for (USHORT i = 0; i < src->cDims; ++i)
        if (src->rgsabound[i].cElements != dest->rgsabound[i].cElements) return E_INVALIDARG;
    const size_t n = ElementCount(src);
    void* fresh = allocBlock(n, dest->cbElements);
    if (!fresh) return E_OUTOFMEMORY;
    HRESULT hr = copyElements(src->vt, src->pvData, fresh, n);
    if (FAILED(hr)) {
        releaseBlock(src->vt, fresh, n);
        forgetBlock(fresh);
        std::free(fresh);
        return hr;
    }
    dropBlock(dest->vt, swapBlock(dest, fresh), n); // the copies are in place before the old elements go
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* newBound) {
    if (!psa || !newBound || psa->cDims == 0) return E_INVALIDARG;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    if (!qor::com::SafeArrayHoldsItsData(psa)) return E_INVALIDARG;
    if (HRESULT hr = ownBlock(psa); FAILED(hr)) return hr;
    size_t oldCount = ElementCount(psa);
    size_t inner = oldCount / (psa->rgsabound[0].cElements ? psa->rgsabound[0].cElements : 1);
    if (psa->rgsabound[0].cElements == 0) {
        inner = 1;
        for (USHORT i = 1; i < psa->cDims; ++i)
            inner *= psa->rgsabound[i].cElements;
    }
    size_t newCount = inner * newBound->cElements;
    if (newCount > std::numeric_limits<size_t>::max() / 2 / psa->cbElements) return E_OUTOFMEMORY;
    if (newCount < oldCount) {
        // The kept elements move to a new block; the array has its new shape before the
        // elements cut off are released (their release may reach this array).
        void* fresh = allocBlock(newCount, psa->cbElements);
        if (!fresh) return E_OUTOFMEMORY;
        std::memcpy(fresh, psa->pvData, newCount * psa->cbElements);
        void* old = swapBlock(psa, fresh);
        forgetBlock(old); // the array's own (ownBlock above): its kept elements moved
        psa->rgsabound[0] = *newBound;
        releaseBlock(psa->vt, static_cast<uint8_t*>(old) + newCount * psa->cbElements, oldCount - newCount);
        std::free(old);
        return S_OK;
    }
    void* old = psa->pvData;
    void* p = std::realloc(old, (newCount ? newCount : 1) * psa->cbElements);
    if (!p) return E_OUTOFMEMORY;
    {
        auto& r = qor::com::registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.blocks.erase(old);
        r.blocks[p] = {(newCount ? newCount : 1) * psa->cbElements, 1};
    }
    if (newCount > oldCount)
        std::memset(static_cast<uint8_t*>(p) + oldCount * psa->cbElements, 0,
                    (newCount - oldCount) * psa->cbElements);
    psa->pvData = p;
    psa->rgsabound[0] = *newBound;
    return S_OK;
}
