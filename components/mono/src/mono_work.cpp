// CMonoWork: the monochromator driver's commands, its status tests and the converter
// synchronisation.
#include "zqmono/mono_work.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "qor/com/errorinfo.h"
#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "zq/component_helpers.h"
#include "zq/device_dialogs.h"

using qor::com::CheckPointer;

namespace zqmono {

namespace {
// The success-severity answers with which a spectrograph's controller refuses a wavelength or a
// slit width past its range (it sends nothing then).
constexpr HRESULT kControllerWavelengthOutOfRange = 0x40604, kControllerSlitOutOfRange = 0x40605;
// Guards g_prompt, which is shared by all monochromator objects of the process.
std::mutex g_promptLock;
PositionPrompt g_prompt;

// VARIANT_BOOL is an ordinary short, so the type is set by hand to have the flag logged as a
// Boolean and not as a number.
CComVariant Bool(VARIANT_BOOL b) {
    CComVariant v;
    v.vt = VT_BOOL;
    v.boolVal = b;
    return v;
}

// The format must hold exactly one conversion, for a double. Text beyond 95 characters is cut off.
std::u16string FormatUpdate(const char* format, double value) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, value);
    return qor::com::Utf8ToUtf16(buffer);
}
} // namespace

// Replaces the prompt for the whole process. An empty one makes PromptForPosition turn to the
// registered dialog handler. A prompt that has already been copied for a running question can
// still be called after this returns.
void SetPositionPrompt(PositionPrompt prompt) {
    std::lock_guard<std::mutex> l(g_promptLock);
    g_prompt = std::move(prompt);
}

// Leaves the object with no model and with a default name and catalogue file. A ComError from
// setting up the units does not stop the construction; its code is kept in m_lastConverterResult.
CMonoWork::CMonoWork(qor::os::HWND eventWindow) : CZQDevice(eventWindow) {
    SetDescription(u"ZQ Monochromator");
    SetDeviceClass(zqDevClassMono);
    SetDeviceType(zqDevTypeMono);
    try {
        SetSupportedUnits();
    } catch (const ComError& e) {
        m_lastConverterResult = e.Error();
    }
    m_progId = u"zqmono.monochromator";
    m_dbId = 0; // no model yet: SetDefaultDBInfo chooses one
    m_dbFileName = u"zqAllMonos.ini";
    m_name = u"A Mono";
}

CMonoWork::~CMonoWork() = default;

// Appends the wavelength and slit entries to m_supportedUnits, which takes ownership of them. A
// second call would add both again.
HRESULT CMonoWork::SetSupportedUnits() {
    auto wavelength = std::make_unique<CZQUnitsInfo>();
    wavelength->unitsType = zqutWavelength;
    wavelength->defaultUnits = zquNanometers;
    wavelength->units = {zquMillimeters, zquMicrons,     zquNanometers,       zquAngstroms,    zquPicometers,
                         zquSteps,       zquWavenumbers, zquDeltaWavenumbers, zquElectronVolts};
    auto slit = std::make_unique<CZQUnitsInfo>();
    slit->unitsType = zqutSlitWidth;
    slit->defaultUnits = zquMillimeters;
    slit->units = {zquMillimeters, zquMicrons, zquBandpass};
    m_supportedUnits.push_back(std::move(wavelength));
    m_supportedUnits.push_back(std::move(slit));
    return S_OK;
}

// Starts from nanometers for wavelengths and millimeters for anything else. These stand when
// GetDefaultUnits leaves the variable alone, since its result is not tested.
zqUnits CMonoWork::WorkingUnits(zqUnitsType type) {
    zqUnits units = type == zqutWavelength ? zquNanometers : zquMillimeters;
    CComVariant name;
    GetDefaultUnits(type, &units, &name);
    return units;
}

// Puts the device name in front of the format and passes the whole on to Log. The function name
// fills the first conversion, so a format has to begin its conversions with %s, followed by those
// for v1 to v3.
void CMonoWork::LogLine(logLevel level, const char* format, const char* function, const VARIANT& v1,
                        const VARIANT& v2, const VARIANT& v3) {
    if (!LogWanted(level)) return;
    // The name is the device's; a '%' in it is text, never a conversion.
    std::string text;
    // A device named "Mono 50%" logged with ": %s" gives the format "Mono 50%%: %s". Without the
    // doubling, the percent sign would swallow an argument.
    for (char c : qor::com::Utf16ToUtf8(m_name)) {
        text += c;
        if (c == '%') text += '%';
    }
    text += format;
    Log(level, text.c_str(), function, v1, v2, v3);
}

// Without a converter this answers S_OK, so success does not prove that a value was delivered. The
// Sync methods therefore test m_converter themselves before they set a "sent" flag.
HRESULT CMonoWork::SetConverterProperty(zqHardwareProperty property, const VARIANT& value) {
    if (!m_converter) return S_OK; // no converter, no converter calls
    m_lastConverterResult = m_converter->SetHardwareProperty(property, value);
    return m_lastConverterResult;
}

// ---- status ----

HRESULT CMonoWork::IsStepperBusy(VARIANT_BOOL* busy) {
    return Guarded("CMonoWork::IsStepperBusy", [&] {
        CheckPointer(busy);
        const CComVariant v =
            Transact(zq_std_mono_busy_check, {}, {{zq_pid_mono_busy_status, VT_BOOL}}, false)[0];
        *busy = v.boolVal;
        LogLine(zqDetailedLogging, ": %s %s", "CMonoWork::IsStepperBusy", v);
    });
}

// The reply uses the same parameter id as the busy test but answers a different command. It is
// passed on as it comes and must not be inverted.
HRESULT CMonoWork::IsReady(VARIANT_BOOL* ready) {
    return Guarded("CMonoWork::IsReady", [&] {
        CheckPointer(ready);
        const CComVariant v =
            Transact(zq_std_moves_all_done_check, {}, {{zq_pid_mono_busy_status, VT_BOOL}}, false)[0];
        *ready = v.boolVal;
        LogLine(zqDetailedLogging, ": %s %s", "CMonoWork::IsReady", v);
    });
}

HRESULT CMonoWork::IsACCBusy(VARIANT_BOOL* busy) {
    return Guarded("CMonoWork::IsACCBusy", [&] {
        CheckPointer(busy);
        const CComVariant v = Transact(zq_std_acc_busy_check, {}, {{zq_pid_status, VT_BOOL}}, false)[0];
        *busy = v.boolVal;
        LogLine(zqDetailedLogging, ": %s %s", "CMonoWork::IsACCBusy", v);
    });
}

// Asks the accessories and the drive and reports busy if either is. On an exception it reports
// busy along with the error code, which SyncConverterWavelength relies on to end its wait.
HRESULT CMonoWork::IsBusy(VARIANT_BOOL* busy) {
    if (!busy) return E_POINTER;
    // A test that fails leaves its flag busy: the caller never takes a failed test for idle.
    VARIANT_BOOL accessories = VARIANT_TRUE, drive = VARIANT_TRUE;
    try {
        IsACCBusy(&accessories);
        IsStepperBusy(&drive);
        *busy = (accessories || drive) ? VARIANT_TRUE : VARIANT_FALSE;
        // A turret move clears m_gratingSent. The first poll that finds everything at rest then
        // tells the converter about the new grating, so polling is not free of side effects.
        if (!*busy && !m_gratingSent) SyncConverterGrating();
        LogLine(zqDetailedLogging, ": %s %s", "CMonoWork::IsBusy", Bool(*busy));
    } catch (const ComError& e) {
        *busy = VARIANT_TRUE;
        return e.Error();
    } catch (const std::bad_alloc&) {
        *busy = VARIANT_TRUE;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMonoWork::Stop() {
    // Forgotten before the command is sent, so it holds even if the stop fails. A stopped drive
    // may stand anywhere: the next move must be sent even to the same target, and SaveState must
    // not store the old position.
    m_lastCommanded = kUnknown;
    m_current = kUnknown;
    return Guarded("CMonoWork::Stop", [&] {
        Transact(zq_std_mono_stop);
        LogLine(zqIntermediateLogging, ": %s", "CMonoWork::Stop");
    });
}

HRESULT CMonoWork::ConfigHWNovRam() {
    return Guarded("CMonoWork::ConfigHWNovRam", [&] {
        ConfigureControllerHardware();
        LogLine(zqIntermediateLogging, ": %s", "CMonoWork::ConfigHWNovRam");
    });
}

// ---- wavelength, turret, grating ----

HRESULT CMonoWork::MonoSetSpeed(double minimum, double maximum, double ramp) {
    RequireInitialized("CMonoWork::MonoSetSpeed");
    return Guarded("CMonoWork::MonoSetSpeed", [&] {
        // The log line below gives the units: both frequencies in steps per second, the ramp time
        // in milliseconds.
        Transact(zq_std_mono_set_speed, {{zq_pid_mono_min_frequency, R8(minimum)},
                                         {zq_pid_mono_max_frequency, R8(maximum)},
                                         {zq_pid_mono_ramp_time, R8(ramp)}});
        LogLine(zqIntermediateLogging, ": %s Min %G steps/s, Max %G steps/s, Ramp Time %G ms",
                "CMonoWork::MonoSetSpeed", R8(minimum), R8(maximum), R8(ramp));
    });
}

HRESULT CMonoWork::MonoReadSpeed(double* minimum, double* maximum, double* ramp) {
    RequireInitialized("CMonoWork::MonoReadSpeed");
    return Guarded("CMonoWork::MonoReadSpeed", [&] {
        // All three pointers are tested before the command goes out, and none is written until the
        // reply is there.
        CheckPointer(minimum);
        CheckPointer(maximum);
        CheckPointer(ramp);
        // The replies come back in the order in which they are requested here, so this list and
        // the indexes below must change together.
        auto v = Transact(zq_std_mono_read_speed, {},
                          {{zq_pid_mono_min_frequency, VT_R8},
                           {zq_pid_mono_max_frequency, VT_R8},
                           {zq_pid_mono_ramp_time, VT_R8}});
        *minimum = v[0].dblVal;
        *maximum = v[1].dblVal;
        *ramp = v[2].dblVal;
        LogLine(zqIntermediateLogging, ": %s Min %G steps/s, Max %G steps/s, Ramp time %G s",
                "CMonoWork::MonoReadSpeed", v[0], v[1], v[2]);
    });
}

// Reads the position in the working units and records it in m_current. m_lastCommanded stays
// untouched, so reading a position does not cause a later move to it to be skipped.
HRESULT CMonoWork::MonoReadPosition(double* wavelength) {
    RequireInitialized("CMonoWork::MonoReadPosition");
    return Guarded("CMonoWork::MonoReadPosition", [&] {
        CheckPointer(wavelength);
        const zqUnits units = WorkingUnits(zqutWavelength);
        // After a turret move the converter may still lack the new grating; it is told before the
        // position is read.
        SyncConverterGrating();
        const CComVariant v = Transact(zq_std_mono_read_position, {{zq_pid_units_default, I4(units)}},
                                       {{zq_pid_mono_abs_position, VT_R8}})[0];
        m_current = v.dblVal;
        *wavelength = m_current;
        LogLine(zqIntermediateLogging, ": %s %G nm", "CMonoWork::MonoReadPosition", v);
    });
}

// Sends the target in the working units and records it once the controller has accepted it. The
// first successful move also waits for the drive so that the converter can be given the
// wavelength, and so may take noticeably longer.
HRESULT CMonoWork::MonoMoveAbsPosition(double target) {
    RequireInitialized("CMonoWork::MonoMoveAbsPosition");
    // Two moves to 500 in a row send one command. Stop, a turret move, a calibration, a change of
    // wavelength units and a new initialization reset m_lastCommanded, so after them the same
    // target is sent again. NaN equals nothing and therefore gets as far as CheckFinite.
    if (target == m_lastCommanded) return S_OK;
    return Guarded("CMonoWork::MonoMoveAbsPosition", [&] {
        CheckFinite(target, "CMonoWork::MonoMoveAbsPosition");
        SendUpdateEvent(FormatUpdate("Moving mono to position %G", target), 1);
        const zqUnits units = WorkingUnits(zqutWavelength);
        SyncConverterGrating();
        // The raw result is needed here: the refusal code 0x40604 has its top bit clear, so FAILED
        // would let it pass as success.
        const HRESULT hr =
            TransactResult(zq_std_mono_move_abs_position,
                           {{zq_pid_mono_abs_position, R8(target)}, {zq_pid_units_default, I4(units)}});
        // The spectrograph refused the target as past its range (with a success-severity code):
        // nothing moved, and the move is no success.
        if (hr == kControllerWavelengthOutOfRange)
            ReportError(E_INVALIDARG, "The wavelength is out of range.", "CMonoWork::MonoMoveAbsPosition");
        CheckControllerResult(hr);
        // Both are set only after the checks, so a refused move leaves the earlier values.
        // m_current holds the requested position here, not a measured one.
        m_lastCommanded = m_current = target;
        LogLine(zqIntermediateLogging, ": %s %G nm", "CMonoWork::MonoMoveAbsPosition", R8(target));
        // Returns at once when the wavelength has already been sent or there is no converter.
        // Otherwise it reads the drive and replaces m_current with the measured position.
        SyncConverterWavelength();
        return hr;
    });
}

// Tells the controller which wavelength the drive stands at now, in the working units. The mode is
// passed through unexamined; PromptForPosition uses 1.
HRESULT CMonoWork::MonoCalibrate(double actual, long mode) {
    RequireInitialized("CMonoWork::MonoCalibrate");
    return Guarded("CMonoWork::MonoCalibrate", [&] {
        CheckFinite(actual, "CMonoWork::MonoCalibrate");
        SyncConverterGrating();
        const zqUnits units = WorkingUnits(zqutWavelength);
        const HRESULT hr = TransactResult(zq_std_mono_calibrate, {{zq_pid_mono_abs_position, R8(actual)},
                                                                  {zq_pid_parameter_value, I4(mode)},
                                                                  {zq_pid_units_default, I4(units)}});
        if (hr == kControllerWavelengthOutOfRange)
            ReportError(E_INVALIDARG, "The wavelength is out of range.", "CMonoWork::MonoCalibrate");
        CheckControllerResult(hr);
        // No move takes place: the given wavelength simply becomes the known position.
        m_current = actual;
        // The drive's scale moved under the last target: the next move to it is sent again.
        m_lastCommanded = kUnknown;
        LogLine(zqIntermediateLogging, ": %s %G nm", "CMonoWork::MonoCalibrate", R8(actual));
        SyncConverterWavelength();
    });
}

// Turns the turret to a position counted from 0. The same index again sends nothing, and a turret
// that is not installed counts as success without a command.
HRESULT CMonoWork::MovetoTurretPosition(long index) {
    RequireInitialized("CMonoWork::MovetoTurretPosition");
    if (index == m_turret) return S_OK;
    if (index < 0 || index >= m_gratings.Count())
        ReportError(E_INVALIDARG, "The turret has no grating at this position.",
                    "CMonoWork::MovetoTurretPosition");
    // Operators see positions counted from 1: index 0 is announced as position 1.
    SendUpdateEvent(FormatUpdate("Moving turret to position %.0f", static_cast<double>(index) + 1), 1);
    return Guarded("CMonoWork::MovetoTurretPosition", [&] {
        // Starts as installed, so a query that leaves the flag alone does not block the move.
        VARIANT_BOOL installed = VARIANT_TRUE;
        IsSubItemInstalled(Turret, &installed);
        if (!installed) return S_OK;
        // ReadTurretPosition addresses the turret with the same device type and number; the two
        // must stay alike.
        Transact(zq_std_acc_move_turret_position, {{zq_pid_index_device_type, I4(2)},
                                                   {zq_pid_index_device_number, I4(0)},
                                                   {zq_pid_index_device_position, I4(index)}});
        LogLine(zqIntermediateLogging, ": %s %i", "CMonoWork::MovetoTurretPosition", I4(index));
        m_turret = index;
        // Another grating gives another wavelength at the same drive setting, so neither the last
        // target nor the current position holds any longer.
        m_lastCommanded = m_current = kUnknown;
        // Cleared although the density is sent just below: the next SyncConverterGrating sends
        // density and position once more.
        m_gratingSent = false;
        SetConverterProperty(zqpMonoCurrentGrating, R8(m_gratings.Density(index)));
        // The caller gets the converter's answer to this last property; the one for the density is
        // not passed on.
        return SetConverterProperty(zqpCurrentTurretPosition, I4(index));
    });
}

// Asks the controller only while the position is undetermined, then answers from m_turret.
// MovetoTurretPosition keeps that value current.
HRESULT CMonoWork::ReadTurretPosition(long* index) {
    if (!index) return E_POINTER;
    if (m_turret != kUnknownIndex) {
        *index = m_turret;
        return S_OK;
    }
    // Without a controller *index is not written, so a caller that preset it, as
    // ReadGratingDensity does with 0, goes on with its own value.
    if (!HasController()) return E_POINTER;
    return Guarded("CMonoWork::ReadTurretPosition", [&] {
        CComVariant v = Transact(zq_std_acc_get_turret_position,
                                 {{zq_pid_index_device_type, I4(2)}, {zq_pid_index_device_number, I4(0)}},
                                 {{zq_pid_index_device_position, VT_EMPTY}})[0];
        // The reply's type is left open: an empty one counts as position 0, and a text "2" is
        // converted to 2.
        if (v.vt == VT_EMPTY) v = I4(0);
        qor::com::Check(VariantChangeType(&v, &v, 0, VT_I4));
        // A position the grating table does not hold stays undetermined.
        if (v.lVal < 0 || v.lVal >= m_gratings.Count())
            ReportError(E_FAIL, "The controller reported a turret position outside the grating table.",
                        "CMonoWork::ReadTurretPosition");
        // Stored only after the range test, because m_turret is later used as an index into the
        // grating table.
        m_turret = v.lVal;
        *index = m_turret;
        SetConverterProperty(zqpCurrentTurretPosition, I4(m_turret));
        LogLine(zqIntermediateLogging, ": %s %i", "CMonoWork::ReadTurretPosition", I4(m_turret));
    });
}

// Overwrites the VARIANT without clearing it, so the caller must hand in one that owns nothing;
// ReadGratingDensity calls VariantInit first. The new array then belongs to the caller.
void CMonoWork::FillDensities(const CGratings& g, VARIANT* out) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(g.Count()));
    if (!sa) throw ComError(E_OUTOFMEMORY);
    for (LONG i = 0; i < g.Count(); ++i)
        SafeArrayPutElement(sa, &i, &g.m_densities[i]);
    out->vt = VT_ARRAY | VT_R8;
    out->parray = sa;
}

// Unlike FillDensities, this clears the VARIANT first, so it must come in initialized.
void CMonoWork::FillTexts(const CGratings& g, const std::array<std::string, kMaxGratings>& texts,
                          VARIANT* out) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(g.Count()));
    if (!sa) throw ComError(E_OUTOFMEMORY);
    for (LONG i = 0; i < g.Count(); ++i) {
        // SafeArrayPutElement stores its own copy of a BSTR, so the temporary may free its string
        // at the end of each turn.
        CComBSTR b(qor::com::Utf8ToUtf16(texts[i]).c_str());
        SafeArrayPutElement(sa, &i, b.m_str);
    }
    // The old content goes only once the new array is filled; if the array cannot be created, the
    // caller's value is still intact.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = sa;
}

HRESULT CMonoWork::ReadGratingDensity(double* density, VARIANT* gratings) {
    return Guarded("CMonoWork::ReadGratingDensity", [&] {
        CheckPointer(density);
        CheckPointer(gratings);
        // Index 0 stands when ReadTurretPosition returns without an answer: the density reported
        // is then that of the first grating.
        long index = 0;
        ReadTurretPosition(&index);
        *density = m_gratings.Density(index);
        VariantInit(gratings); // an out argument: whatever it held is not ours
        FillDensities(m_gratings, gratings);
        LogLine(zqIntermediateLogging, ": %s %G grooves/mm, %G grooves/mm, %G grooves/mm",
                "CMonoWork::ReadGratingDensity", R8(m_gratings.Density(0)), R8(m_gratings.Density(1)),
                R8(m_gratings.Density(2)));
    });
}

HRESULT CMonoWork::ReadGratingDensity(double* density, VARIANT* gratings, VARIANT* blazes,
                                      VARIANT* descriptions) {
    return Guarded("CMonoWork::ReadGratingDensity", [&] {
        ReadGratingDensity(density, gratings);
        // Automation marks an omitted optional argument with VT_ERROR. Such an argument, like a
        // null pointer, is passed over.
        if (blazes && blazes->vt != VT_ERROR) FillTexts(m_gratings, m_gratings.m_blazes, blazes);
        if (descriptions && descriptions->vt != VT_ERROR)
            FillTexts(m_gratings, m_gratings.m_descriptions, descriptions);
    });
}

HRESULT CMonoWork::MovetoGratingDensity(double density) {
    static const char* kFn = "CMonoWork::MovetoGratingDensity";
    RequireInitialized(kFn);
    // The drive changes gratings by turret place only: a density is taken (and nothing sent)
    // when a grating of the turret has it; any other is refused.
    if (!std::isfinite(density) || m_gratings.IndexOf(density) < 0)
        ReportError(E_INVALIDARG, "No grating of the turret has this density.", kFn);
    return S_OK;
}

// ---- shutter, slits, mirrors ----

void CMonoWork::CheckSlit(long slit, const char* function) {
    // The slit number indexes m_slitLast and the manual slit tables, so this test has to come
    // before they are touched.
    if (slit < 0 || slit >= kMaxSlits)
        ReportError(E_INVALIDARG, "There is no slit at this location.", function);
}

void CMonoWork::RequireInitialized(const char* function) {
    // Starts as not done, so a query that leaves the flag alone counts as an uninitialized device.
    VARIANT_BOOL done = 0;
    GetInitializeComplete(&done);
    if (!done) ReportError(E_FAIL, "The device is not initialized.", function);
}

// NaN would slip through later tests: its comparisons with the limits in ClampSlitWidth are all
// false, and it would reach the controller unchanged.
void CMonoWork::CheckFinite(double value, const char* function) {
    if (!std::isfinite(value)) ReportError(E_INVALIDARG, "The target is not a number.", function);
}

double CMonoWork::ClampSlitWidth(long slit, double width) {
    // The limits apply only when the limit test answered them; a failed test leaves the width.
    CComVariant within;
    double minimum = 0, maximum = 0;
    // Nothing but S_OK with a Boolean "false" leads to clamping. Another success code or another
    // type leaves the width as requested.
    if (IsTargetWithinLimits(zqMonoMoveTypeSlit, width, &within, &minimum, &maximum, I4(slit)) != S_OK ||
        within.vt != VT_BOOL || within.boolVal)
        return width;
    // With limits of 0 and 3, a request for 5 becomes 3 and one for -1 becomes 0.
    if (width < minimum) width = minimum;
    if (width > maximum) width = maximum;
    return width;
}

void CMonoWork::CheckMirror(long mirror, const char* function) {
    // The mirror number indexes m_mirrorLast, hence the test before that array is used.
    if (mirror < 0 || mirror >= kMaxMirrors) ReportError(E_INVALIDARG, "There is no such mirror.", function);
}

void CMonoWork::CheckMirrorPosition(long position, const char* function) {
    if (position != Front && position != Side)
        ReportError(E_INVALIDARG, "There is no such mirror position.", function);
}

HRESULT CMonoWork::ShutterOpen() {
    RequireInitialized("CMonoWork::ShutterOpen");
    // State 1 stands for open and 0 for closed. This is the last commanded state, not a reading: a
    // shutter moved by other means is not noticed here.
    if (m_shutterState == 1) return S_OK;
    SendUpdateEvent(u"Opening shutter", 1);
    return Guarded("CMonoWork::ShutterOpen", [&] {
        Transact(zq_std_acc_shutter_open);
        LogLine(zqIntermediateLogging, ": %s", "CMonoWork::ShutterOpen");
        // Set after the command went through, so a failed one is sent again at the next request.
        m_shutterState = 1;
    });
}

HRESULT CMonoWork::ShutterClose() {
    RequireInitialized("CMonoWork::ShutterClose");
    // Any state other than 0 sends the command.
    if (m_shutterState == 0) return S_OK;
    SendUpdateEvent(u"Closing shutter", 1);
    return Guarded("CMonoWork::ShutterClose", [&] {
        Transact(zq_std_acc_shutter_close);
        LogLine(zqIntermediateLogging, ": %s", "CMonoWork::ShutterClose");
        m_shutterState = 0;
    });
}

// Asks the controller each time and leaves m_shutterState alone, so a reading does not change
// which open and close requests are skipped.
HRESULT CMonoWork::ReadShutterPosition(long* state) {
    RequireInitialized("CMonoWork::ReadShutterPosition");
    return Guarded("CMonoWork::ReadShutterPosition", [&] {
        CheckPointer(state);
        const CComVariant v =
            Transact(zq_std_acc_get_shutter_position, {}, {{zq_pid_index_device_position, VT_I4}})[0];
        *state = v.lVal;
        LogLine(zqIntermediateLogging, ": %s %i", "CMonoWork::ReadShutterPosition", v);
    });
}

HRESULT CMonoWork::SlitReadPosition(long slit, double* width) {
    RequireInitialized("CMonoWork::SlitReadPosition");
    return Guarded("CMonoWork::SlitReadPosition", [&] {
        CheckSlit(slit, "CMonoWork::SlitReadPosition");
        CheckPointer(width);
        // A manual slit has no drive to ask; the width last entered through SlitMovetoPosition, or
        // the zero set by SlitCalibrateToZero, is returned.
        if (m_slits.IsManualSlit(slit)) {
            *width = m_slits.m_manualPositions[slit];
            return;
        }
        const zqUnits units = WorkingUnits(zqutSlitWidth);
        const CComVariant v = Transact(zq_std_slit_read_position,
                                       {{zq_pid_slit_number, I4(slit)}, {zq_pid_units_default, I4(units)}},
                                       {{zq_pid_slit_position, VT_R8}})[0];
        *width = v.dblVal;
        m_slitLast[slit] = v.dblVal; // a move to the width just read is skipped
        LogLine(zqIntermediateLogging, ": %s Slit_%i %G", "CMonoWork::SlitReadPosition", I4(slit), v);
    });
}

// Works through the request in a fixed order: skip a repeated width, clamp, test that the slit is
// there, then record a manual width or send a command.
HRESULT CMonoWork::SlitMovetoPosition(long slit, double width) {
    RequireInitialized("CMonoWork::SlitMovetoPosition");
    return Guarded("CMonoWork::SlitMovetoPosition", [&] {
        CheckSlit(slit, "CMonoWork::SlitMovetoPosition");
        CheckFinite(width, "CMonoWork::SlitMovetoPosition");
        // The comparison uses the width before clamping. With an upper limit of 3, a request for 5
        // is stored as 3; asking for 5 again sends 3 once more, while asking for 3 is skipped.
        if (width == m_slitLast[slit]) return;
        width = ClampSlitWidth(slit, width);
        // A slit the monochromator does not have is not moved: the move fails (it answered
        // success with nothing done).
        VARIANT_BOOL installed = VARIANT_TRUE;
        // The slit number is used directly as a sub-item type, so the slit values of
        // MonoSubItemType must keep matching the slit numbers.
        IsSubItemInstalled(static_cast<MonoSubItemType>(slit), &installed);
        if (!installed)
            ReportError(E_INVALIDARG, "The slit is not installed.", "CMonoWork::SlitMovetoPosition");
        // For a manual slit the clamped width is recorded and nothing is sent. m_slitLast stays as
        // it is.
        if (m_slits.IsManualSlit(slit)) {
            m_slits.m_manualPositions[slit] = width;
            return;
        }
        const zqUnits units = WorkingUnits(zqutSlitWidth);
        const HRESULT hr = TransactResult(zq_std_slit_move_abs_position, {{zq_pid_slit_number, I4(slit)},
                                                                          {zq_pid_slit_position, R8(width)},
                                                                          {zq_pid_units_default, I4(units)}});
        // As with the wavelength, the refusal is a success-severity code and has to be picked out
        // before the general check.
        if (hr == kControllerSlitOutOfRange)
            ReportError(E_INVALIDARG, "The slit width is out of range.", "CMonoWork::SlitMovetoPosition");
        CheckControllerResult(hr);
        // Holds the clamped width, in the slit units in force at the time of the move.
        m_slitLast[slit] = width;
        LogLine(zqIntermediateLogging, ": %s Slit_%i %G", "CMonoWork::SlitMovetoPosition", I4(slit),
                R8(width));
    });
}

HRESULT CMonoWork::SlitReadSpeed(long slit, double* speed) {
    RequireInitialized("CMonoWork::SlitReadSpeed");
    return Guarded("CMonoWork::SlitReadSpeed", [&] {
        CheckSlit(slit, "CMonoWork::SlitReadSpeed");
        CheckPointer(speed);
        // Answers with the speed that SlitSetSpeed recorded for this slit, without using the
        // controller.
        if (m_slits.IsManualSlit(slit)) {
            *speed = m_slits.m_manualSpeeds[slit];
            return;
        }
        const CComVariant v = Transact(zq_std_slit_read_speed, {{zq_pid_slit_number, I4(slit)}},
                                       {{zq_pid_slit_frequency, VT_R8}})[0];
        *speed = v.dblVal;
        LogLine(zqIntermediateLogging, ": %s Slit_%i %G steps/s", "CMonoWork::SlitReadSpeed", I4(slit), v);
    });
}

HRESULT CMonoWork::SlitSetSpeed(long slit, double speed) {
    RequireInitialized("CMonoWork::SlitSetSpeed");
    return Guarded("CMonoWork::SlitSetSpeed", [&] {
        CheckSlit(slit, "CMonoWork::SlitSetSpeed");
        // The speed of a manual slit is just remembered so that SlitReadSpeed can return it.
        if (m_slits.IsManualSlit(slit)) {
            m_slits.m_manualSpeeds[slit] = speed;
            return;
        }
        Transact(zq_std_slit_set_speed, {{zq_pid_slit_number, I4(slit)}, {zq_pid_slit_frequency, R8(speed)}});
        LogLine(zqIntermediateLogging, ": %s Slit_%i %G steps/s", "CMonoWork::SlitSetSpeed", I4(slit),
                R8(speed));
    });
}

HRESULT CMonoWork::SlitCalibrateToZero(long slit) {
    RequireInitialized("CMonoWork::SlitCalibrateToZero");
    return Guarded("CMonoWork::SlitCalibrateToZero", [&] {
        CheckSlit(slit, "CMonoWork::SlitCalibrateToZero");
        // Zeroing a manual slit means recording 0 as its width.
        if (m_slits.IsManualSlit(slit)) {
            m_slits.m_manualPositions[slit] = 0.0;
            return;
        }
        Transact(zq_std_slit_calibrate, {{zq_pid_slit_number, I4(slit)}});
        m_slitLast[slit] = kUnknown; // zeroed: the next request moves it
        LogLine(zqIntermediateLogging, ": %s Slit%i", "CMonoWork::SlitCalibrateToZero", I4(slit));
    });
}

// Sends a move only if neither the last commanded position nor the one read from the controller
// matches. The command is followed by no check of where the mirror ended up.
HRESULT CMonoWork::MovetoMirrorPosition(long mirror, long position) {
    RequireInitialized("CMonoWork::MovetoMirrorPosition");
    return Guarded("CMonoWork::MovetoMirrorPosition", [&] {
        CheckMirror(mirror, "CMonoWork::MovetoMirrorPosition");
        // Checked before the mirror's position is read from the board.
        CheckMirrorPosition(position, "CMonoWork::MovetoMirrorPosition");
        if (position == m_mirrorLast[mirror]) return;
        VARIANT_BOOL installed = VARIANT_TRUE;
        IsSubItemInstalled(mirror == 0 ? Mirror_Entrance : Mirror_Exit, &installed);
        // A missing mirror is passed over quietly, whereas SlitMovetoPosition refuses a missing
        // slit with an error.
        if (!installed) return;
        // Starts at a value that is no mirror position, so a read that returns without an answer
        // leads to the move being sent.
        long current = kUnknownIndex;
        ReadMirrorPosition(mirror, &current);
        // m_mirrorLast is not updated on this way out, so the next request reads the mirror again.
        if (current == position) return;
        const char* which = mirror == 0 ? "Entrance" : "Exit";
        const char* where = position == Front ? "Axial" : position == Side ? "Lateral" : "";
        SendUpdateEvent(
            qor::com::Utf8ToUtf16(std::string("Moving ") + which + " mirror to position " + where), 1);
        Transact(zq_std_acc_mirror_move,
                 {{zq_pid_index_device_number, I4(mirror)}, {zq_pid_index_device_position, I4(position)}});
        m_mirrorLast[mirror] = position;
        LogLine(zqIntermediateLogging, ": %s Mirror_%i %i", "CMonoWork::MovetoMirrorPosition", I4(mirror),
                I4(position));
    });
}

// Reports the controller's answer and does not store it in m_mirrorLast.
HRESULT CMonoWork::ReadMirrorPosition(long mirror, long* position) {
    RequireInitialized("CMonoWork::ReadMirrorPosition");
    return Guarded("CMonoWork::ReadMirrorPosition", [&] {
        CheckMirror(mirror, "CMonoWork::ReadMirrorPosition");
        CheckPointer(position);
        const CComVariant v =
            Transact(zq_std_acc_get_mirror_position, {{zq_pid_index_device_number, I4(mirror)}},
                     {{zq_pid_index_device_position, VT_I4}})[0];
        *position = v.lVal;
        LogLine(zqIntermediateLogging, ": %s Mirror_%i %i", "CMonoWork::ReadMirrorPosition", I4(mirror), v);
    });
}

// ---- converter synchronisation ----

void CMonoWork::SyncConverterGrating() {
    // Tells the converter the density and turret position once per turret setting;
    // MovetoTurretPosition clears the flag to have it done again.
    if (m_gratingSent || !m_converter) return;
    double density = 0;
    CComVariant all;
    ReadGratingDensity(&density, &all);
    if (density <= 0) {
        // A grating without a density cannot be told to the converter.
        qor::com::ComponentMessageBox("Grating Density is 0.", "Warning",
                                      qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
        return;
    }
    // If the converter refuses the density, the flag stays clear and the next caller tries again.
    if (FAILED(SetConverterProperty(zqpMonoCurrentGrating, R8(density)))) return;
    m_gratingSent = true;
    // An undetermined turret is reported as position 0, in line with the index whose density
    // ReadGratingDensity falls back on.
    long turret = m_turret == kUnknownIndex ? 0 : m_turret;
    SetConverterProperty(zqpCurrentTurretPosition, I4(turret));
}

void CMonoWork::SyncConverterWavelength() {
    // Runs to completion once; until a wavelength has been accepted, each move or calibration
    // tries again.
    if (m_wavelengthSent || !m_converter) return;
    // The drive is given a bounded time to come to rest.
    const uint64_t deadline = qor::os::DeadlineAfter(m_syncWaitMs);
    VARIANT_BOOL busy = VARIANT_TRUE;
    while (true) {
        // A failed test ends the wait too. IsBusy has then set busy to true, so the test after the
        // loop returns without sending anything.
        if (FAILED(IsBusy(&busy)) || !busy) break;
        // Looked at after the busy test, so the drive is asked at least once even with a wait of 0
        // milliseconds.
        if (qor::os::MonotonicMilliseconds() >= deadline) break;
        qor::os::Sleep(10);
    }
    // Still moving at the deadline: a position read now would be out of date at once, so the flag
    // stays clear for a later attempt.
    if (busy) return;
    double position = 0;
    MonoReadPosition(&position);
    if (SUCCEEDED(SetConverterProperty(zqpMonoCurrentWavelength, R8(position)))) m_wavelengthSent = true;
}

void CMonoWork::SyncConverterUnits() {
    // SetDefaultUnits sets the same flag when it has passed new units on itself.
    if (m_unitsSent || !m_converter) return;
    if (SUCCEEDED(SetConverterProperty(zqpBandpassUnits, I4(WorkingUnits(zqutWavelength)))))
        m_unitsSent = true;
}

// Has the operator enter the wavelength shown on the counter and calibrates the drive to it. An
// installed prompt comes first, then the registered dialog handler; with neither, a log entry is
// all that happens.
void CMonoWork::PromptForPosition() {
    PositionPrompt prompt;
    {
        // The prompt is copied under the lock and called outside it. A question may stay open for
        // long, and a prompt that called SetPositionPrompt would otherwise lock itself out.
        std::lock_guard<std::mutex> l(g_promptLock);
        prompt = g_prompt;
    }
    const char* fn = "CMonoWork::PromptForPosition";
    // The units of the counter: the converter's base units by name.
    std::string units;
    if (m_converter) {
        CComVariant base;
        CComBSTR name;
        long u = 0;
        // Each step needs the one before it; if one fails, units stays empty and the question is
        // put without a unit name.
        if (SUCCEEDED(m_converter->GetHardwareProperty(zqpMonoBaseUnits, &base)) &&
            zq::VariantToLong(base, &u) &&
            SUCCEEDED(m_converter->GetStringFromUnits(static_cast<zqUnits>(u), &name)) && name)
            units = qor::com::BstrToUtf8(name);
    }
    // Preset with the remembered position, so a handler that confirms without entering anything
    // returns that value.
    double value = m_lastValue;
    bool answered = false;
    zq::DeviceDialogHandler handler;
    if (!prompt) handler = zq::GetDeviceDialogHandler("CMonochromator");
    if (prompt) {
        answered = prompt(units, m_lastValue, &value);
    } else if (handler) {
        zq::DeviceDialogContext context;
        context.core = [this]() -> void* { return this; };
        context.units = units;
        context.shown = m_lastValue;
        // Points at a local variable: the handler must write its answer before it returns and must
        // not keep the pointer.
        context.entered = &value;
        HRESULT hr = E_FAIL;
        // A handler that throws leaves hr at E_FAIL and counts as unanswered, so a broken dialog
        // does not disturb the initialization.
        try {
            hr = handler(zq::DeviceDialog::kCalibrate, context);
        } catch (const std::exception&) {
        }
        // Another success code, such as S_FALSE, is no answer either.
        answered = hr == S_OK;
    } else {
        // Nobody to ask (a program without windows): the position stays unknown.
        Log(zqBasicLogging, "%s No operator to enter the position of Device [%s]", fn,
            CComVariant(CComBSTR(m_uniqueId.c_str())));
    }
    if (!answered) return; // Cancel changes nothing
    if (!m_converter) return;
    // MonoCalibrate sets m_current, which SaveState then stores, so this order is needed for the
    // entered position to be offered next time.
    MonoCalibrate(value, 1);
    SaveState();
}

HRESULT CMonoWork::OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                                 BOOL& handled) {
    // The base class finishes its part first, since the synchronisation below calls methods that
    // demand an initialized device.
    CZQDevice::OnInitialized(message, wParam, lParam, handled);
    // A target from an earlier session must not cause the first move to be skipped.
    m_lastCommanded = kUnknown;
    return SyncAfterInitialize();
}

// Brings the converter up to date in the order grating, wavelength, units. Errors become result
// codes here, so that neither ComError nor a lack of memory leaves the message handler as an
// exception.
HRESULT CMonoWork::SyncAfterInitialize() {
    try {
        SyncConverterGrating();
        SyncConverterWavelength();
        SyncConverterUnits();
        // Without automatic calibration the operator has to supply the position, and the question
        // comes last because it uses the converter.
        if (!m_autoCal) PromptForPosition();
    } catch (const ComError& e) {
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// After the base has accepted new wavelength units, carries the converter's units, the laser line
// and the known position over to them. Slit units need nothing beyond the base call.
HRESULT CMonoWork::SetDefaultUnits(zqUnitsType type, zqUnits units) {
    const HRESULT hr = CZQDevice::SetDefaultUnits(type, units);
    if (type != zqutWavelength || FAILED(hr)) return hr;
    // Targets given in the old units mean something else now.
    m_lastCommanded = kUnknown;
    if (m_converter) {
        if (FAILED(SetConverterProperty(zqpBandpassUnits, I4(units)))) return S_OK;
        m_unitsSent = true;
        if (m_laserLine != kUnknown)
            SetConverterProperty(zqpLaserLine, R8(m_laserLine)); // only a line that is set
    }
    // A known position is converted instead of read again: 500 in nanometers becomes 5000 in
    // angstroms. If that fails it becomes unknown, since the old number would be wrong in the new
    // units.
    if (m_current != kUnknown && units != m_positionUnits) {
        CComVariant out;
        if (m_converter && SUCCEEDED(m_converter->Convert(R8(m_current), m_positionUnits, units, &out)) &&
            SUCCEEDED(VariantChangeType(&out, &out, 0, VT_R8)))
            m_current = out.dblVal;
        else
            m_current = kUnknown; // not convertible: read again when needed
    }
    // Updated even when no position is known, because the next one read will come in these units.
    m_positionUnits = units;
    return hr;
}

// Stores the position before the base shuts the device down. A registry error while storing does
// not prevent the shutdown, and the result returned is the base's.
HRESULT CMonoWork::Uninitialize() {
    try {
        SaveState();
    } catch (const ComError&) {
        // the position is only remembered when it can be
    }
    const HRESULT hr = CZQDevice::Uninitialize();
    LogLine(zqIntermediateLogging, ": %s", "CMonoWork::Uninitialize");
    return hr;
}

} // namespace zqmono
