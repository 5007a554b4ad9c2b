// Objects the engine makes itself: the scripting runtime's Dictionary, FileSystemObject and
// TextStream, and the base of every IDispatch the interpreter serves (internal).
#pragma once

#include "values.h"

#include <qor/script/engine.h>

#include <atomic>
#include <vector>

namespace qor::script::vb {

// An IDispatch whose members are a fixed table of names; calls arrive as plain values (first
// argument first) and a language error thrown inside becomes DISP_E_EXCEPTION with its number.
class NativeObject : public IDispatch {
public:
    struct Member {
        const char* name; // as the reference writes it; matched without regard to case
        DISPID id;
    };
    NativeObject(const Member* members, size_t count) : members_(members), count_(count) {}
    virtual ~NativeObject() = default;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;
    // The member table as type information (names and DISPIDs), for hosts and tools that list
    // what an object offers; none for an object without a table.
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (n) *n = count_ ? 1 : 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override;

    // put: the assigned value of a property put; args: the other arguments.
    virtual Var Call(DISPID id, WORD flags, std::vector<Var>& args, const VARIANT* put) = 0;
    // The items For Each walks; false when the object is no collection.
    virtual bool Items(std::vector<Var>&) { return false; }
    virtual const char* TypeName() const { return "Object"; }
    // The object behind an IDispatch when it is one of ours, else null.
    static NativeObject* From(IUnknown* p);

protected:
    // Called when the last reference goes, before the object is deleted.
    virtual void LastRelease() {}
    const Member* members_;
    size_t count_;
    std::atomic<ULONG> refs_{1};
};

// A language error as the EXCEPINFO of DISP_E_EXCEPTION (which it returns).
HRESULT ToExcepInfo(const VbError& e, EXCEPINFO* excep);

// CreateObject's own classes ("Scripting.Dictionary", "Scripting.FileSystemObject"); null for
// any other ProgID. The object comes with one reference.
IDispatch* CreateRuntimeObject(const std::string& progId, const EngineLimits& limits);

} // namespace qor::script::vb
