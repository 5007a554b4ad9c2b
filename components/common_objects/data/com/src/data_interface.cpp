/*
 * Presents a DataObject as a COM object: the methods check pointers, convert VARIANTs, pass the
 * work to core_ and convert the answer back. CoreOf finds the core behind another COM object, so
 * operations between objects run on cores, and Wrap puts a new COM object around a core that an
 * operation produced. ComAxis lets the core use a COM axis through its own Axis interface.
 * GetDataAsArray keeps its last array in cache_ with the accumulation in cacheAcc_; cacheMatches
 * decides whether it still holds, and Invoke replaces a lent array with a copy for late-bound
 * callers.
 */
#include <cstring>

#include <zq/err_handler.h>

#include "classes.h"
#include "convert.h"
#include "zq/data_objects_classes.h"

using namespace qor::data;

namespace zq::detail {

namespace {
// Turns a VARIANT into an operand: an object becomes a pointer to its core, and other content
// becomes a Value. The Operand holds a bare pointer, so ownership goes to keep. An object without
// IZQDataCore yields a null pointer operand.
Operand operandOf(const VARIANT& v, std::shared_ptr<DataObject>& keep) {
    const VARIANT* p = &v;
    if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    if (p->vt == VT_DISPATCH || p->vt == VT_UNKNOWN) {
        keep = CoreOf(p->punkVal);
        return Operand{static_cast<const DataObject*>(keep.get())};
    }
    return Operand{ToValue(*p)};
}
} // namespace

// Returns a share in the core, which therefore outlives the interface reference used to fetch it.
// Null means either a null argument or an object without IZQDataCore; callers look at their own
// pointer to choose between E_POINTER and E_NOINTERFACE.
std::shared_ptr<DataObject> CoreOf(IUnknown* p) {
    if (!p) return nullptr;
    CComPtr<IZQDataCore> core;
    if (FAILED(p->QueryInterface(IZQDataCore::uuid, reinterpret_cast<void**>(&core))) || !core)
        return nullptr;
    return core->SharedCore();
}

// ---- the axis adapter ----------------------------------------------------------------------

std::vector<double> ComAxis::values() const {
    // A failed call reads as an axis without values.
    CComVariant v;
    if (FAILED(axis_->GetValuesByArray(&v))) return {};
    return ArrayDoubles(v);
}

bool ComAxis::setValues(const std::vector<double>& values) {
    CComVariant v;
    // Goes over as a one-dimensional VT_R8 array that v owns and frees when this method returns.
    if (FAILED(ToArray(NdArray::fromDoubles(VType::R8, values), &v))) return false;
    return SUCCEEDED(axis_->SetValuesByArray(v));
}

std::int32_t ComAxis::units() const {
    zqUnits u{};
    // The result code is not looked at; u starts at zero, so a getter that fails without writing
    // reads as 0.
    axis_->get_Units(&u);
    return std::int32_t(u);
}

void ComAxis::setUnits(std::int32_t units) {
    axis_->put_Units(zqUnits(units));
}

std::string ComAxis::label() const {
    CComBSTR b;
    // The getter writes straight into the wrapper's member, so the wrapper frees the string. b
    // must be empty at this point, or its old string would be lost.
    axis_->get_Label(&b.m_str);
    return qor::com::BstrToUtf8(b.m_str);
}

void ComAxis::setLabel(const std::string& label) {
    CComBSTR b(label);
    axis_->put_Label(b.m_str);
}

// Builds a second COM axis and copies values, units and label into it, so that changing one axis
// leaves the other alone. If the axis class cannot be created, a PlainAxis takes its place;
// GetAxis hands out ComAxis objects alone and returns a null axis for such a copy.
std::shared_ptr<Axis> ComAxis::clone() const {
    auto v = values();
    auto copy = MakeComAxis(0, std::int32_t(v.size()));
    if (!copy) return std::make_shared<PlainAxis>(v, label(), units());
    copy->setValues(v);
    copy->setUnits(units());
    copy->setLabel(label());
    return copy;
}

// Creates a COM axis over a range of points, or returns null if the class cannot be created or
// refuses the limits. ZQRegisterDataInterfaceClass installs this as the core's default axis
// factory, so the parameters must keep that signature.
std::shared_ptr<Axis> MakeComAxis(std::int32_t first, std::int32_t count) {
    CComPtr<IZQAxis> axis;
    if (FAILED(axis.CoCreateInstance(u"ZQCommonObjects.ZQAxisInterface")) || !axis) return nullptr;
    // The second limit is first + count, so first 0 and count 512 ask for limits 0 and 512.
    if (FAILED(axis->SetLimits(first, first + count))) return nullptr;
    CComBSTR label(u"Default Axis");
    axis->put_Label(label.m_str);
    return std::make_shared<ComAxis>(axis);
}

// ---- life ------------------------------------------------------------------------------------

HRESULT CZQDataInterface::FinalConstruct() {
    // Gives a new instance an empty core at once, which is why the other methods use core_ without
    // a null test. Wrap swaps in another core afterwards and must be given a real one.
    core_ = std::make_shared<DataObject>();
    return S_OK;
}

// Creates a COM object and replaces its fresh core with the given one. The core is shared, not
// copied, so other holders of the same pointer see changes made through the new object. The caller
// receives the reference that creation produced.
HRESULT CZQDataInterface::Wrap(std::shared_ptr<DataObject> core, IZQDataObject** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IZQDataObject* p = nullptr;
    HRESULT hr = qor::com::CreateComInstance<CZQDataInterface, IZQDataObject>(&p);
    if (FAILED(hr)) return hr;
    // The downcast is valid because the instance was created as this class a moment ago. An
    // IZQDataObject that comes from a caller may be another class and has to go through CoreOf.
    static_cast<CZQDataInterface*>(static_cast<IZQDataProvider*>(p))->core_ = std::move(core);
    *out = p;
    return S_OK;
}

HRESULT CZQDataInterface::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    // get_Dimensions writes one LONG per dimension through its pointer, but a late-bound result
    // has room for a single value. With more than one dimension the sizes are returned as a VT_I4
    // array instead, for example {512, 256}. One dimension takes the normal route below.
    if (id == 4 && (flags & DISPATCH_PROPERTYGET) && core_->numDims() > 1) {
        if (!result) return S_OK;
        NdArray sizes = NdArray::fromDoubles(VType::I4, {core_->dims().begin(), core_->dims().end()});
        return ToArray(sizes, result);
    }
    HRESULT hr = IDispatchImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    // A late-bound caller frees what it receives: never hand it the array the object lends.
    if (SUCCEEDED(hr) && id == 18 && params && params->cArgs >= 1) {
        // DISPPARAMS stores arguments in reverse, so the first parameter sits at cArgs - 1.
        VARIANT& arg = params->rgvarg[params->cArgs - 1];
        VARIANT* out = arg.vt == (VT_BYREF | VT_VARIANT) ? arg.pvarVal : nullptr;
        // Equal pointers mean the array was lent. When GetDataAsArray made a copy, VariantCopy
        // allocated a different SAFEARRAY and nothing needs doing.
        if (out && (out->vt & VT_ARRAY) && (cache_.vt & VT_ARRAY) && out->parray == cache_.parray) {
            SAFEARRAY* copy = nullptr;
            if (FAILED(SafeArrayCopy(cache_.parray, &copy))) {
                // Forgets the lent array without freeing it, since cache_ still owns it.
                VariantInit(out);
                return E_OUTOFMEMORY;
            }
            out->parray = copy;
        }
    }
    return hr;
}

// ---- IZQDataObject ---------------------------------------------------------------------------

HRESULT ReportFileError(REFCLSID clsid, HRESULT hr, const std::string& text, const std::string& function) {
    CZQErrHandler builder; // return-code mode: reports without throwing
    builder.ClearError();
    builder.SetSourceFromCLSID(clsid);
    // The text is a message, not a format: a '%' in a file name stays as it is.
    std::string message;
    // Doubles each percent sign, so "50%.dat" goes in as "50%%.dat" and a printf-style formatter
    // prints it as "50%.dat" again.
    for (char c : text)
        message += c == '%' ? std::string("%%") : std::string(1, c);
    builder.SetError(hr, message.c_str());
    builder.AddFunction(function.c_str());
    builder.DisplayError();
    builder.ReportErrorInfo();
    // Returned unchanged so that callers can report and return in one statement.
    return hr;
}

// Converts the name to UTF-8 and asks qor::os::CallerPath whether this kind of use is allowed. On
// refusal the error has already been reported, *hr is E_ACCESSDENIED and the result is empty. On
// success *hr is not written, so callers initialise it themselves and return it only when no path
// came back.
std::optional<std::string> CallerFile(REFCLSID clsid, BSTR name, qor::os::ScriptUse use, const char* function,
                                      HRESULT* hr) {
    std::string why;
    std::optional<std::string> path = qor::os::CallerPath(qor::com::BstrToUtf8(name), use, &why);
    if (!path) *hr = ReportFileError(clsid, E_ACCESSDENIED, "Path refused: " + why, function);
    return path;
}

HRESULT CZQDataInterface::Save(BSTR FileName) {
    std::string error, function;
    HRESULT hr = S_OK;
    const std::optional<std::string> file =
        CallerFile(CLSID_ZQDataInterface, FileName, qor::os::ScriptUse::Change, "CZQDataObject::Save", &hr);
    if (!file) return hr;
    // error and function are read only after a failure, when they supply the message and the place
    // for the error report.
    hr = core_->save(*file, &error, &function);
    if (FAILED(hr)) return ReportFileError(CLSID_ZQDataInterface, hr, error, function);
    return S_OK;
}

// Runs like Save, but asks for the path with Read instead of Change, so a name may be accepted for
// one and refused for the other.
HRESULT CZQDataInterface::Load(BSTR FileName) {
    std::string error, function;
    HRESULT hr = S_OK;
    const std::optional<std::string> file =
        CallerFile(CLSID_ZQDataInterface, FileName, qor::os::ScriptUse::Read, "CZQDataObject::Load", &hr);
    if (!file) return hr;
    hr = core_->load(*file, &error, &function);
    if (FAILED(hr)) return ReportFileError(CLSID_ZQDataInterface, hr, error, function);
    return S_OK;
}

HRESULT CZQDataInterface::get_FileType(zqSupportedFileType* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = zqSupportedFileType(core_->fileType());
    return S_OK;
}

HRESULT CZQDataInterface::put_FileType(zqSupportedFileType newVal) {
    core_->setFileType(std::int32_t(newVal));
    return S_OK;
}

// Despite the single-pointer signature this fills a caller's array, which must have room for one
// LONG per dimension: three dimensions write 12 bytes. get_NumberOfDimensions tells the size to
// allocate.
HRESULT CZQDataInterface::get_Dimensions(LONG* Dimensions) {
    if (!Dimensions) return E_POINTER;
    for (std::size_t i = 0; i < core_->dims().size(); ++i)
        Dimensions[i] = core_->dims()[i];
    return S_OK;
}

// The value passes through a std::int32_t because the core takes a reference to that type and LONG
// may be a distinct one. The caller's LONG is written on success only. GetOffset and
// GetCurrentIndexByDimension work the same way.
HRESULT CZQDataInterface::GetDimension(LONG whichDimension, LONG* dimensionValue) {
    if (!dimensionValue) return E_POINTER;
    std::int32_t v = 0;
    HRESULT hr = core_->getDimension(whichDimension, v);
    if (SUCCEEDED(hr)) *dimensionValue = v;
    return hr;
}

HRESULT CZQDataInterface::GetOffset(LONG whichDimension, LONG* offsetValue) {
    if (!offsetValue) return E_POINTER;
    std::int32_t v = 0;
    HRESULT hr = core_->getOffset(whichDimension, v);
    if (SUCCEEDED(hr)) *offsetValue = v;
    return hr;
}

HRESULT CZQDataInterface::GetAxis(LONG whichDimension, IZQAxis** axis) {
    if (!axis) return E_POINTER;
    *axis = nullptr;
    auto a = core_->getAxis(whichDimension);
    // Only a ComAxis has a COM object to give out, and it gets a reference that the caller must
    // release. If the core has no axis here, or one of another kind, the answer is S_OK with a
    // null pointer.
    if (auto* c = dynamic_cast<ComAxis*>(a.get())) {
        *axis = c->get();
        (*axis)->AddRef();
    }
    return S_OK;
}

HRESULT CZQDataInterface::GetRawData(VARIANT* rawData) {
    if (!rawData) return E_POINTER;
    // Frees the old content first, so the caller must pass an initialised VARIANT, and that
    // content is gone even if the core then fails.
    VariantClear(rawData);
    NdArray a;
    HRESULT hr = core_->getRawData(a);
    if (FAILED(hr)) return hr;
    return ToArray(a, rawData);
}

HRESULT CZQDataInterface::get_DataLayout(zqDataLayout* pVal) {
    if (!pVal) return E_POINTER;
    return E_NOTIMPL;
}

HRESULT CZQDataInterface::DoOperation(zqOperation operation, VARIANT operand1, VARIANT operand2) {
    // These own the cores that the operands point to, so they have to stay alive until doOperation
    // returns.
    std::shared_ptr<DataObject> k1, k2;
    Operand o1 = operandOf(operand1, k1), o2 = operandOf(operand2, k2);
    // The cast carries the number across unchanged, so zqOperation and Operation must stay in
    // step.
    return core_->doOperation(Operation(operation), o1, o2);
}

HRESULT CZQDataInterface::MakeEven(VARIANT) {
    return E_NOTIMPL;
}

HRESULT CZQDataInterface::get_DataFormat(zqDataObjectDataFormat* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = zqDataObjectDataFormat(core_->format());
    return S_OK;
}

HRESULT CZQDataInterface::GetElement(LONG numDims, LONG* elementDims, VARIANT* data) {
    if (!data) return E_POINTER;
    VariantClear(data);
    // One coordinate per dimension of the object: the caller's count is checked before any is read.
    if (!elementDims || numDims < 1 || numDims != core_->numDims()) return E_INVALIDARG;
    std::vector<std::int32_t> c(elementDims, elementDims + numDims);
    Value v;
    HRESULT hr = core_->getElement(c, v);
    // FromValue overwrites without freeing, which is why data was cleared above.
    if (SUCCEEDED(hr)) FromValue(v, data);
    return hr;
}

HRESULT CZQDataInterface::DumpToFile(BSTR FileName) {
    // A non-empty name is accepted and nothing is written. With a null or empty name the dump goes
    // to stderr, and only in builds without NDEBUG.
    if (FileName && SysStringLen(FileName) > 0) return S_OK;
#ifndef NDEBUG
    std::fputs(core_->dump().c_str(), stderr);
#endif
    return S_OK;
}

HRESULT CZQDataInterface::get_NumberOfDimensions(LONG* numDims) {
    if (!numDims) return E_POINTER;
    *numDims = core_->numDims();
    return S_OK;
}

HRESULT CZQDataInterface::put_Description(BSTR newVal) {
    core_->setDescription(qor::com::BstrToUtf8(newVal));
    return S_OK;
}

// The core keeps UTF-8 text; each call allocates a new BSTR that the caller frees.
HRESULT CZQDataInterface::get_Description(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = qor::com::AllocBstr(core_->description());
    return S_OK;
}

// A successful result is a VT_R8 whatever the data's own format. After a failure the VARIANT is
// left empty.
HRESULT CZQDataInterface::PerformAnalysis(zqAnalysisOperation operation, VARIANT* result) {
    if (!result) return E_POINTER;
    VariantClear(result);
    double v = 0;
    HRESULT hr = core_->performAnalysis(std::int32_t(operation), v);
    if (SUCCEEDED(hr)) {
        result->vt = VT_R8;
        result->dblVal = v;
    }
    return hr;
}

// Tells whether cache_ equals the array that ToArray would build now. The cheap tests on
// accumulation, type and shape come first, and the byte comparison runs only if they pass. A match
// saves rebuilding the array but still costs one pass over the data.
bool CZQDataInterface::cacheMatches(std::optional<std::int32_t> acc) {
    if (!(cache_.vt & VT_ARRAY) || cacheAcc_ != acc) return false;
    DataObject::ArrayView now;
    if (FAILED(core_->dataArrayView(now, acc))) return false;
    SAFEARRAY* psa = cache_.parray;
    if (VType(cache_.vt & ~VT_ARRAY) != now.elemType || SafeArrayGetDim(psa) != now.dims.size()) return false;
    for (UINT d = 1; d <= now.dims.size(); ++d) {
        LONG ub = -1;
        SafeArrayGetUBound(psa, d, &ub);
        // ToArray gives lower bounds of 0, so the size is the upper bound plus one: 511 + 1 = 512.
        if (ub + 1 != now.dims[d - 1]) return false;
    }
    // The data may have changed through GetDataPtr or another object's operation: compare.
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &data))) return false;
    // Reads now.size bytes from both sides, which relies on the type and shape having been found
    // equal above.
    bool same = std::memcmp(data, now.bytes, now.size) == 0;
    SafeArrayUnaccessData(psa);
    return same;
}

// Returns the data as a SAFEARRAY, by default as a copy the caller owns. With copy set to false
// the caller gets the cached array itself: it must not free it, and the pointer lasts only until a
// later call rebuilds the cache or this object goes away. A missing accumulation is passed on as
// nullopt, which the cache treats as different from accumulation 0.
HRESULT CZQDataInterface::GetDataAsArray(VARIANT* dataAsSafeArray, VARIANT copy, VARIANT accumulation) {
    if (!dataAsSafeArray) return E_INVALIDARG;
    bool doCopy = true;
    if (!qor::com::IsMissing(copy)) {
        // The flag is not converted: a VT_I4 of 0 is refused, not taken as false.
        if (copy.vt != VT_BOOL) return E_INVALIDARG;
        doCopy = copy.boolVal != 0;
    }
    std::optional<std::int32_t> acc;
    if (!qor::com::IsMissing(accumulation)) {
        Value c;
        if (failed(changeType(ToValue(accumulation), VType::I4, c))) return E_INVALIDARG;
        acc = std::int32_t(c.num);
    }
    // An [out] argument: what it held is not ours to free (it may be an array we lent before).
    VariantInit(dataAsSafeArray);
    if (!cacheMatches(acc)) {
        DataObject::ArrayView a;
        HRESULT hr = core_->dataArrayView(a, acc);
        if (FAILED(hr)) return hr;
        // This must come before ToArray, which initialises its output without freeing it. It also
        // ends the life of an array lent earlier. If the rebuild fails, cache_ stays empty and the
        // next call starts again.
        cache_.Clear();
        hr = ToArray(a.elemType, a.dims, a.bytes, a.size, &cache_);
        if (FAILED(hr)) return hr;
        // Recorded only once the array exists, so cache_ and cacheAcc_ describe the same data.
        cacheAcc_ = acc;
    }
    // VariantCopy duplicates the whole SAFEARRAY, so the caller may change or free it without
    // touching cache_.
    if (doCopy) return VariantCopy(dataAsSafeArray, &cache_);
    *dataAsSafeArray = cache_; // lent: the data object keeps the array
    return S_OK;
}

HRESULT CZQDataInterface::GetDataBinned(LONG xBin, LONG yBin, VARIANT* out) {
    if (!out) return E_POINTER;
    NdArray a;
    HRESULT hr = core_->getDataBinned(xBin, yBin, a);
    if (FAILED(hr)) return hr;
    // Cleared only after the core has succeeded, so a failure there leaves the caller's value as
    // it was.
    VariantClear(out);
    return ToArray(a, out);
}

HRESULT CZQDataInterface::GetPropertyValue(zqDataItemProperty property, VARIANT* value) {
    if (!value) return E_POINTER;
    VariantClear(value);
    FromValue(core_->getPropertyValue(std::int32_t(property)), value);
    return S_OK;
}

HRESULT CZQDataInterface::GetCycle(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = core_->cycle();
    return S_OK;
}

HRESULT CZQDataInterface::MakeCopy(IZQDataObject** out) {
    if (!out) return E_POINTER;
    // The shared_ptr takes ownership of the new core, and Wrap moves it into a COM object of its
    // own.
    return Wrap(std::shared_ptr<DataObject>(core_->makeCopy()), out);
}

HRESULT CZQDataInterface::SetElement(LONG numDims, LONG* elementDims, VARIANT data) {
    // The copy below reads numDims entries through the caller's pointer, so the count is checked
    // first: a two-dimensional object refuses 1 and 3.
    if (!elementDims || numDims < 1 || numDims != core_->numDims()) return E_INVALIDARG;
    std::vector<std::int32_t> c(elementDims, elementDims + numDims);
    return core_->setElement(c, ToValue(data));
}

HRESULT CZQDataInterface::GetSubRegionAsArray(LONG xs, LONG xn, LONG ys, LONG yn, LONG xb, LONG yb,
                                              VARIANT* out) {
    if (!out) return E_POINTER;
    NdArray a;
    HRESULT hr = core_->getSubRegionAsArray(xs, xn, ys, yn, xb, yb, 1, a);
    if (FAILED(hr)) return hr;
    VariantClear(out);
    return ToArray(a, out);
}

HRESULT CZQDataInterface::GetSubRegionAsDataObject(LONG xs, LONG xn, LONG ys, LONG yn, LONG xb, LONG yb,
                                                   IZQDataObject** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::unique_ptr<DataObject> sub;
    HRESULT hr = core_->getSubRegionAsDataObject(xs, xn, ys, yn, xb, yb, sub);
    if (FAILED(hr)) return hr;
    // Ownership passes from the unique_ptr to the shared_ptr the COM object holds. If Wrap fails,
    // the new core is destroyed with the temporary.
    return Wrap(std::shared_ptr<DataObject>(std::move(sub)), out);
}

HRESULT CZQDataInterface::GetBinnedAsDataObject(LONG xb, LONG yb, IZQDataObject** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::unique_ptr<DataObject> sub;
    HRESULT hr = core_->getBinnedAsDataObject(xb, yb, sub);
    if (FAILED(hr)) return hr;
    return Wrap(std::shared_ptr<DataObject>(std::move(sub)), out);
}

HRESULT CZQDataInterface::OnAbort() {
    return core_->onAbort();
}
HRESULT CZQDataInterface::ConvertToDouble() {
    return core_->convertToDouble();
}

// ---- IZQDataProvider -------------------------------------------------------------------------

HRESULT CZQDataInterface::Initialize(zqDataObjectDataFormat format, LONG numDims, LONG* dims,
                                     VARIANT accumMode, VARIANT numAccumulations) {
    if (!dims) return E_POINTER;
    // Checked before dims is read. The upper limit matches ToArray, which refuses more than eight
    // dimensions, so a larger object could not be handed out as an array.
    if (numDims < 1 || numDims > 8) return E_INVALIDARG;
    std::optional<std::int32_t> mode, count;
    // Mode and count work as a pair: if either is missing, both are ignored. The test has to come
    // first because OptionalLong also returns nullopt for a missing argument, and below that
    // stands for a value that cannot be converted.
    if (!qor::com::IsMissing(accumMode) && !qor::com::IsMissing(numAccumulations)) {
        mode = OptionalLong(accumMode);
        count = OptionalLong(numAccumulations);
        if (!mode || !count) return DISP_E_TYPEMISMATCH;
    }
    std::vector<std::int32_t> d(dims, dims + numDims);
    return core_->initialize(DataFormat(format), d, mode, count);
}

HRESULT CZQDataInterface::SetOffset(LONG whichDimension, LONG offsetValue) {
    return core_->setOffset(whichDimension, offsetValue);
}

HRESULT CZQDataInterface::SetAxis(LONG whichDimension, IZQAxis* axis, LONG) {
    if (!axis) return E_POINTER;
    // The caller's own axis is wrapped here and no values are copied. The unnamed last argument
    // has no effect.
    return core_->setAxis(whichDimension, std::make_shared<ComAxis>(axis));
}

HRESULT CZQDataInterface::SetRawData(VARIANT rawData) {
    NdArray a;
    // FromArray also succeeds, with no bytes, for element types it cannot read, so turning those
    // away is left to setRawData.
    if (FAILED(FromArray(rawData, a))) return E_INVALIDARG;
    return core_->setRawData(a);
}

HRESULT CZQDataInterface::MakeFakeData(VARIANT) {
    return core_->makeFakeData();
}

HRESULT CZQDataInterface::Clear() {
    core_->clear();
    return S_OK;
}

HRESULT CZQDataInterface::AppendDataPoint(VARIANT dataPoint) {
    return core_->appendDataPoint(ToValue(dataPoint));
}

HRESULT CZQDataInterface::put_CurrentDataPointIndex(LONG newVal) {
    core_->setCurrentDataPointIndex(newVal);
    return S_OK;
}

HRESULT CZQDataInterface::get_CurrentDataPointIndex(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = core_->currentDataPointIndex();
    return S_OK;
}

// Hands out the address of the core's live buffer, tagged with an element type. No length goes
// with it, so the caller works that out from the dimensions, and the address is good only while
// the core keeps that buffer. Writes through it bypass this class, which is why cacheMatches
// compares bytes.
HRESULT CZQDataInterface::GetDataPtr(VARIANT* dataPtr) {
    if (!dataPtr) return E_POINTER;
    VARTYPE vt = VT_EMPTY;
    switch (core_->format()) {
    case DataFormat::Int8:
        vt = VT_UI1;
        break;
    case DataFormat::Int16:
    // The tag tells the element's width, not its sign: an unsigned 40000 read as VT_I2 shows as
    // 40000 - 65536 = -25536 until the caller casts it back. The 32-bit case works alike.
    case DataFormat::UInt16:
        vt = VT_I2;
        break;
    case DataFormat::Int32:
    case DataFormat::UInt32:
        vt = VT_I4;
        break;
    case DataFormat::Float:
        vt = VT_R4;
        break;
    case DataFormat::Double:
    case DataFormat::LongDouble:
        vt = VT_R8;
        break;
    default:
        return E_FAIL;
    }
    // Done after the switch, so a format without a matching type leaves the caller's VARIANT
    // untouched.
    VariantClear(dataPtr);
    dataPtr->vt = VARTYPE(VT_BYREF | vt);
    // A VT_BYREF variant does not own what it points to, so clearing it later does not free the
    // core's data.
    dataPtr->byref = core_->data();
    return S_OK;
}

HRESULT CZQDataInterface::put_SignalIndex(LONG newVal) {
    core_->setSignalIndex(newVal);
    return S_OK;
}

HRESULT CZQDataInterface::get_SignalIndex(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = core_->signalIndex();
    return S_OK;
}

HRESULT CZQDataInterface::AppendDataObject(IZQDataObject* dataObject) {
    auto other = CoreOf(dataObject);
    // Null from CoreOf has two causes; the argument itself tells them apart.
    if (!other) return dataObject ? E_NOINTERFACE : E_POINTER;
    return core_->appendDataObject(*other);
}

HRESULT CZQDataInterface::put_AppendMode(zqAppendDataMode newVal) {
    return core_->setAppendMode(std::int32_t(newVal));
}

HRESULT CZQDataInterface::get_AppendMode(zqAppendDataMode* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = zqAppendDataMode(core_->appendMode());
    return S_OK;
}

HRESULT CZQDataInterface::GetCurrentIndexByDimension(LONG* index, LONG dim) {
    if (!index) return E_POINTER;
    std::int32_t v = 0;
    HRESULT hr = core_->getCurrentIndexByDimension(dim, v);
    if (SUCCEEDED(hr)) *index = v;
    return hr;
}

HRESULT CZQDataInterface::SetPropertyValue(zqDataItemProperty property, VARIANT value) {
    // ToValue keeps arrays and objects whole, so GetPropertyValue can give them back in their own
    // type.
    return core_->setPropertyValue(std::int32_t(property), ToValue(value));
}

HRESULT CZQDataInterface::CommitOperation() {
    return core_->commitOperation();
}

HRESULT CZQDataInterface::get_AccumulationIndex(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = core_->accumulationIndex();
    return S_OK;
}

HRESULT CZQDataInterface::put_Cycle(LONG newVal) {
    core_->setCycle(newVal);
    return S_OK;
}

HRESULT CZQDataInterface::get_AccumulationCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = core_->accumulationCount();
    return S_OK;
}

// Starts a walk over the properties that GetNextProperty continues. Each call passes a fresh p, so
// the position lives in the core, and two callers walking the same object share it. The result is
// S_OK even when nothing is found, so the end has to be read from the property and value.
HRESULT CZQDataInterface::GetFirstProperty(zqDataItemProperty* property, VARIANT* value) {
    if (!value || !property) return E_POINTER;
    std::int32_t p = 0;
    Value v;
    core_->firstProperty(p, v);
    *property = zqDataItemProperty(p);
    VariantClear(value);
    FromValue(v, value);
    return S_OK;
}

HRESULT CZQDataInterface::GetNextProperty(zqDataItemProperty* property, VARIANT* value) {
    if (!value || !property) return E_POINTER;
    std::int32_t p = 0;
    Value v;
    core_->nextProperty(p, v);
    *property = zqDataItemProperty(p);
    VariantClear(value);
    FromValue(v, value);
    return S_OK;
}

HRESULT CZQDataInterface::MakeMirror(IZQDataObject** out) {
    if (!out) return E_POINTER;
    return Wrap(std::shared_ptr<DataObject>(core_->makeMirror()), out);
}

HRESULT CZQDataInterface::GlueDataObject(IZQDataObject* dataObject, zqGlueDataMode mode, VARIANT overlap) {
    auto other = CoreOf(dataObject);
    if (!other) return dataObject ? E_NOINTERFACE : E_POINTER;
    // A missing overlap and one that cannot be converted both reach the core as nullopt.
    return core_->glueDataObject(*other, std::int32_t(mode), OptionalLong(overlap));
}

HRESULT CZQDataInterface::FlipX() {
    return core_->flipX();
}

HRESULT CZQDataInterface::GetCurrentAccumulationIndex(LONG* currentIndex) {
    if (!currentIndex) return E_POINTER;
    *currentIndex = core_->currentAccumulationIndex();
    return S_OK;
}

} // namespace zq::detail

using zq::detail::CZQDataInterface;

namespace {
// The text of a units value, as the unit converter names it.
std::string unitsText(std::int32_t units) {
    // Creates a converter for each call and returns an empty string if creation or the lookup
    // fails.
    CComPtr<IZQConverter> converter;
    if (FAILED(converter.CoCreateInstance(u"ZQCommonObjects.ZQConverterInterface")) || !converter) return {};
    CComBSTR text;
    if (FAILED(converter->GetStringFromUnits(zqUnits(units), &text.m_str))) return {};
    return qor::com::BstrToUtf8(text.m_str);
}
} // namespace

void ZQRegisterDataInterfaceClass(qor::com::ComModule& m) {
    // These two hooks belong to the DataObject class, not to one instance, so cores made without a
    // COM object use them too. They have to be in place before a core needs a default axis or a
    // unit's name.
    DataObject::setDefaultAxisFactory(zq::detail::MakeComAxis);
    DataObject::setUnitsNamer(unitsText);
    // "Both" is the COM threading model that lets the object be created directly in a
    // single-threaded or a multithreaded apartment.
    m.AddClass(qor::com::MakeClassEntry<CZQDataInterface>(
        CLSID_ZQDataInterface, "ZQCommonObjects.ZQDataInterface.1", "ZQCommonObjects.ZQDataInterface",
        "ZQDataInterface Class", "Both", LIBID_ZQCOMMONOBJECTSLib));
}

// The shared_ptr ends with this statement, so the pointer is borrowed: it is good only while p or
// another owner keeps the core.
DataObject* ZQDataObjectCore(IUnknown* p) {
    return zq::detail::CoreOf(p).get();
}
