// A dispatch object for the engine's tests: it takes any member name, logs every call with the
// types of its arguments, and answers through a handler the test sets per member (write back a
// by-reference argument, wait, fail, throw, hand out a broken array).
#pragma once

#include <qor/com/dispatch.h>
#include <qor/script/engine.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qor::script::test {

struct Call {
    std::string name;
    WORD flags = 0;
    std::vector<VARTYPE> types;      // argument types, first argument first
    std::vector<VARTYPE> innerTypes; // for VT_BYREF|VT_VARIANT: the type of the referred VARIANT
    std::vector<CComVariant> values; // the arguments' values (by-reference ones resolved)
};

class RecordingObject : public IDispatch {
public:
    using Handler = std::function<HRESULT(DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep)>;

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; } // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (count != 1) return E_INVALIDARG;
        std::string name = qor::com::Utf16ToUtf8(names[0]);
        std::string key;
        for (char c : name)
            key += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (unknown_.count(key)) {
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        auto it = ids_.find(key);
        if (it == ids_.end()) {
            it = ids_.emplace(key, DISPID(ids_.size() + 1)).first;
            names_[it->second] = name;
        }
        ids[0] = it->second;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT*) override {
        Call c;
        c.name = id == DISPID_VALUE ? "" : names_[id];
        c.flags = flags;
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& a = params->rgvarg[i];
            c.types.push_back(a.vt);
            c.innerTypes.push_back(a.vt == (VT_BYREF | VT_VARIANT) && a.pvarVal ? a.pvarVal->vt : VARTYPE(0));
            CComVariant v;
            VariantCopyInd(&v, a.vt == (VT_BYREF | VT_VARIANT) ? a.pvarVal : &a);
            c.values.push_back(std::move(v));
        }
        std::string key;
        for (char ch : c.name)
            key += char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls.push_back(c);
        }
        auto h = handlers_.find(key);
        if (h != handlers_.end()) return h->second(params, result, excep);
        return S_OK;
    }

    void On(const std::string& lowerName, Handler h) { handlers_[lowerName] = std::move(h); }
    void Unknown(const std::string& lowerName) { unknown_[lowerName] = true; }
    std::vector<Call> CallsOf(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Call> out;
        for (auto& c : calls)
            if (qor::com::EqualsNoCase(c.name, name)) out.push_back(c);
        return out;
    }
    // The texts of every argument of every call of "Out", joined with "|".
    std::string Out() const;
    int refs() const { return refs_; }

    std::vector<Call> calls;

private:
    mutable std::mutex mutex_;
    int refs_ = 0;
    std::map<std::string, DISPID> ids_;
    std::map<DISPID, std::string> names_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, bool> unknown_;
};

inline std::string Text(const VARIANT& v) {
    CComVariant s;
    if (v.vt == VT_EMPTY) return "<empty>";
    if (v.vt == VT_NULL) return "<null>";
    if (FAILED(VariantChangeType(&s, &v, VARIANT_ALPHABOOL, VT_BSTR)))
        return "<" + qor::com::VarTypeName(v.vt) + ">";
    return qor::com::BstrToUtf8(s.bstrVal);
}

inline std::string RecordingObject::Out() const {
    std::string out;
    for (const Call& c : CallsOf("Out")) {
        for (const auto& v : c.values) {
            if (!out.empty()) out += "|";
            out += Text(v);
        }
    }
    return out;
}

// A site that keeps the errors.
struct RecordingSite : ScriptSite {
    void OnScriptError(const ScriptError& e) override { errors.push_back(e); }
    std::vector<ScriptError> errors;
};

// An engine with the object "T" and the site.
struct Harness {
    Harness() {
        engine = Engine::Create("VBScript");
        engine->SetSite(&site);
        engine->AddNamedObject("T", &object);
    }
    RunResult Run(std::string_view text) { return engine->Run(text); }
    RecordingObject object;
    RecordingSite site;
    std::unique_ptr<Engine> engine;
};

} // namespace qor::script::test
