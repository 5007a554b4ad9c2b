// Test support of the spectrometer controllers: a Tesselin board on a pseudo-terminal, the
// controller interface connected to it through the framework's classes served in process, and a
// monochromator device with a converter whose constants a test sets.
#pragma once

#include <map>

#include "fake_device.h"
#include "qor/io/serial.h"
#include "qor/sim/spectro_board.h"
#include "support.h"
#include "zqspectro/tesselin.h"

namespace spectrotest {

// A converter that converts nothing and answers the constants it holds.
class FakeConverter : public qor::sim::TestObject<IZQConverter> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQConverter::uuid, ppv);
    }
    HRESULT Convert(VARIANT v, zqUnits, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    HRESULT SetHardwareProperty(zqHardwareProperty p, VARIANT v) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        props[p] = d.dblVal;
        return S_OK;
    }
    HRESULT GetHardwareProperty(zqHardwareProperty p, VARIANT* out) override {
        VariantInit(out);
        out->vt = VT_R8;
        out->dblVal = props.count(p) ? props[p] : 0.0;
        return S_OK;
    }
    HRESULT GetUnitsFromString(BSTR, zqUnits*) override { return E_NOTIMPL; }
    HRESULT GetStringFromUnits(zqUnits, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetFirstZQUnits(zqUnits*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetNextZQUnits(zqUnits*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetHardwarePropertySlits(zqHardwareProperty p, SlitLocation s, VARIANT v) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        slits[{p, s}] = d.dblVal;
        return S_OK;
    }
    HRESULT GetHardwarePropertySlits(zqHardwareProperty p, SlitLocation s, VARIANT* out) override {
        VariantInit(out);
        out->vt = VT_R8;
        out->dblVal = slits.count({p, s}) ? slits[{p, s}] : 0.0;
        return S_OK;
    }
    HRESULT ValidateHardwareProperty(zqDeviceType, zqSubDeviceType, LONG, VARIANT v, zqUnits,
                                     VARIANT_BOOL* ok) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        *ok = d.dblVal <= maxTarget ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT GetStringFromUnitsType(zqUnitsType, BSTR*) override { return E_NOTIMPL; }
    HRESULT ConvertToBaseGrating(VARIANT v, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    std::map<long, double> props;
    std::map<std::pair<long, long>, double> slits;
    double maxTarget = 1e9;
};

// A monochromator of a device number, with its converter and configuration properties.
class FakeMono : public zqtest::FakeDevice {
public:
    explicit FakeMono(long number) : FakeDevice(u"MONO" + std::u16string(1, char16_t(u'0' + number)), true) {
        config[zqDevConfigDeviceNum] = number;
    }
    HRESULT get_DeviceClass(zqDeviceClass* p) override {
        *p = zqDevClassMono;
        return S_OK;
    }
    HRESULT get_DeviceType(zqDeviceType* p) override {
        *p = zqDevTypeMono;
        return S_OK;
    }
    HRESULT get_ControllerChannelIndex(VARIANT* p) override {
        VariantInit(p);
        p->vt = VT_I4;
        p->lVal = config[zqDevConfigDeviceNum];
        return S_OK;
    }
    HRESULT GetConverterReference(IZQConverter** p) override {
        *p = &converter;
        converter.AddRef();
        return S_OK;
    }
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT* p) override {
        VariantInit(p);
        p->vt = VT_I4;
        p->lVal = config.count(prop) ? config[prop] : 0;
        return S_OK;
    }
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT v, VARIANT, VARIANT,
                                    VARIANT) override {
        CComVariant l;
        VariantChangeType(&l, &v, 0, VT_I4);
        config[prop] = l.lVal;
        return S_OK;
    }
    HRESULT Save() override { return S_OK; }
    HRESULT GetCurrentGrating(double* density, VARIANT*) override {
        *density = 1200;
        return S_OK;
    }
    FakeConverter converter;
    std::map<long, long> config;
};

} // namespace spectrotest
