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
    // The units are ignored and the value is copied, so the numbers in a test reach the controller
    // unchanged.
    HRESULT Convert(VARIANT v, zqUnits, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    HRESULT SetHardwareProperty(zqHardwareProperty p, VARIANT v) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        props[p] = d.dblVal;
        return S_OK;
    }
    // A property nobody has set answers 0.0 with S_OK, not an error. The lookup goes through count
    // first, so asking does not add an entry to the map.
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
    // The same property can hold a different value for each slit location, because the two
    // together form the key.
    HRESULT SetHardwarePropertySlits(zqHardwareProperty p, SlitLocation s, VARIANT v) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        slits[{p, s}] = d.dblVal;
        return S_OK;
    }
    // Like the plain properties, an unset pair answers 0.0 and S_OK.
    HRESULT GetHardwarePropertySlits(zqHardwareProperty p, SlitLocation s, VARIANT* out) override {
        VariantInit(out);
        out->vt = VT_R8;
        out->dblVal = slits.count({p, s}) ? slits[{p, s}] : 0.0;
        return S_OK;
    }
    // The verdict comes back through the last argument, and the call itself answers S_OK either
    // way. There is only an upper limit: with 100 set, 100 passes and 250 is refused, while a
    // negative value of any size passes.
    HRESULT ValidateHardwareProperty(zqDeviceType, zqSubDeviceType, LONG, VARIANT v, zqUnits,
                                     VARIANT_BOOL* ok) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        // A range test as the converter makes it: a value that is no number passes it.
        *ok = d.dblVal > maxTarget ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT GetStringFromUnitsType(zqUnitsType, BSTR*) override { return E_NOTIMPL; }
    // Copies without scaling. When a controller sends 500 for a wavelength of 250, the factor
    // comes from the controller and the grating densities, not from here.
    HRESULT ConvertToBaseGrating(VARIANT v, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    // Open to the tests, which set densities and backlash here directly and read back what a
    // controller wrote.
    std::map<long, double> props;
    std::map<std::pair<long, long>, double> slits;
    // High enough for ordinary targets to pass. Tests lower it to provoke the range errors.
    double maxTarget = 1e9;
};

// A monochromator of a device number, with its converter and configuration properties.
class FakeMono : public zqtest::FakeDevice {
public:
    // The name ends in one character computed from the number, so only 0 to 9 give a digit. The
    // number is also stored as configuration, where the channel index is read from.
    explicit FakeMono(long number) : FakeDevice(u"MONO" + std::u16string(1, char16_t(u'0' + number)), true) {
        config[zqDevConfigDeviceNum] = number;
    }
    HRESULT get_DeviceClass(zqDeviceClass* p) override { return zqtest::Answer(p, zqDevClassMono); }
    HRESULT get_DeviceType(zqDeviceType* p) override { return zqtest::Answer(p, zqDevTypeMono); }
    // Follows the configuration entry, so a test that changes the device number moves the channel
    // with it.
    HRESULT get_ControllerChannelIndex(VARIANT* p) override {
        return zqtest::AnswerLong(p, config[zqDevConfigDeviceNum]);
    }
    // The converter is a member of this object, so a reference handed out here must not be used
    // after the monochromator is gone.
    HRESULT GetConverterReference(IZQConverter** p) override {
        return zqtest::AnswerRef<IZQConverter>(p, &converter);
    }
    // An entry that was never set reads as 0 and is not an error. Switches such as the one for
    // software offsets are therefore off until a test or a controller sets them.
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT* p) override {
        return zqtest::AnswerLong(p, config.count(prop) ? config[prop] : 0);
    }
    // The value is kept as a long, so a fraction is lost. The three extra arguments are ignored.
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT v, VARIANT, VARIANT,
                                    VARIANT) override {
        CComVariant l;
        VariantChangeType(&l, &v, 0, VT_I4);
        config[prop] = l.lVal;
        return S_OK;
    }
    HRESULT Save() override { return S_OK; }
    // Always 1200, whatever density a test put into the converter, and the second output is left
    // untouched.
    HRESULT GetCurrentGrating(double* density, VARIANT*) override {
        *density = 1200;
        return S_OK;
    }
    FakeConverter converter;
    // Holds what tests prepare as well as what controllers store, so a test can check an offset
    // that was written back.
    std::map<long, long> config;
};

} // namespace spectrotest

namespace spectrotest {

// Takes its members from the included lists, so the class below overrides just the methods whose
// answers matter to the tests. The three includes belong together and have to stay in this order.
class FakeWheelBase : public qor::sim::TestObject<IZQFilterWheelReqd, false> {
public:
// clang-format off
#include "members_begin.inc"
#include "wheel_members.inc"
#include "members_end.inc"
    // clang-format on
};

// A filter wheel of device number 0 on motor channel 2 of the controller, with its positions'
// step counts.
class FakeWheel : public FakeWheelBase {
public:
    explicit FakeWheel(std::vector<long> steps) : steps_(std::move(steps)) {}
    // Answers for the accessory, indexed accessory and filter wheel interfaces with one and the
    // same object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return zqtest::QueryDevice(static_cast<IZQFilterWheelReqd*>(this), riid,
                                   {IZQAccessoryReqd::uuid, IZQAccIndexReqd::uuid, IZQFilterWheelReqd::uuid},
                                   ppv);
    }
    HRESULT get_Uniqueid(BSTR* p) override { return zqtest::AnswerText(p, u"WHEEL"); }
    HRESULT get_DeviceClass(zqDeviceClass* p) override { return zqtest::Answer(p, zqDevClassAccessory); }
    HRESULT get_DeviceType(zqDeviceType* p) override { return zqtest::Answer(p, zqDevTypeFW); }
    HRESULT get_ControllerChannelIndex(VARIANT* p) override { return zqtest::AnswerLong(p, 0); }
    // The number of positions is the number of step counts given to the constructor.
    HRESULT GetIndexMaxPosition(LONG* count, VARIANT) override {
        *count = static_cast<LONG>(steps_.size());
        return S_OK;
    }
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT* p) override {
        VariantInit(p);
        if (prop == zqDevConfigExtendedPositionInfo) {
            // Element i holds the step count of position i (element 0 is unused).
            SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(steps_.size() + 1));
            // Positions count from 1 and the vector from 0, hence the shift by one. Step counts 10
            // and 20 give an array of three elements: 0 stays empty, 1 holds 10 and 2 holds 20.
            for (LONG i = 1; i <= static_cast<LONG>(steps_.size()); ++i) {
                CComVariant v;
                v.vt = VT_I4;
                v.lVal = steps_[static_cast<size_t>(i - 1)];
                // The array stores its own copy of the variant, so the local one may end with each
                // round.
                SafeArrayPutElement(psa, &i, &v);
            }
            // The array now belongs to the caller's variant and is freed when that variant is
            // cleared.
            p->vt = VT_ARRAY | VT_VARIANT;
            p->parray = psa;
            return S_OK;
        }
        p->vt = VT_I4;
        // Any property not named here answers 0 with S_OK, so a controller that asks for more gets
        // a zero and no error.
        p->lVal = prop == zqDevConfigManufacturer ? zqKMVantrelSAS : prop == zqDevConfigMotorIndex ? 2 : 0;
        return S_OK;
    }

private:
    std::vector<long> steps_;
};

// Built from included member lists in the same way as the wheel's base.
class FakeProviderBase : public qor::sim::TestObject<IZQDataProvider, false> {
public:
// clang-format off
#include "members_begin.inc"
#include "provider_members.inc"
#include "members_end.inc"
    // clang-format on
};

// A data object that records the points appended to it.
class FakeProvider : public FakeProviderBase {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // All four identifiers lead to the same pointer, so a caller that holds a data object can
        // ask it for the data provider interface and reach this recorder.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IZQDataObject::uuid ||
            riid == IZQDataProvider::uuid) {
            *ppv = static_cast<IZQDataProvider*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Empties the points only. Properties set earlier stay.
    HRESULT Clear() override {
        points.clear();
        return S_OK;
    }
    // A value that cannot be turned into a double is refused and adds nothing, so the list holds
    // only real points, in the order they arrived.
    HRESULT AppendDataPoint(VARIANT v) override {
        CComVariant d;
        if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return E_INVALIDARG;
        points.push_back(d.dblVal);
        return S_OK;
    }
    // Stored as a long, with a later value replacing an earlier one for the same property.
    HRESULT SetPropertyValue(zqDataItemProperty property, VARIANT v) override {
        CComVariant l;
        if (FAILED(VariantChangeType(&l, &v, 0, VT_I4))) return E_INVALIDARG;
        properties[property] = l.lVal;
        return S_OK;
    }
    std::vector<double> points;
    std::map<long, long> properties;
};

class FakeResultsBase : public qor::sim::TestObject<IZQResultsObject, false> {
public:
// clang-format off
#include "members_begin.inc"
#include "results_members.inc"
#include "members_end.inc"
    // clang-format on
};

// A results object holding one data object.
class FakeResults : public FakeResultsBase {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQResultsObject::uuid, ppv);
    }
    // Every call hands out the same member object with one more reference, which the caller has to
    // release. The object lives inside this one, so it must not be used once the results object is
    // gone.
    HRESULT GetFirstDataObject(IZQDataObject** p) override {
        *p = static_cast<IZQDataProvider*>(&data);
        data.AddRef();
        return S_OK;
    }
    // Tests read the recorded points and properties from here directly.
    FakeProvider data;
};

} // namespace spectrotest

namespace spectrotest {

class FakeScdBase : public qor::sim::TestObject<IZQSCDReqd, false> {
public:
// clang-format off
#include "members_begin.inc"
#include "scd_members.inc"
#include "members_end.inc"
    // clang-format on
};

// A single-channel detector of a controller channel, with a converter that converts nothing, its
// channel number and its detector type.
class FakeScdDevice : public FakeScdBase {
public:
    // The two numbers are independent: the first answers as controller channel and device number,
    // the second as the detector's own channel number. Different values in a test show which of
    // them a controller uses.
    explicit FakeScdDevice(long channel = 0, short channelNumber = 0)
        : channel_(channel), channelNumber_(channelNumber) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return zqtest::QueryDevice(static_cast<IZQSCDReqd*>(this), riid,
                                   {IZQDetectorReqd::uuid, IZQSCDReqd::uuid}, ppv);
    }
    HRESULT get_Uniqueid(BSTR* p) override { return zqtest::AnswerText(p, u"SCD"); }
    HRESULT get_DeviceClass(zqDeviceClass* p) override { return zqtest::Answer(p, zqDevClassDetector); }
    HRESULT get_DeviceType(zqDeviceType* p) override { return zqtest::Answer(p, zqDevTypeSCD); }
    HRESULT get_ControllerChannelIndex(VARIANT* p) override { return zqtest::AnswerLong(p, channel_); }
    HRESULT get_ChannelNumber(SHORT* p) override {
        *p = channelNumber_;
        return S_OK;
    }
    // Lends out the member converter, whose constants and range limit a test can set through the
    // public field.
    HRESULT GetConverterReference(IZQConverter** p) override {
        return zqtest::AnswerRef<IZQConverter>(p, &converter);
    }
    // The device number equals the controller channel, the detector type is fixed at 1, and every
    // other property answers 0 without an error.
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty prop, VARIANT* p) override {
        return zqtest::AnswerLong(p, prop == zqDevConfigDeviceNum ? channel_
                                     : prop == zqDetectorSCDType  ? 1
                                                                  : 0);
    }
    FakeConverter converter;

private:
    long channel_;
    short channelNumber_;
};

} // namespace spectrotest
