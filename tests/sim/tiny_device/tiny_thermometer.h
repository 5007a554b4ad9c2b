// The tiny device server: a thermometer written on the device kit, to show what a new device
// server has to write itself. Its own code is one command (read the temperature) and one event
// (OperationStatus "Temperature read"); the COM shell, the event window, the connection point,
// the error builder, the registry configuration and every member of IZQDeviceReqd,
// IZQSystemReqd and IZQExperimentRequired come from the kit.
#pragma once

#include <atomic>
#include <memory>

#include "zqdev/device.h"
#include "zqdev/device_com.h"

namespace tiny {

// The device object: what the thermometer does.
class Thermometer : public CZQDevice {
public:
    explicit Thermometer(qor::os::HWND eventWindow) : CZQDevice(eventWindow) {
        m_description = u"Tiny Thermometer";
        m_progId = u"Tiny.Thermometer.1";
        ++live;
    }
    ~Thermometer() override { --live; }
    static inline std::atomic<int> live{0}; // device objects in existence (tests)
    // Nothing of its own to keep in the registry.
    HRESULT SaveDefaultWorkingUnits() override { return S_OK; }
    HRESULT LoadDeviceProperties() override { return S_OK; }
    HRESULT SetSupportedUnits() override { return S_OK; }
    HRESULT LoadDefaultWorkingUnits() override { return S_OK; }
    HRESULT SetDefaultDBInfo() override { return S_OK; }

    // The experiment's read: one command to the controller, the value into the parameter list
    // and one event to the clients.
    HRESULT ActionGet(zqExpCommand command, IZQExpParamList* params) override {
        if (command != zqExpCmdRead) return CZQDevice::ActionGet(command, params);
        return Guarded("Thermometer::Read", [&] {
            const CComVariant t =
                Transact(zq_std_detector_read_current_temperature, {}, {{zq_pid_temperature, VT_R8}})[0];
            if (params) params->AddParameter(zqEOPValue, t);
            SendUpdateEvent(u"Temperature read", 0);
        });
    }

    // Tests hand it a controller directly.
    void UseController(IZQControllerInterface* controller) { AttachController(controller); }
};

// {5B0F2C61-7E0A-4C55-9E43-2A7D1B6C0F11}
inline const CLSID CLSID_TinyThermometer = {
    0x5b0f2c61, 0x7e0a, 0x4c55, {0x9e, 0x43, 0x2a, 0x7d, 0x1b, 0x6c, 0x0f, 0x11}};

// The COM object: names, the device object it makes and its interface map.
class ThermometerObject : public zqdev::DeviceComObject<ThermometerObject, IZQSystemReqd, Thermometer> {
public:
    static constexpr const char* kClassName = "CTinyThermometer";
    static constexpr const char* kComponentName = "Tiny Thermometer";
    static constexpr const char* kEventWindowName = "Tiny Event Monitor";
    static const CLSID& Clsid() { return CLSID_TinyThermometer; }
    std::unique_ptr<Thermometer> CreateCore(qor::os::HWND window) {
        return std::make_unique<Thermometer>(window);
    }

    BEGIN_COM_MAP(ThermometerObject)
    COM_INTERFACE_ENTRY(IZQSystemReqd)
    COM_INTERFACE_ENTRY2(IZQDeviceReqd, IZQSystemReqd)
    COM_INTERFACE_ENTRY2(IDispatch, IZQSystemReqd)
    COM_INTERFACE_ENTRY(IZQExperimentRequired)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    Thermometer* Device() { return core_.get(); }
};

} // namespace tiny
