// Typed data access through the control: GetValueEx, GetValueSimple, GetValueSimplePart. One
// block is copied into the answer in one piece; only the several-block path, the pairs and the
// axis answers make one VARIANT per value.

#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "data_answers.h"
#include "qor/os/text.h"

namespace qor::automation {

using os::IEquals;

namespace {

// VARIANT type <-> element code.
std::int32_t CodeOf(LONG vt) {
    // Types outside these four, including 0 for no wish, become float. Callers that treat 0 as the
    // data's own type must therefore test for it themselves.
    switch (vt) {
    case VT_I4:
        return ELEM_INT32;
    case VT_R4:
        return ELEM_FLOAT;
    case VT_R8:
        return ELEM_DOUBLE;
    case VT_UI1:
        return ELEM_UINT8;
    default:
        return ELEM_FLOAT;
    }
}
VARTYPE VtOf(std::int32_t code) {
    // Reverses CodeOf for the four element types the answers use; other codes become VT_R4.
    switch (code) {
    case ELEM_INT32:
        return VT_I4;
    case ELEM_DOUBLE:
        return VT_R8;
    case ELEM_UINT8:
        return VT_UI1;
    default:
        return VT_R4;
    }
}
std::size_t Width(std::int32_t code) {
    // Bytes per element. Double and float are tested first, and the remaining codes carry their
    // size in the bits above the lowest one: a code of 2 or 3 gives 2 bytes, 4 or 5 gives 4.
    return code == ELEM_DOUBLE ? 8 : code == ELEM_FLOAT ? 4 : std::size_t(1) << (code >> 1);
}

// The largest answer made: 2^28 elements.
constexpr std::uint64_t kMaxElements = std::uint64_t(1) << 28;

// Hands each of the first `blocks` blocks of the data, read as `code` elements, to `use` with its
// element count (null when the block cannot be read).
template <class Use> void EachBlock(const DataView& v, std::size_t blocks, std::int32_t code, Use use) {
    for (std::size_t b = 0; b < blocks; ++b) {
        // Pointer and count start anew for each block, so a failed read cannot pass on the block
        // before it.
        const void* p = nullptr;
        std::int32_t c = 0;
        v.m->GetBlock(static_cast<std::int64_t>(b), &p, &c, code);
        use(static_cast<const std::uint8_t*>(p), c);
    }
}

// Takes over the array: the answer owns it from here and the caller must not destroy it. What the
// answer held before is released first.
void TypedDataPutArray(VARIANT* answer, SAFEARRAY* sa, VARTYPE vt) {
    VariantClear(answer);
    answer->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    answer->parray = sa;
}

} // namespace

// Answers by name, in an order that matters: motor positions and the user level need no data
// object and come first, and the ID is looked up only for names that use it. An unknown name
// returns with the answer left empty.
void CQorActiveXCtrl::DoGetValueEx(LONG id, const std::string& name, VARIANT* value, LONG varType,
                                   VARIANT* answer) {
    IHostKernel* k = K();
    if (name.rfind("CurrentPositionName:", 0) == 0) {
        // 20 is the length of the prefix "CurrentPositionName:"; the rest of the name is the
        // motor.
        const std::string motor = name.substr(20);
        const char* text = nullptr;
        k->GetMotorPosition(motor.c_str(), nullptr, nullptr, nullptr, 1, &text, nullptr, nullptr, nullptr, 0,
                            nullptr);
        PutBstr(answer, text ? text : "");
        return;
    }
    if (IEquals(name, "UserLevel")) {
        // The level is written into the caller's own VARIANT and not into the answer, so this name
        // cannot work without one.
        if (!value) throw std::runtime_error("no value");
        std::int32_t level = 0;
        k->GetUserInfo(nullptr, nullptr, &level, 0);
        VariantClear(value);
        value->vt = VT_I4, value->lVal = level;
        return;
    }
    const bool data = IEquals(name, "Data"), xy = IEquals(name, "XYData");
    if (IEquals(name, "NearIndex") || IEquals(name, "Pointer")) {
        IQorObject* o = DataOf(id);
        if (!o) return;
        if (IEquals(name, "NearIndex")) {
            if (!value) throw std::runtime_error("no value");
            const float position = static_cast<float>(NumberOr(value, 0.0));
            // The index stays -1 if the search does not set it.
            std::int32_t index = -1;
            static_cast<IQorDataMatrix*>(o)->FindAxisIndex(-1, &index, &position, nullptr, nullptr, 0,
                                                           ELEM_FLOAT);
            VariantClear(answer);
            answer->vt = VT_I4, answer->lVal = index;
        } else {
            PutPointer(answer);
        }
        return;
    }
    // Returns before the lookup below, so a name that is not known here does not lead to a
    // complaint about the ID.
    if (!data && !xy && !IsAxisName(name) && !IEquals(name, "AcqInfo") && !IEquals(name, "CustomInfo") &&
        !IEquals(name, "HistoryInfo"))
        return;
    IQorObject* o = DataOrInvalidId(id);
    if (!o) return;
    DataView v(o);
    if (IsAxisName(name)) {
        AxisAnswer(v, name, answer);
        return;
    }
    if (!data && !xy) {
        InfoTableAnswer(k, o, name, answer);
        return;
    }
    // The element type is chosen in steps: VarType first, then the element type of an array passed
    // in, and the type of the data itself when there is no such array and VarType is 0.
    std::int32_t code = CodeOf(varType);
    bool refill = false;
    // The range covers a plain array, from above VT_ARRAY (0x2000) up to an array of VT_UI1
    // (0x2011). An array of VT_R8 is 0x2005, so the data is then read as doubles whatever VarType
    // says. Arrays passed by reference lie above the range.
    if (data && value && value->vt > 0x2000 && value->vt <= 0x2011) {
        refill = true;
        const VARTYPE base = static_cast<VARTYPE>(value->vt & VT_TYPEMASK);
        if (base == VT_I4 || base == VT_R4 || base == VT_R8 || base == VT_UI1) code = CodeOf(base);
    }
    // Data stored in a type without a match among the four answer types is read as float.
    if (!refill && varType == 0)
        code = v.type == ELEM_UINT8 || v.type == ELEM_DOUBLE || v.type == ELEM_INT32 ? v.type : ELEM_FLOAT;
    const std::vector<std::int32_t> counts = v.BlockCounts(code);
    std::uint64_t n = 0;
    for (std::int32_t c : counts)
        n += static_cast<std::uint64_t>(c);
    // Checked before anything is allocated; it also ensures that the casts of n to ULONG below
    // lose nothing.
    if (n > kMaxElements) throw std::bad_alloc();
    const VARTYPE vt = VtOf(code);
    const std::size_t width = Width(code);
    if (data) {
        SAFEARRAY* sa = nullptr;
        if (refill && value->parray) {
            SAFEARRAYBOUND bound{static_cast<ULONG>(n), 0};
            if (SUCCEEDED(SafeArrayRedim(value->parray, &bound))) {
                sa = value->parray;
                // The array moves from the caller's VARIANT to the local pointer. Without this
                // reset two VARIANTs would own it and it would be freed twice.
                value->parray = nullptr;
                value->vt = VT_EMPTY;
            }
        }
        if (!sa) sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n));
        if (!sa) throw std::bad_alloc();
        std::uint8_t* out = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
        std::size_t at = 0;
        EachBlock(v, counts.size(), code, [&](const std::uint8_t* p, std::int32_t c) {
            if (p && c > 0) std::memcpy(out + at * width, p, static_cast<std::size_t>(c) * width);
            // Moves on by the reported count even when the pointer is null, so the blocks after it
            // keep their place.
            at += static_cast<std::size_t>(c);
        });
        // The lock must end before the answer takes the array, because a locked array cannot be
        // cleared or resized.
        SafeArrayUnaccessData(sa);
        // The answer carries the array; the caller's VARIANT gets its own copy back.
        TypedDataPutArray(answer, sa, vt);
        if (refill) VariantCopy(value, answer);
        return;
    }
    // "XYData": a 2 x N array of the element type.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {static_cast<ULONG>(n), 0}};
    // The first dimension varies fastest in memory, so each pair lies together: pair j has its
    // axis value at element 2j and its data value at 2j + 1.
    SAFEARRAY* sa = SafeArrayCreate(vt, 2, bounds);
    if (!sa) throw std::bad_alloc();
    std::uint8_t* out = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
    std::size_t at = 0;
    EachBlock(v, counts.size(), code, [&](const std::uint8_t* p, std::int32_t c) {
        for (std::int32_t i = 0; i < c && p; ++i, ++at) {
            // Eight bytes hold the widest element type, a double; the zeros stand if no axis value
            // is written.
            std::uint8_t axis[8] = {};
            // The index runs on across blocks and does not start again at 0 with each one.
            v.m->GetAxisValue(-1, static_cast<std::int64_t>(at), axis, 0, code);
            std::memcpy(out + (2 * at) * width, axis, width);
            // The type is known only by its width here, so values are copied as bytes. With
            // floats, pair 3 puts its axis value at byte 24 and its data value at byte 28.
            std::memcpy(out + (2 * at + 1) * width, p + i * width, width);
        }
    });
    SafeArrayUnaccessData(sa);
    TypedDataPutArray(answer, sa, vt);
}

HRESULT CQorActiveXCtrl::GetValueEx(LONG ID, BSTR pName, VARIANT* pValue, LONG VarType, VARIANT* pResult) {
    const std::string name = Text(pName);
    VariantInit(pResult);
    Framed("GetValueEx\nCheck your parameters", 0, [&](LONG&) {
        try {
            DoGetValueEx(ID, name, pValue, VarType, pResult);
        } catch (...) {
            // A failure may come after part of the answer was made. It is released here and the
            // exception goes on to the frame, so the caller gets an empty VARIANT.
            VariantClear(pResult);
            throw;
        }
    });
    return S_OK;
}

// Only "Data" and "XYData" use the window given by startAt and dataSize; the names passed on to
// DoGetValueEx are answered whole.
void CQorActiveXCtrl::DoGetValueSimplePart(LONG id, const std::string& name, double value, LONG vType,
                                           LONG startAt, LONG dataSize, VARIANT* answer) {
    const bool data = IEquals(name, "Data"), xy = IEquals(name, "XYData");
    if (!data && !xy) {
        if (IEquals(name, "NearIndex")) {
            // DoGetValueEx expects the position in a VARIANT and throws without one, so the plain
            // number is wrapped.
            VARIANT v = R8(value);
            DoGetValueEx(id, name, &v, vType, answer);
        } else if (!IEquals(name, "UserLevel") && name.rfind("CurrentPositionName:", 0) != 0) {
            // A null value is allowed because the names that need one do not get here: "NearIndex"
            // is handled above, and "UserLevel", which answers through that argument, is left out.
            DoGetValueEx(id, name, nullptr, vType, answer);
        }
        return;
    }
    IQorObject* o = DataOrInvalidId(id);
    if (!o) return;
    DataView v(o);
    std::int32_t code = CodeOf(vType);
    if (vType == 0)
        code = v.type == ELEM_UINT8 || v.type == ELEM_DOUBLE || v.type == ELEM_INT32 ? v.type : ELEM_FLOAT;
    const VARTYPE vt = VtOf(code);
    // Length of the data and the window on it, both checked before anything is allocated.
    std::uint64_t n = 0;
    std::size_t blocks = 0;
    std::int32_t c0 = 0;
    if (data) {
        // The number of blocks is derived from the sizes and the length of the first block: sizes
        // 3 and 4 give a product of 12, and a first block of 4 values makes 3 blocks. Sizes of 0
        // or less are skipped, and an unreadable first block means no data.
        std::uint64_t product = 1;
        for (const auto& a : v.walk)
            if (v.sizes[static_cast<std::size_t>(a.dimension)] > 0)
                product *= static_cast<std::uint64_t>(v.sizes[static_cast<std::size_t>(a.dimension)]);
        const void* p = nullptr;
        if (Failed(v.m->GetBlock(0, &p, &c0, code)) || c0 <= 0) c0 = 0;
        blocks = c0 > 0 ? static_cast<std::size_t>(product / static_cast<std::uint64_t>(c0)) : 0;
        n = static_cast<std::uint64_t>(c0) * blocks;
    } else {
        for (std::int32_t c : v.BlockCounts(ELEM_FLOAT))
            n += static_cast<std::uint64_t>(c);
    }
    if (n > kMaxElements) throw std::bad_alloc();
    // A start equal to the length is allowed and gives an empty answer; only a start beyond it is
    // refused.
    if (startAt < 0 || static_cast<std::uint64_t>(startAt) > n) throw std::out_of_range("window");
    // -1 asks for everything from the start on. Other negative sizes become 0 here only to keep
    // the cast in range, and the next line refuses them.
    std::uint64_t size = dataSize == -1 ? n : dataSize < 0 ? 0 : static_cast<std::uint64_t>(dataSize);
    if (dataSize < -1) throw std::out_of_range("window");
    // A window that runs past the end is cut: with 10 values, a start of 8 and a size of 5, 2
    // values remain.
    if (static_cast<std::uint64_t>(startAt) + size > n) size = n - static_cast<std::uint64_t>(startAt);
    const std::uint64_t first = static_cast<std::uint64_t>(startAt);
    if (xy) {
        SAFEARRAYBOUND bounds[2] = {{2, 0}, {static_cast<ULONG>(size), 0}};
        SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, bounds);
        if (!sa) throw std::bad_alloc();
        VARIANT* out = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
        const void* p = nullptr;
        std::int32_t c = 0;
        v.m->GetBlock(0, &p, &c, ELEM_FLOAT);
        const float* f = static_cast<const float*>(p);
        for (std::uint64_t k = 0; k < size; ++k) {
            const std::uint64_t j = first + k;
            float x = 0;
            v.m->GetAxisValue(-1, static_cast<std::int64_t>(j), &x, 0, ELEM_FLOAT);
            // Both halves of a pair are answered as separate VARIANTs made from floats, so VType
            // has no effect on this form.
            out[2 * k] = R8(x);
            out[2 * k + 1] = R8(f && j < static_cast<std::uint64_t>(c) ? f[j] : 0.0f);
        }
        SafeArrayUnaccessData(sa);
        TypedDataPutArray(answer, sa, VT_VARIANT);
        return;
    }
    // With a single block the window is one stretch of memory and is copied at once in the chosen
    // element type. A start of 100 in doubles begins at byte 800.
    if (blocks == 1) {
        SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(size));
        if (!sa) throw std::bad_alloc();
        const void* p = nullptr;
        std::int32_t c = 0;
        v.m->GetBlock(0, &p, &c, code);
        void* out = nullptr;
        SafeArrayAccessData(sa, &out);
        const std::size_t width = Width(code);
        if (p && size) std::memcpy(out, static_cast<const std::uint8_t*>(p) + first * width, size * width);
        SafeArrayUnaccessData(sa);
        TypedDataPutArray(answer, sa, vt);
        return;
    }
    // Several blocks are answered as VARIANTs that each hold a float, whatever VType was. A new
    // array of VARIANTs starts with empty elements, and those that are not reached below stay
    // empty.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(size));
    if (!sa) throw std::bad_alloc();
    VARIANT* out = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
    std::uint64_t r = 0;
    // r counts values across all blocks, and the loop ends once it has passed the window. With
    // blocks of 4, a start of 6 and a size of 3, the answer takes the last two values of block 1
    // and the first of block 2.
    for (std::size_t b = 0; b < blocks && r < first + size; ++b) {
        const void* p = nullptr;
        std::int32_t c = 0;
        if (Failed(v.m->GetBlock(static_cast<std::int64_t>(b), &p, &c, ELEM_FLOAT)) || !p) break;
        const float* f = static_cast<const float*>(p);
        for (std::int32_t i = 0; i < c; ++i, ++r)
            if (r >= first && r < first + size) {
                VARIANT& e = out[r - first];
                e.vt = VT_R4;
                e.fltVal = f[i];
            }
    }
    SafeArrayUnaccessData(sa);
    TypedDataPutArray(answer, sa, VT_VARIANT);
}

HRESULT CQorActiveXCtrl::GetValueSimplePart(LONG ID, BSTR pName, double Value, LONG VType, LONG StartAt,
                                            LONG DataSize, VARIANT* pResult) {
    const std::string name = Text(pName);
    VariantInit(pResult);
    // The frame carries the name GetValueSimple because that method also runs through here.
    Framed("GetValueSimple\nCheck your parameters", 0, [&](LONG&) {
        try {
            DoGetValueSimplePart(ID, name, Value, VType, StartAt, DataSize, pResult);
        } catch (...) {
            VariantClear(pResult);
            throw;
        }
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::GetValueSimple(LONG ID, BSTR pName, double Value, LONG VType, VARIANT* pResult) {
    // A start of 0 and a size of -1 select the whole data.
    return GetValueSimplePart(ID, pName, Value, VType, 0, -1, pResult);
}

} // namespace qor::automation
