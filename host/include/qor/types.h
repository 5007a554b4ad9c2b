#pragma once
// Basic vocabulary of the plug-in interfaces: results, handles, element type codes and the
// fixed-size records that cross module boundaries or are persisted.

#include <cstddef>
#include <cstdint>

#include "qor/os/records.h"

namespace qor::os {
class Archive;         // binary archive (documents, undo entries, duplicates), qor/os/archive.h
class Module;          // module record (HMODULE), qor/os/module.h
class CriticalSection; // the kernel lock, qor/os/sync.h
} // namespace qor::os

namespace qor {

// Status of every interface operation: 0 or positive = success, negative = failure.
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;                                      // S_OK
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);    // E_FAIL
inline constexpr HResult kNotImpl = static_cast<HResult>(0x80004001u); // E_NOTIMPL
// The operator cancelled what was asked (a prompt's Cancel): no fault of the callee.
inline constexpr HResult kCancelled = static_cast<HResult>(0x80004004u); // E_ABORT
inline constexpr bool Succeeded(HResult r) {
    return r >= 0;
}
inline constexpr bool Failed(HResult r) {
    return r < 0;
}

// A word of an operation whose meaning is fixed by the kinds that implement and call it.
// It is pointer-sized, so a word that carries a pointer still fits on 64-bit.
using Word = std::intptr_t;

// Opaque handles of the user-interface layer. The kernel and plug-ins pass them through;
// only platform/ui knows what they point at.
using WindowHandle = void*;
using DcHandle = void*;
using MenuHandle = void*;
using CursorHandle = void*;
using BitmapHandle = void*;
// The module instance: the platform's record of a loaded module (qor::os::HMODULE); its
// resources are found with it. Returned by IQorObject::QueryInfo and taken by resource
// operations. Null means the host program.
using ModuleInstance = os::Module*;

// Element type codes of data blocks.
enum ElementType : std::int32_t {
    ELEM_INT8 = 0,
    ELEM_UINT8 = 1,
    ELEM_INT16 = 2,
    ELEM_UINT16 = 3,
    ELEM_INT32 = 4,
    ELEM_UINT32 = 5,
    ELEM_INT64 = 6,
    ELEM_UINT64 = 7,
    ELEM_FLOAT = 8,
    ELEM_DOUBLE = 9,
    ELEM_RECORD64 = 10,
};
// Size in bytes of one element of a type code; 0 for an unknown code.
inline constexpr std::size_t ElementSize(std::int32_t code) {
    switch (code) {
    case 0:
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    case 4:
    case 5:
    case 8:
        return 4;
    case 6:
    case 7:
    case 9:
        return 8;
    case 10:
        return 64;
    default:
        return 0;
    }
}

// Object info block: seven 32-bit words every plug-in object carries (IQorObject::QueryInfo).
// Word 0 is the change counter (0 = unchanged since saved); word 2 bit 0 = never offered for
// saving, bit 1 = partial data of a scanned area; words 4..6 are object-defined.
struct InfoBlock {
    std::int32_t words[7] = {0, 0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(InfoBlock) == 28);

// 16-byte record parameter (PARAM_RECORD16, PARAM_RECORD16_LIST): rectangles, pens.
struct Record16 {
    std::int32_t v[4] = {0, 0, 0, 0};
};
static_assert(sizeof(Record16) == 16);
// 12-byte record parameter (PARAM_RECORD12): brushes.
struct Record12 {
    std::int32_t v[3] = {0, 0, 0};
};
static_assert(sizeof(Record12) == 12);

// Mouse record passed by value to painters: device x, y and data x, y.
#pragma pack(push, 4)
struct MouseRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double dataX = 0;
    double dataY = 0;
};
#pragma pack(pop)
static_assert(sizeof(MouseRecord) == 24);

// Window-system rectangle and point (RECT 16 bytes, POINT 8 bytes).
using Rect = os::RECT;
using Point = os::POINT;

// Dialog layout record (HostKernel::LayoutDialog). Seventeen words; word 6 carries a window
// handle and is pointer-sized here.
struct DialogLayoutItem {
    std::int32_t group = 0;     // id of the group this record defines (0: a plain control)
    std::int32_t flags = 0;     // 0x1 computed size, 0x2 height from 0, 0x4 width from 0, 0x8 frame,
                                // 0x20 not enlarged, 0x40 spread, bit 31 no redraw (record 0)
    std::int32_t controlId = 0; // 0: use window
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t parent = 0; // id of the group the record belongs to
    WindowHandle window = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t leftInset = 0;
    std::int32_t topInset = 0;
    std::int32_t rightInset = 0;
    std::int32_t bottomInset = 0;
    std::int32_t reserved[2] = {0, 0};
};

// Command-state object (menu item, toolbar button or dialog control) handed to
// IQorCommander::OnUpdateCommand and HostKernel::OnUpdateCommand. Implemented by platform/ui.
class ICmdUi {
public:
    virtual void Enable(bool on) = 0;
    virtual void SetCheck(int state) = 0; // 0 clear, 1 checked, 2 indeterminate
    virtual void SetText(const char* text) = 0;
    virtual std::int32_t GetId() const = 0;      // the command or control id
    virtual std::int32_t GetIndex() const = 0;   // item position in its menu
    virtual MenuHandle GetMenu() const = 0;      // the menu the item belongs to, or null
    virtual WindowHandle GetControl() const = 0; // the dialog control, or null

protected:
    ~ICmdUi() = default;
};

} // namespace qor
