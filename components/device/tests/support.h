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
#include "qor/sim/device_doubles.h"
#include "qor/sim/test_objects.h"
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
    using CZQDevice::HasController;
    using CZQDevice::m_commParams;
    using CZQDevice::m_configFilesPath;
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
    using CZQDetector::HasController;
    using CZQDetector::m_inputTriggerEnabled;
    using CZQDetector::m_skipUnchangedValues;
};

using qor::sim::ErrorText;
using qor::sim::HrOf;

using qor::sim::EventSink;
using qor::sim::ExpParams;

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

} // namespace devtest
