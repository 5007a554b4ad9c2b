// Test support for the device base classes: a registry sandbox with the servers, the framework
// classes served in process, a recording logger, a scripted controller on a simulated serial
// controller, test devices that open their members, and an event sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hw_support.h"
#include "qor/com/com.h"
#include "qor/os/clock.h"
#include "zqdev/detector.h"
#include "zqdev/device.h"
#include "zqdev/event_window.h"

namespace devtest {

class TestDevice : public CZQDevice {
public:
    explicit TestDevice(qor::os::HWND window = nullptr) : CZQDevice(window) {}
    HRESULT SaveDefaultWorkingUnits() override { return S_OK; }
    HRESULT LoadDeviceProperties() override { return S_OK; }
    HRESULT SetSupportedUnits() override { return S_OK; }
    HRESULT LoadDefaultWorkingUnits() override { return S_OK; }
    HRESULT SetDefaultDBInfo() override { return S_OK; }
    using CZQDevice::m_commParams;
    using CZQDevice::m_configFilesPath;
    using CZQDevice::m_controller;
    using CZQDevice::m_controllerType;
    using CZQDevice::m_dbFileName;
    using CZQDevice::m_dbId;
    using CZQDevice::m_deviceNumber;
    using CZQDevice::m_helpFilesPath;
    using CZQDevice::m_inputTriggerEnabled;
    using CZQDevice::m_manufacturerId;
    using CZQDevice::m_motorNumber;
    using CZQDevice::m_name;
    using CZQDevice::m_productId;
    using CZQDevice::m_progId;
    using CZQDevice::m_serialNumber;
};

class TestDetector : public CZQDetector {
public:
    explicit TestDetector(qor::os::HWND window = nullptr) : CZQDetector(window) { SetSupportedUnits(); }
    using CZQDetector::m_controller;
    using CZQDetector::m_inputTriggerEnabled;
    using CZQDetector::m_skipUnchangedValues;
};

// Runs an operation that reports by raising; gives its HRESULT.
HRESULT HrOf(const std::function<HRESULT()>& op);
// The description of the thread's error information.
std::string ErrorText();

// A sink of _IZQDeviceReqdEvents recording (dispid, status, description, thread).
class EventSink : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;
    struct Event {
        DISPID id;
        LONG status;
        std::string description;
        uint32_t thread;
    };
    std::mutex mutex;
    std::vector<Event> events;
    std::atomic<ULONG> refs{1};
    size_t Count() {
        std::lock_guard<std::mutex> l(mutex);
        return events.size();
    }
};

// The owner side: an event window on the calling thread firing to a connection point with a sink.
struct Owner {
    Owner();
    ~Owner();
    EventSink sink;
    qor::com::ConnectionPoint point{nullptr, DIID__IZQDeviceReqdEvents};
    std::unique_ptr<CZQDeviceEventWindow> window;
    // Pumps the calling thread's queue until pred holds (bounded in real time; false on time-out).
    bool PumpUntil(const std::function<bool()>& pred);
};

// A list of experiment parameters.
class ExpParams : public IZQExpParamList {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT Clear() override {
        items.clear();
        return S_OK;
    }
    HRESULT AddParameter(zqExpOpParamType type, VARIANT v) override {
        items.emplace_back(type, CComVariant(v));
        return S_OK;
    }
    HRESULT GetParameterByType(zqExpOpParamType type, VARIANT* out) override;
    HRESULT GetFirstParameter(zqExpOpParamType*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetNextParameter(zqExpOpParamType*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT UpdateParameterByType(zqExpOpParamType, VARIANT) override { return E_NOTIMPL; }
    HRESULT Save(IXMLDOMDocument*, IXMLDOMNode*) override { return E_NOTIMPL; }
    HRESULT Load(IXMLDOMNode*) override { return E_NOTIMPL; }
    std::vector<std::pair<long, CComVariant>> items;
    std::atomic<ULONG> refs{1};
};

} // namespace devtest
