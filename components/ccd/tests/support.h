// Test support of the CCD component: the registry sandbox, a recording controller that answers
// the standard commands from a script, a test core that opens its members, and an event sink.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/sim/test_objects.h"
#include "zqccd/ccd_base.h"
#include "zqccd/emulator.h"

namespace ccdtest {

// Registers the servers once per program; every test calls it first.
void UseSandbox();

struct Command {
    long cmd;
    std::map<long, CComVariant> in; // the input list's values by id
};

// An IZQControllerInterface that records every command with its inputs and lets the test answer.
class RecordingController : public qor::sim::TestObject<IZQControllerInterface, false> {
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
    HRESULT ConfigHardware() override { return S_OK; }
    HRESULT AddControlledDevice(IUnknown*) override { return S_OK; }

    // Answers: fills the output list for a command (called under the recorder's lock); returns the
    // command's HRESULT.
    std::function<HRESULT(long cmd, IZQParameterList* in, IZQParameterList* out)> answer;
    std::vector<Command> Commands();
    std::vector<Command> CommandsOf(long cmd);
    void ClearLog();
    std::atomic<int> busyPolls{0}; // zq_std_detector_status answers busy this many more times
    std::atomic<bool> stuckBusy{false};
    long chipWidth = 1024;

private:
    std::mutex mutex_;
    std::vector<Command> log_;
};

// A core whose protected members the tests reach.
class TestCore : public CZQCCDBase {
public:
    explicit TestCore(qor::os::HWND window = nullptr) : CZQCCDBase(window) {}
    void Attach(RecordingController* c) {
        m_controller = c;
        m_commParams.commType = 1;
    }
    using CZQCCDBase::m_areas;
    using CZQCCDBase::m_chipX;
    using CZQCCDBase::m_chipY;
    using CZQCCDBase::m_commParams;
    using CZQCCDBase::m_controller;
    using CZQCCDBase::m_exp;
    using CZQCCDBase::m_multiAcqHardwareMode;
    using CZQCCDBase::m_skipUnchangedValues;
    using CZQCCDBase::m_spacingH;
    using CZQCCDBase::m_targetTemperature;
};

// An experiment parameter list: parameters by type.
class ExpParams : public qor::sim::TestObject<IZQExpParamList, false> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQExpParamList::uuid, ppv);
    }
    HRESULT Clear() override {
        values.clear();
        return S_OK;
    }
    HRESULT AddParameter(zqExpOpParamType type, VARIANT v) override {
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
    std::map<long, CComVariant> values;
};

using qor::sim::HrOf;

// A sink of _IZQDeviceReqdEvents recording (dispid, status, description, thread, result width).
class EventSink : public qor::sim::TestObject<IDispatch> {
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
        long width; // dimension 1 of the first data object of an attached result; -1 without
    };
    std::vector<Event> Events();
    std::function<void(const Event&)> onEvent;

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// A results object filled as a controller would: one int32 data object of `width` values `value`.
void FillResult(IDispatch* results, long width, int32_t value);

} // namespace ccdtest
