// The monochromator driver: CMonoWork (the device object of "ZQMono.Monochromator", on the device
// base CZQDevice), its grating table and the emulated monochromator CMonoWorkEmulate.
//
// Every operation that reaches the hardware runs one command transaction of the device base
// (Transact) inside the device's guarded call (Guarded): a failure is reported through the
// device's error builder and leaves as ComError, which the COM object turns into its HRESULT.
// Threads: the owner's thread (docs/mono.md); the device base's initialisation thread beside it.
#pragma once

#include <zq/zqsystemlib.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "zqdev/device.h"
#include "zqmono/accessories.h"

namespace zqmono {

// Undetermined position, wavelength, shutter state or turret index.
inline constexpr double kUnknown = -99999.0;
inline constexpr long kUnknownIndex = -99999;
inline constexpr long kMaxGratings = 3;
inline constexpr long kMaxSlits = 6;   // SlitLocation 0..5
inline constexpr long kMaxMirrors = 2; // entrance, exit

// The grating table: the turret's gratings (count 0..3), their densities (grooves/mm), blazes and
// descriptions.
struct CGratings {
    long m_totalGratings = 1;
    std::array<double, kMaxGratings> m_densities{};
    long m_turretInst = 1;
    long m_useSoftwareOffsets = 0;
    std::array<std::string, kMaxGratings> m_blazes;
    std::array<std::string, kMaxGratings> m_descriptions;
    std::array<long, kMaxGratings> m_swStepOffsets{};
    // The count as far as the arrays reach (a count from a file or a caller is never trusted).
    long Count() const {
        return m_totalGratings < 0 ? 0 : (m_totalGratings > kMaxGratings ? kMaxGratings : m_totalGratings);
    }
    // The density at `index`, 0 outside the table.
    double Density(long index) const { return index >= 0 && index < Count() ? m_densities[index] : 0.0; }
    // The first grating of the table with this density (above 0), or -1.
    long IndexOf(double density) const {
        for (long i = 0; i < Count(); ++i)
            if (density > 0 && m_densities[i] == density) return i;
        return -1;
    }
    // The subkey "Gratings" of the device's "Config" key: a missing key changes nothing, a missing
    // value takes its default (density 1000, blaze "Unknown", description "Default grating", offset 0).
    HRESULT LoadGratings(qor::os::HKEY config);
    // Writes the table (the first Count() gratings), creating the keys; texts without a terminating zero.
    HRESULT SaveGratings(qor::os::HKEY config);
};

// Registry values as the configuration stores them. A text is read into a 260-byte buffer (one
// that fills it without a terminating zero counts as missing); a DWORD is the first four bytes.
bool ReadRegText(qor::os::HKEY key, const char* name, std::string* text);
bool ReadRegDword(qor::os::HKEY key, const char* name, long* value);
void WriteRegText(qor::os::HKEY key, const char* name, const std::string& text);
void WriteRegDword(qor::os::HKEY key, const char* name, long value);
// Numbers as text with '.' as decimal separator whatever the locale.
bool ParseDecimal(const std::string& text, double* value);
// One section of a catalogue file, read once: keys found without regard to ASCII case (the first
// of twin keys), values without one pair of surrounding quotes, as the profile calls give them.
struct IniSection {
    std::map<std::string, std::string> values; // by lower-case key
    bool empty() const { return values.empty(); }
    std::string Get(const char* key, const char* def) const;
    int GetInt(const char* key, int def) const; // an empty value counts as missing
};
IniSection ReadIniSection(const std::string& path, const std::string& section);
std::string FormatDecimal(double value);

// The hook that asks the operator for the present wavelength at start-up (monochromators without
// automatic calibration). It gets the units name and the value first shown, and answers true with
// the value entered, or false for Cancel. Without a hook the answer is Cancel.
using PositionPrompt = std::function<bool(const std::string& units, double shown, double* entered)>;
void SetPositionPrompt(PositionPrompt prompt);

// One overload of a model constant ("DefaultOverloads" below the device key).
struct MonoOverload {
    std::string name;
    long type = 0; // REG_DWORD (4) or REG_SZ (1); other types are kept and written without data
    CComVariant value;
    long decimalText = 0; // a text value is written with '.' as decimal separator
};

// The model's factory-test constants (device configuration properties 504..517).
inline constexpr int kTestConstants = 12;

class CMonoWork : public CZQDevice {
public:
    explicit CMonoWork(qor::os::HWND eventWindow);
    ~CMonoWork() override;

    // ---- device base hooks ----
    HRESULT SaveDefaultWorkingUnits() override;
    // The model constants again (with the defaults in place), then the overloads.
    HRESULT LoadDeviceProperties() override;
    HRESULT SetSupportedUnits() override;
    HRESULT LoadDefaultWorkingUnits() override;
    // Model 9, the catalogue folder below the installation root and "zqAllMonos.ini" where unset.
    HRESULT SetDefaultDBInfo() override;
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value) override;
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT value, VARIANT value2,
                                    VARIANT value3, VARIANT value4) override;

    // ---- model constants, limits, overloads ----
    // The configured model's section of the catalogue into the converter and the driver.
    HRESULT LoadMonoIniFile();
    // The catalogue's path: folder and file name joined.
    std::string CataloguePath() const;
    void ReadOverloadParameters(qor::os::HKEY device);
    void WriteOverloadParameters(qor::os::HKEY device);
    void AddOverload(const std::string& name, long type, const VARIANT& value, long decimalText);
    bool GetFirstOverload(std::string* name, long* type, VARIANT* value);
    bool GetNextOverload(std::string* name, long* type, VARIANT* value);
    void ClearOverloads();
    static bool IsDecimalTextOverload(const std::string& name);
    // Out values are written only on success; without a converter E_POINTER.
    HRESULT IsTargetWithinLimits(zqMonoMoveType what, double where, VARIANT* within, double* minimum,
                                 double* maximum, VARIANT whichSlit);
    HRESULT IsWavelengthCounterReadingWithinLimits(double reading, VARIANT* within, double* minimum,
                                                   double* maximum);
    // The wavelength move is never refused on its own account (the controller keeps its limits).
    bool CheckMoveLimits(double, double*, double*) { return true; }
    // folder + separator + file, each part once, neighbours joined by a doubled separator; a
    // leading separator (an absolute or UNC path) is kept.
    static std::string MakeValidFileName(const std::string& folder, const std::string& file,
                                         const std::string& separator);
    bool AutoCalibration() const { return m_autoCal; }
    double TestConstant(int i) const { return m_testConstants[i]; }
    HRESULT OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                          BOOL& handled) override;
    HRESULT Uninitialize() override;
    // Wavelength units: the converter is told, the current position converted from its own units
    // and the next move sent whatever its target.
    HRESULT SetDefaultUnits(zqUnitsType type, zqUnits units) override;
    // The device base's configuration, then the monochromator's own (laser line, gratings).
    HRESULT Load() override;
    HRESULT Save() override;
    HRESULT LoadMono();
    HRESULT SaveMono();
    double LaserLine() const { return m_laserLine; }
    HRESULT Configure() override { return E_NOTIMPL; }
    HRESULT Setup() override { return E_NOTIMPL; }

    // ---- status ----
    virtual HRESULT IsStepperBusy(VARIANT_BOOL* busy);
    virtual HRESULT IsReady(VARIANT_BOOL* ready);
    virtual HRESULT IsACCBusy(VARIANT_BOOL* busy);
    // Answers the failure of a test instead of raising it.
    virtual HRESULT IsBusy(VARIANT_BOOL* busy);
    virtual HRESULT Stop();
    // The controller configures its hardware (the configuration dialog asks for it).
    virtual HRESULT ConfigHWNovRam();

    // ---- wavelength, turret, grating ----
    virtual HRESULT MonoSetSpeed(double minimum, double maximum, double ramp);
    virtual HRESULT MonoReadSpeed(double* minimum, double* maximum, double* ramp);
    virtual HRESULT MonoReadPosition(double* wavelength);
    virtual HRESULT MonoMoveAbsPosition(double target);
    virtual HRESULT MonoCalibrate(double actual, long mode);
    virtual HRESULT MovetoTurretPosition(long index);
    virtual HRESULT ReadTurretPosition(long* index);
    virtual HRESULT ReadGratingDensity(double* density, VARIANT* gratings);
    virtual HRESULT ReadGratingDensity(double* density, VARIANT* gratings, VARIANT* blazes,
                                       VARIANT* descriptions);
    virtual HRESULT MovetoGratingDensity(double density);

    // ---- slits, mirrors, shutter (commands) ----
    virtual HRESULT ShutterOpen();
    virtual HRESULT ShutterClose();
    virtual HRESULT ReadShutterPosition(long* state);
    virtual HRESULT SlitReadPosition(long slit, double* width);
    virtual HRESULT SlitMovetoPosition(long slit, double width);
    virtual HRESULT SlitReadSpeed(long slit, double* speed);
    virtual HRESULT SlitSetSpeed(long slit, double speed);
    virtual HRESULT SlitCalibrateToZero(long slit);
    virtual HRESULT MovetoMirrorPosition(long mirror, long position);
    virtual HRESULT ReadMirrorPosition(long mirror, long* position);

    HRESULT IsSubItemInstalled(MonoSubItemType item, VARIANT_BOOL* installed);

    // ---- experiment commands ----
    HRESULT ActionSet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ActionGet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ValidateSet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT ValidateGet(zqExpCommand command, IZQExpParamList* params) override;
    HRESULT CheckLightPath(long inPort, long outPort, VARIANT_BOOL* ok) override;
    // The bound of an experiment move's wait for the drive to come to rest (ms, owner's clock).
    void SetMoveWaitBound(uint32_t ms) { m_moveWaitMs = ms; }

    // ---- converter synchronisation ----
    void SyncConverterGrating();
    void SyncConverterWavelength();
    void SyncConverterUnits();
    virtual void PromptForPosition();
    // Position memory: "Config\\State\\szLastValue", the position on the base grating.
    void LoadState(qor::os::HKEY config);
    virtual void SaveState();
    double LastValue() const { return m_lastValue; }

    CGratings& Gratings() { return m_gratings; }
    CSlits& Slits() { return m_slits; }
    CMirrors& Mirrors() { return m_mirrors; }
    CShutters& Shutters() { return m_shutters; }
    long ShutterState() const { return m_shutterState; }
    double LastCommanded() const { return m_lastCommanded; }
    void SetAutoCalibration(bool on) { m_autoCal = on; }
    // The bound of the busy wait before the converter learns the wavelength (ms, owner's clock).
    void SetSyncWaitBound(uint32_t ms) { m_syncWaitMs = ms; }
    void UseController(IZQControllerInterface* controller) { AttachController(controller); }

protected:
    // After initialisation: the converter learns grating, wavelength and units, and without
    // automatic calibration the user is asked for the position. A COM error comes back as its
    // HRESULT.
    HRESULT SyncAfterInitialize();
    zqUnits WorkingUnits(zqUnitsType type);
    // Slit locations and mirror numbers the controller is never sent outside their range.
    void CheckSlit(long slit, const char* function);
    void CheckMirror(long mirror, const char* function);
    // A mirror stands in front (Front) or at the side (Side); any other position is refused.
    void CheckMirrorPosition(long position, const char* function);
    // Raises E_FAIL "The device is not initialized." (reported for `function`) until an Initialize
    // has run to its end: a never initialised monochromator sends nothing to its controller.
    void RequireInitialized(const char* function);
    // Refuses (E_INVALIDARG with error info) a target that is NaN or an infinity.
    void CheckFinite(double value, const char* function);
    // A slit width outside the limits the converter gives for the slit, moved to the nearer one.
    double ClampSlitWidth(long slit, double width);
    // The device's name + `format` through the logger.
    void LogLine(logLevel level, const char* format, const char* function, const VARIANT& v1 = Missing(),
                 const VARIANT& v2 = Missing(), const VARIANT& v3 = Missing());
    HRESULT SetConverterProperty(zqHardwareProperty property, const VARIANT& value);
    static void FillDensities(const CGratings& g, VARIANT* out);
    static void FillTexts(const CGratings& g, const std::array<std::string, kMaxGratings>& texts,
                          VARIANT* out);

    // A table's warning through the logger: the device name, then the text.
    TableWarning Warner();

    CGratings m_gratings;
    CSlits m_slits;
    CMirrors m_mirrors;
    CShutters m_shutters;
    std::array<double, kTestConstants> m_testConstants{0.1, 0.1, 0.1, 0.1, 0.1, 0.1,
                                                       0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    double m_testOverheadFactor = 100.0;
    long m_turretTestRequired = 1;
    std::map<std::string, std::unique_ptr<MonoOverload>> m_overloads;
    std::map<std::string, std::unique_ptr<MonoOverload>>::iterator m_overloadCursor = m_overloads.end();
    long m_filterWheelIndex = 0;
    std::array<long, 6> m_filterWheelInst{};
    double m_lastCommanded = kUnknown;
    double m_current = kUnknown;
    long m_turret = kUnknownIndex;
    long m_shutterState = kUnknownIndex;
    bool m_autoCal = true;
    bool m_gratingSent = false, m_wavelengthSent = false, m_unitsSent = false;
    HRESULT m_lastConverterResult = S_OK;
    double m_lastValue = 0.0;
    double m_laserLine = kUnknown;
    zqUnits m_positionUnits = zquNanometers;
    uint32_t m_moveWaitMs = 60000;
    // The width last asked of each slit and the position last commanded of each mirror.
    std::array<double, kMaxSlits> m_slitLast{kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown};
    std::array<long, kMaxMirrors> m_mirrorLast{kUnknownIndex, kUnknownIndex};
    // The mirror positions the last validated moves asked for (entrance, exit).
    std::array<long, kMaxMirrors> m_lightPath{kUnknownIndex, kUnknownIndex};

    // Writes `position` (working units) as the last value, taken to the base grating.
    void SaveStateOf(double position);

private:
    void WaitWhileBusy(const char* function);
    uint32_t m_syncWaitMs = 10000;
    // During one Load (one state of the catalogue files) the model's section is read once, though
    // the load takes its constants twice; outside a Load it is read at each use.
    bool m_keepModelSection = false;
    std::string m_modelSectionOf; // path and section of m_modelSection
    IniSection m_modelSection;
};

// The emulated monochromator: a model in memory in place of a controller.
class CMonoWorkEmulate : public CMonoWork {
public:
    explicit CMonoWorkEmulate(qor::os::HWND eventWindow);

    HRESULT ReadString(long* count, std::u16string* text) override;
    HRESULT SendString(BSTR text, VARIANT count) override;
    HRESULT GetFirmwareVersion(BSTR* version) override;
    HRESULT Initialize(VARIANT forceInit, VARIANT emulate) override;
    HRESULT Uninitialize() override;
    void SaveState() override;
    HRESULT OpenCommunications() override { return S_OK; }
    HRESULT CloseCommunications() override { return S_OK; }
    HRESULT OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                          BOOL& handled) override;

    HRESULT IsBusy(VARIANT_BOOL* busy) override;
    HRESULT IsReady(VARIANT_BOOL* ready) override;
    HRESULT Stop() override { return S_OK; }
    HRESULT ConfigHWNovRam() override { return S_OK; }

    HRESULT MonoSetSpeed(double minimum, double maximum, double ramp) override;
    HRESULT MonoReadSpeed(double* minimum, double* maximum, double* ramp) override;
    HRESULT MonoReadPosition(double* wavelength) override;
    HRESULT MonoMoveAbsPosition(double target) override;
    HRESULT MonoCalibrate(double actual, long mode) override;
    HRESULT MovetoTurretPosition(long index) override;
    HRESULT ReadTurretPosition(long* index) override;
    using CMonoWork::ReadGratingDensity;
    HRESULT ReadGratingDensity(double* density, VARIANT* gratings) override;
    HRESULT MovetoGratingDensity(double density) override;

    HRESULT ShutterOpen() override;
    HRESULT ShutterClose() override;
    HRESULT ReadShutterPosition(long* state) override;
    HRESULT SlitReadPosition(long slit, double* width) override;
    HRESULT SlitMovetoPosition(long slit, double width) override;
    HRESULT SlitReadSpeed(long slit, double* speed) override;
    HRESULT SlitSetSpeed(long slit, double speed) override;
    HRESULT SlitCalibrateToZero(long slit) override;
    HRESULT MovetoMirrorPosition(long mirror, long position) override;
    HRESULT ReadMirrorPosition(long mirror, long* position) override;

    double Position() const { return m_position; }

private:
    // The current grating into the converter (when it has a density).
    void GratingToConverter();
    double Convert(double value, zqUnits from, zqUnits to);
    double CheckedNm(double value, const char* function);

    long m_emuShutter = 0;
    double m_position = 500.0; // nm
    double m_ramp = 0, m_maxFrequency = 0, m_minFrequency = 0;
    long m_gratingIndex = 0;
    std::array<double, kMaxSlits> m_slitWidths{1.1, 1.2, 1.3, 1.4, 0.0, 0.0}; // mm
    double m_slitSpeed = 0;
    std::array<long, kMaxMirrors> m_mirrors{Front, Front};
};

} // namespace zqmono
