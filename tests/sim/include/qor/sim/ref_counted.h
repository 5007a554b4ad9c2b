// The reference count of a plain COM test double: Base (its interface, or a stub of it) with
// AddRef and Release over a count of its own, the object deleting itself when the count comes
// back to 0.
#pragma once

#include <atomic>

#include "qor/com/com.h"

namespace qor::sim {

template <class Base> class RefCounted : public Base {
public:
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        const ULONG c = --count_;
        if (c == 0) delete this;
        return c;
    }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> count_{0};
};

} // namespace qor::sim
