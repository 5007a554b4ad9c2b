// "Commander.Acquisition": the acquisition parameters per detector, the acquisition starts,
// the mapping axis table and the service commands.

#include <algorithm>
#include <cstring>

#include "objects.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "ui_acq.h"

namespace qor::acq {

// The newest commander takes over Module().commander, the pointer through which the rest of the
// module reaches it.
AcquisitionCommander::AcquisitionCommander() {
    Module().commander = this;
}

// The mapping dialog is given a reference to this commander when it opens, so it is closed before
// the members it works on disappear.
AcquisitionCommander::~AcquisitionCommander() {
    CloseMappingDialog();
    CloseExtraImagesDialog();
    DestroyWidgets();
    // A commander created later has already put itself here. Clearing the pointer without the
    // comparison would cut that one off.
    if (Module().commander == this) Module().commander = nullptr;
}

namespace {

// When the status-bar detector pane is next refreshed (monotonic milliseconds; 0: none due).
std::uint64_t& PaneDue() {
    static std::uint64_t due = 0;
    return due;
}

// Set while the axis table is maintained for the open mapping dialog: the modificators claim
// their axes, no iterator axis is appended (an axis the operator removed stays removed).
bool g_claimOnly = false;

// The axis table as the open mapping dialog last showed it.
struct AxisSnapshot {
    // Idle work compares just these four columns. A change in another column, such as step or
    // unit, does not by itself reload the dialog.
    std::vector<double> from, to;
    std::vector<std::uint32_t> size, use;
};
AxisSnapshot& Shown() {
    static AxisSnapshot s;
    return s;
}

// Index 0 (no detector) falls back to "Main" like index 1. PaneDue() is left alone, so a refresh
// asked for by a command does not shift the periodic one.
void RefreshPaneNow(AcquisitionCommander& c) {
    RefreshDetectorPane("Source.Multi", c.ActiveDetectorIndex() == 2 ? "Second" : "Main");
}

} // namespace

// The kernel is handed the addresses of the members, so these parameters can change by name
// without a call into this class. The three-element arrays share one layout: slot 0 holds the
// values of the active detector, slot 1 those of "Main", slot 2 those of any other detector.
// DataCount is not registered here but at the first acquisition start.
HResult AcquisitionCommander::Init() {
    IHostKernel* k = K();
    k->RegisterParam(this, "DataName", dataName, PARAM_STRING | PARAM_SHARED, 3);
    k->RegisterParam(this, "AccExpo", accExpo, PARAM_DOUBLE | PARAM_SHARED, 3);
    k->RegisterParam(this, "RTDExpo", rtdExpo, PARAM_DOUBLE | PARAM_SHARED, 3);
    k->RegisterParam(this, "ExpoMin", &expoMin, PARAM_DOUBLE, 1);
    k->RegisterParam(this, "AccNumber", accNumber, PARAM_UINT32 | PARAM_SHARED, 3);
    k->RegisterParam(this, "AcqMode", acqMode, PARAM_UINT32 | PARAM_SHARED, 3);
    k->RegisterParam(this, "AcqComProperty", &acqComProperty, PARAM_UINT32, 1);
    k->RegisterParam(this, "AutoExpo", autoExpo, PARAM_DOUBLE, 4);
    k->RegisterParam(this, "AcqDet", &acqDet, PARAM_INT32, 1);
    k->RegisterParam(this, "AccBinning", accBinning, PARAM_INT32 | PARAM_SHARED, 3);
    k->RegisterParam(this, "AutoShift", &autoShift, PARAM_DOUBLE | PARAM_SHARED, 1);
    k->RegisterParam(this, "LaserAutoShift", &laserAutoShift, PARAM_DOUBLE | PARAM_ARRAY, 1);
    k->RegisterParam(this, "RefreshTime", &refreshTime, PARAM_DOUBLE | PARAM_SHARED, 1);
    k->RegisterParam(this, "Axis", &axis, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "AxisName", &axisName, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Formule", &formule, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Unit", &unit, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "From", &from, PARAM_DOUBLE | PARAM_ARRAY, 1);
    k->RegisterParam(this, "To", &to, PARAM_DOUBLE | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Step", &step, PARAM_DOUBLE | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Size", &size, PARAM_UINT32 | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Use", &use, PARAM_UINT32 | PARAM_ARRAY | 0x100, 1);
    k->RegisterParam(this, "Index", &index, PARAM_UINT32 | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Meander", &meander, PARAM_UINT32, 1);
    k->RegisterParam(this, "StopOrigin", &stopOrigin, PARAM_UINT32, 1);
    std::uint32_t slope = 1;
    k->WriteIni(this, "Slope", &slope, PARAM_UINT32 | PARAM_CONFIG_INI, 1, nullptr, "Fleetmap");
    // The module reads its own copy of the auto-exposure values. The member can change through the
    // kernel at any time, so starts, commands and update calls repeat this copy.
    std::copy(std::begin(autoExpo), std::end(autoExpo), Module().autoExpo);
    return kOk;
}

// Bit 0 of the code decides between showing the object and just updating it; the other bits are
// ignored.
HResult AcquisitionCommander::Notify(IQorObject* object, std::int32_t code, Word) {
    if (code & 1)
        K()->ShowObject(object);
    else
        K()->UpdateObject(object, 0, nullptr);
    return kOk;
}

HResult AcquisitionCommander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                           WindowHandle* child) {
    // Without the window layer the indicator still counts (Module().overexposure) and nothing
    // is shown.
    if (index == 0) {
        WindowHandle pane = CreateDetectorPane(parent);
        // The first refresh falls due 3 seconds after the pane exists; from then on idle work sets
        // the next time itself. Without a pane nothing is scheduled.
        if (pane) PaneDue() = os::MonotonicMilliseconds() + 3000;
        if (child) *child = pane;
        return kOk;
    }
    if (index == 1) {
        WindowHandle indicator = CreateOverexposureWidget(parent);
        if (child) *child = indicator;
        return kOk;
    }
    return kFail;
}

// Returns the slot used in the per-detector arrays: 1 for "Main", 2 for any other name, 0 when
// there is no spectrometer or it reports no detector. Callers that index with the result must
// accept 0, which is the slot of the active values.
int AcquisitionCommander::ActiveDetectorIndex() {
    auto* spectrometer = As<IQorSpectrometer>(LookupObj("Spectrometer"));
    // The lookup comes first because FindObj creates the spectrometer when it is missing.
    if (!spectrometer) spectrometer = As<IQorSpectrometer>(FindObj("Spectrometer"));
    const char* name = nullptr;
    if (!spectrometer || Failed(spectrometer->GetDetector(nullptr, nullptr, nullptr, 0, &name)) || !name)
        return 0;
    return IEquals(name, "Main") ? 1 : 2;
}

// Brings slot 0 in line with the active detector. With no detector, slot 0 keeps its last values,
// but the change is still remembered and announced.
void AcquisitionCommander::CopyDetectorParameters() {
    const int d = ActiveDetectorIndex();
    // A lastDetector_ of -1 means that no detector was seen yet. Going from -1 to 1 is therefore
    // silent, while going from 1 to 2 notifies the listeners.
    const bool changed = lastDetector_ != -1 && d != lastDetector_;
    lastDetector_ = d;
    if (d > 0) {
        dataName[0] = dataName[d];
        accExpo[0] = accExpo[d];
        rtdExpo[0] = rtdExpo[d];
        accNumber[0] = accNumber[d];
        acqMode[0] = acqMode[d];
        dataCount[0] = dataCount[d];
    }
    if (changed) K()->NotifyParamsChanged(this, 0, 0);
}

// Outside a scanner zone run (zoneCount 0) this does nothing. Inside one it remembers the object
// by id, not by pointer, and sets bit 1 of its info word 2.
void AcquisitionCommander::ReportData(IQorObject* data) {
    if (zoneCount == 0 || !data) return;
    zoneData.push_back(ObjectId(data));
    if (std::int32_t* w = InfoWord(data, 2)) *w |= 2;
}

// Keeps the ten axis columns usable as one table. Without claim it only trims them; with claim it
// also adds iterator axes, recomputes sizes and lets the modificators adjust the rows, in that
// order.
void AcquisitionCommander::MaintainAxes(bool claim) {
    // Each column is a separate kernel array and can be resized alone, so the shortest one sets
    // the row count. With 4 axis names but 3 units, all columns are cut to 3 rows.
    std::size_t n = std::min({axis.size(), axisName.size(), formule.size(), unit.size(), from.size(),
                              to.size(), step.size(), size.size(), use.size(), index.size()});
    axis.resize(n), axisName.resize(n), formule.resize(n), unit.resize(n), from.resize(n), to.resize(n);
    step.resize(n), size.resize(n), use.resize(n), index.resize(n);
    if (!claim) return;
    // Every "SpImIterator" value becomes an axis when it is not one yet.
    const char* value = nullptr;
    for (std::int32_t i = 0;
         !g_claimOnly && Succeeded(K()->GetRegistration("SpImIterator", &value, i, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr));
         ++i) {
        if (!value) continue;
        const std::string v = value;
        // Rows appended earlier in this loop are searched too, so a value registered twice, even
        // in different case, gives one row.
        if (std::any_of(axis.begin(), axis.end(), [&](const std::string& a) { return IEquals(a, v); }))
            continue;
        // Every column must grow by one entry here, or the next trim would drop the new row again.
        // The row starts with use 0, so it takes no part until it is switched on.
        axis.push_back(v), axisName.push_back(v), formule.push_back("x"), unit.push_back("");
        from.push_back(0), to.push_back(100), step.push_back(1), size.push_back(11), use.push_back(0),
            index.push_back(0);
    }
    n = axis.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Each row starts from its own position as index; a modificator may replace that below.
        index[i] = static_cast<std::uint32_t>(i);
        // Bit 0 of acqComProperty is mirrored into every row, and cleared there again when it is
        // off, so the modificators see the current setting.
        if (acqComProperty & 1)
            use[i] |= 0x40000;
        else
            use[i] &= ~0x40000u;
        // The size follows the step just for rows with 0x100 set and 0x4000 clear, and never while
        // claiming for the open dialog. A result of 0 from AxisSizeFromStep leaves the old size
        // standing.
        if (!g_claimOnly && (use[i] & 0x100) && !(use[i] & 0x4000)) {
            if (const std::uint32_t s = AxisSizeFromStep(from[i], to[i], step[i])) size[i] = s;
        }
    }
    // The mapping modificators claim their axes.
    std::vector<const char*> names(n);
    // These pointers refer to the strings inside axis, so they may be collected only after the
    // last row is appended; growing the vector later would invalidate them.
    for (std::size_t i = 0; i < n; ++i)
        names[i] = axis[i].c_str();
    // The modificators take sizes and indexes as signed numbers, so these two go through copies.
    // The use, from, to and step columns are handed over directly and are changed in place.
    std::vector<std::int32_t> sizes(size.begin(), size.end()), indexes(index.begin(), index.end());
    IQorObject* object = nullptr;
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("SpImModificator", &value, i, nullptr, &object, nullptr, nullptr, nullptr));
         ++i) {
        if (!object) continue;
        // Each modificator gets a fresh copy of the mode, so what one writes there reaches neither
        // the next one nor acqMode.
        std::uint32_t mode = acqMode[0];
        As<IQorModificator>(object)->ClaimAxes(&mode, names.data(), sizes.data(), indexes.data(), use.data(),
                                               from.data(), to.data(), step.data(),
                                               static_cast<std::int32_t>(n));
        // Reset so that a registration that delivers no object is skipped instead of calling the
        // previous modificator again.
        object = nullptr;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Negative results become 0. A plain cast would turn -1 into 4294967295 points.
        size[i] = static_cast<std::uint32_t>(std::max(sizes[i], 0));
        index[i] = static_cast<std::uint32_t>(std::max(indexes[i], 0));
    }
}

// Offers the table to each modificator's PrepareAxes, much as MaintainAxes does with ClaimAxes,
// but appends no axis and recomputes no size beforehand.
void AcquisitionCommander::PrepareModificatorAxes() {
    MaintainAxes(false);
    const std::size_t n = axis.size();
    std::vector<const char*> names(n);
    for (std::size_t k = 0; k < n; ++k)
        names[k] = axis[k].c_str();
    std::vector<std::int32_t> sizes(size.begin(), size.end()), indexes(index.begin(), index.end());
    const char* value = nullptr;
    IQorObject* object = nullptr;
    for (std::int32_t r = 0; Succeeded(
             K()->GetRegistration("SpImModificator", &value, r, nullptr, &object, nullptr, nullptr, nullptr));
         ++r) {
        if (!object) continue;
        std::uint32_t mode = acqMode[0];
        As<IQorModificator>(object)->PrepareAxes(&mode, names.data(), sizes.data(), indexes.data(),
                                                 use.data(), from.data(), to.data(), step.data(),
                                                 static_cast<std::int32_t>(n));
        object = nullptr;
    }
    // Only the sizes are copied back; index changes made by a modificator are dropped with the
    // local copy.
    for (std::size_t k = 0; k < n; ++k)
        size[k] = static_cast<std::uint32_t>(std::max(sizes[k], 0));
}

// Commands 0 to 3 select the entry of kKinds. After the busy checks, the shared run state is reset
// before any process starts. Then each chosen detector has its parameters put in slot 0 and its
// process started.
HResult AcquisitionCommander::StartAcquisition(int command) {
    static const char* kKinds[] = {"SpectrumRTD", "ImageRTD", "SpectrumAcc", "SpImAcc"};
    std::copy(std::begin(autoExpo), std::end(autoExpo), Module().autoExpo);
    if (BusyWord() & 0x8) {
        // The key that starts a real-time display ends it too (a second Ctrl+R); other starts
        // wait for the running acquisition.
        if (command <= 1)
            if (IQorObject* running = LookupObj((std::string("Process.") + kKinds[command]).c_str()))
                return K()->ControlProcess(running, 0);
        return kOk;
    }
    // A spectrum taken while a motor is still on its way (the spectrograph's centre just set,
    // a slit opening) would carry the axis of wherever the drive stood: the start waits for the
    // pending moves to end (serving messages, within the kernel's bound). A second start asked
    // meanwhile is the same request.
    if (BusyWord() & 0x2) {
        // The wait below serves messages, so a second start command can arrive inside it. The flag
        // makes that call return at once instead of waiting, and then starting, twice.
        if (waitingForMoves_) return kOk;
        waitingForMoves_ = true;
        const HResult waited = K()->MoveMotor(nullptr, 0, nullptr, MOVE_WAIT, 0);
        waitingForMoves_ = false;
        // A wait the kernel could not make (asked from inside a controller's call, or past its
        // bound; it told why): no spectrum is taken of an axis that may still be on its way.
        if (Failed(waited)) return waited;
        // Messages served during the wait may have started another acquisition, so the busy bit is
        // read again.
        if (BusyWord() & 0x8) return kOk;
    }
    auto* spectrometer = As<IQorSpectrometer>(FindObj("Spectrometer"));
    if (!spectrometer) return kFail;
    Module().overexposure.Reset();
    ModuleState& m = Module();
    // Two map processes run in lock-step through these counters. They must be zero, and
    // mapProcesses must be set, before the first process starts.
    std::fill(std::begin(m.lockCounters), std::end(m.lockCounters), 0);
    m.nextSlot = 0;
    m.mapProcesses = acqDet == 1 ? 2 : 1;
    // With acqDet at 1 both detectors are run, "Main" first. Otherwise just the active one is
    // used.
    const int detectors = acqDet == 1 ? 2 : 1;
    // The loop below switches detectors in a two-detector run; this index is what it is switched
    // back to.
    const int remembered = ActiveDetectorIndex();
    const std::string kind = kKinds[command];
    if (command == 3) {
        const int d = remembered > 0 ? remembered : 0;
        // This is tested before any detector is switched or process created, so a refusal has
        // nothing to undo. With expoMin at 0.1, for example, a map in this mode at 0.05 s is
        // refused, while other modes accept it.
        if (accExpo[d] < expoMin && (acqMode[d] & ACQ_FLEETMAP)) {
            // The value goes in by text: a translation is never taken as a format.
            std::string text = sdk::Translate("Please select exposition time more or equal %g s",
                                              "Commander.Acquisition(0)");
            if (const std::size_t at = text.find("%g"); at != std::string::npos)
                text.replace(at, 2, os::Format("%g", expoMin));
            ui::PromptService::messageBox(nullptr, text, "Acquisition", ui::MB_OK | ui::MB_TASKMODAL);
            return kFail;
        }
    }
    for (int i = 0; i < detectors; ++i) {
        if (detectors == 2) spectrometer->SetDetector(i == 0 ? "Main" : "Second", nullptr, 0, 0);
        const char* name = nullptr;
        spectrometer->GetDetector(nullptr, nullptr, nullptr, 0, &name);
        const std::string detector = name ? name : "";
        const int d = IEquals(detector, "Main") ? 1 : 2;
        // The value 0xFFFFFFFF marks a counter that was never used. The registration covers all
        // three slots at once, so dataCountRegistered keeps the second detector from repeating it.
        if (dataCount[d] == 0xFFFFFFFFu) {
            if (!dataCountRegistered) {
                K()->RegisterParam(this, "DataCount", dataCount, PARAM_UINT32 | PARAM_SHARED, 3);
                dataCountRegistered = true;
            }
            dataCount[d] = 0;
            acquiredSinceRename_[d] = 0;
        }
        // A new data name starts its own numbering at 0.
        if (dataName[d] != rememberedName_[d]) {
            rememberedName_[d] = dataName[d];
            dataCount[d] = 0;
            acquiredSinceRename_[d] = 0;
        }
        if (command == 2 || command == 3) {
            // The counter moves at the start after an acquisition, not at its own. Following a
            // rename, three accumulations get 0 + 0 = 0, then 0 + 1 = 1, then 2. Real-time
            // displays (commands 0 and 1) leave it unchanged.
            dataCount[d] += acquiredSinceRename_[d];
            acquiredSinceRename_[d] = 1;
        }
        CopyDetectorParameters();
        // Slot 0 is what the code below works with, so it is filled from d after the counter has
        // moved.
        dataName[0] = dataName[d], accExpo[0] = accExpo[d], rtdExpo[0] = rtdExpo[d];
        accNumber[0] = accNumber[d], acqMode[0] = acqMode[d], dataCount[0] = dataCount[d];
        // A module may take over this kind of acquisition for the detector.
        IQorObject* process = nullptr;
        // Command 3 on "Main", for example, looks for "Process.SpImAccMain". If that exists, it is
        // started with this commander as caller, and the axis preparation below is not run.
        const std::string own = "Process." + kind + detector;
        if (Succeeded(K()->CreateObject(own.c_str(), nullptr, &process, nullptr, nullptr, nullptr, nullptr,
                                        nullptr)) &&
            process) {
            As<IQorProcess>(process)->Start(0, 0, this, 0, 0, 0);
            return kOk;
        }
        if (command == 3) {
            // Zones and axes must be ready before the map process exists. Claiming hands
            // acqMode[0] to the modificators, so this also has to follow the copy into slot 0.
            PrepareScannerZones();
            MaintainAxes(true);
        }
        // A recorder that already exists for this kind and detector becomes the caller. It is only
        // looked up, never created, and the commander steps in when there is none.
        IQorObject* caller = LookupObj(("Recorder." + kind + detector).c_str());
        if (!caller) caller = this;
        const std::string processName = "Process." + kind;
        // The detector name serves as the instance name, which lets two detectors each have a
        // process of the same kind.
        HResult r = K()->CreateObject(processName.c_str(), detector.c_str(), &process, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
        if (Failed(r) || !process) return Failed(r) ? r : kFail;
        lastRunCompleted_ = false;
        As<IQorProcess>(process)->Start(0, 0, caller, 0, 0, 0);
    }
    if (detectors == 2 && ActiveDetectorIndex() != remembered)
        spectrometer->SetDetector(remembered == 1 ? "Main" : "Second", nullptr, 0, 0);
    return kOk;
}

// The acquisition starts and the corrector saves hand back their own result. Other commands report
// kOk even when the object they need cannot be found.
HResult AcquisitionCommander::OnCommand(std::int32_t command, const char**) {
    std::copy(std::begin(autoExpo), std::end(autoExpo), Module().autoExpo);
    auto properties = [](const char* name, const char* instance = nullptr) {
        if (IQorObject* o = FindObj(name, instance)) o->Properties(nullptr, 0, nullptr);
    };
    switch (command) {
    case 0:
    case 1:
    case 2:
    case 3:
        return StartAcquisition(command);
    case 4:
        ShowMappingDialog(*this, false);
        break;
    case 28:
        ShowMappingDialog(*this, true);
        break;
    case 5:
        properties("Source.Multi", ActiveDetectorIndex() == 2 ? "Second" : "Main");
        // The properties dialog may have changed what the pane shows, so it is redrawn without
        // waiting for the next periodic refresh.
        RefreshPaneNow(*this);
        break;
    case 8:
        ShowRtdDialog(*this);
        break;
    case 9:
        ShowOptionsDialog(*this);
        RefreshPaneNow(*this);
        break;
    case 11:
        ShowDetectorDialog(*this);
        break;
    case 14:
        ShowAutoExposureDialog(*this);
        break;
    case 33:
        TemperatureRequest() = 20;
        // Setting the due time to now lets the next idle pass refresh the pane, instead of up to
        // 10 seconds later.
        PaneDue() = os::MonotonicMilliseconds();
        break;
    case 6:
        properties("Trigger.CustomParam");
        break;
    case 7:
        properties("Trigger.Manual");
        break;
    case 10:
        properties("Trigger.AutoSave");
        break;
    case 13:
        if (IQorObject* o = FindObj("Source.Sensor")) ShowExtraImagesDialog(*static_cast<SensorSource*>(o));
        break;
    case 12:
    case 29: {
        IQorObject* controller = nullptr;
        // The autofocus controller is reached through its motor. Without such a motor the command
        // does nothing; otherwise 12 passes 0 and 29 passes 3 to its Properties.
        if (Succeeded(K()->GetMotorPosition("Autofocus", nullptr, nullptr, nullptr, 0, nullptr, &controller,
                                            nullptr, nullptr, 0, nullptr)) &&
            controller)
            controller->Properties(nullptr, command == 12 ? 0 : 3, nullptr);
        break;
    }
    case 20:
        if (IQorObject* o = FindObj("Corrector.Dark")) return static_cast<DarkCorrector*>(o)->SaveActive();
        break;
    case 21:
        // Flips bit 0, the bit OnUpdateCommand shows as the check mark of command 21; the other
        // mode bits are kept.
        if (IQorObject* o = FindObj("Corrector.Dark")) static_cast<DarkCorrector*>(o)->modeParam ^= 1;
        break;
    case 30:
    case 32:
        if (IQorObject* o = FindObj("Corrector.Response"))
            return static_cast<ResponseCorrector*>(o)->SaveActive(command);
        break;
    case 31:
        if (IQorObject* o = FindObj("Corrector.Response")) static_cast<ResponseCorrector*>(o)->modeParam ^= 1;
        RefreshPaneNow(*this);
        break;
    default:
        break;
    }
    return kOk;
}

// Serves two purposes: command -1 without a ui object runs the idle work, and any call with a ui
// object sets that command's enabled or checked state.
HResult AcquisitionCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    std::copy(std::begin(autoExpo), std::end(autoExpo), Module().autoExpo);
    if (command == -1 && !ui) {
        // Idle work.
        if (MappingDialogOpen()) {
            // While the dialog is open, modificators may still change rows but no axis is
            // appended. The dialog is reloaded only if the table now differs from what it last
            // showed.
            ClaimMappingAxes(*this);
            AxisSnapshot& shown = Shown();
            if (from != shown.from || to != shown.to || size != shown.size || use != shown.use)
                ReloadMappingDialog();
        } else {
            MaintainAxes(false);
        }
        const int d = ActiveDetectorIndex();
        // This catches a detector switched outside the commander, so slot 0 follows at the next
        // idle pass.
        if (d != lastDetector_) CopyDetectorParameters();
        ContinueScannerZones();
        if (Module().shutterRequest) {
            IQorObject* detector = nullptr;
            if (auto* s = As<IQorSpectrometer>(LookupObj("Spectrometer")))
                if (Succeeded(s->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) && detector)
                    As<IQorDetector>(detector)->SetShutter(1);
            // Cleared even when no detector was found: a request gets one attempt and is not
            // repeated at every idle pass.
            Module().shutterRequest = false;
        }
        RefreshOverexposureWidget();
        if (PaneDue() && os::MonotonicMilliseconds() >= PaneDue() && DetectorPaneExists()) {
            RefreshPaneNow(*this);
            // The 10 seconds count from the end of the refresh, so a slow one does not make the
            // next fall due at once.
            PaneDue() = os::MonotonicMilliseconds() + 10000;
        }
        if (state) *state = 0;
        return kOk;
    }
    if (!ui) return kOk;
    const bool acquiring = BusyWord() & 0x8;
    // The user level: a level word without bit 3 counts as 3 (no level control).
    std::int32_t level = 3;
    // A word of 0x8 has no level bits and blocks, 0x9 allows, and 0x4 lacks bit 3 and is replaced
    // by 3, which allows. The replacement also clears bit 3, so the last branch below leaves other
    // commands untouched.
    if (Failed(K()->GetUserInfo(nullptr, nullptr, &level, 0)) || !(level & 0x8)) level = 3;
    const bool levelAllows = (level & 3) != 0;
    if (command >= 0 && command <= 3) {
        bool enable = !acquiring;
        if (command == 1 && enable) {
            // The detector image needs rows, or a detector that makes images itself.
            IQorObject* detector = nullptr;
            std::int32_t rows = 0;
            std::uint32_t flags = 0;
            if (auto* s = As<IQorSpectrometer>(LookupObj("Spectrometer")))
                if (Succeeded(s->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) && detector &&
                    Succeeded(As<IQorDetector>(detector)->GetDetectorInfo(nullptr, &rows, nullptr, &flags)))
                    enable = !(rows == 1 && !(flags & 0x20));
        }
        ui->Enable(enable);
        if (state) *state = 4;
    } else if (command == 12) {
        // Only the success of the call matters here: it tells whether an "Autofocus" motor exists.
        const bool motor = Succeeded(K()->GetMotorPosition("Autofocus", nullptr, nullptr, nullptr, 0, nullptr,
                                                           nullptr, nullptr, nullptr, 0, nullptr));
        ui->Enable(motor && levelAllows);
        if (state) *state = 4;
    } else if (command == 21 || command == 31) {
        std::uint32_t bit = 0;
        if (command == 21) {
            // Looked up, not created: drawing a check mark must not bring a corrector into being.
            if (IQorObject* o = LookupObj("Corrector.Dark"))
                bit = static_cast<DarkCorrector*>(o)->modeParam & 1;
        } else if (Module().responseCorrector) {
            bit = Module().responseCorrector->modeParam & 1;
        }
        ui->SetCheck(bit ? 1 : 0);
    } else if (command == 20 || command == 30 || command == 32) {
        std::int32_t n = 0;
        if (IQorObject* active = ActiveData()) Data(active)->GetDimensions(&n, nullptr, nullptr, 0, nullptr);
        // With no active data n stays 0, so saving is offered only for data whose dimension count
        // is exactly 1.
        ui->Enable(n == 1);
        if (state) *state = 4;
    } else if (level & 0x8) {
        // Other commands follow the user level only when level control is on.
        ui->Enable(levelAllows);
        if (state) *state = 4;
    }
    return kOk;
}

// Answers "GetFleetmap" through a3, which carries the address of a 32-bit result: 0 for x, 1 for
// y, 2 for z. It is -1 when the mode is off (kFail) or no row fits (kOk).
HResult AcquisitionCommander::Exec(const char* command, Word, Word, Word a3) {
    if (!command || !IEquals(command, "GetFleetmap") || !a3) return kNotImpl;
    auto* out = reinterpret_cast<std::int32_t*>(a3);
    *out = -1;
    const int d = ActiveDetectorIndex();
    if (!(acqMode[d] & ACQ_FLEETMAP)) return kFail;
    // The search runs from the last row, so with x and y both at use 3 the answer is 1 for y. The
    // first row with both low bits set ends it, even if its axis is none of the three. The shorter
    // column limits the range, because the table may not have been trimmed yet.
    for (std::size_t i = std::min(use.size(), axis.size()); i-- > 0;) {
        if ((use[i] & 3) != 3) continue;
        if (IEquals(axis[i], "x"))
            *out = 0;
        else if (IEquals(axis[i], "y"))
            *out = 1;
        else if (IEquals(axis[i], "z"))
            *out = 2;
        break;
    }
    return kOk;
}

// The flag is raised for this one call only. Left set, it would stop later acquisition starts from
// adding iterator axes and deriving sizes from steps.
void ClaimMappingAxes(AcquisitionCommander& c) {
    g_claimOnly = true;
    c.MaintainAxes(true);
    g_claimOnly = false;
}

// Records the table as displayed; until this is called again, idle work measures changes against
// this copy.
void MappingAxesShown(const AcquisitionCommander& c) {
    AxisSnapshot& s = Shown();
    s.from = c.from, s.to = c.to, s.size = c.size, s.use = c.use;
}

} // namespace qor::acq
