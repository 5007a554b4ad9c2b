// CZQCCDEmulator: the CCD core used without hardware. Settings are kept in memory; acquisitions
// build synthetic results from the data objects and deliver them at once, on the caller's thread.
#pragma once

#include "zqccd/ccd_base.h"

// Replaces the operations that would talk to a controller and inherits the rest, such as GetArea,
// GetFirstArea and SetMono, from the base. Inherited code that calls a replaced operation gets the
// emulated answer.
class CZQCCDEmulator : public CZQCCDBase {
public:
    explicit CZQCCDEmulator(qor::os::HWND eventWindow);
    ~CZQCCDEmulator() override;

    HRESULT GetPassThruTerminatingSendCharacter(BSTR* value) override;
    HRESULT SetPassThruTerminatingSendCharacter(BSTR) override { return S_OK; }
    HRESULT ReadString(long* count, std::u16string* text) override;
    HRESULT SendString(BSTR, VARIANT) override { return S_OK; }
    HRESULT GetFirmwareVersion(BSTR* version) override;
    HRESULT Initialize(VARIANT forceInit, VARIANT emulate) override;
    HRESULT ActionGet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ActionSet(zqExpCommand command, IZQExpParamList* params) override;
    // Results are delivered inside the acquiring call, so there is no busy period to report and a
    // wait for an idle detector ends at its first check.
    long IsBusy() override { return 0; }
    HRESULT GetData(VARIANT* data) override;
    HRESULT SetIntegrationTime(double time) override;
    HRESULT ReadTemperature(double* t) override;
    HRESULT SetNumberOfAccumulations(long count) override;
    HRESULT GetNumberOfAccumulations(long* count) override;
    HRESULT SetTimeInterval(double interval) override;
    HRESULT GetTimeInterval(double* interval) override;
    HRESULT DoAcquisition(VARIANT_BOOL shutterOpen) override;
    HRESULT GetPixelSpacing(long* h, long* v) override;
    HRESULT GetChipSize(long* x, long* y) override;
    HRESULT GetResult(IZQResultsObject** result) override;
    HRESULT CloseShutter() override { return S_OK; }
    HRESULT OpenShutter() override { return S_OK; }
    HRESULT SetADC(long adc) override;
    HRESULT GetDataSize(long* size) override;
    // Reports success without building a result or starting a thread.
    HRESULT StartAcquisition(VARIANT_BOOL) override { return S_OK; }
    HRESULT DefineArea(long area, long xo, long yo, long xs, long ys, long xb, long yb) override;
    HRESULT DefineAcqFormat(long format, long numAreas) override;
    HRESULT GetFlushCount(long* n) override;
    HRESULT SetFlushCount(long n) override;
    HRESULT GetGain(long* gain) override;
    HRESULT SetGain(long gain) override;
    HRESULT GetTimeBasedCount(long* count) override;
    HRESULT SetTimeBasedCount(long count) override;
    HRESULT GetTemperatureSetPoint(double* t) override;
    HRESULT SetTemperatureSetPoint(double t) override;
    HRESULT TriggerEnable(VARIANT_BOOL enable, long flags) override;
    HRESULT GetReadoutTime(long* value) override;
    HRESULT GetCurrentADC(long* adc) override;
    HRESULT GetAcquisitionCount(long* count) override;
    HRESULT SetAcquisitionCount(long count) override;
    HRESULT LoadReferenceGains() override;
    HRESULT SetReferenceGain(long token) override;
    HRESULT GetReferenceGain(long* token) override;
    HRESULT GetFirstReferenceGain(BSTR* description, long* token) override;
    HRESULT GetNextReferenceGain(BSTR* description, long* token) override;
    HRESULT SetReferenceMode(long mode) override;
    HRESULT LoadADCList() override;
    HRESULT LoadGainList() override;
    HRESULT StopAcquisition() override { return S_OK; }

private:
    HRESULT AcquireOnce();
    // The callback sees each area as const and this method is const too, so a walk cannot alter
    // the areas through either.
    void ForEachArea(const std::function<void(long, const CZQCCDArea&)>& fn) const;
    // These values stand beside the base's own, such as m_currentGain and m_currentADC, which
    // start at -1. A base method that reads its own field does not see them, so a getter and its
    // setter have to be overridden together.
    long m_gain = 1;
    long m_readoutTime = 100;
    long m_timeBasedCount = 0;
    double m_setPoint = 0.0;
    double m_currentTemperature = 293.15; // Kelvin: 20 °C
    long m_triggerEnable = 0, m_triggerFlags = 0;
    long m_emuADC = 0;
    long m_acqCount = 1;
    long m_refGain = 0;
    // One position shared by whoever lists the reference gains of this object.
    size_t m_refGainPos = 0;
    CComPtr<IZQEventInfo> m_eventInfo;
    // Re-entry: an acquisition asked for from the Update handler of the running one is posted to
    // this target and runs after the running one has returned.
    int m_depth = 0;
    // Plain integers suffice because acquisitions run on the caller's thread. Posting a nested
    // request keeps the stack flat: a handler that asks for another acquisition on each Update
    // would otherwise go one level deeper every time.
    int m_pending = 0;
    // Declared last, so it is destroyed first, while the counters and m_eventInfo that a deferred
    // acquisition may use still exist.
    qor::os::MessageTarget m_deferred;
};
