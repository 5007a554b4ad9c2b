// Test doubles of the device tests (the device base, the CCD, the device kit): an event sink of
// _IZQDeviceReqdEvents, a list of experiment parameters and a controller that records every
// command and lets the test answer. Library QorSimDevice.
#pragma once

#include <zq/zqsystemlib.h>
#include <zqhw/zqhardware_typelib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qor/sim/test_objects.h"

namespace qor::sim {

// A sink of _IZQDeviceReqdEvents recording each event: dispid, status, the event object's
// description, the thread it arrived on and the width (dimension 1) of the first data object of
// attached results (-1 without). Any thread may read while events arrive (under `mutex`).
class EventSink : public TestObject<IDispatch> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, DIID__IZQDeviceReqdEvents, ppv);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;
    struct Event {
        DISPID id;
        LONG status;
        std::string description;
        uint32_t thread;
        long width;
    };
    size_t Count() {
        std::lock_guard<std::mutex> l(mutex);
        return events.size();
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> l(mutex);
        return events;
    }
    // Called after each event is recorded, on the thread it arrived on.
    std::function<void(const Event&)> onEvent;
    std::mutex mutex;
    std::vector<Event> events;
};

// A list of experiment parameters: `items` in the order they were added, `values` by type (the
// last one added wins, and that is the one GetParameterByType answers).
class ExpParams : public TestObject<IZQExpParamList, false> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQExpParamList::uuid, ppv);
    }
    HRESULT Clear() override {
        items.clear();
        values.clear();
        return S_OK;
    }
    HRESULT AddParameter(zqExpOpParamType type, VARIANT v) override {
        items.emplace_back(type, CComVariant(v));
        values[type] = CComVariant(v);
        return S_OK;
    }
    HRESULT GetParameterByType(zqExpOpParamType type, VARIANT* v) override {
        auto it = values.find(type);
        if (it == values.end()) return E_INVALIDARG;
        return VariantCopy(v, &it->second);
    }
    HRESULT GetFirstParameter(zqExpOpParamType*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetNextParameter(zqExpOpParamType*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT UpdateParameterByType(zqExpOpParamType type, VARIANT v) override { return AddParameter(type, v); }
    HRESULT Save(IXMLDOMDocument*, IXMLDOMNode*) override { return E_NOTIMPL; }
    HRESULT Load(IXMLDOMNode*) override { return E_NOTIMPL; }
    std::vector<std::pair<long, CComVariant>> items;
    std::map<long, CComVariant> values;
};

// One command a RecordingController received, with its input list's values by id.
struct Command {
    long cmd;
    std::map<long, CComVariant> in;
};

// Fills a results object as a controller would: one int32 data object of `width` values `value`.
void FillResult(IDispatch* results, long width, int32_t value);

// An IZQControllerInterface that records every command with its inputs and lets the test answer.
// It publishes no error information (no ISupportErrorInfo). Without an answer: the detector status
// answers busy while `busyPolls` lasts (or always with `stuckBusy`), a result read fills one data
// object of `chipWidth` values 7, everything else succeeds with no outputs.
class RecordingController : public TestObject<IZQControllerInterface, false> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQControllerInterface::uuid, ppv);
    }
    HRESULT ConnectToController(IZQParameterList*) override { return S_OK; }
    HRESULT ExecuteCommandEx(zqStdCmdSet cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT get_PassThruTerminatingSendChar(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_PassThruTerminatingSendChar(BSTR) override { return E_NOTIMPL; }
    HRESULT get_PassThruTerminatingReadChar(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_PassThruTerminatingReadChar(BSTR) override { return E_NOTIMPL; }
    HRESULT ExecuteCommandAsync(zqStdCmdSet, IZQParameterList*, IZQParameterList*) override {
        return E_NOTIMPL;
    }
    HRESULT ConfigHardware() override {
        ++configHardwareCalls;
        return configHardwareResult;
    }
    HRESULT AddControlledDevice(IUnknown*) override { return S_OK; }

    // Answers a command (called outside the recorder's lock): fills the output list and returns
    // the command's HRESULT.
    std::function<HRESULT(long cmd, IZQParameterList* in, IZQParameterList* out)> answer;
    std::vector<Command> Commands();
    std::vector<Command> CommandsOf(long cmd);
    void ClearLog();
    std::atomic<int> busyPolls{0};
    std::atomic<bool> stuckBusy{false};
    std::atomic<int> configHardwareCalls{0};
    HRESULT configHardwareResult = S_OK;
    long chipWidth = 1024;

private:
    std::mutex mutex_;
    std::vector<Command> log_;
};

} // namespace qor::sim
