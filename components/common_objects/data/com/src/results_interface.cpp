/*
 * Presents a Results container as a COM object. core_ holds the data objects and their keys, while
 * objects_ maps a core's address to the COM object that stands for it, so repeated requests return
 * the same object. objectOf fills the map on demand, AppendDataObject enters the caller's own
 * object, and prune and Clear remove entries. Walking with GetFirstDataObject and
 * GetNextDataObject gives the caller a reference, whereas lookup by index or id lends the pointer,
 * and Invoke adds the missing reference for late-bound callers.
 */
#include <qor/os/text.h>

#include "classes.h"
#include "convert.h"
#include "zq/data_objects_classes.h"

using namespace qor::data;

namespace zq::detail {

namespace {
// Gives a borrowed pointer: the interface reference is released on return, so the caller must hold
// p while using the result. Null stands for a null argument or an object that is not a results
// container.
Results* resultsCoreOf(IUnknown* p) {
    if (!p) return nullptr;
    CComPtr<IZQResultsCore> core;
    if (FAILED(p->QueryInterface(IZQResultsCore::uuid, reinterpret_cast<void**>(&core))) || !core)
        return nullptr;
    return core->Core();
}
} // namespace

// Returns the COM object for a core, wrapping the core on first use and remembering the wrapper.
// The pointer is lent: objects_ owns the reference, and a caller that passes ownership on must add
// its own. A null core or a failed wrap gives null.
IZQDataObject* CZQResultsInterface::objectOf(const std::shared_ptr<DataObject>& core) {
    if (!core) return nullptr;
    auto it = objects_.find(core.get());
    if (it != objects_.end()) return it->second;
    CComPtr<IZQDataObject> p;
    if (FAILED(CZQDataInterface::Wrap(core, &p.p))) return nullptr;
    objects_[core.get()] = p;
    return p;
}

// Removes COM objects whose cores are no longer among the container's entries. Without this the
// map would keep dropped data alive, since each wrapper shares its core. Every mapped object is
// checked against the full entry list, so the cost grows with the product of both counts.
void CZQResultsInterface::prune() {
    for (auto it = objects_.begin(); it != objects_.end();) {
        bool held = false;
        for (auto& e : core_.entries())
            if (e.object.get() == it->first) held = true;
        // erase returns the following element; stepping on from an erased iterator would be
        // invalid.
        it = held ? std::next(it) : objects_.erase(it);
    }
}

HRESULT CZQResultsInterface::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    // "CurrentCycle" is put through the provider (509) and read through the results object
    // (14); a late-bound caller knows one id for the name, so reading 509 reads 14.
    if (id == 509 && (flags & DISPATCH_PROPERTYGET) &&
        !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        id = 14;
    HRESULT hr = IDispatchImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    if (FAILED(hr)) return hr;
    // The lookup lends its object, but a late-bound caller releases what it receives, so that
    // release is balanced here.
    if (id == 12 && result && (result->vt == VT_DISPATCH || result->vt == VT_UNKNOWN) && result->punkVal)
        result->punkVal->AddRef();
    if (id == 502 && params && params->cArgs >= 2) {
        // Arguments are stored in reverse, so cArgs - 2 is the second parameter; with three
        // arguments that is rgvarg[1].
        VARIANT& out = params->rgvarg[params->cArgs - 2];
        if ((out.vt == (VT_BYREF | VT_DISPATCH) || out.vt == (VT_BYREF | VT_UNKNOWN)) && out.ppunkVal &&
            *out.ppunkVal)
            (*out.ppunkVal)->AddRef();
    }
    return hr;
}

HRESULT CZQResultsInterface::Save(BSTR FileName) {
    std::string error, function;
    HRESULT hr = S_OK;
    const std::optional<std::string> file = CallerFile(
        CLSID_ZQResultsInterface, FileName, qor::os::ScriptUse::Change, "CZQResultsInterface::Save", &hr);
    // CallerFile has already reported the refusal and set hr.
    if (!file) return hr;
    hr = core_.save(*file, &error, &function);
    if (FAILED(hr)) return ReportFileError(CLSID_ZQResultsInterface, hr, error, function);
    return S_OK;
}

HRESULT CZQResultsInterface::Load(BSTR) {
    return E_NOTIMPL;
}

HRESULT CZQResultsInterface::GetFirstDataObject(IZQDataObject** dataObj) {
    if (!dataObj) return E_POINTER;
    *dataObj = objectOf(core_.first());
    // objectOf only lends, so the reference the caller will release is added here. An empty
    // container gives S_OK and a null pointer.
    if (*dataObj) (*dataObj)->AddRef();
    return S_OK;
}

// Continues the walk that GetFirstDataObject began. The position is kept in core_, so two walks
// over one container disturb each other. A null pointer with S_OK marks the end.
HRESULT CZQResultsInterface::GetNextDataObject(IZQDataObject** dataObj) {
    if (!dataObj) return E_POINTER;
    *dataObj = objectOf(core_.next());
    if (*dataObj) (*dataObj)->AddRef();
    return S_OK;
}

HRESULT CZQResultsInterface::get_FileType(zqSupportedFileType* FileType) {
    if (!FileType) return E_POINTER;
    return E_NOTIMPL;
}
HRESULT CZQResultsInterface::put_FileType(zqSupportedFileType) {
    return E_NOTIMPL;
}

HRESULT CZQResultsInterface::put_Description(BSTR newVal) {
    core_.setDescription(qor::com::BstrToUtf8(newVal));
    return S_OK;
}

HRESULT CZQResultsInterface::get_Description(BSTR* Description) {
    if (!Description) return E_POINTER;
    *Description = qor::com::AllocBstr(core_.description());
    return S_OK;
}

// The name is not used: builds without NDEBUG print the dump to stderr, and others do nothing.
HRESULT CZQResultsInterface::DumpToFile(BSTR) {
#ifndef NDEBUG
    std::fputs(core_.dump().c_str(), stderr);
#endif
    return S_OK;
}

HRESULT CZQResultsInterface::DoOperation(zqOperation operation, VARIANT operand1, VARIANT operand2) {
    // Operands hold bare pointers to cores, so the shares are collected here and last until
    // doOperation has returned.
    std::vector<std::shared_ptr<DataObject>> keep;
    // Tries the argument as a results container, then as a single data object, and finally as a
    // plain value. It returns S_OK on each path, so the calls below do not look at the result.
    auto operandOf = [&](const VARIANT& in, ResultsOperand& out) -> HRESULT {
        const VARIANT* v = &in;
        if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
        if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
            if (Results* r = resultsCoreOf(v->punkVal)) {
                out = r;
                return S_OK;
            }
            if (auto d = CoreOf(v->punkVal)) {
                keep.push_back(d);
                out = static_cast<const DataObject*>(d.get());
                return S_OK;
            }
        }
        // An object that is neither kind also ends here, and ToValue wraps it whole as an Other
        // value.
        out = ToValue(*v);
        return S_OK;
    };
    ResultsOperand o1, o2;
    operandOf(operand1, o1);
    operandOf(operand2, o2);
    return core_.doOperation(Operation(operation), o1, o2);
}

HRESULT CZQResultsInterface::get_DataObjectCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = core_.count();
    return S_OK;
}

HRESULT CZQResultsInterface::InterpretAsImage(LONG maxXCount, LONG maxYCount, VARIANT* image) {
    if (!image) return E_POINTER;
    NdArray img;
    HRESULT hr = core_.interpretAsImage(maxXCount, maxYCount, img);
    if (FAILED(hr)) return hr;
    // Cleared only after the image was made, so a failure in the core leaves the caller's VARIANT
    // alone.
    VariantClear(image);
    return ToArray(img, image);
}

// A direct caller must not release the pointer, and it stays good only while objects_ holds it:
// Clear, or a prune after the entry is gone, ends that unless the caller has added a reference.
HRESULT CZQResultsInterface::GetDataObjectByIndex(LONG index, IZQDataObject** dataObj) {
    if (!dataObj) return E_POINTER;
    *dataObj = objectOf(core_.getDataObjectByIndex(index)); // lent: no reference added
    return S_OK;
}

HRESULT CZQResultsInterface::GetProperty(zqResultsProperty whichProperty, VARIANT* propValue) {
    if (!propValue) return E_POINTER;
    VariantClear(propValue);
    FromValue(core_.getProperty(std::int32_t(whichProperty)), propValue);
    return S_OK;
}

HRESULT CZQResultsInterface::get_CurrentCycle(LONG* Cycle) {
    if (!Cycle) return E_POINTER;
    *Cycle = core_.currentCycle();
    return S_OK;
}

HRESULT CZQResultsInterface::MakeCopy(IZQResultsObject** resultObject) {
    if (!resultObject) return E_POINTER;
    *resultObject = nullptr;
    IZQResultsObject* p = nullptr;
    HRESULT hr = qor::com::CreateComInstance<CZQResultsInterface, IZQResultsObject>(&p);
    if (FAILED(hr)) return hr;
    auto* copy = static_cast<CZQResultsInterface*>(static_cast<IZQResultsProvider*>(p));
    // The temporary container supplies the entries, and the new COM object's core takes a share in
    // each data object. Its own objects_ starts empty and is filled by objectOf on demand. The
    // keys are UTF-16 in the entries, while appendDataObject takes UTF-8.
    auto made = core_.makeCopy();
    for (auto& e : made->entries())
        copy->core_.appendDataObject(e.object, qor::os::Utf16ToUtf8(e.key));
    *resultObject = p;
    return S_OK;
}

HRESULT CZQResultsInterface::AppendResult(IZQResultsObject*) {
    return E_NOTIMPL;
}

HRESULT CZQResultsInterface::AppendDataObject(IZQDataObject* dataObj, VARIANT dataObjId) {
    auto core = CoreOf(dataObj);
    if (!core) return dataObj ? E_NOINTERFACE : E_POINTER;
    std::optional<std::string> id;
    if (!qor::com::IsMissing(dataObjId)) {
        Value text;
        // Ids are text inside the container, so other types are converted. A missing id is passed
        // as nullopt and leaves the key to the core.
        if (failed(changeType(ToValue(dataObjId), VType::Bstr, text))) return E_INVALIDARG;
        id = text.text;
    }
    HRESULT hr = core_.appendDataObject(core, id);
    if (SUCCEEDED(hr)) {
        // Assigning also replaces a wrapper that objectOf may have made earlier for the same core.
        objects_[core.get()] = dataObj; // the container keeps the caller's object itself
        prune();
    }
    return hr;
}

// Looks an object up by its id as text, optionally within one cycle. A missing cycle goes to the
// core as nullopt, while one that cannot be converted is refused. An id that is not found gives
// S_OK with a null pointer.
HRESULT CZQResultsInterface::GetDataObjectById(VARIANT dataObjId, IZQDataObject** dataObj, VARIANT Cycle) {
    if (!dataObj) return E_POINTER;
    *dataObj = nullptr;
    Value id;
    if (failed(changeType(ToValue(dataObjId), VType::Bstr, id))) return E_INVALIDARG;
    std::optional<std::int32_t> cycle;
    if (!qor::com::IsMissing(Cycle)) {
        cycle = OptionalLong(Cycle);
        if (!cycle) return E_INVALIDARG;
    }
    *dataObj = objectOf(core_.getDataObjectById(id.text, cycle)); // lent
    return S_OK;
}

HRESULT CZQResultsInterface::WriteExperimentInfo(BSTR) {
    return E_NOTIMPL;
}

HRESULT CZQResultsInterface::Initialize(VARIANT numCycles) {
    // Without a cycle count the call succeeds and leaves the container as it was; it does not
    // empty it.
    if (qor::com::IsMissing(numCycles)) return S_OK;
    auto n = OptionalLong(numCycles);
    if (!n) return E_INVALIDARG;
    core_.initialize(n);
    return S_OK;
}

HRESULT CZQResultsInterface::Clear() {
    core_.clear();
    // Both have to be emptied together, or the wrappers would keep the removed data alive.
    // Pointers lent earlier end here unless the caller holds a reference.
    objects_.clear();
    return S_OK;
}

HRESULT CZQResultsInterface::MakeFakeResult(zqDataObjectDataFormat format, LONG n, LONG dimsPer, LONG* dims) {
    if (!dims) return E_POINTER;
    // Checked before dims is read, with the same limit of eight that the data object's Initialize
    // applies.
    if (dimsPer < 1 || dimsPer > 8) return E_INVALIDARG;
    std::vector<std::int32_t> d(dims, dims + dimsPer);
    return core_.makeFakeResult(DataFormat(format), n, d);
}

HRESULT CZQResultsInterface::SetProperty(zqResultsProperty whichProperty, VARIANT value) {
    core_.setProperty(std::int32_t(whichProperty), ToValue(value));
    return S_OK;
}

HRESULT CZQResultsInterface::AppendUpdate(IZQResultsObject* resultInterface) {
    // Borrowed from the argument, which the caller holds for the length of this call.
    Results* other = resultsCoreOf(resultInterface);
    if (!other) return resultInterface ? E_NOINTERFACE : E_POINTER;
    return core_.appendUpdate(*other);
}

HRESULT CZQResultsInterface::put_CurrentCycle(LONG newVal) {
    core_.setCurrentCycle(newVal);
    return S_OK;
}

HRESULT CZQResultsInterface::get_CycleCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = core_.cycleCount();
    return S_OK;
}

HRESULT CZQResultsInterface::GlueResult(IZQResultsObject* resultsObject, zqGlueDataMode mode,
                                        VARIANT overlap) {
    Results* other = resultsCoreOf(resultsObject);
    if (!other) return resultsObject ? E_NOINTERFACE : E_POINTER;
    // As in the data object, an overlap that is missing or cannot be converted is passed on as
    // nullopt.
    return core_.glueResult(*other, std::int32_t(mode), OptionalLong(overlap));
}

} // namespace zq::detail

void ZQRegisterResultsInterfaceClass(qor::com::ComModule& m) {
    m.AddClass(qor::com::MakeClassEntry<zq::detail::CZQResultsInterface>(
        CLSID_ZQResultsInterface, "ZQCommonObjects.ZQResultsInterface.1",
        "ZQCommonObjects.ZQResultsInterface", "ZQResultsInterface Class", "Both", LIBID_ZQCOMMONOBJECTSLib));
}

// Borrowed like the result of resultsCoreOf: good only while the COM object behind p lives.
Results* ZQResultsCore(IUnknown* p) {
    return zq::detail::resultsCoreOf(p);
}
