// CMonoWorkEmulate: the emulated monochromator, a model in memory (position in nanometres,
// grating index, shutter, motor speeds) that answers in place of a controller.
#include <cmath>
#include <cstdio>

#include "qor/com/errorinfo.h"
#include "qor/os/messages.h"
#include "zq/component_helpers.h"
#include "zqdev/event_window.h"
#include "zqmono/mono_work.h"

using qor::com::Check;
using qor::com::CheckPointer;

namespace zqmono {

namespace {
// The emulated gratings when no configuration is stored: a density for every turret position,
// so that grating changes rescale the wavelength instead of zeroing it.
constexpr double kDefaultDensities[kMaxGratings] = {1200, 600, 300};
// The widest wavelength an emulated drive reaches, in nanometres (far past any real one): a
// target beyond it names no position.
constexpr double kMaxEmulatedNm = 1e5;
// The sparsest and the densest grating an emulated turret takes, in grooves per millimetre (a
// sparser one would carry the drive's angle past any wavelength).
constexpr double kMinEmulatedDensity = 1, kMaxEmulatedDensity = 1e5;

// The format must hold exactly one conversion for a double, which is why a turret index is cast
// before it is passed. snprintf cuts longer text to fit the buffer.
std::u16string Format(const char* format, double value) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, value);
    return qor::com::Utf8ToUtf16(buffer);
}
} // namespace

// The densities are set here so that a grating is known before any configuration is read;
// GratingToConverter skips a density of 0.
CMonoWorkEmulate::CMonoWorkEmulate(qor::os::HWND eventWindow) : CMonoWork(eventWindow) {
    SetEmulating(1);
    for (long i = 0; i < kMaxGratings; ++i)
        m_gratings.m_densities[i] = kDefaultDensities[i];
}

// A wavelength in the working units as nanometres, refused (E_INVALIDARG with error info) when it
// names no position the emulated drive could stand at.
double CMonoWorkEmulate::CheckedNm(double value, const char* function) {
    if (!std::isfinite(value)) ReportError(E_INVALIDARG, "The wavelength is not a number.", function);
    const double nm = Convert(value, WorkingUnits(zqutWavelength), zquNanometers);
    // The isfinite test is needed beside the comparison, because NaN > kMaxEmulatedNm is false and
    // would pass.
    if (!std::isfinite(nm) || std::fabs(nm) > kMaxEmulatedNm)
        ReportError(E_INVALIDARG, "The wavelength is out of range.", function);
    return nm;
}

// There is no controller to talk to: reading and sending succeed at once, and the output arguments
// are not written.
HRESULT CMonoWorkEmulate::ReadString(long*, std::u16string*) {
    return S_OK;
}
HRESULT CMonoWorkEmulate::SendString(BSTR, VARIANT) {
    return S_OK;
}

// The string is allocated here and belongs to the caller, who frees it with SysFreeString.
HRESULT CMonoWorkEmulate::GetFirmwareVersion(BSTR* version) {
    if (!version) return E_POINTER;
    *version = SysAllocString(u"ZQ Mono Emulation v1.0");
    return *version ? S_OK : E_OUTOFMEMORY;
}

// Both arguments are ignored. The device is marked complete before the event is posted, so a
// handler of that event finds it initialized. The converter is then brought in line with grating,
// wavelength and units.
HRESULT CMonoWorkEmulate::Initialize(VARIANT, VARIANT) {
    CComPtr<IZQEventInfo> info = zq::CreateByProgId<IZQEventInfo>(u"ZQCommonObjects.ZQEventInfo");
    Check(info->put_Description(CComBSTR(u"Mono Initialized(Emulation)")));
    SetInitializeComplete(1);
    // Detach gives the reference to the posted message. Without a valid window nothing is posted
    // and the smart pointer releases the object itself.
    if (qor::os::IsMessageTarget(m_eventWindow))
        CZQDeviceEventWindow::PostEvent(m_eventWindow, zqdev::kMsgInitialized, 0, info.Detach());
    SyncConverterGrating();
    SyncConverterWavelength();
    SyncConverterUnits();
    return S_OK;
}

HRESULT CMonoWorkEmulate::OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                                        BOOL& handled) {
    // The base handles the event first; its result is dropped and that of the synchronisation is
    // returned.
    CZQDevice::OnInitialized(message, wParam, lParam, handled);
    return SyncAfterInitialize();
}

// Saving comes before the initialized flag is cleared. A COM error while saving is swallowed, so
// shutting down still completes.
HRESULT CMonoWorkEmulate::Uninitialize() {
    try {
        SaveState();
    } catch (const ComError&) {
        // the position is only remembered when it can be
    }
    SetInitializeComplete(0);
    return S_OK;
}

void CMonoWorkEmulate::SaveState() {
    // Without a converter the position cannot be relied on to convert, so nothing is saved.
    if (!m_converter) return;
    // The model holds nanometres, but the saved value is in the working units.
    SaveStateOf(Convert(m_position, zquNanometers, WorkingUnits(zqutWavelength)));
}

// Moves finish within the call that asks for them, so there is no moment at which the drive is
// busy.
HRESULT CMonoWorkEmulate::IsBusy(VARIANT_BOOL* busy) {
    if (!busy) return E_POINTER;
    *busy = VARIANT_FALSE;
    return S_OK;
}

HRESULT CMonoWorkEmulate::IsReady(VARIANT_BOOL* ready) {
    if (!ready) return E_POINTER;
    *ready = VARIANT_TRUE;
    return S_OK;
}

// The speeds are stored for MonoReadSpeed and have no effect on moves, which are immediate.
HRESULT CMonoWorkEmulate::MonoSetSpeed(double minimum, double maximum, double ramp) {
    m_minFrequency = minimum;
    m_maxFrequency = maximum;
    m_ramp = ramp;
    return S_OK;
}

HRESULT CMonoWorkEmulate::MonoReadSpeed(double* minimum, double* maximum, double* ramp) {
    // All three pointers are required; if one is null, none of the outputs is written.
    if (!minimum || !maximum || !ramp) return E_POINTER;
    *minimum = m_minFrequency;
    *maximum = m_maxFrequency;
    *ramp = m_ramp;
    return S_OK;
}

// Tells the converter which grating is in use, so that later conversions work with the current
// one. Called before wavelengths and slit widths are converted. The density starts at 0, so a
// failed read ends in the test below and the converter keeps its former grating.
void CMonoWorkEmulate::GratingToConverter() {
    double density = 0;
    CComVariant all;
    ReadGratingDensity(&density, &all);
    if (density != 0 && m_converter)
        Check(m_converter->SetHardwareProperty(zqpMonoCurrentGrating, R8(density)));
}

double CMonoWorkEmulate::Convert(double value, zqUnits from, zqUnits to) {
    // Equal units need no converter, so an emulator working in nanometres can move and read
    // without one. Otherwise a missing converter is an error.
    if (from == to) return value;
    CheckPointer(m_converter.p);
    CComVariant out;
    Check(m_converter->Convert(R8(value), from, to, &out));
    // The result is forced to a double before dblVal is read, since reading that member of a
    // variant of another type would give garbage.
    Check(VariantChangeType(&out, &out, 0, VT_R8));
    return out.dblVal;
}

HRESULT CMonoWorkEmulate::MonoReadPosition(double* wavelength) {
    return Guarded("CMonoWorkEmulate::MonoReadPosition", [&] {
        CheckPointer(wavelength);
        const zqUnits units = WorkingUnits(zqutWavelength);
        GratingToConverter();
        *wavelength = Convert(m_position, zquNanometers, units);
    });
}

HRESULT CMonoWorkEmulate::MonoMoveAbsPosition(double target) {
    // Compares with the last target in the caller's units, not with m_position, so conversion
    // rounding cannot cause a repeated move. NaN equals nothing, so it gets past this line and is
    // refused by CheckedNm.
    if (target == m_lastCommanded) return S_OK;
    return Guarded("CMonoWorkEmulate::MonoMoveAbsPosition", [&] {
        GratingToConverter();
        // Checked before the event and both assignments: a refused target announces no move and
        // changes neither the position nor the remembered target.
        const double nm = CheckedNm(target, "CMonoWorkEmulate::MonoMoveAbsPosition");
        SendUpdateEvent(Format("Moving mono to position %G", target), 0);
        m_position = nm;
        m_lastCommanded = target;
    });
}

HRESULT CMonoWorkEmulate::MonoCalibrate(double actual, long) {
    return Guarded("CMonoWorkEmulate::MonoCalibrate", [&] {
        GratingToConverter();
        // The given wavelength simply becomes the position; no separate offset is kept.
        m_position = CheckedNm(actual, "CMonoWorkEmulate::MonoCalibrate");
        // The scale changed under the last target: the next move to it runs.
        m_lastCommanded = kUnknown;
    });
}

HRESULT CMonoWorkEmulate::MovetoTurretPosition(long index) {
    // Tested before the range, so asking for the current position succeeds at once without an
    // event.
    if (index == m_gratingIndex) return S_OK;
    // The code below relies on ReportError not returning, because the index is stored without
    // another check.
    if (index < 0 || index >= m_gratings.Count())
        ReportError(E_INVALIDARG, "The turret has no grating at this position.",
                    "CMonoWorkEmulate::MovetoTurretPosition");
    VARIANT_BOOL installed = VARIANT_TRUE;
    IsSubItemInstalled(Turret, &installed);
    // Without an installed turret the request succeeds but changes nothing.
    if (!installed) return S_OK;
    SendUpdateEvent(Format("Moving turret to position %.0f", static_cast<double>(index)), 0);
    m_gratingIndex = index;
    // A wavelength target sent to the former grating says nothing about this one, so the next move
    // must run even if its number is the same.
    m_lastCommanded = kUnknown;
    return S_OK;
}

HRESULT CMonoWorkEmulate::ReadTurretPosition(long* index) {
    if (!index) return E_POINTER;
    *index = m_gratingIndex;
    return S_OK;
}

// Both pointers are required, which is why GratingToConverter passes a variant it does not
// otherwise use. The variant receives the densities of the whole turret, the double just the
// current one.
HRESULT CMonoWorkEmulate::ReadGratingDensity(double* density, VARIANT* gratings) {
    return Guarded("CMonoWorkEmulate::ReadGratingDensity", [&] {
        CheckPointer(density);
        CheckPointer(gratings);
        *density = m_gratings.Density(m_gratingIndex);
        VariantInit(gratings); // an out argument: whatever it held is not ours
        FillDensities(m_gratings, gratings);
    });
}

HRESULT CMonoWorkEmulate::MovetoGratingDensity(double density) {
    return Guarded("CMonoWorkEmulate::MovetoGratingDensity", [&] {
        // Written as negated comparisons so that NaN, for which both are false, is refused too.
        // Passing this test also makes the division below free of a zero divisor.
        if (!(density >= kMinEmulatedDensity) || !(density <= kMaxEmulatedDensity))
            ReportError(E_INVALIDARG, "The grating density must be from 1 to 100000.",
                        "CMonoWorkEmulate::MovetoGratingDensity");
        // Read before the index changes, as it must be the density of the grating now in place. At
        // a fixed angle wavelength goes inversely with density: at 500 nm, going from 1200 to 600
        // gives 500 * 1200 / 600 = 1000 nm.
        const double current = m_gratings.Density(m_gratingIndex);
        // Without a known density under the drive the angle cannot be kept: the position stays.
        if (current > 0 && std::isfinite(current)) m_position = m_position * current / density;
        for (long i = 0; i < m_gratings.Count(); ++i) {
            // An exact comparison, and the first match wins if two gratings have the same density.
            if (m_gratings.m_densities[i] == density) {
                m_gratingIndex = i;
                break;
            }
        }
        // The drive stood still while the grating changed: the next move is sent whatever its target.
        m_lastCommanded = kUnknown;
        MovetoTurretPosition(m_gratingIndex);
    });
}

// Both records of the shutter are set together. ReadShutterPosition answers from m_emuShutter, so
// setting just one would let them disagree.
HRESULT CMonoWorkEmulate::ShutterOpen() {
    m_emuShutter = 1;
    m_shutterState = 1;
    return S_OK;
}

HRESULT CMonoWorkEmulate::ShutterClose() {
    m_emuShutter = 0;
    m_shutterState = 0;
    return S_OK;
}

HRESULT CMonoWorkEmulate::ReadShutterPosition(long* state) {
    if (!state) return E_POINTER;
    *state = m_emuShutter;
    return S_OK;
}

HRESULT CMonoWorkEmulate::SlitReadPosition(long slit, double* width) {
    return Guarded("CMonoWorkEmulate::SlitReadPosition", [&] {
        // Comes first because the slit number indexes m_slitWidths further down.
        CheckSlit(slit, "CMonoWorkEmulate::SlitReadPosition");
        CheckPointer(width);
        // Widths are kept in millimetres and converted on the way out. The wavelength units and
        // the grating are given to the converter beforehand, so a conversion that depends on them
        // does not use old settings.
        const zqUnits units = WorkingUnits(zqutSlitWidth);
        if (m_converter)
            Check(m_converter->SetHardwareProperty(zqpBandpassUnits, I4(WorkingUnits(zqutWavelength))));
        GratingToConverter();
        const double value = Convert(m_slitWidths[slit], zquMillimeters, units);
        char text[96];
        std::snprintf(text, sizeof text, "Slit%ld position read: %G.", slit, value);
        SendUpdateEvent(qor::com::Utf8ToUtf16(text), 0);
        *width = value;
    });
}

HRESULT CMonoWorkEmulate::SlitMovetoPosition(long slit, double width) {
    return Guarded("CMonoWorkEmulate::SlitMovetoPosition", [&] {
        CheckSlit(slit, "CMonoWorkEmulate::SlitMovetoPosition");
        if (!std::isfinite(width))
            ReportError(E_INVALIDARG, "The slit width is not a number.",
                        "CMonoWorkEmulate::SlitMovetoPosition");
        // m_slitLast holds the width as the caller gave it, m_slitWidths the same width in
        // millimetres. The comparison must use the former. The finite check comes earlier, so NaN
        // is never remembered as a target.
        if (width == m_slitLast[slit]) return;
        VARIANT_BOOL installed = VARIANT_TRUE;
        IsSubItemInstalled(static_cast<MonoSubItemType>(slit), &installed);
        // An absent slit is skipped silently: the call succeeds, and neither the width nor the
        // remembered target changes.
        if (!installed) return;
        const zqUnits units = WorkingUnits(zqutSlitWidth);
        if (m_converter)
            Check(m_converter->SetHardwareProperty(zqpBandpassUnits, I4(WorkingUnits(zqutWavelength))));
        GratingToConverter();
        // Converted before anything is remembered. If the conversion fails, m_slitLast keeps its
        // old value and a repeated request is tried again.
        m_slitWidths[slit] = Convert(width, units, zquMillimeters);
        m_slitLast[slit] = width;
    });
}

HRESULT CMonoWorkEmulate::SlitReadSpeed(long slit, double* speed) {
    return Guarded("CMonoWorkEmulate::SlitReadSpeed", [&] {
        CheckSlit(slit, "CMonoWorkEmulate::SlitReadSpeed");
        CheckPointer(speed);
        *speed = m_slitSpeed;
    });
}

// The slit number is checked but selects nothing, as one speed serves all slits: a speed set
// through slit 0 is also read back for slit 1.
HRESULT CMonoWorkEmulate::SlitSetSpeed(long slit, double speed) {
    return Guarded("CMonoWorkEmulate::SlitSetSpeed", [&] {
        CheckSlit(slit, "CMonoWorkEmulate::SlitSetSpeed");
        m_slitSpeed = speed;
    });
}

HRESULT CMonoWorkEmulate::SlitCalibrateToZero(long slit) {
    return Guarded("CMonoWorkEmulate::SlitCalibrateToZero", [&] {
        CheckSlit(slit, "CMonoWorkEmulate::SlitCalibrateToZero");
        m_slitWidths[slit] = 0.0;
        // The slit no longer stands at the width last asked for: the next request moves it.
        m_slitLast[slit] = kUnknown;
    });
}

HRESULT CMonoWorkEmulate::MovetoMirrorPosition(long mirror, long position) {
    // Both arguments are checked before the mirror number is used as an index. These checks stand
    // outside Guarded, so an error they raise is not handled in this method.
    CheckMirror(mirror, "CMonoWorkEmulate::MovetoMirrorPosition");
    CheckMirrorPosition(position, "CMonoWorkEmulate::MovetoMirrorPosition");
    if (m_mirrors[mirror] == position) return S_OK;
    VARIANT_BOOL installed = VARIANT_TRUE;
    // Mirror 0 is the entrance and any other accepted number the exit, the same split as in the
    // event text. An absent mirror answers S_OK and keeps its position.
    IsSubItemInstalled(mirror == 0 ? Mirror_Entrance : Mirror_Exit, &installed);
    if (!installed) return S_OK;
    const char* which = mirror == 0 ? "Entrance" : "Exit";
    const char* where = position == Front ? "Axial" : position == Side ? "Lateral" : "";
    SendUpdateEvent(qor::com::Utf8ToUtf16(std::string("Moving ") + which + " mirror to position " + where),
                    0);
    // Stored after the event is sent; from then on a request for the same position returns early
    // without another event.
    m_mirrors[mirror] = position;
    return S_OK;
}

HRESULT CMonoWorkEmulate::ReadMirrorPosition(long mirror, long* position) {
    // The mirror number is checked before the pointer, so with both wrong the mirror error is the
    // one reported.
    CheckMirror(mirror, "CMonoWorkEmulate::ReadMirrorPosition");
    if (!position) return E_POINTER;
    *position = m_mirrors[mirror];
    return S_OK;
}

} // namespace zqmono
