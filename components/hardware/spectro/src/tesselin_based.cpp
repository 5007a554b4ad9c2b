/*
 * Holds the command steps shared by two dialects of a text protocol: a table that maps commands to
 * text, range checks, slit moves, busy polling, error raising and the software offset of the
 * gratings. The pre step stores requested states and targets in arrays indexed by m_componentBase
 * plus an entry, and the post step copies them to the current ones. Downward moves leave a second
 * leg that MonoBusyAnswer sends when the motors are idle. The offset is taken out before a turret
 * change and put back after it, because its size depends on the grating in place.
 */
#include "zqspectro/tesselin_based.h"

#include <cmath>
#include <cstdio>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "variant_args.h"
#include "zqhw/controller_interface.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"
#include "zqspectro/legacy_config.h"

using namespace zqhw;
using namespace zqspectro;
using zqhw::spectro::R8;
using zqhw::spectro::Typed;

namespace zqspectro {

// Formats a number for the protocol through the VARIANT conversion, which writes a whole value
// without decimals: 120.0 becomes "120". A failed conversion gives "0".
std::string DoubleText(double v) {
    CComVariant d;
    d.vt = VT_R8;
    d.dblVal = v;
    CComVariant t;
    if (FAILED(VariantChangeType(&t, &d, 0, VT_BSTR)) || t.vt != VT_BSTR) return "0";
    return qor::os::WideToLatin1(qor::com::BstrView(t.bstrVal));
}

// For positive values this rounds halves up: 10.4 gives 10 and 10.5 gives 11.
double RoundSteps(double v) {
    return std::trunc(v + 0.5);
}

std::string CommandFailedText(const char* function, const std::string& command) {
    return std::string(function) + " Command [" + command + "] failed.";
}

} // namespace zqspectro

namespace {
const char* kTesselinBasedPre = "CZQTesselinBasedCtrl::PreCommandEx";
const char* kTesselinBasedSend = "CZQTesselinBasedCtrl::SendCommandEx";
const char* kTesselinBasedPost = "CZQTesselinBasedCtrl::PostCommandEx";

// The error builder expands "%" escapes: a text from outside stays literal.
std::string Literal(const std::string& text) {
    std::string r;
    for (char c : text) {
        r += c;
        // "50%" is passed on as "50%%", which the builder turns back into a single sign.
        if (c == '%') r += '%';
    }
    return r;
}

// A null device or a failed read leaves the variant empty. TesselinAsLong turns an empty variant
// into 0, so an absent property reads as "no offset" or "not in use".
CComVariant TesselinBasedProperty(IZQSystemReqd* device, long property) {
    CComVariant v;
    if (device) device->GetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(property), &v);
    return v;
}

long TesselinAsLong(const VARIANT& v) {
    CComVariant l;
    if (FAILED(VariantChangeType(&l, &v, 0, VT_I4))) return 0;
    return l.lVal;
}

void TesselinBasedListed(IZQParameterList* out, long id, const VARIANT& v) {
    if (!out) return;
    out->Clear();
    out->AddParameter(v, static_cast<zqParamId>(id));
}

// The command table of the ASCII protocol. A command's text is its parts in order, each sent as
// one field: a constant, the device number ("0" when absent), a parameter, or a constant with
// the device number or a parameter joined to it.
struct Part {
    // kEnd is the default, so the unused slots of a row mark its end without being written out.
    enum Kind { kEnd, kText, kDevice, kField, kTextDevice, kTextField } kind = kEnd;
    const char* text = "";
    long id = 0;
};
constexpr Part T(const char* text) {
    return {Part::kText, text, 0};
}
constexpr Part D() {
    return {Part::kDevice, "", 0};
}
constexpr Part TesselinBasedF(long id) {
    return {Part::kField, "", id};
}
constexpr Part TD(const char* text) {
    return {Part::kTextDevice, text, 0};
}
constexpr Part TF(const char* text, long id) {
    return {Part::kTextField, text, id};
}

// Bit flags: WriteTableCommand tests them with &, and kBoth is the two bits together (1 | 2 = 3).
enum Dialects : unsigned { kTesselinOnly = 1, kZentorOnly = 2, kBoth = 3 };

struct TableEntry {
    long command;
    unsigned dialects;
    // Handed unchanged to SendCommand along with the text.
    int mode;
    // The longest row, the turret move, fills all five slots and so has no kEnd; there the end of
    // the array stops the loop. A longer command needs a larger array.
    Part parts[5];
};

// A command may have two rows if their dialects do not overlap, as the monochromator position read
// does. If two rows matched, the later one would win. As an example, reading the position of slit
// 2 on device 1 sends the fields "j1" and "2".
const TableEntry kCommandTable[] = {
    {zq_std_mono_set_speed,
     kBoth,
     0,
     {TD("B"), TesselinBasedF(zq_pid_mono_min_frequency), TesselinBasedF(zq_pid_mono_max_frequency),
      TesselinBasedF(zq_pid_mono_ramp_time)}},
    {zq_std_mono_read_speed, kBoth, 0, {TD("C")}},
    {zq_std_mono_busy_check, kBoth, 2, {T("E")}},
    {zq_std_mono_read_position, kTesselinOnly, 0, {TD("H")}},
    {zq_std_mono_read_position, kZentorOnly, 0, {T("Z62"), D()}},
    {zq_std_mono_limit_status, kBoth, 2, {T("K")}},
    {zq_std_mono_stop, kBoth, 2, {T("L")}},
    {zq_std_slit_set_speed,
     kBoth,
     0,
     {TD("g"), TesselinBasedF(zq_pid_slit_number), TesselinBasedF(zq_pid_slit_frequency)}},
    {zq_std_slit_read_speed, kBoth, 0, {TD("h"), TesselinBasedF(zq_pid_slit_number)}},
    {zq_std_slit_read_position, kBoth, 0, {TD("j"), TesselinBasedF(zq_pid_slit_number)}},
    {zq_std_slit_calibrate, kBoth, 0, {TD("i"), TesselinBasedF(zq_pid_slit_number), T("0")}},
    {zq_std_acc_shutter_open, kBoth, 0, {TD("W")}},
    {zq_std_acc_shutter_close, kBoth, 0, {TD("X")}},
    {zq_std_acc_busy_check, kBoth, 2, {T("l")}},
    {zq_std_acc_move_turret_position,
     kZentorOnly,
     0,
     {T("Z451"), D(), TesselinBasedF(zq_pid_index_device_type), TesselinBasedF(zq_pid_index_device_number),
      TesselinBasedF(zq_pid_index_device_position)}},
    {zq_std_acc_get_turret_position,
     kZentorOnly,
     0,
     {T("Z452"), D(), TesselinBasedF(zq_pid_index_device_type), TesselinBasedF(zq_pid_index_device_number)}},
    {zq_std_move_filterwheel, kTesselinOnly, 0, {T("Z3"), D(), TesselinBasedF(zq_pid_index_device_position)}},
    {zq_std_read_filterwheel, kTesselinOnly, 0, {T("Z4"), D()}},
    {zq_std_filterwheel_busy_check, kTesselinOnly, 0, {T("Z5")}},
    {zq_std_bias_set, kTesselinOnly, 0, {TF("U", zq_pid_bias_channel), TesselinBasedF(zq_pid_bias_level)}},
    {zq_std_bias_read, kTesselinOnly, 0, {TF("V", zq_pid_bias_channel)}},
    {zq_std_ttl_write_output, kTesselinOnly, 0, {TF("m", zq_pid_ttl_input_port_values)}},
    {zq_std_ttl_read_output, kTesselinOnly, 2, {T("o")}},
    {zq_std_ttl_read_input, kTesselinOnly, 2, {T("o")}},
};

// Returns null for anything that is not an object offering IZQMonoReqd. A successful
// QueryInterface adds a reference, which the caller must release; callers do so by storing the
// pointer in a CComPtr.
IZQMonoReqd* AsMono(const CComVariant& comp) {
    if (comp.vt != VT_UNKNOWN && comp.vt != VT_DISPATCH) return nullptr;
    if (!comp.punkVal) return nullptr;
    IZQMonoReqd* mono = nullptr;
    if (FAILED(comp.punkVal->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&mono))))
        return nullptr;
    return mono;
}

// A slit constant of the converter as a number (0 when it is none); a failed read raises.
double SlitConstant(IZQConverter* c, long slit, long property) {
    CComVariant v;
    qor::com::Check(c->GetHardwarePropertySlits(static_cast<zqHardwareProperty>(property),
                                                static_cast<SlitLocation>(slit), &v));
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
}
} // namespace

// Both flags start at 0 for each device: no offset is in the board's count, and none is in use
// until an init or a calibration says so.
CZQTesselinBasedCtrl::CZQTesselinBasedCtrl(const CZQControllerComm* comm) : CZQControllerBase(comm) {
    for (long d = 0; d <= kMaxDevice; ++d) {
        m_offsetApplied[d] = 0;
        m_offsetInUse[d] = 0;
    }
}

CZQTesselinBasedCtrl::~CZQTesselinBasedCtrl() = default;

// Never returns, so callers rely on the code after a call running only when their check passed. A
// null text is allowed and leaves the description to the error code.
void CZQTesselinBasedCtrl::Fail(HRESULT hr, const char* text, const char* function, bool display) {
    m_errHandler->ClearError();
    m_errHandler->SetError(hr, text ? Literal(text).c_str() : nullptr);
    m_errHandler->AddFunction(function);
    // The display has to come before ReportErrorInfo, because that call raises and nothing after
    // it runs.
    if (display) m_errHandler->DisplayError();
    m_errHandler->ReportErrorInfo();
    throw ComError(hr); // not reached: the builder raises
}

// Replaces the pending error with the caught one, adds the name of the method it passed through,
// and raises it again with the same code. It never returns, which is why catch blocks that end
// with it have no return statement.
void CZQTesselinBasedCtrl::Rethrow(const ComError& e, const char* function, bool setController) {
    m_errHandler->ClearError();
    m_errHandler->SetComError(e);
    m_errHandler->AddFunction(function);
    if (setController) m_errHandler->SetController(std::u16string_view(m_name));
    m_errHandler->ReportErrorInfo();
    throw ComError(e.Error());
}

// The range check protects the state arrays, since the device number becomes the start of that
// device's block of entries. The first entry of the block belongs to the monochromator; slits,
// shutters, mirrors and turret follow at fixed offsets from it.
long CZQTesselinBasedCtrl::SelectDevice(IZQParameterList* in, const char* function) {
    const long dev = GetParamLong(in, pid::device_number);
    if (dev < 0 || dev > kMaxDevice) Fail(E_INVALIDARG, "Device number out of range.", function, false);
    m_componentBase = dev * kEntriesPerDevice;
    return dev;
}

void CZQTesselinBasedCtrl::SendConfirmed(int mode, const char* function) {
    // Copied before sending so that the failure message can quote the command.
    const std::string text = qor::os::WideToLatin1(m_comm.Command());
    m_comm.SendCommand(mode);
    const HRESULT hr = m_comm.ReadConfirm();
    if (FAILED(hr)) Fail(hr, CommandFailedText(function, text).c_str(), function, true);
}

// Differs from SendConfirmed in that an error raised while sending also gets the function name
// added. A refused confirmation is displayed and raised in both.
void CZQTesselinBasedCtrl::SendStep(int mode, const char* function) {
    std::string text;
    try {
        text = qor::os::WideToLatin1(m_comm.Command());
        m_comm.SendCommand(mode);
    } catch (const ComError& e) {
        Rethrow(e, function);
    }
    const HRESULT hr = m_comm.ReadConfirm();
    if (FAILED(hr)) Fail(hr, CommandFailedText(function, text).c_str(), function, true);
}

// Returns false, with nothing written and the mode untouched, for a command that has no row in
// this dialect. On success the text waits in m_comm and the caller still has to send it.
bool CZQTesselinBasedCtrl::WriteTableCommand(Dialect dialect, long cmd, IZQParameterList* in, int* mode) {
    const unsigned mask = dialect == Dialect::kTesselin ? kTesselinOnly : kZentorOnly;
    const TableEntry* entry = nullptr;
    // A row counts only if its dialect bits include the requested one, which separates the two
    // texts that share a command number.
    for (const TableEntry& e : kCommandTable)
        if (e.command == cmd && (e.dialects & mask)) entry = &e;
    if (!entry) return false;
    const std::string dev = GetParameterString(in, pid::device_number);
    const std::string devText = dev.empty() ? "0" : dev;
    for (const Part& p : entry->parts) {
        switch (p.kind) {
        case Part::kEnd:
            break;
        case Part::kText:
            m_comm << p.text;
            break;
        case Part::kDevice:
            m_comm << devText.c_str();
            break;
        case Part::kField:
            m_comm << GetParameterString(in, p.id).c_str();
            break;
        case Part::kTextDevice:
            m_comm << (p.text + devText).c_str();
            break;
        case Part::kTextField:
            m_comm << (p.text + GetParameterString(in, p.id)).c_str();
            break;
        }
        // The break inside the switch leaves only the switch, so the end marker is tested again
        // here to leave the loop.
        if (p.kind == Part::kEnd) break;
    }
    *mode = entry->mode;
    return true;
}

// Relies on SlitMoveSteps having filled the step count and both texts. It returns false without
// writing when the slit already stands at its target.
bool CZQTesselinBasedCtrl::WriteSlitMove(IZQParameterList* in) {
    if (m_slitMoveSteps == 0) return false;
    const std::string dev = GetParameterString(in, pid::device_number);
    const std::string devText = dev.empty() ? "0" : dev;
    const std::string slit = GetParameterString(in, zq_pid_slit_number);
    m_comm << ("k" + devText).c_str() << slit.c_str() << m_slitFirstText.c_str();
    if (m_slitMoveSteps < 0) {
        // The way back is stored as a finished command for the next idle answer. For device 1,
        // slit 2, a distance of -100 and a backlash of 20, "k1", "2" and "-120" go out now and
        // "k1,2,20" is kept.
        m_pendingSlitCommand = "k" + devText + "," + slit + "," + m_slitSecondText;
        m_slitSecondPending = true;
    }
    return true;
}

// The board answers with one letter, 'q' for busy and 'z' for idle. Any other letter raises, so a
// garbled reply is not taken for either state.
bool CZQTesselinBasedCtrl::BusyAnswer(const char* function) {
    char c = 0;
    m_comm.ReadReplyText(&c);
    if (c == 'q') return true;
    if (c == 'z') return false;
    Fail(E_INVALIDARG, "return is not q or z", function, true);
}

// The two range codes become a published error that is returned to the caller; any other error is
// raised again. The slit text is a parameter so that each controller can word its own message.
HRESULT CZQTesselinBasedCtrl::PublishTargetError(const ComError& e, const char* function,
                                                 const char* slitText) {
    if (e.Error() == kWavelengthOutOfRange)
        return PublishError(CLSID_ZQControllerInterface, function, kWavelengthOutOfRange,
                            "Wavelength target is out of range.");
    if (e.Error() == kSlitOutOfRange)
        return PublishError(CLSID_ZQControllerInterface, function, kSlitOutOfRange, slitText);
    Rethrow(e, function);
}

// The letter carries both the mirror and its position: mirror 0 uses "d" for position 2 and "c"
// for 3, mirror 1 uses "f" and "e". The comparison is on text, so "2" matches but "2.0" gives
// null, which callers must test for.
const char* CZQTesselinBasedCtrl::MirrorLetter(const std::string& mirror, const std::string& position) {
    if (mirror == "0") return position == "2" ? "d" : position == "3" ? "c" : nullptr;
    if (mirror == "1") return position == "2" ? "f" : position == "3" ? "e" : nullptr;
    return nullptr;
}

// Gives null when no converter is found. The pointer comes with a reference the caller has to
// release.
IZQConverter* CZQTesselinBasedCtrl::MonoConverter(long dev) {
    IZQConverter* c = nullptr;
    CComVariant channel;
    channel.vt = VT_I4;
    channel.lVal = dev;
    GetDeviceConverter(&c, zqDevClassMono, channel, zqDevTypeMono);
    return c;
}

// The converter must not be null. A failed read raises, while a value that is not a number gives
// 0, so callers test constants for 0 before they divide by them.
double CZQTesselinBasedCtrl::ConverterProperty(IZQConverter* c, long property) {
    CComVariant v;
    qor::com::Check(c->GetHardwareProperty(static_cast<zqHardwareProperty>(property), &v));
    CComVariant d;
    if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return 0;
    return d.dblVal;
}

// Turret positions count from 0 and the property names from 1, so position 1 maps to the second
// grating. Any value other than 1 or 2 uses the first.
long CZQTesselinBasedCtrl::OffsetProperty(long turret) const {
    switch (turret) {
    case 1:
        return zqDevConfigGrating2SWStepOffset;
    case 2:
        return zqDevConfigGrating3SWStepOffset;
    default:
        return zqDevConfigGrating1SWStepOffset;
    }
}

// ---- the steps every flavour shares ----

bool CZQTesselinBasedCtrl::PreCheckShared(long cmd, IZQParameterList* in, const char* function) {
    switch (cmd) {
    case zq_std_slit_move_abs_position:
    case zq_std_slit_set_speed:
    case zq_std_slit_read_speed:
    case zq_std_slit_read_position:
    case zq_std_slit_calibrate: {
        const long slit = GetParamLong(in, zq_pid_slit_number);
        // The number is added to an array index later, so values outside 0 to 3 would reach the
        // entries of another component.
        if (slit < 0 || slit > 3) Fail(E_INVALIDARG, "Slit number out of range.", function, false);
        m_accessoryIndex = static_cast<short>(slit);
        return cmd != zq_std_slit_move_abs_position;
    }
    case zq_std_acc_shutter_open:
    case zq_std_acc_shutter_close: {
        const long state = cmd == zq_std_acc_shutter_open ? 1 : 0;
        // One shutter command sets both shutter entries, so they always change together here and
        // in the post step.
        m_requestedState[m_componentBase + kEntryShutter] = state;
        m_requestedState[m_componentBase + kEntryShutter2] = state;
        return true;
    }
    case zq_std_acc_mirror_move:
    case zq_std_acc_get_mirror_position: {
        CComVariant v = GetParam(in, zq_pid_index_device_number);
        // VT_ERROR is how COM marks an omitted argument. Depending on the rule, an absent mirror
        // number is either read through GetParamLong like a given one, or leaves m_accessoryIndex
        // as it was.
        if (m_rules.absentMirrorIsFirst || (v.vt != VT_EMPTY && v.vt != VT_ERROR)) {
            const long mirror = GetParamLong(in, zq_pid_index_device_number);
            if (mirror < 0 || mirror > 1) Fail(E_INVALIDARG, "Mirror number out of range.", function, false);
            m_accessoryIndex = static_cast<short>(mirror);
        }
        return true;
    }
    default:
        return false;
    }
}

// Works out the distance from the remembered position, without asking the board, so that entry
// must have been filled by an earlier read or move. PreCheckShared must have set m_accessoryIndex
// for this slit first.
void CZQTesselinBasedCtrl::SlitMoveSteps(IZQParameterList* in, const char* function) {
    const long dev = GetParamLong(in, pid::device_number);
    CComVariant target = GetParam(in, zq_pid_slit_position);
    VariantChangeType(&target, &target, 0, VT_R8);
    // A target that cannot be read as a number counts as 0.
    const double wanted = target.vt == VT_R8 ? target.dblVal : 0.0;
    const long units = GetParamLong(in, zq_pid_units_default);
    const long slit = m_accessoryIndex;
    CComPtr<IZQConverter> c;
    c.p = MonoConverter(dev);
    if (!c) Fail(E_POINTER, "Converter NULL", function, false);
    auto slitProperty = [&](long property) { return SlitConstant(c, slit, property); };
    const long baseUnits = static_cast<long>(slitProperty(zqpSlitBaseUnits));
    const double spu = slitProperty(zqpSlitStepsPerUnit);
    // Zero here also covers constants that were not numbers. Without steps per unit each target
    // would come out as step 0.
    if (baseUnits == 0 || spu == 0)
        Fail(E_INVALIDARG, "Invalid slit constants - possibly DBID", function, false);
    CComVariant t;
    t.vt = VT_R8;
    t.dblVal = wanted;
    CComVariant converted;
    qor::com::Check(c->Convert(t, static_cast<zqUnits>(units ? units : baseUnits),
                               static_cast<zqUnits>(baseUnits), &converted));
    VariantChangeType(&converted, &converted, 0, VT_R8);
    // A target with no finite position in steps (NaN, an infinity, one that overflows) is out
    // of range whatever the limits say.
    if (!std::isfinite(wanted) || converted.vt != VT_R8 || !BoardSteps(converted.dblVal * spu))
        throw ComError(kSlitOutOfRange);
    // Whether the converter's own limits apply depends on the controller; the test for a countable
    // position above is made in either case.
    if (m_rules.checkSlitTarget) {
        VARIANT_BOOL ok = VARIANT_TRUE;
        qor::com::Check(c->ValidateHardwareProperty(zqDevTypeMono, static_cast<zqSubDeviceType>(1), slit,
                                                    converted, static_cast<zqUnits>(baseUnits), &ok));
        if (!ok) throw ComError(kSlitOutOfRange);
    }
    // The same index is used for target and current position, so the difference below compares
    // like with like.
    const int entry = m_componentBase + kEntryFirstSlit + slit;
    m_slitTargetSteps = converted.dblVal * spu;
    m_targetPosition[entry] = m_slitTargetSteps;
    // Unlike the monochromator distance, this one is not rounded to whole steps.
    m_slitMoveSteps = m_slitTargetSteps - m_currentPosition[entry];
    if (m_slitMoveSteps > 0) {
        m_slitFirstText = DoubleText(m_slitMoveSteps);
    } else if (m_slitMoveSteps < 0) {
        m_slitBacklashSteps = slitProperty(zqpSlitBackLashAmount) * spu;
        // From step 500 to 400 with a backlash of 20, the distance -100 becomes -120: the slit
        // runs to 380, and the second leg of +20 brings it to 400. The target stays limited to the
        // requested 400.
        m_slitMoveSteps -= m_slitBacklashSteps;
        m_slitFirstText = DoubleText(m_slitMoveSteps);
        m_slitSecondText = DoubleText(m_slitBacklashSteps);
    }
}

void CZQTesselinBasedCtrl::ListSlitPosition(IZQParameterList* in, IZQParameterList* out,
                                            const char* function) {
    qor::com::Check(m_comm.ReadReply());
    const double steps = m_comm.GetReplyValue(0);
    const long slit = m_accessoryIndex;
    // Saved in steps before the converter is needed, so later slit moves have a starting point
    // even if the conversion to units is skipped or fails.
    m_currentPosition[m_componentBase + kEntryFirstSlit + slit] = steps;
    CComPtr<IZQConverter> c;
    c.p = MonoConverter(GetParamLong(in, pid::device_number));
    if (!c) {
        // The states read at initialisation need no converter.
        if (m_initialising) return;
        Fail(E_POINTER, "Converter NULL", function, false);
    }
    auto slitProperty = [&](long property) { return SlitConstant(c, slit, property); };
    const double spu = slitProperty(zqpSlitStepsPerUnit);
    const long baseUnits = static_cast<long>(slitProperty(zqpSlitBaseUnits));
    if (spu == 0) Fail(E_INVALIDARG, "Invalid slit constants - possibly DBID", function, false);
    CComVariant p;
    p.vt = VT_R8;
    // Dividing undoes the multiplication made for a move: at 4 steps per unit, 600 steps read back
    // as 150 base units.
    p.dblVal = steps / spu;
    CComVariant converted;
    const long units = GetParamLong(in, zq_pid_units_default);
    qor::com::Check(c->Convert(p, static_cast<zqUnits>(baseUnits),
                               static_cast<zqUnits>(units ? units : baseUnits), &converted));
    VariantChangeType(&converted, &converted, 0, VT_R8);
    TesselinBasedListed(out, zq_pid_slit_position, R8(converted.dblVal));
}

// Besides answering the query, this drives two-leg moves: an idle answer is the signal to send a
// waiting second leg. Someone therefore has to keep polling after a downward move, or it stops
// short of its return leg.
void CZQTesselinBasedCtrl::MonoBusyAnswer(IZQParameterList* out, const char* function) {
    char c = 0;
    m_comm.ReadReplyText(&c);
    if (m_rules.pauseAfterBusyCheck) qor::os::Sleep(50);
    // -1 as a short has the same bits as VARIANT_TRUE, but its variant type is VT_I2 instead of
    // VT_BOOL. The rule selects which of the two types the caller receives.
    const CComVariant pendingBusy =
        m_rules.pendingBusyAsShort ? CComVariant(static_cast<int16_t>(-1)) : CComVariant(true);
    if (c == 'q') {
        m_monoBusy = -1;
        TesselinBasedListed(out, zq_pid_mono_busy_status, CComVariant(true));
        return;
    }
    if (c != 'z') Fail(E_INVALIDARG, "return is not q or z", function, true);
    // During initialisation an idle answer neither starts a waiting leg nor lists a status.
    if (m_initialising) {
        m_monoBusy = -1;
        return;
    }
    m_monoBusy = 0;
    // Idle is listed only when no second leg waits, because otherwise the motors are about to move
    // again.
    if (!m_monoSecondPending && !m_slitSecondPending)
        TesselinBasedListed(out, zq_pid_mono_busy_status, CComVariant(false));
    // If both are waiting, the slit leg goes out first and the monochromator leg follows in the
    // same call.
    if (m_slitSecondPending) {
        TesselinBasedListed(out, zq_pid_mono_busy_status, pendingBusy);
        m_comm << m_pendingSlitCommand.c_str();
        // Cleared before the send, so a send that raises does not leave the leg to be repeated at
        // the next poll.
        m_slitSecondPending = false;
        m_comm.SendCommand(0);
        m_comm.ReadConfirm();
    }
    if (m_monoSecondPending) {
        TesselinBasedListed(out, zq_pid_mono_busy_status, pendingBusy);
        m_comm << m_pendingMonoCommand.c_str();
        // The flag goes first here for the same reason as in the slit branch.
        m_monoSecondPending = false;
        m_comm.SendCommand(0);
        m_comm.ReadConfirm();
    }
}

// Returns true once a command is dealt with and false when the caller has to handle it. It depends
// on m_componentBase and m_accessoryIndex from the pre or send step of the same command.
bool CZQTesselinBasedCtrl::PostShared(long cmd, IZQParameterList* in, IZQParameterList* out,
                                      const char* function) {
    switch (cmd) {
    case zq_std_mono_read_speed:
        qor::com::Check(m_comm.ReadReply());
        if (out) {
            out->Clear();
            // The reply's values 0, 1 and 2 are minimum frequency, maximum frequency and ramp
            // time, in the same order in which the set-speed row of the table sends them.
            const long ids[] = {zq_pid_mono_min_frequency, zq_pid_mono_max_frequency, zq_pid_mono_ramp_time};
            for (unsigned i = 0; i < 3; ++i)
                out->AddParameter(R8(m_comm.GetReplyValue(i)), static_cast<zqParamId>(ids[i]));
        }
        return true;
    case zq_std_mono_busy_check:
        MonoBusyAnswer(out, function);
        return true;
    case zq_std_mono_move_abs_position:
        // The position is booked as reached once the move is confirmed, even though the motor may
        // still be running and a second leg may be waiting. A move that was skipped because it had
        // no distance passes here too.
        m_currentPosition[m_componentBase] = m_targetPosition[m_componentBase];
        if (m_rules.pauseAfterBusyCheck) qor::os::Sleep(50);
        return true;
    case zq_std_mono_limit_status:
        qor::com::Check(m_comm.ReadReply());
        return true;
    case zq_std_slit_read_speed:
        qor::com::Check(m_comm.ReadReply());
        TesselinBasedListed(out, zq_pid_slit_frequency, R8(m_comm.GetReplyValue(0)));
        return true;
    case zq_std_slit_move_abs_position:
        // Uses the exact target in steps, not the distance sent, so the backlash of a downward
        // move does not enter the remembered position.
        m_currentPosition[m_componentBase + kEntryFirstSlit + m_accessoryIndex] = m_slitTargetSteps;
        return true;
    case zq_std_slit_read_position:
        ListSlitPosition(in, out, function);
        return true;
    case zq_std_acc_shutter_open:
    case zq_std_acc_shutter_close: {
        const long state = cmd == zq_std_acc_shutter_open ? 1 : 0;
        m_currentState[m_componentBase + kEntryShutter] = state;
        m_currentState[m_componentBase + kEntryShutter2] = state;
        return true;
    }
    case zq_std_acc_get_shutter_position:
        // Answered from memory: the board is not asked, so the value is the one left by the last
        // shutter command.
        TesselinBasedListed(out, zq_pid_index_device_position,
                            Typed(m_currentState[m_componentBase + kEntryShutter], VT_INT));
        return true;
    case zq_std_acc_mirror_move: {
        const int entry = m_componentBase + kEntryFirstMirror + m_accessoryIndex;
        // The request becomes the current state only now, after the send step has had its
        // confirmation; a refused command raises before this point and leaves the old state.
        m_currentState[entry] = m_requestedState[entry];
        return true;
    }
    case zq_std_acc_get_mirror_position:
        TesselinBasedListed(
            out, zq_pid_index_device_position,
            Typed(m_currentState[m_componentBase + kEntryFirstMirror + m_accessoryIndex], VT_INT));
        return true;
    case zq_std_acc_busy_check: {
        const bool busy = BusyAnswer(function);
        if (m_rules.pauseAfterBusyCheck) qor::os::Sleep(50);
        // Remembered as a flag so the combined all-moves-done check can use the result without
        // parsing the listed value.
        m_accessoryBusy = busy ? 1 : 0;
        TesselinBasedListed(out, zq_pid_status, CComVariant(busy));
        return true;
    }
    case zq_std_filterwheel_busy_check: {
        const bool busy = BusyAnswer(function);
        m_filterWheelBusy = busy ? 1 : 0;
        TesselinBasedListed(out, zq_pid_status, CComVariant(busy));
        return true;
    }
    default:
        return false;
    }
}

// ---- motor helpers ----

void CZQTesselinBasedCtrl::ReadMotorPosition(long motor, long* steps) {
    m_comm << ("H" + std::to_string(motor)).c_str();
    m_comm.SendCommand(0);
    m_comm.ReadConfirm();
    qor::com::Check(m_comm.ReadReply());
    if (steps) {
        // The position is the controller's reply: one no long can hold is a fault of the link.
        const double v = m_comm.GetReplyValue(0);
        // The bounds are plus and minus 2 to the power of 63, the range of a 64-bit long.
        // Converting a double outside that range is undefined in C++, so the test has to come
        // before the cast. The isfinite test is needed because comparisons with NaN are false.
        if (!std::isfinite(v) || v <= -9223372036854775808.0 || v >= 9223372036854775808.0)
            qor::com::Check(E_FAIL);
        *steps = static_cast<long>(v);
    }
}

// Gives the motor's present place a new number in the board's count; the offset and calibration
// code use it to shift the scale.
void CZQTesselinBasedCtrl::DefineMotorPosition(long motor, long steps) {
    m_comm << ("G" + std::to_string(motor)).c_str() << steps;
    m_comm.SendCommand(0);
    m_comm.ReadConfirm();
}

void CZQTesselinBasedCtrl::SetMotorPosition(long motor, double value) {
    // The value goes out as text made from a double, so a fraction survives, whereas
    // DefineMotorPosition takes whole steps.
    m_comm << "Z60" << motor << DoubleText(value).c_str();
    m_comm.SendCommand(0);
    m_comm.ReadConfirm();
}

// Returns 0 once the motor is idle and -1 when it gives up, either after m_busyPollBound polls or
// at the sixth failed one. Failures are added up over the whole wait and are not reset by a good
// answer. With 50 per pause, 100 polls add at least 5000 of waiting.
long CZQTesselinBasedCtrl::WaitForMotorNotBusy() {
    int failures = 0;
    for (long poll = 0;; ++poll) {
        if (poll >= m_busyPollBound) return -1;
        // Starts as busy so that a poll that raises is tried again rather than taken for an idle
        // motor.
        bool busy = true;
        try {
            // Drops input left from earlier traffic, which could otherwise be read as the answer
            // to this poll.
            m_comm.FlushInput();
            m_comm << "E";
            m_comm.SendCommand(2);
            m_comm.ReadConfirm();
            char c = 0;
            m_comm.ReadReplyText(&c);
            busy = c == 'q';
        } catch (const ComError&) {
            if (++failures > 5) return -1;
        }
        qor::os::Sleep(50);
        if (!busy) return 0;
    }
}

// Moves the board's count by the offset stored for the grating in place: with a count of 5000 and
// an offset of 30, a sign of 1 gives 5030, and -1 later brings 5030 back to 5000. Without a
// device, or with no offset in use, nothing is sent.
void CZQTesselinBasedCtrl::ShiftOffset(IZQSystemReqd* device, long sign) {
    if (!device) return;
    const long n = TesselinAsLong(TesselinBasedProperty(device, zqDevConfigDeviceNum));
    CComPtr<IZQConverter> converter;
    converter.p = (n >= 0 && n <= kMaxDevice) ? MonoConverter(n) : nullptr;
    // The range is tested before m_offsetInUse is read, because the number comes from the device's
    // own configuration and serves as an array index.
    if (n < 0 || n > kMaxDevice || !m_offsetInUse[n]) return;
    // The count is read and then rewritten, so the motor has to stand still: steps made between
    // the two commands would be lost from the count.
    if (WaitForMotorNotBusy() != 0)
        Fail(E_FAIL, "The motor is still busy.",
             sign > 0 ? "CZQTesselinBasedCtrl::ApplyOffset" : "CZQTesselinBasedCtrl::UndoOffset", false);
    if (!converter) return;
    // The turret position selects which offset is used. UndoOffset must therefore run while the
    // old grating is still current, and ApplyOffset after the change.
    const long turret = static_cast<long>(ConverterProperty(converter, zqpCurrentTurretPosition));
    const long offset = TesselinAsLong(TesselinBasedProperty(device, OffsetProperty(turret)));
    long cur = 0;
    ReadMotorPosition(n, &cur);
    DefineMotorPosition(n, cur + sign * offset);
}

void CZQTesselinBasedCtrl::ApplyOffset(IZQSystemReqd* device) {
    ShiftOffset(device, 1);
}

void CZQTesselinBasedCtrl::UndoOffset(IZQSystemReqd* device) {
    ShiftOffset(device, -1);
}

// ---- the three steps ----

HRESULT CZQTesselinBasedCtrl::PreCommandEx(long cmd, IZQParameterList* in) {
    try {
        switch (cmd) {
        case zq_std_init:
            // A forced init renews the connection before anything else is prepared; if that fails
            // the init ends here.
            if (GetParamLong(in, pid::force_init) && m_controllerInterface)
                qor::com::Check(m_controllerInterface->ReConnectToController());
            InitializeOperatingModes();
            {
                CComVariant t;
                t.vt = VT_I4;
                // The init command gets a longer time-out than normal traffic; the post step sets
                // 5000 again when it is over.
                t.lVal = 300000;
                m_comm.SetTimeOut(t);
            }
            return S_OK;
        // Calibration has two paths. With parameter_value set, only the text is prepared here and
        // the send step sends it. Otherwise the whole exchange with the board takes place in this
        // step, because the new offset can only be worked out from the board's present count, and
        // the send step then does nothing.
        case zq_std_mono_calibrate: {
            const long dev = GetParamLong(in, pid::device_number);
            if (dev < 0 || dev > kMaxDevice)
                Fail(E_INVALIDARG, "Device number out of range.", kTesselinBasedPre, false);
            CComPtr<IZQConverter> converter;
            converter.p = MonoConverter(dev);
            if (!converter) Fail(E_POINTER, "Converter NULL", kTesselinBasedPre, false);
            const double spu = ConverterProperty(converter, zqpMonoStepsPerUnit);
            CComVariant pos = GetParam(in, zq_pid_mono_abs_position);
            CComVariant posR8;
            VariantChangeType(&posR8, &pos, 0, VT_R8);
            const double p = posR8.vt == VT_R8 ? posR8.dblVal : 0.0;
            if (GetParamLong(in, pid::parameter_value)) {
                // The post step copies this target to the current position once the board has
                // confirmed the new count.
                m_targetPosition[m_componentBase] = p * spu;
                m_calibrationText = DoubleText(p * spu);
                return S_OK;
            }
            CComPtr<IZQSystemReqd> device;
            device.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, dev);
            if (!device) return S_OK; // no monochromator of that number: nothing to calibrate
            const long turret = static_cast<long>(ConverterProperty(converter, zqpCurrentTurretPosition));
            const long property = OffsetProperty(turret);
            CComVariant units = GetParam(in, zq_pid_units_default);
            CComVariant pb;
            // The position given belongs to the grating in use, so it is first converted to the
            // base grating; the result can then be multiplied directly by the steps per unit.
            qor::com::Check(
                converter->ConvertToBaseGrating(posR8, static_cast<zqUnits>(TesselinAsLong(units)), &pb));
            VariantChangeType(&pb, &pb, 0, VT_R8);
            // A position the board cannot count to (or no number) is refused before the board is asked.
            if (pb.vt != VT_R8 || !BoardSteps(pb.dblVal * spu))
                Fail(E_INVALIDARG, "Position out of range.", kTesselinBasedPre, false);
            const long off = TesselinAsLong(TesselinBasedProperty(device, property));
            long cur = 0;
            ReadMotorPosition(dev, &cur);
            const double stepsD = pb.dblVal * spu;
            // DefineMotorPosition takes whole steps, so the fraction is cut off here; the stored
            // positions below keep the full value.
            const long steps = static_cast<long>(std::trunc(stepsD));
            // The correction is added to the offset already in the count. With an old offset of
            // 10, a calibrated position of 5000 and a board count of 4980, the new offset is 10 +
            // 20 = 30.
            const long newOffset = off + (steps - cur);
            DefineMotorPosition(dev, steps);
            m_targetPosition[m_componentBase] = m_currentPosition[m_componentBase] = stepsD;
            m_calibrationText = DoubleText(stepsD);
            CComVariant v;
            v.vt = VT_I4;
            v.lVal = newOffset;
            CComVariant one;
            one.vt = VT_I4;
            one.lVal = 1;
            // Marks the optional arguments as omitted in the COM manner.
            CComVariant missing = CComVariant::Missing();
            qor::com::Check(device->SetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(property), v,
                                                            missing, missing, missing));
            qor::com::Check(device->SetDeviceConfigProperty(zqDevConfigUseSoftwareOffset, one, missing,
                                                            missing, missing));
            // The count just written already contains the offset. The flags record that, so an
            // unforced init does not add it again unless the board was reset, and a turret change
            // knows there is an offset to take out.
            m_offsetApplied[dev] = m_offsetInUse[dev] = 1;
            CComPtr<IZQDeviceReqd> dr;
            // Saving is attempted only on a device that offers IZQDeviceReqd; without that
            // interface the calibration still counts as done.
            if (SUCCEEDED(device->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&dr))) && dr)
                dr->Save();
            return S_OK;
        }
        case zq_std_acc_move_turret_position: {
            const long state = GetParamLong(in, zq_pid_index_device_position);
            // Only the two turret positions the boards know; nothing changes for another.
            if (state != 0 && state != 1)
                Fail(E_INVALIDARG, "Invalid turret position.", kTesselinBasedPre, false);
            CComPtr<IZQSystemReqd> device;
            device.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, m_deviceNumber);
            // Done before the turret turns, while the converter still names the old grating. If it
            // raises, the requested state has not been changed and no turn is sent. The post step
            // applies the offset of the new grating.
            UndoOffset(device);
            m_requestedState[m_componentBase + kEntryTurret] = state;
            return S_OK;
        }
        default:
            return CZQControllerBase::PreCommandEx(cmd, in);
        }
    } catch (const ComError& e) {
        Rethrow(e, kTesselinBasedPre);
    }
}

HRESULT CZQTesselinBasedCtrl::SendCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    // The reset command "A" is sent only when needed: an IP connection or an already initialised
    // controller skips it unless the init is forced.
    case zq_std_init: {
        const bool force = GetParamLong(in, pid::force_init) != 0;
        const long dev = GetParamLong(in, pid::device_number);
        CComVariant comp = GetParam(in, pid::component_interface_ptr);
        CComPtr<IZQMonoReqd> mono;
        mono.p = AsMono(comp);
        const bool devOk = dev >= 0 && dev <= kMaxDevice;
        if (m_controllerInterface && m_controllerInterface->CommType() == kCommIp && !force) {
            // No reset is sent on this path, so the board's count is left as it is. Marking the
            // offset as applied keeps the post step from adding it a second time.
            if (mono && devOk) m_offsetApplied[dev] = 1;
            return S_OK;
        }
        if (IsInitialized() && !force) return S_OK;
        try {
            m_comm << "A";
            // After a reset the offset has to be put into the count again; clearing the flag makes
            // the post step do so.
            if (mono && devOk) m_offsetApplied[dev] = 0;
            m_comm.SendCommand(2);
        } catch (const ComError& e) {
            Rethrow(e, kTesselinBasedSend);
        }
        if (const HRESULT hr = m_comm.ReadConfirm(); FAILED(hr))
            Fail(hr, CommandFailedText(kTesselinBasedSend, "A").c_str(), kTesselinBasedSend, true);
        return S_OK;
    }
    case zq_std_mono_calibrate:
        // Without parameter_value the pre step has already completed the calibration.
        if (!GetParamLong(in, pid::parameter_value)) return S_OK;
        try {
            m_comm << ("G" + GetParameterString(in, pid::device_number)).c_str() << m_calibrationText.c_str();
        } catch (const ComError& e) {
            Rethrow(e, kTesselinBasedSend);
        }
        SendConfirmed(0, kTesselinBasedSend);
        return S_OK;
    default:
        return CZQControllerBase::SendCommandEx(cmd, in);
    }
}

HRESULT CZQTesselinBasedCtrl::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    try {
        switch (cmd) {
        case zq_std_init: {
            // Ends the longer time-out of the init before the component commands below are sent,
            // so those run with the normal one.
            m_comm.SetTimeOut(zqhw::spectro::I4(5000));
            try {
                InitializeComponentStates(in);
            } catch (const ComError&) {
                // the component states stay as far as they got; the controller still starts
            }
            // Set even when some component states could not be read, so an unforced init
            // afterwards does not reset the controller again.
            SetInitialized(1);
            const long dev = GetParamLong(in, pid::device_number);
            CComPtr<IZQMonoReqd> mono;
            mono.p = AsMono(GetParam(in, pid::component_interface_ptr));
            if (!mono || dev < 0 || dev > kMaxDevice) return S_OK;
            CComPtr<IZQSystemReqd> device;
            if (FAILED(mono->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&device))) ||
                !device)
                return S_OK;
            const bool use = TesselinAsLong(TesselinBasedProperty(device, zqDevConfigUseSoftwareOffset)) != 0;
            m_offsetInUse[dev] = use ? 1 : 0;
            const bool force = GetParamLong(in, pid::force_init) != 0;
            // The offset must enter the count once only, because ShiftOffset adds to whatever is
            // there. A forced init has sent a reset, so it is applied again regardless of the
            // flag.
            if (use && (!m_offsetApplied[dev] || force)) {
                CComPtr<IZQConverter> converter;
                device->GetConverterReference(&converter.p);
                if (converter) {
                    double density = 0;
                    CComVariant gratings;
                    mono->GetCurrentGrating(&density, &gratings);
                    CComVariant d;
                    d.vt = VT_R8;
                    d.dblVal = density;
                    // The converter is told which grating the monochromator reports before
                    // ApplyOffset works with converter data.
                    converter->SetHardwareProperty(zqpMonoCurrentGrating, d);
                }
                const long kind = m_controllerInterface ? m_controllerInterface->CommType() : 0;
                // Serial and USB connections come here after a reset, and so does any forced init.
                // For other connections the flag is set below without touching the count.
                if (kind == kCommSerial || kind == kCommUsb || force) ApplyOffset(device);
                m_offsetApplied[dev] = 1;
            }
            return S_OK;
        }
        case zq_std_mono_calibrate:
            m_currentPosition[m_componentBase] = m_targetPosition[m_componentBase];
            return S_OK;
        case zq_std_acc_move_turret_position: {
            // The new position is recorded first, then the offset that belongs to the new grating
            // is put into the count, completing the pair begun with UndoOffset in the pre step.
            m_currentState[m_componentBase + kEntryTurret] = m_requestedState[m_componentBase + kEntryTurret];
            CComPtr<IZQSystemReqd> device;
            device.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, m_deviceNumber);
            ApplyOffset(device);
            return S_OK;
        }
        default:
            return CZQControllerBase::PostCommandEx(cmd, in, out);
        }
    } catch (const ComError& e) {
        // Errors from this step also carry the controller's name, which the pre and send steps
        // leave out.
        Rethrow(e, kTesselinBasedPost, true);
    }
}

// ---- legacy configuration ----

CZQTesselinBasedCtrl::TimeOutKeeper::TimeOutKeeper(CZQControllerComm& comm) : m_comm(comm) {
    VariantInit(&m_timeOut);
    // A failed read leaves the variant empty, and the destructor takes that as "nothing to
    // restore".
    if (FAILED(m_comm.GetTimeOut(&m_timeOut))) VariantInit(&m_timeOut);
}

CZQTesselinBasedCtrl::TimeOutKeeper::~TimeOutKeeper() {
    // As a destructor this also runs when an error is raised, so a changed time-out does not
    // outlast the scope.
    if (m_timeOut.vt != VT_EMPTY) m_comm.SetTimeOut(m_timeOut);
    VariantClear(&m_timeOut);
}

// Fills the caller's block only when a controller is detected and its configuration was read
// completely. If none is detected the controller is only classified, the block stays untouched and
// no error is raised.
void CZQTesselinBasedCtrl::ReadLegacyConfiguration(CZQLegacyConfigHardware& config, void* block,
                                                   const char* function) {
    long result = CZQLegacyConfigHardware::kOk;
    try {
        if (config.IsDetected()) {
            result = config.ReadConfiguration();
            config.ClassifyController();
            // Waited for even when the read gave an error code; that code is kept in result and
            // reported at the end.
            config.WaitForMainProgram();
            if (result == CZQLegacyConfigHardware::kOk)
                config.GetConfiguration(block, CZQLegacyConfigHardware::kBlockBytes);
        } else {
            config.ClassifyController();
        }
    } catch (const ComError& e) {
        SetInitialized(0);
        Rethrow(e, function);
    }
    // Cleared after success as well as failure, so the next init does not treat the controller as
    // already initialised.
    SetInitialized(0);
    if (result != CZQLegacyConfigHardware::kOk) {
        // Large enough: the fixed text with a 64-bit code of 20 characters comes to 77, and
        // snprintf would cut off anything longer instead of writing past the end.
        char text[96];
        std::snprintf(text, sizeof text, "The controller's configuration could not be read (code %ld).",
                      result);
        Fail(E_FAIL, text, function, false);
    }
}
