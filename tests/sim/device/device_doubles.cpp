/*
 * Records what the code under test sends out and plays the controller it talks to. The sink turns
 * each fired event into a plain Event. The controller logs each command with its inputs before
 * answering, and a get-result command goes on to FillResult, which appends a one-dimensional block
 * to the caller's results object. A mutex guards each of the two lists.
 */
#include "qor/sim/device_doubles.h"

#include "qor/os/sync.h"

namespace qor::sim {

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    qor::com::DispArgs args(params);
    // Width stays -1 unless the event carries a result whose first data object gives its
    // dimension.
    Event e{id, 0, "", qor::os::GetCurrentThreadId(), -1};
    args.GetLong(0, &e.status);
    CComPtr<IZQEventInfo> info;
    if (SUCCEEDED(args.GetInterface(1, &info.p)) && info) {
        BSTR d = nullptr;
        info->get_Description(&d);
        e.description = qor::com::BstrToUtf8(d);
        SysFreeString(d);
        CComPtr<IZQResultsObject> r;
        info->GetResult(&r);
        if (r) {
            CComPtr<IZQDataObject> data;
            r->GetFirstDataObject(&data);
            LONG w = 0;
            if (data && SUCCEEDED(data->GetDimension(1, &w))) e.width = w;
        }
    }
    {
        std::lock_guard<std::mutex> l(mutex);
        events.push_back(e);
    }
    // Called after the lock is released, so the callback may itself lock the list, which already
    // holds this event.
    if (onEvent) onEvent(e);
    return S_OK;
}

void FillResult(IDispatch* results, long width, int32_t value) {
    CComPtr<IZQResultsProvider> r;
    results->QueryInterface(IZQResultsProvider::uuid, reinterpret_cast<void**>(&r));
    CComPtr<IZQDataProvider> d;
    d.CoCreateInstance(u"ZQCommonObjects.ZQDataInterface");
    if (!r || !d) return;
    LONG dims[1] = {static_cast<LONG>(width)};
    d->Initialize(zqDFInt32, 1, dims, CComVariant::Missing(), CComVariant::Missing());
    // Element indices are 1-based: width 3 writes elements 1, 2 and 3.
    for (LONG i = 1; i <= width; ++i)
        d->SetElement(1, &i, CComVariant(static_cast<LONG>(value)));
    r->AppendDataObject(d, CComVariant::Missing());
}

HRESULT RecordingController::ExecuteCommandEx(zqStdCmdSet cmd, IZQParameterList* in, IZQParameterList* out) {
    Command c{cmd, {}};
    // Inputs are found by probing ids 1 to 129; ids left VT_EMPTY are not logged.
    for (long id = 1; id < 130; ++id) {
        CComVariant v;
        in->GetParameterById(static_cast<zqParamId>(id), &v);
        if (v.vt != VT_EMPTY) c.in[id] = v;
    }
    {
        std::lock_guard<std::mutex> l(mutex_);
        log_.push_back(c);
    }
    if (cmd == zq_std_detector_status) {
        // With busyPolls 2 the answers are 1, 1, 0; stuckBusy leaves the countdown untouched.
        long busy = stuckBusy ? 1 : (busyPolls > 0 ? (--busyPolls, 1) : 0);
        out->AddParameter(CComVariant(static_cast<LONG>(busy)), zq_pid_status);
        return S_OK;
    }
    // Status polls have returned by now, so a custom answer does not see them.
    if (answer) return answer(cmd, in, out);
    if (cmd == zq_std_detector_get_result) {
        auto it = c.in.find(zq_pid_detector_result);
        if (it != c.in.end() && it->second.vt == VT_DISPATCH) FillResult(it->second.pdispVal, chipWidth, 7);
    }
    return S_OK;
}

std::vector<Command> RecordingController::Commands() {
    std::lock_guard<std::mutex> l(mutex_);
    return log_;
}

std::vector<Command> RecordingController::CommandsOf(long cmd) {
    std::vector<Command> r;
    for (auto& c : Commands())
        if (c.cmd == cmd) r.push_back(c);
    return r;
}

void RecordingController::ClearLog() {
    std::lock_guard<std::mutex> l(mutex_);
    log_.clear();
}

} // namespace qor::sim
