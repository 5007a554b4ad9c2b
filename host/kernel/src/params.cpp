// Typed parameters: the parameter table, shared parameters.

#include <algorithm>
#include <cstring>

#include "kernel_state.h"

namespace qor {

namespace {
// Keeps the table that ties a named, typed parameter to its owner and to the memory holding its
// value. Registering adds a row and, once the objects exist, reads the value at once; lookups walk
// the rows in table order and give a copy or a pointer to the live storage. A change notice
// carries an object's shared values into matching rows of other owners. Rows with kernel storage
// survive unregistering, so they can outlast their owner.
std::uint32_t ParamTypeOf(std::uint32_t flags) {
    return flags & PARAM_TYPE_MASK;
}

// An array row stores a vector of pointers, any other row a plain array of p.count pointers, so
// the cast must follow the PARAM_ARRAY bit. The position is written on a match only.
bool ListContains(const ParamRow& p, IQorObject* object, std::size_t* position) {
    if (!p.value) return false;
    if (p.flags & PARAM_ARRAY) {
        const auto& list = *static_cast<const std::vector<IQorObject*>*>(p.value);
        auto it = std::find(list.begin(), list.end(), object);
        if (it == list.end()) return false;
        *position = static_cast<std::size_t>(it - list.begin());
        return true;
    }
    auto* list = static_cast<IQorObject* const*>(p.value);
    for (std::int32_t i = 0; i < p.count; ++i)
        if (list[i] == object) {
            *position = static_cast<std::size_t>(i);
            return true;
        }
    return false;
}
} // namespace

// A repeated registration succeeds without a second row or a second read. The count is normalised
// first because the kernel-storage match compares it: an array given as 50 gets count 1 and limit
// 50, a plain parameter given as 0 gets count 1.
HResult HostKernel::RegisterParam(IQorObject* owner, const char* name, void* storage, std::uint32_t flags,
                                  std::int32_t count) {
    KernelState& s = *s_;
    if (!name || !storage) return kFail;
    // An array's registered count above 1 is the most elements it holds from an ini.
    const std::int32_t limit = (flags & PARAM_ARRAY) && count > 1 ? count : 0;
    if (flags & PARAM_ARRAY) count = 1;
    if (count < 1) count = 1;
    void* value = storage;
    if (flags & PARAM_KERNEL_STORAGE) {
        // With kernel storage the argument is the address of the caller's pointer. If a row with
        // equal name, flags and count exists, whoever owns it, that pointer is set to the existing
        // value, so several owners work on one copy.
        void** callerPointer = static_cast<void**>(storage);
        for (const ParamRow& p : s.params)
            if (p.count == count && p.flags == flags && SameText(p.name, name)) {
                *callerPointer = p.value;
                return kOk;
            }
        // A string array is created here and recorded in kernelArrays; for other kinds the
        // caller's pointer must already lead to the memory.
        if ((flags & PARAM_ARRAY) && ParamTypeOf(flags) == PARAM_STRING) {
            auto* array = new std::vector<std::string>();
            s.kernelArrays.push_back(array);
            *callerPointer = array;
        }
        value = *callerPointer;
        if (!value) return kFail;
    } else {
        for (const ParamRow& p : s.params)
            if (p.value == storage && SameText(p.name, name)) return kOk;
    }
    s.params.push_back(ParamRow{value, owner, flags, name, count, limit});
    if (s.objectsCreated) s.ReadParam(owner, name, value, flags, count, nullptr, nullptr, limit);
    return kOk;
}

// Gives the first row that passes the filters; a null owner or name matches any row. With
// indexObject the result is one element of a parallel array, at the index the object has in an
// object-list row. That list must stand earlier in the table than the array it indexes.
HResult HostKernel::GetParam(IQorObject* owner, const char* name, void* out, std::uint32_t flags,
                             IQorObject* indexObject, std::int32_t* count, std::uint32_t requiredFlags) {
    KernelState& s = *s_;
    bool positionKnown = false;
    std::size_t position = 0;
    for (const ParamRow& p : s.params) {
        if (owner && p.owner != owner) continue;
        // Done before the type filter, which would skip the list row whenever the caller asks for
        // another type.
        if (indexObject && ParamTypeOf(p.flags) == PARAM_OBJECT_LIST) {
            std::size_t at = 0;
            if (ListContains(p, indexObject, &at)) {
                position = at;
                positionKnown = true;
            }
        }
        if (ParamTypeOf(p.flags) != ParamTypeOf(flags)) continue;
        if (name && !SameText(p.name, name)) continue;
        if ((p.flags & requiredFlags) != requiredFlags) continue;
        if (!indexObject) {
            if ((p.flags & PARAM_ARRAY) != (flags & PARAM_ARRAY)) continue;
            // With PARAM_COPY_OUT, out is the caller's own variable; without it, out receives the
            // address of the live storage, and writing there changes the parameter.
            if (flags & PARAM_COPY_OUT) {
                if (out) {
                    switch (ParamTypeOf(p.flags)) {
                    case PARAM_STRING:
                        if (!(p.flags & PARAM_ARRAY))
                            *static_cast<std::string*>(out) = *static_cast<const std::string*>(p.value);
                        break;
                    case PARAM_UINT32:
                        if (!(p.flags & PARAM_ARRAY)) std::memcpy(out, p.value, 4);
                        break;
                    case PARAM_DOUBLE:
                        if (!(p.flags & PARAM_ARRAY)) std::memcpy(out, p.value, 8);
                        break;
                    default:
                        break;
                    }
                }
            } else if (out) {
                *static_cast<void**>(out) = p.value;
            }
            if (count) *count = p.count;
            return kOk;
        }
        if (!(p.flags & PARAM_ARRAY) || !positionKnown) continue;
        // With the object at list index 2, out gets the address of v[2]; a vector of 2 elements
        // fails instead. The address holds only until the vector reallocates.
        if (flags == PARAM_UINT32) {
            auto& v = *static_cast<std::vector<std::uint32_t>*>(p.value);
            if (position >= v.size()) return kFail;
            if (out) *static_cast<void**>(out) = &v[position];
            if (count) *count = p.count;
            return kOk;
        }
        if (flags == PARAM_RECORD16) {
            auto& v = *static_cast<std::vector<Record16>*>(p.value);
            if (position >= v.size()) return kFail;
            if (out) *static_cast<void**>(out) = &v[position];
            if (count) *count = p.count;
            return kOk;
        }
    }
    return kFail;
}

// A call from another thread, or bit 2 in flags, only queues the object under the queue's mutex.
// Otherwise the row is marked changed and the shared values go out before this returns.
HResult HostKernel::NotifyParamsChanged(IQorObject* object, Word, std::uint32_t flags) {
    KernelState& s = *s_;
    if (!object) return kOk;
    if (!s.OnKernelThread() || (flags & 2)) {
        std::lock_guard<std::mutex> g(s.queueMutex);
        s.notifyQueue.push_back(object);
        return kOk;
    }
    int row = s.Row(object);
    if (row >= 0) s.objects[static_cast<std::size_t>(row)].flags |= OBJ_CHANGED;
    s.SyncSharedParams(object, 1);
    return kOk;
}

// A null name drops all rows of the owner except those with kernel storage, whose value other
// owners may still point to.
HResult HostKernel::UnregisterParam(IQorObject* owner, const char* name) {
    auto& params = s_->params;
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const ParamRow& p) {
                                    return p.owner == owner && (!name || SameText(p.name, name)) &&
                                           !(p.flags & PARAM_KERNEL_STORAGE);
                                }),
                 params.end());
    return kOk;
}

// Saving must come before erasing, which would leave nothing to write. The writing works on a copy
// of the rows, kernel-storage ones included, and the profile batch ends with the inner scope.
void KernelState::SaveAndUnregisterParams(IQorObject* object) {
    {
        os::ProfileBatch batch;
        std::vector<ParamRow> rows;
        for (const ParamRow& p : params)
            if (p.owner == object) rows.push_back(p);
        const std::string section = FullPath(object);
        for (const ParamRow& p : rows)
            WriteParam(object, p.name, p.value, p.flags, p.count, nullptr, section.c_str());
    }
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const ParamRow& p) {
                                    return p.owner == object && !(p.flags & PARAM_KERNEL_STORAGE);
                                }),
                 params.end());
}

// Direction 0 copies from a partner into the object, any other value from the object into a
// partner. A partner is a row of another owner with the same name and exactly the same flags, so
// both sides agree on type and layout.
void KernelState::SyncSharedParams(IQorObject* object, int direction) {
    // Rows may be added by the Update calls below; iterate over a snapshot of the object's rows.
    std::vector<ParamRow> own;
    for (const ParamRow& p : params)
        if (p.owner == object && (p.flags & PARAM_SHARED)) own.push_back(p);
    for (const ParamRow& r : own) {
        std::vector<ParamRow> partners;
        for (const ParamRow& p : params)
            if (p.owner != r.owner && p.flags == r.flags && SameText(p.name, r.name)) partners.push_back(p);
        for (const ParamRow& p : partners) {
            const ParamRow& src = direction == 0 ? p : r;
            const ParamRow& dst = direction == 0 ? r : p;
            const std::uint32_t type = ParamTypeOf(r.flags);
            // The smaller count bounds the copy: rows of 4 and 2 elements share the first 2.
            const std::int32_t n = std::min(src.count, dst.count);
            bool copied = false;
            if (!(r.flags & PARAM_ARRAY)) {
                if (type == PARAM_STRING) {
                    auto* a = static_cast<std::string*>(src.value);
                    auto* b = static_cast<std::string*>(dst.value);
                    for (std::int32_t i = 0; i < n; ++i)
                        if (a[i] != b[i]) b[i] = a[i], copied = true;
                    if (copied && dst.owner && Row(dst.owner) >= 0)
                        kernel->UpdateObject(dst.owner, 0, nullptr);
                    break;
                }
                std::size_t size = type == PARAM_DOUBLE                            ? 8
                                   : (type == PARAM_UINT32 || type == PARAM_FLOAT) ? 4
                                                                                   : 0;
                if (!size) break;
                const std::size_t bytes = size * static_cast<std::size_t>(n);
                // Equal bytes cause no copy and no notice, so an Update that leads back here does
                // not echo between owners.
                if (std::memcmp(src.value, dst.value, bytes) == 0) break;
                std::memcpy(dst.value, src.value, bytes);
                copied = true;
            } else if (type == PARAM_DOUBLE) {
                *static_cast<std::vector<double>*>(dst.value) = *static_cast<std::vector<double>*>(src.value);
                copied = true;
            }
            if (copied && direction == 1) {
                if (dst.owner && Row(dst.owner) >= 0) { // kernel-storage rows may outlive their owner
                    kernel->UpdateObject(dst.owner, 0, nullptr);
                    dst.owner->Update(r.name.c_str(), dst.value, nullptr);
                }
            }
        }
    }
}

} // namespace qor
