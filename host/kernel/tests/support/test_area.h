/*
 * Gives the kernel an area whose whole state is a list of object pointers, one active object, a
 * flag and a counter. AddData appends and activates, SetActiveData moves the mark within the list,
 * and GetActiveData and GetDataList read the state back. The accepts flag alone decides
 * AcceptData, whatever the object or its name. Painting, window and mouse calls just succeed.
 */
#pragma once
// A minimal area for the kernel tests: keeps a data list and accepts data whose name
// begins with its accepted prefix.

#include <algorithm>
#include <vector>

#include "kernel_fixture.h"

namespace qor::test {

class TestArea : public sdk::ObjectBase<IQorArea> {
public:
    // Bare pointers: AddData and RemoveData touch no reference count, so an object must outlive
    // its entry here.
    std::vector<IQorObject*> data;
    IQorObject* active = nullptr;
    bool accepts = true;
    int updates = 0;

    HResult Update(const char*, void*, void*) override {
        ++updates;
        return kOk;
    }
    HResult Paint(DcHandle, Rect*, std::uint32_t) override { return kOk; }
    HResult OnScroll(WindowHandle, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSize(WindowHandle) override { return kOk; }
    HResult GetAreaState(void*, void*, void*, void*, void*, void*, void*, void*, void*) override {
        return kOk;
    }
    HResult SetOwner(WindowHandle) override { return kOk; }
    HResult OnMouseMove(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseDown(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseUp(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnDoubleClick(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSetCursor(WindowHandle, std::uint32_t, std::int32_t, std::int32_t, CursorHandle*) override {
        return kOk;
    }
    // Does not consult accepts, and adding the same object twice makes two entries.
    HResult AddData(IQorObject* o, const char*) override {
        data.push_back(o);
        active = o;
        return kOk;
    }
    HResult RemoveData(IQorObject* o, std::uint32_t) override {
        // Drops every entry equal to o; an object that is not listed still gets kOk.
        data.erase(std::remove(data.begin(), data.end(), o), data.end());
        return kOk;
    }
    HResult AcceptData(IQorObject*, const char*) override { return accepts ? kOk : kFail; }
    HResult GetActiveData(IQorObject** o) override {
        if (!active) return kFail;
        *o = active;
        return kOk;
    }
    // Lends the vector's own buffer, so the pointer is good only until the list next changes, and
    // the caller must not free it.
    HResult GetDataList(IQorObject*** list, std::int32_t* count) override {
        *list = data.data();
        *count = static_cast<std::int32_t>(data.size());
        return kOk;
    }
    HResult SetActiveData(IQorObject* o, std::int32_t*) override {
        // With a and b listed, asking for c fails and leaves the active object as it was.
        if (std::find(data.begin(), data.end(), o) == data.end()) return kFail;
        active = o;
        return kOk;
    }
    HResult GetPalette(void*, void*, void*) override { return kOk; }
    HResult GetFormat(void*) override { return kOk; }
    HResult SetViewDimension(Word, std::int32_t) override { return kOk; }
    HResult SetAreaInfo(std::uint32_t*, Word, const char*, std::uint32_t*, Word, std::uint32_t*) override {
        return kOk;
    }
    // Writes none of its outputs despite kOk, so the caller's values stay.
    HResult GetDataScale(IQorObject*, void*, void*, void**) override { return kOk; }
    HResult DetachWindow() override { return kOk; }
    HResult SelectDataScale(IQorObject*, std::int32_t*, std::int32_t) override { return kOk; }
    HResult GetDataStyles(void*, void*, Word, Word, Word, Word) override { return kOk; }
};

} // namespace qor::test
