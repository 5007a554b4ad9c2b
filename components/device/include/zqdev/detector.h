// CZQDetector: the base class of every detector device object (the CCD logic derives from it).
// Adds integration time, temperature, busy state, data, gains, accumulations, time interval,
// ready-for-acquisition, the multi-acquisition settings and the detector stop. Owner's thread,
// like CZQDevice; the derived acquisition thread may call StopDetector and signals m_stopEvent.
#pragma once

#include <list>

#include "zqdev/device.h"

// Extends the general device object with the operations and state of a detector. The virtual
// methods cover timing, gains, accumulations, multi-acquisition settings and stopping, and a
// concrete detector can override them and use the protected fields directly. Gain entries of this
// type sit in two lists: one owns its entries, the other only points at entries owned elsewhere.
struct CZQGainInfo {
    long value = 0;
    std::u16string description;
};

class CZQDetector : public CZQDevice {
public:
    explicit CZQDetector(qor::os::HWND eventWindow);
    ~CZQDetector() override;

    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT v1, VARIANT v2, VARIANT v3,
                                    VARIANT v4) override;
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value) override;
    HRESULT SetDefaultUnits(zqUnitsType type, zqUnits units) override;
    HRESULT Save() override;
    HRESULT Load() override;
    HRESULT ActionGet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ActionSet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ValidateGet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ValidateSet(zqExpCommand command, IZQExpParamList* params) override;
    // These stubs satisfy pure virtuals of CZQDevice, so the compiler will not remind a derived
    // class that has something to save or load to override them.
    HRESULT SaveDefaultWorkingUnits() override { return S_OK; }
    HRESULT LoadDeviceProperties() override { return S_OK; }
    HRESULT SetSupportedUnits() override;
    HRESULT LoadDefaultWorkingUnits() override { return S_OK; }
    HRESULT SetDefaultDBInfo() override { return S_OK; }
    HRESULT AddSupportedOperatingModes() override;

    virtual HRESULT GetIntegrationTime(double* time);
    // Returns the state itself rather than an HRESULT, so it must not be tested with SUCCEEDED or
    // FAILED.
    [[nodiscard]] virtual long IsBusy();
    virtual HRESULT GetData(VARIANT* data);
    virtual HRESULT SetIntegrationTime(double time);
    virtual HRESULT ReadTemperature(double* temperature);
    virtual HRESULT GetFirstGain(BSTR* description, long* gain);
    virtual HRESULT GetNextGain(BSTR* description, long* gain);
    virtual HRESULT SetAccumulationMode(zqDetectorAccumulationMode mode);
    virtual HRESULT GetAccumulationMode(zqDetectorAccumulationMode* mode);
    virtual HRESULT SetNumberOfAccumulations(long count);
    virtual HRESULT GetNumberOfAccumulations(long* count);
    virtual HRESULT SetTimeInterval(double interval);
    virtual HRESULT GetTimeInterval(double* interval);
    virtual HRESULT GetReadyForAcquisition(VARIANT_BOOL* ready);
    [[nodiscard]] virtual HRESULT StopAcquisition();
    // An override must allow for calls from the acquisition thread as well as the owner's.
    [[nodiscard]] virtual HRESULT StopDetector();
    virtual HRESULT GetMultiAcqShutterMode(zqMultiAcqState* mode);
    virtual HRESULT SetMultiAcqShutterMode(zqMultiAcqState mode);
    // Here the state argument selects which delay is meant, whereas for the shutter mode the same
    // enum is the value being set.
    virtual HRESULT SetMultiAcqDelay(zqMultiAcqState state, double delay);
    virtual HRESULT GetMultiAcqDelay(zqMultiAcqState state, double* delay);
    virtual HRESULT SetMultiAcqCleanCount(zqMultiAcqState state, long count);
    virtual HRESULT GetMultiAcqCleanCount(zqMultiAcqState state, long* count);
    virtual HRESULT GetMultiAcqHardwareMode(VARIANT_BOOL* mode);
    virtual HRESULT SetMultiAcqHardwareMode(VARIANT_BOOL mode);
    virtual HRESULT SetMultiAcqTotalTime(double total);
    virtual HRESULT GetMultiAcqTotalTime(double* total);

protected:
    // The -1 in this and the next two fields marks a setting that has not been assigned yet.
    double m_integrationTime = -1.0;
    double m_timeInterval = -1.0;
    long m_numberOfAccumulations = -1;
    VARIANT_BOOL m_multiAcqHardwareMode = VARIANT_FALSE;
    std::list<std::unique_ptr<CZQGainInfo>> m_gains;
    // Must stay declared after m_gains, since members are initialised in declaration order and
    // this one takes its end(). Adding gains leaves it valid, but erasing the entry it points at
    // does not, so reset it whenever the list is cleared.
    std::list<std::unique_ptr<CZQGainInfo>>::iterator m_gainCursor = m_gains.end();
    qor::os::Event m_stopEvent{false, false};
    long m_channelType = 1;
    // Plain pointers that this list never frees. Derived members are destroyed before the base
    // destructor runs, so that destructor must not follow them.
    std::list<CZQGainInfo*> m_refGains; // entries belong to the derived class
};
