// "Detector.MyInstrument": scans on the FTIR control, the end of a scan learnt from its events
// (or by polling "STATUS"), the result saved by the control to a temporary SPC file, read back
// through "FileFilter.Grams" and handed to the engine row by row.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "ftir.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::ftir {

// Drives an instrument control through late-bound COM calls and turns its scans into rows for the
// engine. Start shows the control and launches a scan; the sink's events, or the polled status
// when no sink could be connected, tell GetStatus when data can be fetched. GetData then makes the
// control save its result, loads it as a data object, and keeps only that object's id, from which
// later rows and GetUnits work. The flags started_, busy_ and complete_ tie these calls together,
// and GetStatus uses them to recreate a lost control and repeat its scan. Scan mode, detector and
// window are shared through one module-wide state.
ModuleState& Module() {
    static ModuleState state;
    return state;
}

namespace {
// Fetched anew on each use and possibly null, so callers test it before asking for objects.
IHostKernel* DetectorK() {
    return sdk::Kernel();
}
// Name lookups and property calls use the first locale, method calls the second; Invoke chooses by
// call kind.
constexpr LCID kNameLocale = 2048, kMethodLocale = 1024;
} // namespace

// ---- event sink ---------------------------------------------------------------------------------

class FtirEventSink final : public IDispatch {
public:
    // The count starts at 0, so the creator must call AddRef before handing the sink out, or the
    // first Release by someone else would delete it.
    FtirEventSink(FtirDetector* detector, REFIID events) : detector_(detector), events_(events) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The event interface id is known only at run time, from the control's connection point.
        // It is answered with the plain IDispatch pointer because such events arrive through
        // Invoke.
        if (riid != IUnknown::uuid && riid != IDispatch::uuid && riid != events_) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // The new count is kept in a local because the member is gone after the delete.
        const ULONG c = --count_;
        if (c == 0) delete this;
        return c;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (!params) return DISP_E_PARAMNOTFOUND;
        // Only the event id is passed on; its arguments are not looked at. After Detach the
        // pointer is null and a late event is acknowledged without effect.
        if (detector_) detector_->OnEvent(id);
        return S_OK;
    }
    // The control may hold its own reference and outlive the connection, so cutting the back
    // pointer is what keeps events away from a destroyed detector.
    void Detach() { detector_ = nullptr; }

private:
    std::atomic<ULONG> count_{0};
    FtirDetector* detector_;
    IID events_;
};

// ---- object ---------------------------------------------------------------------------------------

FtirDetector::FtirDetector() {
    // The newest detector takes the shared slot. The destructor empties it only if it still points
    // to itself, so destroying an older detector leaves a newer one registered.
    Module().detector = this;
    if (DetectorK()) DetectorK()->RegisterParam(this, "Control", &control, PARAM_STRING, 1);
}

FtirDetector::~FtirDetector() {
    // The control goes first, so that no event can reach the object while the rest is torn down.
    DestroyControl();
    ReleaseResult();
    if (Module().detector == this) Module().detector = nullptr;
    CloseWindows();
}

void FtirDetector::OnEvent(DISPID id) {
    // A partial update also clears busy_, which lets the engine fetch an intermediate result;
    // complete_ stays false, and GetData reports that as state 2.
    busy_ = false;
    if (id != 3) complete_ = true;
}

void FtirDetector::WindowGone() {
    // started_ is left as it was: if a scan was under way, the next GetStatus makes window and
    // control again and restarts it.
    DestroyControl();
}

HResult FtirDetector::Properties(WindowHandle parent, std::int32_t mode, void** window) {
    try {
        // Mode 2 opens the options panel and mode 256 returns the control window's handle,
        // creating it without starting a scan; other modes succeed and do nothing.
        if (mode == 2) return ShowOptionsPanel(this, parent, nullptr);
        if (mode == 256) {
            if (!ControlWindowHandle(Module().window)) ShowControl(false, parent); // none, or its bar took it
            if (window) *window = ControlWindowHandle(Module().window);
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// ---- the control ------------------------------------------------------------------------------------

void FtirDetector::CreateControl() {
    // Does nothing when a control exists. Failures are not reported here: dispatch_ stays null,
    // and ShowControl tests it afterwards.
    if (dispatch_) return;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(com::Utf8ToUtf16(control).c_str(), &clsid))) return;
    IDispatch* d = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&d))) ||
        !d)
        return;
    dispatch_ = d;
}

void FtirDetector::ConnectEvents() {
    DisconnectEvents();
    // Polling is assumed until Advise succeeds, so every early return below leaves the detector in
    // polling mode.
    eventless_ = true;
    if (!dispatch_) return;
    IConnectionPointContainer* container = nullptr;
    if (FAILED(
            dispatch_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        !container)
        return;
    IEnumConnectionPoints* points = nullptr;
    IConnectionPoint* first = nullptr;
    IID iid{};
    if (SUCCEEDED(container->EnumConnectionPoints(&points)) && points) {
        ULONG fetched = 0;
        if (SUCCEEDED(points->Next(1, &first, &fetched)) && fetched == 1 && first) {
            // The first connection point offered is taken as the event source. Its interface id is
            // read, then used both to find the point again and to tell the sink which id to answer
            // to.
            first->GetConnectionInterface(&iid);
            first->Release();
            first = nullptr;
            IConnectionPoint* point = nullptr;
            if (SUCCEEDED(container->FindConnectionPoint(iid, &point)) && point) {
                sink_ = new FtirEventSink(this, iid);
                // This reference belongs to the detector and is given back in DisconnectEvents, or
                // just below when Advise fails.
                sink_->AddRef();
                if (SUCCEEDED(point->Advise(sink_, &cookie_))) {
                    point_ = point;
                    eventless_ = false;
                } else {
                    point->Release();
                    sink_->Detach();
                    sink_->Release();
                    sink_ = nullptr;
                }
            }
        }
        points->Release();
    }
    container->Release();
}

void FtirDetector::DisconnectEvents() {
    if (point_) {
        // The cookie is valid only together with point_, which is set solely after a successful
        // Advise.
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
    }
    if (sink_) {
        sink_->Detach();
        sink_->Release();
        sink_ = nullptr;
    }
}

void FtirDetector::DestroyControl() {
    // Events are disconnected while the control is still held; releasing it first could let it go
    // with the sink still attached.
    DisconnectEvents();
    if (dispatch_) dispatch_->Release();
    dispatch_ = nullptr;
}

void FtirDetector::ShutdownControl() {
    // Without a control this call merely fails, and the result is ignored.
    CallMethod("Shutdown");
    DestroyControl();
}

HResult FtirDetector::ShowControl(bool restart, WindowHandle parent) {
    ModuleState& m = Module();
    if (!ControlWindowHandle(m.window)) { // none yet, or its window went with its bar
        m.window = CreateControlWindow(this, parent);
        // Once an earlier show has found the motor missing, each newly made window must have its
        // aperture controls hidden again.
        if (!firstShow_ && !aperturePresent_) HideApertureControls(m.window);
    }
    if (!dispatch_) {
        CreateControl();
        if (!dispatch_) return kFail;
        // The motor is probed once, on the first control created; the answer in aperturePresent_
        // also holds for controls made later.
        if (firstShow_) {
            firstShow_ = false;
            if (!HasMember("I2_RUNMOTOR")) {
                aperturePresent_ = false;
                HideApertureControls(m.window);
            }
        }
        // Events are connected before the scan starts, so that even a very short scan cannot end
        // unnoticed. An existing control skips this whole block, so restart has no effect on it.
        ConnectEvents();
        if (restart) StartScan();
    }
    ShowControlWindow(m.window);
    return kOk;
}

void FtirDetector::ReleaseResult() {
    // The result is found by id rather than by a stored pointer, so an object already destroyed
    // elsewhere just makes the lookup fail.
    if (resultId_ && DetectorK()) {
        IQorObject* o = nullptr;
        if (Succeeded(DetectorK()->LookupObject(nullptr, nullptr, &resultId_, &o, nullptr, nullptr)) && o)
            DetectorK()->DestroyObject(o);
    }
    resultId_ = 0;
    // Also ends the session: GetData refuses and GetStatus no longer revives the control until
    // StartScan runs again.
    started_ = false;
}

void FtirDetector::StartScan() {
    // All flags are set before the control is called, since its events may arrive during that
    // call. ReleaseResult clears started_, so it has to run before started_ is set.
    complete_ = false;
    ReleaseResult();
    row_ = 0;
    busy_ = true;
    started_ = true;
    const std::int32_t mode = Module().scanMode;
    // Mode 0 gives IGRAMONLY 0 and Scan, mode 2 gives 1 and Scan, mode 1 gives 0 and BScan. The
    // property is written every time, so an earlier mode 2 does not linger.
    PutLongProperty("IGRAMONLY", mode == 2 ? 1 : 0);
    CallMethod(mode != 0 && mode != 2 ? "BScan" : "Scan");
}

// ---- dispatch ------------------------------------------------------------------------------------

HResult FtirDetector::Invoke(const char* name, WORD kind, std::vector<VARIANT>& args, VARIANT* result) {
    // Shared path of all calls by name: the name is resolved to an id each time, then called with
    // the given arguments.
    if (!dispatch_) return kFail;
    std::u16string wide = com::Utf8ToUtf16(name);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(wide.c_str()))};
    DISPID id = 0;
    if (FAILED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, kNameLocale, &id))) return kFail;
    // The caller's vector is reversed in place and its values are cleared after the call, so it
    // must not be used again.
    std::reverse(args.begin(), args.end()); // the last argument first, as dispatch wants them
    // A property put has to pass its value as a named argument with this special id; methods and
    // gets have none.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), kind == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<UINT>(args.size()), kind == DISPATCH_PROPERTYPUT ? 1u : 0u};
    const HRESULT hr = dispatch_->Invoke(id, IID_NULL, kind == DISPATCH_METHOD ? kMethodLocale : kNameLocale,
                                         kind, &params, result, nullptr, nullptr);
    for (VARIANT& v : args)
        VariantClear(&v);
    return SUCCEEDED(hr) ? kOk : kFail;
}

HResult FtirDetector::InvokeMethod(const char* name, std::vector<VARIANT>& args) {
    VARIANT result;
    VariantInit(&result);
    // A result is requested even though nobody reads it, so that a returned string or object can
    // be released by the clear below.
    const HResult r = Invoke(name, DISPATCH_METHOD, args, &result);
    VariantClear(&result);
    return r;
}

HResult FtirDetector::CallMethod(const char* name, const char* text) {
    std::vector<VARIANT> args;
    if (text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = com::AllocBstr(text);
        args.push_back(v);
    }
    return InvokeMethod(name, args);
}

// Pointers are used so that 0 can be told from "not given". Null ones are skipped, not sent as
// empty: a = 5, b = null, c = 7 sends the two arguments 5 and 7.
HResult FtirDetector::CallMethodWithLongs(const char* name, const std::int32_t* a, const std::int32_t* b,
                                          const std::int32_t* c, const std::int32_t* d) {
    std::vector<VARIANT> args;
    for (const std::int32_t* p : {a, b, c, d})
        if (p) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = *p;
            args.push_back(v);
        }
    return InvokeMethod(name, args);
}

// Other value types are converted to a 32-bit integer. A failed call or conversion gives 0, which
// callers cannot tell from a real 0.
std::int32_t FtirDetector::GetLongProperty(const char* name) {
    std::vector<VARIANT> args;
    VARIANT result;
    VariantInit(&result);
    std::int32_t value = 0;
    if (Succeeded(Invoke(name, DISPATCH_PROPERTYGET, args, &result)) &&
        SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
        value = result.lVal;
    VariantClear(&result);
    return value;
}

HResult FtirDetector::PutLongProperty(const char* name, std::int32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    std::vector<VARIANT> args{v};
    return Invoke(name, DISPATCH_PROPERTYPUT, args, nullptr);
}

// Only asks whether the name resolves; nothing is executed, so a motor method can be probed
// without moving the motor.
bool FtirDetector::HasMember(const char* name) {
    if (!dispatch_) return false;
    std::u16string wide = com::Utf8ToUtf16(name);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(wide.c_str()))};
    DISPID id = 0;
    return SUCCEEDED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, kNameLocale, &id));
}

// ---- detector slots ---------------------------------------------------------------------------------

HResult FtirDetector::GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                                      std::uint32_t* flags) {
    // No fixed size is announced; the real one comes with each result, through GetData.
    if (columns) *columns = 0;
    if (rows) *rows = 0;
    if (pixelWidth) *pixelWidth = 0.0;
    if (flags) *flags = 0x40;
    return kOk;
}

HResult FtirDetector::Start(const void*, std::int32_t, std::int32_t, double exposure) {
    // The bench scans with its own settings; an exposure that is no number is still refused.
    if (!std::isfinite(exposure)) return kFail;
    try {
        // Passing false prevents a double start, as StartScan follows anyway. If no control could
        // be made, started_ is still set and GetStatus tries again at each poll.
        ShowControl(false);
        StartScan();
        deadline_ = os::GetTickCount() + kWatchdogMs;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult FtirDetector::GetStatus(std::uint32_t* busy) {
    try {
        std::uint32_t b = 0;
        // With an existing control this only shows its window. With a lost one it creates a new
        // control and starts the scan again.
        if (started_) ShowControl(true);
        b = busy_ ? 1 : 0;
        // Without events busy_ would never be cleared, so the control is asked directly. A missing
        // control or a failed read counts as idle.
        if (eventless_) b = (dispatch_ && GetLongProperty("STATUS") != 0) ? 1 : 0;
        if (b == 0 || eventless_) {
            // The deadline moves on while idle or polling, so it can expire only when an
            // event-driven scan has sent nothing for kWatchdogMs, here 5000 ms.
            deadline_ = os::GetTickCount() + kWatchdogMs;
        } else if (os::TickReached(os::GetTickCount(), deadline_) && dispatch_) {
            // A scan that does not end: a control without the aperture motor is shut down and
            // made again, which starts the scan again.
            if (!aperturePresent_) ShutdownControl();
            deadline_ = os::GetTickCount() + kWatchdogMs;
        }
        if (busy) *busy = b;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult FtirDetector::Stop() {
    // The mode is reset, so a background or interferogram scan has to be selected anew before the
    // next Start.
    Module().scanMode = 0;
    CallMethod("HALT");
    ReleaseResult();
    return kOk;
}

HResult FtirDetector::GetData(const void*, std::int32_t, std::int32_t* sizes, std::int32_t* type,
                              void** buffer, std::int32_t* origin, std::int32_t* size2, Word bufferCount,
                              double* offset, std::uint32_t* done) {
    try {
        if (!started_ || !DetectorK()) return kFail;
        // Set again so that, after a partial result, GetStatus reports busy until the next event
        // arrives.
        busy_ = true;
        IQorDataMatrix* data = nullptr;
        // Row 0 triggers a fresh save and read; later rows come from the object loaded then.
        if (row_ == 0) {
            IQorObject* filter = nullptr;
            if (Failed(DetectorK()->FindObject("FileFilter.Grams", nullptr, &filter, nullptr, nullptr)) ||
                !filter)
                return kFail;
            const char* temp = nullptr;
            DetectorK()->GetTempFile(&temp);
            const std::string file = os::CreateTempFile("Qor", temp ? temp : "");
            if (file.empty()) return kFail;
            // The outcome is not checked here: if nothing usable was saved, the read yields no
            // object and the call fails below.
            CallMethod("SaveCollect", file.c_str());
            std::int32_t wrong = 0, count = 0;
            IQorObject** list = nullptr;
            static_cast<IQorFileFilter*>(filter)->ReadFile(file.c_str(), &wrong, &list, &count);
            os::RemoveFile(file); // in every case, after the read attempt
            IQorObject* loaded = (count > 0 && list) ? list[0] : nullptr;
            if (!loaded) return kFail;
            data = static_cast<IQorDataMatrix*>(loaded);
            std::int32_t n = 0, elem = 0;
            const std::int32_t* dims = nullptr;
            if (Failed(data->GetDimensions(&n, &dims, &elem, 0, nullptr)) || n < 1 || n > 2 || !dims) {
                // Until its id is stored in resultId_, ReleaseResult does not know this object, so
                // each failure up to there must destroy it here.
                DetectorK()->DestroyObject(loaded);
                return kFail;
            }
            // With events connected, a result whose column axis has no unit is rejected, except in
            // interferogram mode. If the collection had already completed, a new scan is started;
            // otherwise the next event brings another try.
            if (!eventless_ && Module().scanMode != 2) {
                const char* unit = nullptr;
                data->GetAxis(n - 1, nullptr, nullptr, nullptr, nullptr, &unit, 0, 8);
                if (!unit || !*unit) {
                    DetectorK()->DestroyObject(loaded);
                    if (complete_) StartScan();
                    return kFail;
                }
            }
            // From here on the object is reached through this id alone, by later rows, GetUnits
            // and ReleaseResult.
            DetectorK()->GetObjectInfo(loaded, &resultId_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
        } else {
            IQorObject* o = nullptr;
            if (HResult r = DetectorK()->LookupObject(nullptr, nullptr, &resultId_, &o, nullptr, nullptr);
                Failed(r))
                return r;
            if (!o) return kFail;
            data = static_cast<IQorDataMatrix*>(o);
        }
        std::int32_t n = 0, elem = 0;
        const std::int32_t* dims = nullptr;
        if (Failed(data->GetDimensions(&n, &dims, &elem, 0, nullptr)) || n < 1 || n > 2 || !dims)
            return kFail;
        // The last dimension runs along a row: dims {4, 900} means 4 rows of 900 columns, while a
        // single dimension {900} is one row.
        const std::int32_t columns = dims[n - 1];
        const std::int32_t rows = n == 1 ? 1 : dims[0];
        if (columns < 1 || rows < 1 || row_ >= rows) return kFail;
        if (sizes) sizes[0] = columns, sizes[1] = n == 1 ? 1 : dims[n - 2];
        if (type) *type = elem;
        // The engine's column words are single values: the first column and the column count.
        if (origin) *origin = 0;
        if (size2) *size2 = columns;
        if (buffer) {
            const void* values = nullptr;
            std::int32_t count = 0;
            if (Failed(data->GetBlock(row_, &values, &count, elem)) || !values) return kFail;
            // Never more than the row holds nor than the buffer takes.
            std::int64_t take = std::min<std::int64_t>(count, columns);
            // bufferCount counts elements, not bytes: with 900 columns and a bufferCount of 512,
            // 512 values are copied.
            if (*buffer && bufferCount > 0) take = std::min<std::int64_t>(take, bufferCount);
            const std::size_t bytes =
                static_cast<std::size_t>(std::max<std::int64_t>(take, 0)) * ElementSize(elem);
            if (*buffer) {
                std::memcpy(*buffer, values, bytes);
            } else {
                // No buffer given: the row is handed out from the object's own copy.
                rowData_.assign(static_cast<std::size_t>(columns) * ElementSize(elem), 0);
                // The caller gets a pointer into rowData_, valid until the next call without a
                // buffer. If the block was shorter than the row, the rest stays zero.
                std::memcpy(rowData_.data(), values, bytes);
                *buffer = rowData_.data();
            }
        }
        if (offset) *offset = 0.0;
        std::uint32_t d = 0;
        // A single row is finished at once, and row_ stays 0 so that the next call fetches a newer
        // result. With 3 rows, the calls report 0, 0 and 1.
        if (n == 1) {
            row_ = 0;
            d = 1;
        } else {
            ++row_;
            d = row_ >= dims[0] ? 1 : 0;
        }
        // While the collection is still running, 2 replaces either value, so the engine does not
        // take partial data as final.
        if (!eventless_ && !complete_) d = 2;
        if (done) *done = d;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult FtirDetector::GetUnits(Word axis, Word values, Word valueCount, Word text1, Word text2, Word text3,
                               Word text4) {
    try {
        if (!DetectorK()) return kFail;
        IQorObject* o = nullptr;
        if (HResult r = DetectorK()->LookupObject(nullptr, nullptr, &resultId_, &o, nullptr, nullptr);
            Failed(r))
            return r;
        if (!o || !resultId_) return kFail;
        auto* data = static_cast<IQorDataMatrix*>(o);
        // The Word arguments carry addresses; a zero one means that text is not wanted.
        const char** texts[4] = {reinterpret_cast<const char**>(text1), reinterpret_cast<const char**>(text2),
                                 reinterpret_cast<const char**>(text3),
                                 reinterpret_cast<const char**>(text4)};
        // Cleared before the checks that follow, so that a refused axis leaves null texts and not
        // old pointers.
        for (const char** t : texts)
            if (t) *t = nullptr;
        std::int32_t n = 0, elem = 0;
        const std::int32_t* dims = nullptr;
        if (Failed(data->GetDimensions(&n, &dims, &elem, 0, nullptr))) return kFail;
        // Axis 2 names no axis of the data (its axes are the dimensions and the values).
        if (axis < 0 || axis > 1) return kFail;
        // The engine counts axes from the columns, the data from its first dimension. With n = 2,
        // axis 0 becomes 1 (columns) and axis 1 becomes 0 (rows); with n = 1, axis 1 becomes -1
        // and is refused.
        const std::int32_t k = n - 1 - static_cast<std::int32_t>(axis);
        if (k < 0 || k > n) return kFail;
        const void* table = nullptr;
        std::int32_t count = 0;
        const char *title = nullptr, *name = nullptr, *unit = nullptr;
        if (Failed(data->GetAxis(k, &table, &count, &title, &name, &unit, 0, 9))) return kFail;
        auto* out = reinterpret_cast<double*>(values);
        const std::int64_t want = static_cast<std::int64_t>(valueCount);
        if (out && want > 0) {
            const std::int64_t points = k < n ? dims[k] : 0;
            // Stops at the shorter of the two lengths: if 1000 values are wanted from an axis of
            // 900 points, the last 100 entries are left untouched.
            for (std::int64_t i = 0; i < want && i < points; ++i) {
                double v = 0;
                data->GetAxisValue(k, i, &v, 0, 9);
                out[i] = v;
            }
        }
        // The texts are passed on as GetAxis gave them, without a copy; the unit goes to both the
        // third and the fourth.
        if (texts[0]) *texts[0] = title;
        if (texts[1]) *texts[1] = name;
        if (texts[2]) *texts[2] = unit;
        if (texts[3]) *texts[3] = unit;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

} // namespace qor::ftir
