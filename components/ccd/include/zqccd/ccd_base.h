// CZQCCDBase: the CCD detector logic behind the ZQCCD.ZQMCD COM object. Areas and acquisition
// format, the acquisition thread and its results, detector settings, wavelength linearisation,
// range mode and the experiment commands. The emulated CCD (emulator.h) derives from it.
//
// Threads: every operation runs on the owner's thread (the COM object's) except the acquisition
// thread's own work. Every command runs as a transaction of the device base under its command lock
// (CommandLock()), which the acquisition thread takes for each of its commands too; the thread
// never holds it while it sends its Update message.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zq/component_helpers.h"
#include "zqccd/linearizor.h"
#include "zqdev/detector.h"

namespace zqccd {
// Bounds of the waits (milliseconds on the qor::os clock).
inline constexpr uint32_t kThreadIdleWaitMs = 50;
inline constexpr uint32_t kThreadExitWaitMs = 3000;
inline constexpr uint32_t kStopThreadSliceMs = 100;
inline constexpr uint32_t kStopBusyTimeoutMs = 10000;
inline constexpr uint32_t kExpAcqSliceMs = 5000;
// Ten minutes, or 120 slices of kExpAcqSliceMs. It is the starting value of m_expAcqTimeoutMs,
// which can be changed for each object.
inline constexpr uint32_t kExpAcqTimeoutMs = 600000;
// These two are counts, not milliseconds like the constants above them.
inline constexpr int kRangeModeMaxIterations = 500;
inline constexpr int kRangeModeMaxRecentre = 100;
} // namespace zqccd

// A plain value, copied whole between the area map, the experiment settings and the area file
// parser; changing a copy leaves the stored record as it was.
struct CZQCCDArea {
    long area = 0, xOrigin = 0, yOrigin = 0, xSize = 0, ySize = 0, xBin = 0, yBin = 0;
    long sent = 0;
};

struct CZQADCInfo {
    long token = 0;
    std::u16string shortDescription, longDescription;
};

// The virtual operations are the layer a derived CCD replaces. A call to one of them from inside
// this class reaches the derived version when there is one, so changing which operation calls
// which also changes what the emulator does.
class CZQCCDBase : public CZQDetector {
public:
    explicit CZQCCDBase(qor::os::HWND eventWindow);
    // The derived part is already destroyed when this runs: a virtual call made from here, or by
    // an acquisition thread still working on the object, would reach this class's versions. The
    // thread also has to be joined or detached before m_thread is destroyed, or std::thread ends
    // the program.
    ~CZQCCDBase() override;

    // ---- overrides of the bases ----
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT v1, VARIANT v2, VARIANT v3,
                                    VARIANT v4) override;
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value) override;
    HRESULT Save() override;
    HRESULT Load() override;
    HRESULT Uninitialize() override;
    HRESULT ActionGet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ActionSet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ValidateGet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ValidateSet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                          BOOL& handled) override;
    HRESULT OnUpdate(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                     BOOL& handled) override;
    // These four answer S_OK without calling the base class, so whatever CZQDetector does for them
    // does not happen for a CCD.
    HRESULT SaveDefaultWorkingUnits() override { return S_OK; }
    HRESULT LoadDeviceProperties() override { return S_OK; }
    HRESULT LoadDefaultWorkingUnits() override { return S_OK; }
    HRESULT SetDefaultDBInfo() override { return S_OK; }
    HRESULT SetSupportedUnits() override;
    HRESULT AddSupportedOperatingModes() override;
    HRESULT GetReadyForAcquisition(VARIANT_BOOL* ready) override;
    HRESULT SetIntegrationTime(double time) override;
    HRESULT SetNumberOfAccumulations(long count) override;
    HRESULT GetNumberOfAccumulations(long* count) override;
    HRESULT StopAcquisition() override;

    // ---- CCD operations ----
    virtual HRESULT GetWavelengthCoverage(double position, zqUnits units, double* start, double* end);
    // VARIANT_TRUE is -1, not 1, so shutterOpen has to be tested against VARIANT_FALSE or
    // VARIANT_TRUE and never compared with 1.
    virtual HRESULT DoAcquisition(VARIANT_BOOL shutterOpen);
    virtual HRESULT GetPixelSpacing(long* h, long* v);
    virtual HRESULT GetChipSize(long* x, long* y);
    // By the COM rule for out parameters the caller receives a reference of its own and must
    // release it; GetMono and GetAxisAs follow the same pattern.
    virtual HRESULT GetResult(IZQResultsObject** result);
    virtual HRESULT CloseShutter();
    virtual HRESULT OpenShutter();
    virtual HRESULT SetADC(long adc);
    virtual HRESULT GetDataSize(long* size);
    virtual HRESULT StartAcquisition(VARIANT_BOOL shutterOpen);
    virtual HRESULT DefineArea(long area, long xOrigin, long yOrigin, long xSize, long ySize, long xBin,
                               long yBin);
    virtual HRESULT GetArea(long area, long* xOrigin, long* yOrigin, long* xSize, long* ySize, long* xBin,
                            long* yBin);
    virtual HRESULT GetFirstArea(long* area);
    virtual HRESULT GetNextArea(long* area);
    // Areas from a file are numbered from 0 in the order they stand there, and a file that ends
    // early yields no areas at all, not the ones read so far (see ParseAreaFile).
    virtual HRESULT DefineAreaByFile(const std::string& fileName);
    virtual HRESULT DefineAcqFormat(long format, long numAreas);
    virtual HRESULT GetAcqFormat(long* format, long* numAreas);
    virtual HRESULT GetFlushCount(long* n);
    virtual HRESULT SetFlushCount(long n);
    virtual HRESULT GetGain(long* gain);
    virtual HRESULT SetGain(long gain);
    virtual HRESULT GetTimeBasedCount(long* count);
    virtual HRESULT SetTimeBasedCount(long count);
    virtual HRESULT GetTemperatureSetPoint(double* t);
    virtual HRESULT SetTemperatureSetPoint(double t);
    // Accepts the request and discards both arguments. S_OK therefore does not tell a caller that
    // a trigger was set; a class that supports one must override this.
    virtual HRESULT TriggerEnable(VARIANT_BOOL, long) { return S_OK; }
    virtual HRESULT GetReadoutTime(long* value);
    // The description is a BSTR that the caller frees, under the usual COM rule. The
    // std::u16string out parameters elsewhere in this class need no such step.
    virtual HRESULT GetFirstADC(BSTR* description, long* token);
    virtual HRESULT GetNextADC(BSTR* description, long* token);
    virtual HRESULT GetCurrentADC(long* adc);
    virtual HRESULT GetAcquisitionCount(long* count);
    virtual HRESULT SetAcquisitionCount(long count);
    virtual HRESULT SetMonoProperty(zqHardwareProperty property, VARIANT value);
    virtual HRESULT SetMono(IZQSystemReqd* mono);
    virtual HRESULT GetMono(IZQSystemReqd** mono);
    virtual HRESULT GetAxisAs(IZQDataObject* data, long whichAxis, zqDataAxisType type, IZQAxis** axis);
    virtual HRESULT SetAreaSubtimer(long area, double time);
    virtual HRESULT GetAreaSubtimer(long area, double* time);
    virtual HRESULT GetChipDescription(std::u16string* text);
    virtual HRESULT SetChipDescription(const std::u16string& text);
    virtual HRESULT SetDarkSubtract(VARIANT_BOOL on);
    virtual HRESULT GetDarkSubtract(VARIANT_BOOL* on);
    virtual HRESULT ApplyDisplayAxis(IZQResultsObject* result);
    virtual HRESULT LinearizeResult(IZQResultsObject* result);
    virtual HRESULT LinearizeDataObject(IZQDataObject* data);
    virtual HRESULT LoadReferenceGains();
    virtual HRESULT ReadReferenceValue(double* value);
    virtual HRESULT SetReferenceGain(long token);
    virtual HRESULT GetReferenceGain(long* token);
    virtual HRESULT GetFirstReferenceGain(BSTR* description, long* token);
    virtual HRESULT GetNextReferenceGain(BSTR* description, long* token);
    virtual HRESULT SetReferenceMode(long mode);
    virtual HRESULT SetAutoNormalize(VARIANT_BOOL on);
    virtual HRESULT GetAutoNormalize(VARIANT_BOOL* on);
    virtual HRESULT AutoCorrectResult(IZQResultsObject* result);
    virtual HRESULT ResetAutoCorrect();
    virtual HRESULT EnableAutoCorrect(bool on);
    virtual HRESULT HasLaserControl(VARIANT_BOOL* has);
    virtual HRESULT GetLaserEnabled(VARIANT_BOOL* on);
    virtual HRESULT SetLaserEnabled(VARIANT_BOOL on);
    virtual HRESULT SetLaserProperty(zqLightSourceProperties property, VARIANT value);
    virtual HRESULT GetLaserProperty(zqLightSourceProperties property, VARIANT* value);
    virtual HRESULT HasLampControl(VARIANT_BOOL* has);
    virtual HRESULT GetLampEnabled(VARIANT_BOOL* on);
    virtual HRESULT SetLampEnabled(VARIANT_BOOL on);
    virtual HRESULT SetLampProperty(zqLightSourceProperties property, VARIANT value);
    virtual HRESULT GetLampProperty(zqLightSourceProperties property, VARIANT* value);
    virtual HRESULT LampFire();
    virtual HRESULT GetFirstCalibrationCoefficient(float* c);
    virtual HRESULT GetNextCalibrationCoefficient(float* c);
    virtual HRESULT CalculateRangeModePositions(double begin, double end, long overlap, long* count,
                                                VARIANT* positions);
    virtual HRESULT LoadADCList();
    virtual HRESULT LoadGainList();
    virtual HRESULT AutoCorrectDataObject(IZQDataObject* data);

    // ---- non-virtual helpers ----
    HRESULT ClearAreas();
    HRESULT AddArea(const CZQCCDArea& record);
    HRESULT SetLedsOn(VARIANT_BOOL on);
    HRESULT GetLedsOn(VARIANT_BOOL* on);
    HRESULT SendFitParameters();
    HRESULT ReadCCDLoadIni();
    HRESULT SetupLinearizor();
    HRESULT DoExpAcquisition(VARIANT_BOOL shutterOpen);
    // Storing a new thread in m_thread while the old one is still joinable would end the program,
    // so a running thread has to be stopped first.
    HRESULT StartAcquisitionThread();
    // Belongs on the owner's thread: a std::thread cannot join itself, so the acquisition thread
    // must not stop itself this way.
    void StopAcquisitionThread();
    // Tells whether a thread object exists, not whether its function is still executing: the
    // answer stays true after ThreadMain has returned, until m_thread is reset.
    bool AcquisitionThreadRunning() const { return m_thread != nullptr; }
    HRESULT GetReferenceMode(long* mode);

    // Bounds that tests and hosts may change (milliseconds on the qor::os clock).
    void SetStopBusyTimeout(uint32_t ms) { m_stopBusyTimeoutMs = ms; }
    // Like the setter above, this writes a plain field with no lock or atomic, so call it while no
    // other thread can be reading the bound.
    void SetExpAcquisitionTimeout(uint32_t ms) { m_expAcqTimeoutMs = ms; }

    // What an experiment asks for, held in m_exp apart from the live settings. The areas are a
    // vector here, so order and repeated numbers survive, whereas m_areas holds one record per
    // key. acqFormat starts at -1, while the live m_acqFormat starts as a scan.
    struct ExpSettings {
        long adc = 0;
        double integrationTime = 0.0;
        std::vector<CZQCCDArea> areas;
        long acqFormat = -1;
        long gain = 0;
        long areaCount = 0;
    };

protected:
    // Returns the record by value, so editing it changes neither the parameter list nor m_areas.
    CZQCCDArea ExpArea(IZQExpParamList* params);
    void AddChipSize(IZQExpParamList* params);
    void ThreadMain();
    // The command lock must be free again before the Update message goes out: a handler that
    // issues a command on the owner's thread would otherwise wait for the lock while this thread
    // waits for the handler.
    bool RunOneAcquisition();
    enum class WaitResult { Idle, Aborted };
    // The lock is taken for single commands, not for the whole wait; holding it throughout would
    // keep the owner's thread from issuing a stop until the detector had finished.
    WaitResult WaitForDetector();
    long LockedIsBusy();
    void LockedAbort();
    HRESULT ReadResultInto(IZQResultsObject** result);
    // Acquisition thread: tells the clients (CriticalError, status `failure`) that an acquisition
    // was abandoned.
    void SendAcquisitionError(HRESULT failure);
    HRESULT OpenKey(qor::os::HKEY* key, const char* function);
    using ListEntryFn = std::function<void(long token, std::u16string text, std::u16string longText)>;
    // The controller gives its lists one entry at a time, with one command for the first and
    // another for those after it. The callback lets one walk fill different lists: ADC entries
    // have room for the long text, while AddGain and AddReferenceGain take just the short one.
    void LoadList(zqStdCmdSet first, zqStdCmdSet next, const ListEntryFn& add);
    static std::u16string TextOf(const CComVariant& v);
    // Entries of the gain and reference-gain lists, in the order they are added.
    void AddGain(long token, std::u16string text);
    void AddReferenceGain(long token, std::u16string text);
    HRESULT ReadChipPair(const char* function, zqParamId idA, zqParamId idB, long defA, long defB, long* a,
                         long* b);
    HRESULT ReadTokenAndText(const char* function, zqStdCmdSet command, BSTR* description, long* token);
    // A command that reads nothing back leaves outId and out at their defaults; one that reads a
    // value passes both.
    HRESULT LightCommand(zqStdCmdSet command, CommandInputs inputs = {},
                         zqParamId outId = zq_pid_undefined_prop, VARIANT* out = nullptr);
    HRESULT LightFlag(zqStdCmdSet command, VARIANT_BOOL* out);
    // Raises E_FAIL "The device is not initialized." (reported for `function`) until an Initialize
    // has run to its end: a never initialised detector sends nothing to its controller.
    void RequireInitialized(const char* function);
    void SendStatus(const std::u16string& text) { SendUpdateEvent(text, 0); }
    // Units, their name and the converter travel together so that axis values and their label
    // agree. The defaults describe nanometres with a null converter, which is the case without a
    // monochromator.
    struct Prepared {
        double centre = 546.0;
        zqUnits units = zquNanometers;
        std::u16string unitName = u"nm";
        CComPtr<IZQConverter> converter;
    };
    Prepared PrepareLinearisation(CZQLinearizor& lin);
    // The monochromator's converter and wavelength units (nanometres without a monochromator).
    Prepared MonoUnits();
    double ToWorking(const Prepared& p, double nm);
    void PixelWindow(long* first, long* last);
    // Reads the linearizor through a const reference, unlike PrepareLinearisation, which may
    // change it. cur, axis and adjusted are pointers through which the caller's own variables are
    // updated.
    bool CoverAxis(const CZQLinearizor& lin, double* cur, std::map<long, double>* axis, bool* adjusted);

    // Members (defaults as the detector starts).
    ExpSettings m_exp;
    long m_flushCount = 1;
    CComPtr<IZQResultsProvider> m_results;
    CComPtr<IZQResultsProvider> m_normResults;
    // Ordered by key, so a walk goes through the areas in ascending order, whatever order they
    // were defined in.
    std::map<long, CZQCCDArea> m_areas;
    long m_acqFormat = ZQMCD_ACQ_FORMAT_SCAN;
    long m_numAreas = -1;
    std::u16string m_emulationText;
    std::vector<CZQADCInfo> m_adcList; // in the order the controller gave them
    // One position per object, not per caller: two clients listing the ADCs at the same time would
    // move each other's place.
    size_t m_adcCursor = 0;
    long m_currentADC = -1;
    long m_currentGain = -1;
    // Kept apart from m_acqFormat and m_numAreas, so that a setting and what was last sent can
    // differ.
    long m_formatSent = -1, m_areasSent = -1;
    std::map<long, CComVariant> m_monoProperties;
    CComPtr<IZQMonoReqd> m_mono;
    VARIANT_BOOL m_darkSubtract = VARIANT_FALSE;
    // Null at the start, so it has to be set up before anything dereferences it.
    std::unique_ptr<CZQLinearizor> m_linearizor;
    std::u16string m_chipDescription = u"CCD Sensor";
    std::u16string m_associatedMonoId = u"Mono1";
    long m_displayAxis[3] = {zqDATPixel, zqDATPixel, 0};
    long m_chipX = 1234, m_chipY = 1234;
    long m_spacingH = 260, m_spacingV = 260;
    long m_targetTemperature = -1;
    VARIANT_BOOL m_autoNormalize = VARIANT_FALSE;
    CComVariant m_fitParameters;
    long m_referenceMode = 0;
    bool m_autoCorrect = false;
    bool m_referencePending = true;
    long m_referenceLevel = 0, m_headLevel = 0;
    long m_rangeOverlap = 0;
    long m_coefficientPos = 0;
    // Owns the entries through pointers, so an entry keeps its address when the vector grows.
    std::vector<std::unique_ptr<CZQGainInfo>> m_refGainStore;

    // Acquisition thread.
    qor::os::Event m_startEvent{false, false};
    qor::os::Event m_exitEvent{false, false};
    qor::os::Event m_doneEvent{false, false};
    qor::os::Event m_threadEnded{true, false};
    // Declared after the events, hence destroyed before them: the thread object is gone before the
    // events it uses.
    std::unique_ptr<std::thread> m_thread;
    // Atomic because the owner's thread and the acquisition thread can both touch it without
    // holding the command lock.
    std::atomic<long> m_acqShutterFlag{-1};
    uint32_t m_stopBusyTimeoutMs = zqccd::kStopBusyTimeoutMs;
    uint32_t m_expAcqTimeoutMs = zqccd::kExpAcqTimeoutMs;
};
