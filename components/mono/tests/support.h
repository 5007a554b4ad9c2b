// Test support of the monochromator component: the registry sandbox, a recording converter and a
// driver whose protected members the tests reach; the recording controller, the event sink and
// the recording logger are the shared doubles of tests/sim.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/sim/device_doubles.h"
#include "qor/sim/recording_logger.h"
#include "qor/sim/test_objects.h"
#include "zqmono/mono_work.h"

namespace monotest {

void UseSandbox();

using qor::sim::Command;
using qor::sim::EventSink;
using qor::sim::RecordingController;

using qor::sim::LogLine;
using qor::sim::RecordingLogger;

// A unit converter that records the hardware properties it is told and converts nothing
// (Convert and ConvertToBaseGrating hand the value back).
class RecordingConverter : public qor::sim::TestObject<IZQConverter> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQConverter::uuid, ppv);
    }
    HRESULT Convert(VARIANT v, zqUnits, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    HRESULT SetHardwareProperty(zqHardwareProperty p, VARIANT v) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        set.emplace_back(p, d.dblVal);
        return S_OK;
    }
    HRESULT GetHardwareProperty(zqHardwareProperty, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetUnitsFromString(BSTR, zqUnits*) override { return E_NOTIMPL; }
    HRESULT GetStringFromUnits(zqUnits, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetFirstZQUnits(zqUnits*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetNextZQUnits(zqUnits*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetHardwarePropertySlits(zqHardwareProperty, SlitLocation, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetHardwarePropertySlits(zqHardwareProperty, SlitLocation, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT ValidateHardwareProperty(zqDeviceType, zqSubDeviceType, LONG, VARIANT, zqUnits,
                                     VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT GetStringFromUnitsType(zqUnitsType, BSTR*) override { return E_NOTIMPL; }
    HRESULT ConvertToBaseGrating(VARIANT v, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    // Values told of one property, in order.
    std::vector<double> Of(zqHardwareProperty p) const {
        std::vector<double> r;
        for (const auto& [q, v] : set)
            if (q == p) r.push_back(v);
        return r;
    }
    std::vector<std::pair<zqHardwareProperty, double>> set;
};

// The driver with its protected members open, on a recording controller and logger.
template <class Base> class Open : public Base {
public:
    explicit Open(qor::os::HWND window = nullptr) : Base(window) {}
    void Attach(RecordingController* c, RecordingLogger* l) {
        this->m_controller = c;
        this->m_logger = l;
    }
    void DropConverter() { this->m_converter.Release(); }
    void UseConverter(IZQConverter* c) { this->m_converter = c; }
    using Base::m_converter;
    using Base::m_current;
    using Base::m_gratingSent;
    using Base::m_lastCommanded;
    using Base::m_turret;
};
using TestWork = Open<zqmono::CMonoWork>;
using TestEmulator = Open<zqmono::CMonoWorkEmulate>;

using qor::sim::HrOf;

// The thread's error description (empty without error information).
std::string ErrorDescription();

// A controller answer for a drive that never comes to rest: every busy check answers busy and is
// counted in `polls`.
inline auto StuckDrive(int& polls) {
    return [&polls](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_mono_busy_check) {
            ++polls;
            out->AddParameter(CComVariant(true), zq_pid_mono_busy_status);
        }
        return S_OK;
    };
}

} // namespace monotest
